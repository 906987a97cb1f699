// How far the other applications are lowered while a call is going on, and how the choice is written in the
// defaults file and on the command line.
#pragma once

#include <QString>

#include <array>
#include <optional>

enum class DuckingAmount { lowerBy50, lowerBy80, mute };

// Every amount, in the order the options menu offers them.
inline constexpr std::array<DuckingAmount, 3> kDuckingAmounts{DuckingAmount::lowerBy50,
                                                              DuckingAmount::lowerBy80, DuckingAmount::mute};

// What is left of a lowered application's volume.
constexpr float remainingShare(DuckingAmount amount)
{
    switch (amount) {
    case DuckingAmount::lowerBy50:
        return 0.5F;
    case DuckingAmount::lowerBy80:
        return 0.2F;
    case DuckingAmount::mute:
        break;
    }
    return 0.0F;
}

// The amount's name in the defaults file and for `brisvel ctl ducking`: "50", "80" or "mute".
inline QString duckingAmountName(DuckingAmount amount)
{
    switch (amount) {
    case DuckingAmount::lowerBy50:
        return QStringLiteral("50");
    case DuckingAmount::lowerBy80:
        return QStringLiteral("80");
    case DuckingAmount::mute:
        break;
    }
    return QStringLiteral("mute");
}

// The amount a name stands for ("50", "50%", "80", "80%", "mute", any case); absent for anything else.
inline std::optional<DuckingAmount> duckingAmountNamed(const QString &name)
{
    QString text = name.trimmed().toLower();
    if (text.endsWith(QLatin1Char('%'))) {
        text.chop(1);
    }
    for (const DuckingAmount amount : kDuckingAmounts) {
        if (text == duckingAmountName(amount)) {
            return amount;
        }
    }
    return std::nullopt;
}
