// The app in front on Hyprland: "j/activewindow" on its command socket
// ($XDG_RUNTIME_DIR/hypr/$HYPRLAND_INSTANCE_SIGNATURE/.socket.sock; /tmp/hypr/… before Hyprland 0.40) and the
// pid of the window it names.
#pragma once

#include "AppInFront.h"

#include <QByteArray>
#include <QString>

#include <chrono>

class HyprlandAppInFront : public AppInFront {
public:
    static constexpr std::chrono::milliseconds answerWithin{500};

    // The socket of the instance; the first of the candidate paths that exists.
    explicit HyprlandAppInFront(QString socketPath);
    [[nodiscard]] static QString socketPath(const QString &runtimeDir, const QString &instance);

    [[nodiscard]] std::optional<std::int32_t> processId() override;
    [[nodiscard]] QString failure() const override { return m_failure; }

    // The pid in an activewindow answer; absent for "{}" (no window) or anything else.
    [[nodiscard]] static std::optional<std::int32_t> pidOf(const QByteArray &answer);

private:
    QString m_socketPath;
    QString m_failure;
};
