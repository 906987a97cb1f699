/*
 * Starts a program with posix_spawn and blocks until it has ended. runProcess() first builds the
 * argument vector, then fills a SpawnSetup with the redirections and signal settings, spawns, and
 * turns the wait status into one number. Each setup step runs only while error is still 0, so the
 * first failure is the one thrown.
 */
#include "ProcessRunner.h"

#include "FileOperations.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ; // NOLINT(readability-redundant-declaration): POSIX leaves it undeclared

namespace {

// posix_spawn's attribute and file-action objects, destroyed on every path out.
class SpawnSetup {
public:
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    // A copy would destroy the same POSIX objects twice.
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
    SpawnSetup(SpawnSetup &&) = delete;
    SpawnSetup &operator=(SpawnSetup &&) = delete;

    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
};

} // namespace

int runProcess(const QString &program, const QStringList &arguments)
{
    const QByteArray programPath = QFile::encodeName(program);
    std::vector<QByteArray> storage;
    storage.reserve(static_cast<size_t>(arguments.size()) + 1);
    storage.push_back(programPath);
    for (const QString &argument : arguments) {
        storage.push_back(argument.toUtf8());
    }
    std::vector<char *> argv;
    argv.reserve(storage.size() + 1);
    // The pointers are taken only once storage is complete, since they point into its items, which
    // must stay unchanged until the spawn. Program /bin/x with the argument "a b" gives "/bin/x",
    // "a b", null.
    for (QByteArray &item : storage) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);

    SpawnSetup setup;
    int error = posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (error == 0) {
        error = posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    // The child starts with default signal handling and no blocked signals, whatever this process set up.
    sigset_t defaults;
    sigfillset(&defaults);
    sigset_t none;
    sigemptyset(&none);
    if (error == 0) {
        error = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    }
    if (error == 0) {
        error = posix_spawnattr_setsigmask(&setup.attributes, &none);
    }
    if (error == 0) {
        // Without these flags posix_spawn ignores both signal sets above.
        error = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    pid_t child = 0;
    if (error == 0) {
        error = posix_spawn(&child, programPath.constData(), &setup.actions, &setup.attributes, argv.data(),
                            environ);
    }
    // The posix_spawn family returns its error number, whereas waitpid below reports through
    // errno.
    if (error != 0) {
        throw posixError(error, program);
    }

    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        // A signal handled in this process can interrupt the wait; the child is still running
        // then, so the wait is repeated.
        if (errno != EINTR) {
            throw posixError(errno, program);
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A child killed by SIGKILL (9) gives 137, the same number as a program that exits with 137
    // itself.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
