// Keys as the X server names them: a Qt key combination as a keysym and the modifier mask of the core
// protocol, for key grabs on the root window.
#pragma once

#include <QKeyCombination>

#include <cstdint>
#include <optional>

struct X11KeyChord {
    std::uint32_t keysym = 0;
    std::uint16_t modifiers = 0; // Shift, Control, Mod1 (Alt), Mod4 (Super)

    friend bool operator==(const X11KeyChord &, const X11KeyChord &) = default;
};

// Absent for a key X has no keysym for here, or a combination of modifiers only.
[[nodiscard]] std::optional<X11KeyChord> x11KeyChord(QKeyCombination combination);
