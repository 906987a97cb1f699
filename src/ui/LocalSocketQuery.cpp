/*
 * Opens a stream connection to a Unix socket, writes a request in full and collects the answer,
 * either of a known length or up to the peer's close. The steps share the descriptor, which stays
 * negative unless the connect succeeded; send and both reads check it first, so a failed
 * connection shows up as false or an absent answer. Each wait for data gets the whole timeout
 * anew, which limits silence rather than total time.
 */
#include "LocalSocketQuery.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace LocalSocketQuery {

Connection::Connection(const QString &path, std::chrono::milliseconds timeout)
    : m_timeoutMs(static_cast<int>(timeout.count()))
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    // A name that would fill sun_path is refused too, to keep a terminating null: of Linux's 108
    // bytes, 107 are usable.
    if (name.isEmpty() || static_cast<std::size_t>(name.size()) >= sizeof address.sun_path) {
        return;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(&address.sun_path[0], name.constData(), static_cast<std::size_t>(name.size()));
    m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd >= 0 &&
        ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) { // NOLINT
        ::close(m_fd);
        // Back to -1, so that the destructor does not close the descriptor again.
        m_fd = -1;
    }
}

Connection::~Connection()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool Connection::send(const QByteArray &request) const
{
    if (m_fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < static_cast<std::size_t>(request.size())) {
        // One call may take only part of the request. MSG_NOSIGNAL turns a vanished peer into an
        // error instead of a SIGPIPE.
        const ssize_t n = ::send(m_fd, request.constData() + done,
                                 static_cast<std::size_t>(request.size()) - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<QByteArray> Connection::read(std::size_t size)
{
    if (m_fd < 0 || size > largestAnswer) {
        return std::nullopt;
    }
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    std::size_t done = 0;
    while (done < size) {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, m_timeoutMs) <= 0) {
            return std::nullopt;
        }
        const ssize_t n = ::read(m_fd, data.data() + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    return data;
}

std::optional<QByteArray> Connection::readToEnd()
{
    if (m_fd < 0) {
        return std::nullopt;
    }
    QByteArray data;
    std::array<char, 4096> chunk{};
    for (;;) {
        pollfd waiting{m_fd, POLLIN, 0};
        if (::poll(&waiting, 1, m_timeoutMs) <= 0) {
            return std::nullopt;
        }
        const ssize_t n = ::read(m_fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        // Zero bytes mean the peer has closed: success here, but a failure in read(), which still
        // expects bytes.
        if (n == 0) {
            return data;
        }
        data.append(chunk.data(), n);
        if (static_cast<std::size_t>(data.size()) > largestAnswer) {
            return std::nullopt;
        }
    }
}

} // namespace LocalSocketQuery
