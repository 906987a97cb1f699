// What an application's meter shows: read by each row at the meter's rate, apart from the entry list,
// whose subscribers hear of membership, names, volumes, outputs and lowering only.
#pragma once

struct AppLevel {
    // Smoothed peak of the tapped audio, 0.0 without a tap.
    float level = 0.0F;
    // level >= 0.001.
    bool isAudible = false;
    // Whether the limiter holds the boosted application below its volume now.
    bool isLimiting = false;

    friend bool operator==(const AppLevel &, const AppLevel &) = default;
};
