// Fixtures for the launch-at-login tests: a temporary home directory, a scripted launchctl and a scripted
// login-item service.
#pragma once

#include "LoginItemService.h"
#include "UserFacingError.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Points HOME and XDG_CONFIG_HOME at a fresh temporary directory for as long as it lives, and
// XDG_CONFIG_DIRS at two system folders inside it (<home>/xdg1 and <home>/xdg2), so that no autostart entry
// of the machine takes part.
class TemporaryHome {
public:
    TemporaryHome()
        : m_oldHome(qgetenv("HOME")), m_oldConfig(qgetenv("XDG_CONFIG_HOME")),
          m_oldConfigDirs(qgetenv("XDG_CONFIG_DIRS")),
          m_hadConfig(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")),
          m_hadConfigDirs(qEnvironmentVariableIsSet("XDG_CONFIG_DIRS"))
    {
        EXPECT_TRUE(m_dir.isValid());
        qputenv("HOME", QFile::encodeName(home()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home() + QLatin1String("/.config")));
        qputenv("XDG_CONFIG_DIRS",
                QFile::encodeName(home() + QLatin1String("/xdg1:") + home() + QLatin1String("/xdg2")));
    }
    ~TemporaryHome()
    {
        qputenv("HOME", m_oldHome);
        restore("XDG_CONFIG_HOME", m_hadConfig, m_oldConfig);
        restore("XDG_CONFIG_DIRS", m_hadConfigDirs, m_oldConfigDirs);
    }
    TemporaryHome(const TemporaryHome &) = delete;
    TemporaryHome &operator=(const TemporaryHome &) = delete;

    [[nodiscard]] QString home() const { return m_dir.path(); }
    [[nodiscard]] QString path(const QString &relative) const { return home() + QLatin1Char('/') + relative; }

private:
    static void restore(const char *name, bool wasSet, const QByteArray &value)
    {
        if (wasSet) {
            qputenv(name, value);
        } else {
            qunsetenv(name);
        }
    }

    QTemporaryDir m_dir;
    QByteArray m_oldHome;
    QByteArray m_oldConfig;
    QByteArray m_oldConfigDirs;
    bool m_hadConfig;
    bool m_hadConfigDirs;
};

inline void writeFile(const QString &path, const QByteArray &content, mode_t mode = 0644)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

inline std::optional<QByteArray> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

inline struct stat lstatOf(const QString &path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st;
}

inline bool existsNoFollow(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The user that owns nothing of ours (tests run as root, so the foreign-owner cases chown to it).
constexpr uid_t nobodyUid = 65534;

// A launchctl stand-in: a shell script that appends each call's arguments (one per line, then "--") to a
// log and exits with the status set for its first argument. It also writes to stdout and stderr, which the
// caller must send to the null device.
class FakeLaunchctl {
public:
    FakeLaunchctl()
    {
        EXPECT_TRUE(m_dir.isValid());
        setExitStatus(QStringLiteral("print"), 0);
        setExitStatus(QStringLiteral("bootout"), 0);
        const QString script =
            QStringLiteral("#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '%1/calls'; done\n"
                           "echo -- >> '%1/calls'\n"
                           "echo noise; echo noise >&2\n"
                           "exit \"$(cat '%1/status-'\"$1\")\"\n")
                .arg(m_dir.path());
        writeFile(program(), script.toUtf8(), 0755);
    }

    [[nodiscard]] QString program() const { return m_dir.path() + QLatin1String("/launchctl"); }
    void setExitStatus(const QString &verb, int status) const
    {
        writeFile(m_dir.path() + QLatin1String("/status-") + verb, QByteArray::number(status));
    }
    // Every call's argument list, in order.
    [[nodiscard]] std::vector<QStringList> calls() const
    {
        std::vector<QStringList> out;
        QStringList current;
        const QByteArray log = readFile(m_dir.path() + QLatin1String("/calls")).value_or(QByteArray());
        for (const QByteArray &line : log.split('\n')) {
            if (line == "--") {
                out.push_back(current);
                current.clear();
            } else if (!line.isEmpty()) {
                current.push_back(QString::fromUtf8(line));
            }
        }
        return out;
    }

private:
    QTemporaryDir m_dir;
};

// A login-item service whose answers the test scripts: status() returns the queued answers in order and
// then keeps returning the last one.
class FakeLoginItemService final : public LoginItemService {
public:
    explicit FakeLoginItemService(std::initializer_list<int> statuses) { setStatuses(statuses); }

    void setStatuses(std::initializer_list<int> statuses)
    {
        m_statuses.clear();
        for (int s : statuses) {
            m_statuses.push_back(static_cast<LoginItemStatus>(s));
        }
    }
    LoginItemStatus status() override
    {
        ++statusReads;
        const LoginItemStatus current = m_statuses.front();
        if (m_statuses.size() > 1) {
            m_statuses.pop_front();
        }
        return current;
    }
    void registerItem() override
    {
        ++registerCalls;
        if (failRegistration) {
            throw SystemError(5, "The service refused the registration.");
        }
    }
    void unregisterItem() override
    {
        ++unregisterCalls;
        if (failUnregistration) {
            throw SystemError(5, "The service refused the unregistration.");
        }
    }
    [[nodiscard]] bool mayReportNotFound() const override { return true; }

    int statusReads = 0;
    int registerCalls = 0;
    int unregisterCalls = 0;
    bool failRegistration = false;
    bool failUnregistration = false;

private:
    std::deque<LoginItemStatus> m_statuses;
};
