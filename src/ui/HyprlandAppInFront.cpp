/*
 * Each request opens a fresh connection to the compositor's command socket, sends one query, reads
 * the reply to its end and takes the pid out of the JSON. Failure leaves its reason in m_failure
 * and success clears it, so that text belongs to the latest processId() call.
 */
#include "HyprlandAppInFront.h"

#include "LocalSocketQuery.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

HyprlandAppInFront::HyprlandAppInFront(QString socketPath) : m_socketPath(std::move(socketPath)) {}

QString HyprlandAppInFront::socketPath(const QString &runtimeDir, const QString &instance)
{
    const QString current =
        runtimeDir + QStringLiteral("/hypr/") + instance + QStringLiteral("/.socket.sock");
    const QString before040 = QStringLiteral("/tmp/hypr/") + instance + QStringLiteral("/.socket.sock");
    // The older path wins only when it exists and the current one does not; with neither present
    // the current path is returned.
    return QFileInfo::exists(current) || !QFileInfo::exists(before040) ? current : before040;
}

std::optional<std::int32_t> HyprlandAppInFront::pidOf(const QByteArray &answer)
{
    const QJsonObject window = QJsonDocument::fromJson(answer).object();
    const double pid = window.value(QStringLiteral("pid")).toDouble(0);
    // A missing or non-numeric pid became 0 above and is refused here; the upper bound keeps the
    // cast inside int32_t.
    if (!(pid > 0 && pid < 0x40000000)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(pid);
}

std::optional<std::int32_t> HyprlandAppInFront::processId()
{
    LocalSocketQuery::Connection connection(m_socketPath, answerWithin);
    std::optional<QByteArray> answer;
    if (connection.send(QByteArrayLiteral("j/activewindow"))) {
        answer = connection.readToEnd();
    }
    if (!answer) {
        m_failure =
            QCoreApplication::translate("AppInFront", "Hyprland did not say which window is in front.");
        return std::nullopt;
    }
    const auto pid = pidOf(*answer);
    m_failure = pid ? QString() : QCoreApplication::translate("AppInFront", "No window is in front.");
    return pid;
}
