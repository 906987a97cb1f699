/*
 * Checks runProcess() by letting it start small shell scripts in a temporary folder and comparing
 * what they leave behind. The recording script notes its arguments and the targets of its output
 * streams in files, since the output itself is discarded, and exits with its first argument as
 * status. Further cases cover a death by signal, a missing program and a bare program name.
 */
#include "ProcessRunner.h"

#include "LaunchTestSupport.h"

#include <cerrno>

namespace {

// A script that records its arguments and where its output goes, then exits with its first argument.
QString recordingScript(const QTemporaryDir &dir)
{
    QString script = dir.path() + QLatin1String("/record");
    // Inside $(...) the variable $$ still names the script's own process, so readlink sees the
    // script's streams and not the pipe of the substitution.
    writeFile(script,
              QStringLiteral("#!/bin/sh\n"
                             "out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
                             "echo \"$out\" > '%1/stdout'; echo \"$err\" > '%1/stderr'\n"
                             "for a in \"$@\"; do printf '[%s]' \"$a\" >> '%1/args'; done\n"
                             "exit \"$1\"\n")
                  .arg(dir.path())
                  .toUtf8(),
              0755);
    return script;
}

} // namespace

TEST(ProcessRunner, PassesArgumentsAsAListAndSilencesOutput)
{
    QTemporaryDir dir;
    const QString script = recordingScript(dir);
    const QStringList arguments{QStringLiteral("0"), QStringLiteral("two words"),
                                QStringLiteral("$(touch x); `id`"), QStringLiteral("*"), QString()};
    EXPECT_EQ(runProcess(script, arguments), 0);
    EXPECT_EQ(readFile(dir.path() + QLatin1String("/args")),
              QByteArray("[0][two words][$(touch x); `id`][*][]"));
    EXPECT_EQ(readFile(dir.path() + QLatin1String("/stdout")), QByteArray("/dev/null\n"));
    EXPECT_EQ(readFile(dir.path() + QLatin1String("/stderr")), QByteArray("/dev/null\n"));
    // A shell evaluating $(touch x) would have created this file.
    EXPECT_FALSE(QFile::exists(QStringLiteral("x")));
}

TEST(ProcessRunner, ReportsTheExitStatus)
{
    QTemporaryDir dir;
    const QString script = recordingScript(dir);
    for (const int status : {0, 1, 3, 113}) {
        EXPECT_EQ(runProcess(script, {QString::number(status)}), status);
    }
}

TEST(ProcessRunner, AProgramKilledByASignalIsAFailure)
{
    QTemporaryDir dir;
    const QString script = dir.path() + QLatin1String("/killself");
    writeFile(script, "#!/bin/sh\nkill -TERM $$\n", 0755);
    // For SIGTERM this is 128 + 15 = 143, the way shells report a signal.
    EXPECT_EQ(runProcess(script, {}), 128 + SIGTERM);
}

TEST(ProcessRunner, AMissingProgramThrowsTheSystemError)
{
    QTemporaryDir dir;
    const QString missing = dir.path() + QLatin1String("/no-such-program");
    try {
        (void)runProcess(missing, {QStringLiteral("print")});
        FAIL() << "expected SystemError";
    } catch (const SystemError &error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_EQ(error.text(), missing + QLatin1String(": No such file or directory"));
    }
}

TEST(ProcessRunner, TheProgramIsNotLookedUpInPath)
{
    // A program called true is normally found through PATH, so only the lack of a search makes
    // this fail.
    EXPECT_THROW((void)runProcess(QStringLiteral("true"), {}), SystemError);
}
