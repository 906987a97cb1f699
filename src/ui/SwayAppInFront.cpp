/*
 * Asks the compositor for its window tree over a local socket and finds the process id of the
 * focused window. processId() sends the request through ask(), parses the JSON and hands it to a
 * depth-first search. m_failure goes along with the result: ask() sets it before trying and clears
 * it on a full answer, and processId() sets it again when the tree holds no focused window.
 */
#include "SwayAppInFront.h"

#include "LocalSocketQuery.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include <array>
#include <cstring>

namespace {

constexpr std::array<char, 6> kMagic{'i', '3', '-', 'i', 'p', 'c'};
constexpr std::uint32_t kGetTree = 4;
// 6 bytes of magic and two 32-bit numbers: 6 + 2 * 4 = 14, the same for question and answer.
constexpr std::size_t kHeaderSize = kMagic.size() + 2 * sizeof(std::uint32_t);
// How deep a tree may nest before the search stops (a real one is a handful of levels).
constexpr int kDeepestNode = 64;

// Goes through tiled children before floating ones and stops at the first pid found. The root is
// depth 0, and nodes deeper than kDeepestNode are not looked at.
std::optional<std::int32_t> searchFocused(const QJsonObject &node, int depth)
{
    if (depth > kDeepestNode) {
        return std::nullopt;
    }
    if (node.value(QStringLiteral("focused")).toBool()) {
        const double pid = node.value(QStringLiteral("pid")).toDouble(0);
        // A missing pid reads as 0 and is refused; the upper bound keeps the cast from double
        // within 32 bits.
        if (pid > 0 && pid < 0x40000000) {
            return static_cast<std::int32_t>(pid);
        }
        return std::nullopt; // a workspace or output in focus: no window is
    }
    for (const QString &children : {QStringLiteral("nodes"), QStringLiteral("floating_nodes")}) {
        for (const auto &child : node.value(children).toArray()) {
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
    // Set up front so that each early return below leaves a reason behind.
    m_failure = QCoreApplication::translate("AppInFront", "sway did not say which window is in front.");
    LocalSocketQuery::Connection connection(m_socketPath, answerWithin);
    // "i3-ipc", the payload's length and the message type, in the machine's byte order; no payload.
    QByteArray header(kMagic.data(), static_cast<qsizetype>(kMagic.size()));
    const std::uint32_t length = 0;
    header.append(reinterpret_cast<const char *>(&length), sizeof length); // NOLINT
    header.append(reinterpret_cast<const char *>(&type), sizeof type);     // NOLINT
    if (!connection.send(header)) {
        return {};
    }
    const auto answerHeader = connection.read(kHeaderSize);
    if (!answerHeader ||
        !answerHeader->startsWith(QByteArray(kMagic.data(), static_cast<qsizetype>(kMagic.size())))) {
        return {};
    }
    std::uint32_t size = 0;
    // The length follows the magic, at offset 6, which is not aligned for a 32-bit read; hence the
    // copy.
    std::memcpy(&size, answerHeader->constData() + kMagic.size(), sizeof size);
    const auto answer = connection.read(size);
    if (!answer) {
        return {};
    }
    m_failure.clear();
    return *answer;
}

std::optional<std::int32_t> SwayAppInFront::processId()
{
    const QByteArray answer = ask(kGetTree);
    if (answer.isEmpty()) {
        return std::nullopt;
    }
    // Text that does not parse as a JSON object gives an empty one, which ends like a tree without
    // focus.
    const auto pid = focusedPid(QJsonDocument::fromJson(answer).object());
    if (!pid) {
        m_failure = QCoreApplication::translate("AppInFront", "No window is in front.");
    }
    return pid;
}
