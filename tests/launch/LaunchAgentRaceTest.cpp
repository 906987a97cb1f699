// The agent file vanishing between two looks at it. This executable replaces lstat with a wrapper that can
// delete the file just before a chosen look, which makes those races reproducible.
#include "LaunchAtLoginError.h"
#include "LaunchAtLoginService.h"

#include "LaunchTestSupport.h"

#include <dlfcn.h>

namespace {

// Deletes `path` just before its `look`-th lstat (counted from 1) while armed.
struct VanishingFile {
    std::string path;
    int look = 0;
    int seen = 0;
};
VanishingFile *armed = nullptr;

} // namespace

// ones
extern "C" int lstat(const char *__restrict path, struct stat *__restrict buf) noexcept
{
    using Lstat = int (*)(const char *, struct stat *);
    static const auto real = reinterpret_cast<Lstat>(dlsym(RTLD_NEXT, "lstat"));
    if (armed != nullptr && armed->path == path && ++armed->seen == armed->look) {
        ::unlink(path);
    }
    return real(path, buf);
}

namespace las = LaunchAtLoginService;
using Case = LaunchAtLoginError::Case;

namespace {

const QString expectedExecutable = QStringLiteral("/opt/brisvel-test/bin/brisvel");

class LaunchAgentRace : public ::testing::Test {
public:
    LaunchAgentRace(const LaunchAgentRace &) = delete;
    LaunchAgentRace &operator=(const LaunchAgentRace &) = delete;

protected:
    LaunchAgentRace()
    {
        m_config.expectedExecutablePath = expectedExecutable;
        m_config.launchctlProgram = m_launchctl.program();
        m_config.executablePath = [] { return expectedExecutable; };
    }
    ~LaunchAgentRace() override { armed = nullptr; }

    [[nodiscard]] QString agentPath() const
    {
        return m_home.path(QStringLiteral("Library/LaunchAgents/com.zelgrove.Brisvel.login.plist"));
    }
    void vanishAtLook(int look)
    {
        m_vanishing = {QFile::encodeName(agentPath()).toStdString(), look, 0};
        armed = &m_vanishing;
    }
    static Case caseOf(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const LaunchAtLoginError &error) {
            armed = nullptr;
            return error.errorCase();
        }
        armed = nullptr;
        ADD_FAILURE() << "expected a LaunchAtLoginError";
        return Case::executableUnavailable;
    }

    TemporaryHome m_home;
    FakeLaunchctl m_launchctl;
    las::Config m_config;
    VanishingFile m_vanishing;
};

} // namespace

TEST_F(LaunchAgentRace, AFileGoneBetweenTheTwoLooksOfAnInstallationIsAConflict)
{
    las::installPreviewFallback(agentPath(), expectedExecutable, m_config);
    vanishAtLook(2); // the first look finds the file, verification's look does not
    EXPECT_EQ(caseOf([&] { las::installPreviewFallback(agentPath(), expectedExecutable, m_config); }),
              Case::conflictingLaunchAgent);
    EXPECT_EQ(m_vanishing.seen, 2);
    EXPECT_FALSE(existsNoFollow(agentPath())); // nothing written after the conflict
}

TEST_F(LaunchAgentRace, AWrittenFileMissingAtTheFinalVerificationFails)
{
    vanishAtLook(2); // the first look finds nothing; the file is written; the final look misses it
    EXPECT_EQ(caseOf([&] { las::installPreviewFallback(agentPath(), expectedExecutable, m_config); }),
              Case::verificationFailed);
    EXPECT_EQ(m_vanishing.seen, 2);
}

TEST_F(LaunchAgentRace, SwitchingOffStopsWhenTheFileSeenFirstCannotBeVerified)
{
    auto service = std::make_shared<FakeLoginItemService>(std::initializer_list<int>{1});
    m_config.loginItems = service;
    las::installPreviewFallback(agentPath(), expectedExecutable, m_config);
    vanishAtLook(2);
    EXPECT_EQ(caseOf([&] { las::setEnabled(false, m_config); }), Case::verificationFailed);
    EXPECT_EQ(service->unregisterCalls, 0);
    EXPECT_TRUE(m_launchctl.calls().empty());
}
