// Keyboard shortcuts through the XDG desktop portal's GlobalShortcuts interface (KDE Plasma, GNOME 48 and
// later, Hyprland): one session, BindShortcuts with our preferred triggers, and the Activated signal. The
// desktop shows its own dialog and has the last word on the keys; the ones it assigned are reported back.
// A session the desktop closes is made again, and the bindings with it.
//
// Every call is asynchronous: the portal answers through the Response signal of a request object, whose
// path is known before the call (…/request/<our unique name>/<token>), so it is followed first.
#pragma once

#include "ShortcutGrabber.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

#include <functional>

class PortalShortcutGrabber : public ShortcutGrabber {
    Q_OBJECT

public:
    // Asks the portal whether it offers GlobalShortcuts; answered with its version, 0 when it does not.
    static void probe(const QDBusConnection &connection, QObject *context,
                      const std::function<void(unsigned version)> &answer);

    explicit PortalShortcutGrabber(QDBusConnection connection, QObject *parent = nullptr);
    ~PortalShortcutGrabber() override;
    PortalShortcutGrabber(const PortalShortcutGrabber &) = delete;
    PortalShortcutGrabber &operator=(const PortalShortcutGrabber &) = delete;
    PortalShortcutGrabber(PortalShortcutGrabber &&) = delete;
    PortalShortcutGrabber &operator=(PortalShortcutGrabber &&) = delete;

    void bind(const ShortcutBindings &bindings, const QStringList &descriptions) override;
    void release() override;
    [[nodiscard]] QString problem(int index) const override;
    [[nodiscard]] bool desktopOwnsKeys() const override { return true; }
    [[nodiscard]] QString assignedKeys(int index) const override;

    // The session's object path; empty while there is none.
    [[nodiscard]] QString sessionHandle() const { return m_session; }

signals:
    // A session was made (also again, after the desktop closed one).
    void sessionCreated();
    // The desktop answered a BindShortcuts.
    void bound();

private slots:
    void onRequestResponse(uint response, const QVariantMap &results);
    void onActivated(const QDBusObjectPath &session, const QString &id, qulonglong timestamp,
                     const QVariantMap &options);
    void onSessionClosed(const QVariantMap &details);

private:
    enum class Pending { none, createSession, bindShortcuts };
    // Sends a portal call that answers with a request object, and follows that request (a refusal is every
    // binding's problem).
    void sendRequest(const QDBusMessage &call);
    void createSession();
    void sendBindings();
    // Follows the Response of the request a call with this token makes; returns the options with the token.
    QVariantMap expectResponse(const QString &token, Pending what);
    void followRequest(const QString &path);
    void setAllProblems(const QString &text);

    QDBusConnection m_connection;
    QString m_session;
    QString m_requestPath;
    Pending m_pending = Pending::none;
    int m_tokenCounter = 0;
    ShortcutBindings m_bindings;
    QStringList m_descriptions;
    QStringList m_ids;
    QStringList m_assigned;
    QStringList m_problems;
    // Bindings changed while a call was pending: sent once the session answers.
    bool m_rebindWanted = false;
};
