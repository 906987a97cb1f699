// The app in front on sway (and other compositors that speak its IPC, i3's protocol on a Unix socket):
// GET_TREE on $SWAYSOCK and the pid of the node that has the focus. Each question is one short round trip
// on a local socket, bounded by a timeout.
#pragma once

#include "AppInFront.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <chrono>

class SwayAppInFront : public AppInFront {
public:
    static constexpr std::chrono::milliseconds answerWithin{500};

    explicit SwayAppInFront(QString socketPath);

    [[nodiscard]] std::optional<std::int32_t> processId() override;
    [[nodiscard]] QString failure() const override { return m_failure; }

    // The pid of the focused node of a tree as GET_TREE answers it; absent when no node has the focus.
    [[nodiscard]] static std::optional<std::int32_t> focusedPid(const QJsonObject &tree);

private:
    // The JSON answer of one message; empty (with m_failure set) when the compositor did not answer.
    QByteArray ask(std::uint32_t type);

    QString m_socketPath;
    QString m_failure;
};
