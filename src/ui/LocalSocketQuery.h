// One question to a compositor over a local (Unix) socket, as sway and Hyprland take them: connect, send
// the request, read the answer, all bounded by a timeout so that a hung compositor cannot hang the app.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <optional>

namespace LocalSocketQuery {

// Far above any real answer; a larger one is not read into memory.
inline constexpr std::size_t largestAnswer = std::size_t{16} * 1024 * 1024;

class Connection {
public:
    // Connects to the socket at path; isOpen() says whether it did.
    Connection(const QString &path, std::chrono::milliseconds timeout);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    Connection(Connection &&) = delete;
    Connection &operator=(Connection &&) = delete;

    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    [[nodiscard]] bool send(const QByteArray &request) const;
    // Exactly size bytes; absent when the peer went or was silent for the timeout.
    [[nodiscard]] std::optional<QByteArray> read(std::size_t size);
    // Everything until the peer closes (at most largestAnswer); absent as above.
    [[nodiscard]] std::optional<QByteArray> readToEnd();

private:
    int m_fd = -1;
    int m_timeoutMs;
};

} // namespace LocalSocketQuery
