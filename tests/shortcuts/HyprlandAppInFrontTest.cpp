// The app in front on Hyprland, against a stand-in for its command socket: the request is
// "j/activewindow", the answer's pid is the app in front, "{}" is none, and a socket nobody answers on is
// said so instead of hanging.
#include "HyprlandAppInFront.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Answers one connection with a fixed text and records what it was asked.
class StandInSocket {
public:
    // The socket is bound and listening before the constructor returns, so a client that connects
    // straight afterwards is held in the backlog even if the thread has not reached accept yet.
    StandInSocket(const std::string &path, std::string answer) : m_answer(std::move(answer))
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the array into a zeroed address, so the path stays
        // null-terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0); // NOLINT
        EXPECT_EQ(::listen(m_fd, 1), 0);
        m_thread = std::thread([this] {
            const int client = ::accept(m_fd, nullptr, nullptr);
            std::array<char, 256> request{};
            const ssize_t n = ::read(client, request.data(), request.size());
            // A failed read returns -1, which must not be turned into a huge length; it leaves the
            // request empty instead.
            m_request.assign(request.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
            (void)::write(client, m_answer.data(), m_answer.size());
            ::close(client);
        });
    }
    // Joins before closing, because the thread still uses the descriptor and the members. The join
    // waits for accept to return, so an instance needs one client to connect before it goes.
    ~StandInSocket()
    {
        (void)request();
        ::close(m_fd);
    }
    StandInSocket(const StandInSocket &) = delete;
    StandInSocket &operator=(const StandInSocket &) = delete;

    // What it was asked, once it answered.
    [[nodiscard]] const std::string &request()
    {
        // After the first join the thread is no longer joinable, so a later call, the destructor's
        // included, returns at once. The join also makes the thread's write to m_request visible
        // here.
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_request;
    }

private:
    int m_fd = -1;
    std::string m_answer;
    std::string m_request;
    std::thread m_thread;
};

TEST(HyprlandAppInFront, TheActiveWindowsPidIsTheAppInFront)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("socket")).toStdString();
    struct Case {
        const char *answer;
        std::optional<std::int32_t> pid;
        const char *failure;
    };
    // An answer that is not JSON counts as no window, just like "{}", and gets a different text
    // from a socket that cannot be reached.
    const Case cases[] = {
        {R"({"address":"0x5","class":"firefox","pid":4242,"title":"x"})", 4242, ""},
        {"{}", std::nullopt, "No window is in front."},
        {"unknown request", std::nullopt, "No window is in front."},
    };
    for (const Case &c : cases) {
        std::string request;
        std::optional<std::int32_t> pid;
        QString failure;
        {
            ::unlink(path.c_str());
            // Closing a Unix socket leaves its file behind and bind fails on an existing path,
            // hence the unlink before each new socket. The results are copied out of this scope
            // and checked once the thread has been joined.
            const StandInSocket socket(path, c.answer);
            HyprlandAppInFront front(QString::fromStdString(path));
            pid = front.processId();
            failure = front.failure();
        }
        EXPECT_EQ(pid, c.pid) << c.answer;
        EXPECT_EQ(failure.toStdString(), c.failure) << c.answer;
    }
}

TEST(HyprlandAppInFront, TheRequestIsActiveWindowAsJsonAndAMissingSocketIsSaid)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("socket")).toStdString();
    {
        StandInSocket socket(path, "{}");
        HyprlandAppInFront front(QString::fromStdString(path));
        (void)front.processId();
        EXPECT_EQ(socket.request(), "j/activewindow");
    }
    HyprlandAppInFront gone(dir.filePath(QStringLiteral("none")));
    EXPECT_FALSE(gone.processId());
    EXPECT_EQ(gone.failure(), QStringLiteral("Hyprland did not say which window is in front."));
    EXPECT_EQ(HyprlandAppInFront::socketPath(QStringLiteral("/run/user/1000"), QStringLiteral("abc")),
              QStringLiteral("/run/user/1000/hypr/abc/.socket.sock"));
}

} // namespace
