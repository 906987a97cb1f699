// Names that other processes chose, on their way to a terminal: as ctl prints them, and in log lines.
#include "TerminalText.h"
#include "LogCapture.h"
#include "Logging.h"

#include <gtest/gtest.h>

// Each control character turns into \x and two lowercase hexadecimal digits, so a tab (9) becomes
// \x09. Other characters, accents and symbols included, pass unchanged.
TEST(TerminalText, ControlCharactersBecomeVisibleAndEverythingElseStays)
{
    struct Case {
        QString raw;
        QString shown;
    };
    const Case cases[] = {
        {QStringLiteral("Firefox"), QStringLiteral("Firefox")},
        {QStringLiteral("Caf\u00e9 \u2014 \u266a"), QStringLiteral("Caf\u00e9 \u2014 \u266a")},
        {QStringLiteral("\x1b[2Jcleared"), QStringLiteral("\\x1b[2Jcleared")},      // clear screen
        {QStringLiteral("\x1b]0;owned\x07"), QStringLiteral("\\x1b]0;owned\\x07")}, // window title
        {QStringLiteral("a\tb\nc\rd"), QStringLiteral("a\\x09b\\x0ac\\x0dd")},
        {QStringLiteral("del\x7f"), QStringLiteral("del\\x7f")},
        {QStringLiteral("c1\u009b31m"), QStringLiteral("c1\\x9b31m")}, // the one-character CSI
    };
    // Streams the raw name, because the cases share one expectation.
    for (const Case &c : cases) {
        EXPECT_EQ(terminalSafe(c.raw), c.shown) << c.raw.toStdString();
    }
}

TEST(TerminalText, LogLinesCarryNamesEscaped)
{
    LogCapture log;
    const QtMessageHandler previous = installTerminalSafeLogging();
    // The name holds a window title sequence; the log has to receive it as visible text, while the
    // format's own words stay as they are.
    qCInfo(lcAudioMixer, "Tap failed for %s: %s", "\x1b]0;owned\x07Player", "no output");
    // The handler is global to the process, so the previous one returns before the checks.
    qInstallMessageHandler(previous);
    EXPECT_EQ(log.count(QStringLiteral("com.zelgrove.Brisvel.AudioMixer"),
                        QStringLiteral("Tap failed for \\x1b]0;owned\\x07Player: no output")),
              1);
}
