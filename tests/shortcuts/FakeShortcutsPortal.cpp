// A stand-in for the desktop portal's GlobalShortcuts interface on a private session bus, as the portal
// documents it: CreateSession and BindShortcuts answer through the Response signal of their request object
// (…/request/<sender>/<handle_token>), the session lives at …/session/<sender>/<session_handle_token> and
// says Closed when it ends, and Activated names the session and the shortcut. Every binding is accepted with
// its preferred trigger as the assigned one.
//   brisvel-fake-shortcuts-portal
// Test control, at /org/brisvel/test/FakePortal, interface org.brisvel.test.FakePortal:
//   Sessions() → i            sessions made so far
//   Bound() → a(ss)           the last bound shortcuts: id, preferred trigger
//   Activate(s id) → b        sends Activated for the open session; false when none is open
//   CloseSession() → b        closes the open session from the desktop's side (Closed signal)
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>

namespace {

// Request and session paths are built below this one, and Activated is sent from it.
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

} // namespace

// Outside the anonymous namespace: the bus finds a slot's argument types by their names.
struct Shortcut {
    // Travels as the D-Bus structure (sa{sv}): the id, then a map of named properties.
    QString id;
    QVariantMap properties;
};

struct StringPair {
    QString first;
    QString second;
};

// Makes the type usable in a QVariant; the registration in main then ties it to the stream
// operators below.
Q_DECLARE_METATYPE(Shortcut)
Q_DECLARE_METATYPE(StringPair)

QDBusArgument &operator<<(QDBusArgument &argument, const Shortcut &s)
{
    // The order of the fields between begin and end fixes the wire signature, so the reading
    // operator must use the same order.
    argument.beginStructure();
    argument << s.id << s.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, Shortcut &s)
{
    argument.beginStructure();
    argument >> s.id >> s.properties;
    argument.endStructure();
    return argument;
}
QDBusArgument &operator<<(QDBusArgument &argument, const StringPair &p)
{
    // Travels as (ss), the element type of the array that Bound returns.
    argument.beginStructure();
    argument << p.first << p.second;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, StringPair &p)
{
    argument.beginStructure();
    argument >> p.first >> p.second;
    argument.endStructure();
    return argument;
}

namespace {

// Turns a unique bus name into a path element: ":1.42" loses its colon and becomes "1_42". A
// client can work out the same path from its own name and listen there before it calls.
QString senderPart(const QString &uniqueName)
{
    QString sender = uniqueName.mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return sender;
}

// No object is registered at the request path; a signal only needs the path as its origin. This
// portal answers 0 for success and 2 for a binding on the wrong session.
void sendResponse(const QString &request, uint response, const QVariantMap &results)
{
    QDBusMessage signal = QDBusMessage::createSignal(
        request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
    signal << response << results;
    QDBusConnection::sessionBus().send(signal);
}

class Session : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")

public:
    using QObject::QObject;

signals:
    // Stays inside the process, since the object is registered with its slots only; Portal listens
    // to it to drop the session.
    void closedByClient();

public slots:
    void Close() { emit closedByClient(); } // NOLINT(readability-identifier-naming)
};

// QDBusContext supplies message(), which is valid only while a bus call is being handled. The
// slots therefore work out the caller's paths at once, before anything is deferred.
class Portal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    [[nodiscard]] uint version() const { return 1; }
    // Counts sessions ever made; closing one does not lower it.
    int sessions = 0;
    // Path of the open session; empty means none is open, which the test control checks before it
    // acts.
    QString session;
    QList<StringPair> bound;

    // Needs an open session, which both callers check. The path is cleared last because the
    // unregistering and the signal still use it.
    void closeSession()
    {
        QDBusConnection::sessionBus().unregisterObject(session);
        QDBusMessage signal = QDBusMessage::createSignal(
            session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"));
        signal << QVariantMap();
        QDBusConnection::sessionBus().send(signal);
        session.clear();
    }

public slots:
    // NOLINTBEGIN(readability-identifier-naming)
    QDBusObjectPath CreateSession(const QVariantMap &options)
    {
        const QString sender = senderPart(message().service());
        const QString request = kPath + QStringLiteral("/request/") + sender + QLatin1Char('/') +
                                options.value(QStringLiteral("handle_token")).toString();
        const QString handle = kPath + QStringLiteral("/session/") + sender + QLatin1Char('/') +
                               options.value(QStringLiteral("session_handle_token")).toString();
        // Has to come before the new handle is stored, or the new session would be the one closed.
        if (!session.isEmpty()) {
            closeSession(); // one client, one session: enough for the tests
        }
        auto *object = new Session(this);
        // The client ended the session itself, so no Closed signal goes out here, unlike in
        // closeSession.
        connect(object, &Session::closedByClient, this, [this, object] {
            QDBusConnection::sessionBus().unregisterObject(session);
            session.clear();
            // The object is still inside its own Close slot at this point, so it may only be
            // deleted once control is back in the event loop.
            object->deleteLater();
        });
        QDBusConnection::sessionBus().registerObject(handle, object, QDBusConnection::ExportAllSlots);
        session = handle;
        ++sessions;
        // Waits for the event loop, so the method returns its request path before Response is
        // sent. The paths are captured by value because the locals are gone by then.
        QTimer::singleShot(0, this, [request, handle] {
            sendResponse(request, 0, {{QStringLiteral("session_handle"), handle}});
        });
        // For sender ":1.42" and token "t1" the path ends in "/request/1_42/t1".
        return QDBusObjectPath(request);
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath &sessionHandle, const QList<Shortcut> &list,
                                  const QString & /*parentWindow*/, const QVariantMap &options)
    {
        const QString request = kPath + QStringLiteral("/request/") + senderPart(message().service()) +
                                QLatin1Char('/') + options.value(QStringLiteral("handle_token")).toString();
        // A closed or unknown session still gets a request path, and the failure follows in
        // Response. The list from the last successful binding stays as it was.
        if (sessionHandle.path() != session) {
            QTimer::singleShot(0, this, [request] { sendResponse(request, 2, {}); });
            return QDBusObjectPath(request);
        }
        // Each binding replaces the whole list instead of adding to it.
        bound.clear();
        QList<Shortcut> assigned;
        for (const Shortcut &s : list) {
            // A shortcut without a preferred trigger gives an empty string here and is accepted
            // all the same.
            const QString trigger = s.properties.value(QStringLiteral("preferred_trigger")).toString();
            bound.push_back({s.id, trigger});
            assigned.push_back(
                {s.id,
                 {{QStringLiteral("description"), s.properties.value(QStringLiteral("description"))},
                  {QStringLiteral("trigger_description"), trigger}}});
        }
        QTimer::singleShot(0, this, [request, assigned] {
            // The list goes out inside a variant, which works only because main registers
            // QList<Shortcut> as well as Shortcut.
            sendResponse(request, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(assigned)}});
        });
        return QDBusObjectPath(request);
    }
    // NOLINTEND(readability-identifier-naming)
};

class Control : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.brisvel.test.FakePortal")

public:
    explicit Control(Portal &portal) : m_portal(portal) {}

public slots:
    // NOLINTBEGIN(readability-identifier-naming)
    int Sessions() const { return m_portal.sessions; }
    // Closing a session does not empty this list, so it can still be read afterwards.
    QList<StringPair> Bound() const { return m_portal.bound; }
    // The id is passed on without a look at the bound list, so a test can also send one that was
    // never bound.
    bool Activate(const QString &id)
    {
        if (m_portal.session.isEmpty()) {
            return false;
        }
        QDBusMessage signal = QDBusMessage::createSignal(
            kPath, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("Activated"));
        // The argument types make up the signal's signature: object path, string, 64-bit timestamp
        // (fixed at 0) and options map. The qulonglong is needed for the timestamp to go out as an
        // unsigned 64-bit value.
        signal << QVariant::fromValue(QDBusObjectPath(m_portal.session)) << id << qulonglong{0}
               << QVariantMap();
        // True means the message was queued on the connection, not that a client received it.
        return QDBusConnection::sessionBus().send(signal);
    }
    bool CloseSession()
    {
        if (m_portal.session.isEmpty()) {
            return false;
        }
        m_portal.closeSession();
        return true;
    }
    // NOLINTEND(readability-identifier-naming)

private:
    // A reference, so the portal must outlive this object; main declares it first for that reason.
    Portal &m_portal;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Both the structures and their lists need registering before a call arrives, since slots take
    // and return them by list.
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    qDBusRegisterMetaType<StringPair>();
    qDBusRegisterMetaType<QList<StringPair>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    Portal portal;
    Control control(portal);
    // The bus name is taken last, so a client that waits for the name to appear finds both objects
    // in place. It also fails when another process on this bus already owns the name.
    if (!bus.registerObject(kPath, &portal,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerObject(QStringLiteral("/org/brisvel/test/FakePortal"), &control,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "could not take the portal's name\n");
        return 1;
    }
    return QCoreApplication::exec();
}

#include "FakeShortcutsPortal.moc"
