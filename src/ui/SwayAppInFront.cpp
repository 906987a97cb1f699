#include "SwayAppInFront.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr std::array<char, 6> kMagic{'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kGetTree = 4;
constexpr std::size_t kHeaderSize = kMagic.size() + 2 * sizeof(std::uint32_t);
// Far above any real tree; a larger answer is not read into memory.
constexpr std::uint32_t kLargestAnswer = 16U * 1024U * 1024U;
// How deep a tree may nest before the search stops (a real one is a handful of levels).
constexpr int kDeepestNode = 64;

// Owns a socket descriptor.
class Socket {
public:
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    Socket(Socket &&) = delete;
    Socket &operator=(Socket &&) = delete;
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

// Reads exactly size bytes unless the peer is silent for the timeout or goes.
bool readAll(int fd, char *data, std::size_t size, int timeoutMs)
{
    std::size_t done = 0;
    while (done < size) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, timeoutMs) <= 0) {
            return false;
        }
        const ssize_t n = ::read(fd, data + done, size - done);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::int32_t> searchFocused(const QJsonObject &node, int depth)
{
    if (depth > kDeepestNode) {
        return std::nullopt;
    }
    if (node.value(QStringLiteral("focused")).toBool()) {
        const double pid = node.value(QStringLiteral("pid")).toDouble(0);
        if (pid > 0 && pid < 0x40000000) {
            return static_cast<std::int32_t>(pid);
        }
        return std::nullopt; // a workspace or output in focus: no window is
    }
    for (const QString &children : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")}) {
        for (const QJsonValue &child : node.value(children).toArray()) {
            if (auto pid = searchFocused(child.toObject(), depth + 1)) {
                return pid;
            }
        }
    }
    return std::nullopt;
}

} // namespace

SwayAppInFront::SwayAppInFront(QString socketPath) : m_socketPath(std::move(socketPath)) {}

std::optional<std::int32_t> SwayAppInFront::focusedPid(const QJsonObject &tree)
{
    return searchFocused(tree, 0);
}

QByteArray SwayAppInFront::ask(std::uint32_t type)
{
    m_failure = QCoreApplication::translate("AppInFront", "sway did not say which window is in front.");
    const QByteArray path = m_socketPath.toLocal8Bit();
    sockaddr_un address{};
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof address.sun_path) {
        return {};
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0 ||
        ::connect(socket.fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) { // NOLINT
        return {};
    }
    std::array<char, kHeaderSize> header{};
    std::memcpy(header.data(), kMagic.data(), kMagic.size());
    const std::uint32_t length = 0;
    std::memcpy(header.data() + kMagic.size(), &length, sizeof length);
    std::memcpy(header.data() + kMagic.size() + sizeof length, &type, sizeof type);
    if (::send(socket.fd(), header.data(), header.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(header.size())) {
        return {};
    }
    const int timeout = static_cast<int>(answerWithin.count());
    std::array<char, kHeaderSize> answerHeader{};
    if (!readAll(socket.fd(), answerHeader.data(), answerHeader.size(), timeout) ||
        std::memcmp(answerHeader.data(), kMagic.data(), kMagic.size()) != 0) {
        return {};
    }
    std::uint32_t size = 0;
    std::memcpy(&size, answerHeader.data() + kMagic.size(), sizeof size);
    if (size > kLargestAnswer) {
        return {};
    }
    QByteArray answer(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (!readAll(socket.fd(), answer.data(), size, timeout)) {
        return {};
    }
    m_failure.clear();
    return answer;
}

std::optional<std::int32_t> SwayAppInFront::processId()
{
    const QByteArray answer = ask(kGetTree);
    if (answer.isEmpty()) {
        return std::nullopt;
    }
    const auto pid = focusedPid(QJsonDocument::fromJson(answer).object());
    if (!pid) {
        m_failure = QCoreApplication::translate("AppInFront", "No window is in front.");
    }
    return pid;
}
