// `brisvel --help`, `--version` and mistakes, run as the real program: what each prints where, its exit
// status, and that none of them starts a mixer or hands over to the running instance. A stand-in for the
// running instance owns the app's bus name on a private session bus and counts the calls it gets; a row that
// starts the app for real shows that a start would be seen.
#include "PrivateBus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QObject>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

// Answers what a second start asks of the running instance.
class RunningInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.zelgrove.Brisvel.Mixer1")
public:
    // Both slots raise the same counter, so a test sees that a call came but not which one. The
    // object belongs to the fixture, so each test starts again from 0.
    int calls = 0;

public slots:
    void ShowPanel() { ++calls; }  // NOLINT(readability-identifier-naming): the bus method's name
    void OpenWindow() { ++calls; } // NOLINT(readability-identifier-naming)
};

struct RunResult {
    int exitCode = -1; // -1: it did not end
    QString out;
    QString err;
};

class CommandLine : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        // Event loops, QProcess and QtDBus need an application object. It is made once and shared
        // by the tests here; argc and argv are static because QCoreApplication keeps referring to
        // them for as long as it lives.
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "test_command_line";
            static char *argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }

protected:
    void SetUp() override
    {
        // Fatal assertions, since without the bus, the object or the name no handover could be
        // counted, and a count of 0 would prove nothing.
        ASSERT_TRUE(m_bus.isUp());
        m_connection.emplace(m_bus.connect(QStringLiteral("running-instance")));
        ASSERT_TRUE(m_connection->registerObject(QStringLiteral("/com/zelgrove/Brisvel"), &m_instance,
                                                 QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(m_connection->registerService(QStringLiteral("com.zelgrove.Brisvel")));
    }
    // The same name as given to connect in SetUp. QtDBus keeps named connections for the whole
    // process, so this one is dropped after each test.
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("running-instance")); }

    // Runs brisvel with these arguments, the event loop turning so the stand-in can answer.
    RunResult brisvel(const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process.setProcessEnvironment(environment);
        QEventLoop loop;
        // A program that cannot be started reports errorOccurred without finished, so both signals
        // end the loop.
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit); // a start that never ends fails the row
        process.start(QStringLiteral(BRISVEL_APP_PATH), arguments);
        loop.exec();
        RunResult run;
        // Still running here means the time ran out. Such a process is killed and waited for so
        // that its output can be collected, and like a crashed one it keeps exitCode -1, which no
        // test expects.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        } else if (process.exitStatus() == QProcess::NormalExit) {
            run.exitCode = process.exitCode();
        }
        run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(process.readAllStandardError());
        return run;
    }

    PrivateBus m_bus;
    std::optional<QDBusConnection> m_connection;
    RunningInstance m_instance;
};

// Looked for one by one as parts of the text, so their order and the wording around them may
// change. The same list serves for help on stdout and for the usage that follows a mistake on
// stderr.
const QStringList kUsageLines = {
    QStringLiteral("Usage: brisvel [--open-window] [--autostart] [--simulate]"),
    QStringLiteral("--help"),
    QStringLiteral("--version"),
    QStringLiteral("--open-window"),
    QStringLiteral("--autostart"),
    QStringLiteral("--simulate"),
    QStringLiteral("ctl list [--json]"),
    QStringLiteral("ctl set <app> <percent>"),
    QStringLiteral("ctl mute|unmute <app>"),
    QStringLiteral("ctl hide|show <app>"),
    QStringLiteral("ctl forget <app>"),
    QStringLiteral("ctl outputs [--json]"),
    QStringLiteral("ctl output <app> <device>|default"),
    QStringLiteral("Exit status:"),
};

} // namespace

// The rows also fix which option wins. "--help" before "--bogus" still prints the usage and exits
// with 0, whereas "--version" before "-x" is a mistake and exits with 2. Mistakes leave stdout
// empty, so a script reading it gets no usage text in place of a result.
TEST_F(CommandLine, HelpVersionAndMistakesAnswerWithoutStartingTheApp)
{
    enum class Prints { usage, version, nothing };
    struct Case {
        QStringList arguments;
        int exitCode;
        Prints out;
        Prints err;
        // Null in the rows that expect success, where stderr has to be empty anyway.
        const char *errorLine; // the first line on stderr, if any
    };
    const QString usageError = QStringLiteral("brisvel: unknown option \"%1\"");
    const std::vector<Case> cases = {
        {{QStringLiteral("--help")}, 0, Prints::usage, Prints::nothing, nullptr},
        {{QStringLiteral("-h")}, 0, Prints::usage, Prints::nothing, nullptr},
        {{QStringLiteral("--simulate"), QStringLiteral("--help")},
         0,
         Prints::usage,
         Prints::nothing,
         nullptr},
        {{QStringLiteral("--help"), QStringLiteral("--bogus")}, 0, Prints::usage, Prints::nothing, nullptr},
        {{QStringLiteral("--version")}, 0, Prints::version, Prints::nothing, nullptr},
        {{QStringLiteral("-V")}, 0, Prints::version, Prints::nothing, nullptr},
        {{QStringLiteral("--bogus")},
         2,
         Prints::nothing,
         Prints::usage,
         "brisvel: unknown option \"--bogus\""},
        {{QStringLiteral("--version"), QStringLiteral("-x")},
         2,
         Prints::nothing,
         Prints::usage,
         "brisvel: unknown option \"-x\""},
        {{QStringLiteral("--simulate"), QStringLiteral("--open-window=1")},
         2,
         Prints::nothing,
         Prints::usage,
         "brisvel: unknown option \"--open-window=1\""},
        {{QStringLiteral("--OPEN-WINDOW")},
         2,
         Prints::nothing,
         Prints::usage,
         "brisvel: unknown option \"--OPEN-WINDOW\""},
        {{QStringLiteral("panel")},
         2,
         Prints::nothing,
         Prints::usage,
         "brisvel: unexpected argument \"panel\""},
        {{QStringLiteral("-platform")},
         2,
         Prints::nothing,
         Prints::usage,
         "brisvel: unknown option \"-platform\""},
    };
    // BRISVEL_VERSION is a string literal joined in by the preprocessor. The output is compared
    // whole, so one more line or a missing newline fails the row.
    const QString version = QStringLiteral("brisvel " BRISVEL_VERSION "\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const RunResult run = brisvel(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        const auto check = [&](Prints what, const QString &text, const char *stream) {
            SCOPED_TRACE(stream);
            switch (what) {
            case Prints::nothing:
                // Strict on purpose of the row: even a stray warning on a stream that should be
                // silent fails it.
                EXPECT_TRUE(text.isEmpty()) << text.toStdString();
                break;
            case Prints::version:
                EXPECT_EQ(text, version);
                break;
            case Prints::usage:
                for (const QString &line : kUsageLines) {
                    EXPECT_TRUE(text.contains(line)) << line.toStdString() << " missing from:\n"
                                                     << text.toStdString();
                }
                break;
            }
        };
        check(c.out, run.out, "stdout");
        check(c.err, run.err, "stderr");
        if (c.errorLine != nullptr) {
            // Takes the text up to the first newline. The usage check above ignores order, so this
            // is what ensures that the error comes before the usage.
            EXPECT_EQ(run.err.section(QLatin1Char('\n'), 0, 0), QString::fromUtf8(c.errorLine));
        }
        // The counter is not reset between rows; once a row causes a call, the rows after it fail
        // as well.
        EXPECT_EQ(m_instance.calls, 0) << "handed over to the running instance";
    }
    // Help is the same text however it is asked for.
    EXPECT_EQ(brisvel({QStringLiteral("--help")}).out, brisvel({QStringLiteral("-h")}).out);
}

// Without options, with "--open-window" or with Qt's own options, a second start makes exactly one
// call and exits with 0. With "--autostart" it exits with 0 too, but makes no call.
TEST_F(CommandLine, StartsHandOverToTheRunningInstanceAndALoginStartLeavesItAlone)
{
    // The stand-in sees a start, so the rows above would have caught one.
    struct Case {
        QStringList arguments;
        bool handsOver = false;
    };
    const std::vector<Case> cases = {
        {{}, true},
        {{QStringLiteral("--open-window")}, true},
        {{QStringLiteral("-platform"), QStringLiteral("offscreen")}, true}, // Qt's own options pass
        {{QStringLiteral("--style=fusion")}, true},
        {{QStringLiteral("--autostart")}, false}, // nothing pops up at login when it already runs
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        // The counter runs on through the rows, so each row is judged by the difference it makes.
        const int callsBefore = m_instance.calls;
        const RunResult run = brisvel(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(m_instance.calls - callsBefore, c.handsOver ? 1 : 0);
    }
}

// The ctl usage begins with a small "usage:", unlike the app's "Usage:", which shows which of the
// two answered. Asked for, it goes to stdout with status 0; a bare "ctl" puts it on stderr with
// status 2 and leaves stdout empty.
TEST_F(CommandLine, CtlKeepsItsOwnUsageAndExitCodes)
{
    const RunResult help = brisvel({QStringLiteral("ctl"), QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.startsWith(QStringLiteral("usage: brisvel ctl list [--json]\n")))
        << help.out.toStdString();
    const RunResult bare = brisvel({QStringLiteral("ctl")});
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_TRUE(bare.out.isEmpty());
    EXPECT_TRUE(bare.err.startsWith(QStringLiteral("usage: brisvel ctl"))) << bare.err.toStdString();
    const RunResult unknown = brisvel({QStringLiteral("ctl"), QStringLiteral("--bogus")});
    EXPECT_EQ(unknown.exitCode, 2);
    // Covers all three runs: neither the help nor the mistakes reached the running instance.
    EXPECT_EQ(m_instance.calls, 0);
}

#include "CommandLineTest.moc"
