// How a start's options are read, without starting anything.
#include "CommandLine.h"

#include <gtest/gtest.h>

// The option is found at any position in the list, but only as exactly this argument: a value
// after "=", other letter case or a single dash leaves openWindow false, as does an empty list.
TEST(CommandLineParse, OpenWindowMatchesWholeAndCaseSensitive)
{
    struct Case {
        QStringList arguments; // without the program name
        bool opens = false;
    };
    const Case cases[] = {
        {{}, false},
        {{QStringLiteral("--open-window")}, true},
        {{QStringLiteral("--simulate"), QStringLiteral("--open-window")}, true},
        {{QStringLiteral("--open-window=1")}, false},
        {{QStringLiteral("--OPEN-WINDOW")}, false},
        {{QStringLiteral("-open-window")}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(CommandLine::parse(c.arguments).openWindow, c.opens) << c.arguments.join(' ').toStdString();
    }
}
