/*
 * Binds keyboard shortcuts through the desktop portal, where a call returns only a request path
 * and the outcome follows in a Response signal. bind stores the bindings and opens a session if
 * there is none; the response to that leads to sendBindings. m_pending tells onRequestResponse
 * which request was answered, and a bind made while one is out waits for it. Ids, assigned keys
 * and problems are parallel lists indexed like the bindings, and that index is what activated
 * reports.
 */
#include "PortalShortcutGrabber.h"

#include "PortalShortcut.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QKeySequence>
#include <QLoggingCategory>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");

QDBusMessage portalCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface, method);
}

// The id of a binding at the portal: the action and the app, so that the desktop keeps the keys a user
// gave it when the list is reordered; a second binding of the same action and app gets a number.
QString shortcutId(const ShortcutBinding &binding, const QStringList &taken)
{
    const QString base = shortcutActionName(binding.action) + QLatin1Char('/') +
                         (binding.isForAppInFront() ? QStringLiteral("@front") : binding.appKey);
    QString id = base;
    // The first binding keeps the plain id, so numbering starts at 2: three alike end in nothing,
    // "#2" and "#3".
    for (int n = 2; taken.contains(id); ++n) {
        id = base + QLatin1Char('#') + QString::number(n);
    }
    return id;
}

} // namespace

// Reads the interface's version property without blocking. answer gets 0 when the call fails, for
// instance because no portal is running. The watcher belongs to context, so if context is
// destroyed first, answer is not called.
void PortalShortcutGrabber::probe(const QDBusConnection &connection, QObject *context,
                                  const std::function<void(unsigned version)> &answer)
{
    QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kShortcutsInterface << QStringLiteral("version");
    auto *watcher = new QDBusPendingCallWatcher(connection.asyncCall(get), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, answer] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        answer(reply.isError() ? 0U : reply.value().variant().toUInt());
    });
}

PortalShortcutGrabber::PortalShortcutGrabber(QDBusConnection connection, QObject *parent)
    : ShortcutGrabber(parent), m_connection(std::move(connection))
{
    // Comes before the connect below, which needs the argument types of the slot to be known.
    registerPortalShortcutTypes();
    if (!m_connection.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"),
                              this, SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)))) {
        qCWarning(lcShortcuts, "Could not follow the portal's Activated signal");
    }
}

PortalShortcutGrabber::~PortalShortcutGrabber()
{
    release();
}

// Subscribes to the response before the call is sent, since the portal could answer before the
// call's own reply has been handled. The path can be worked out ahead because it is made from the
// connection's name and our token, which goes back to the caller as an option to send along.
QVariantMap PortalShortcutGrabber::expectResponse(const QString &token, Pending what)
{
    // …/request/<unique name without ':' and with '.' as '_'>/<token>
    QString sender = m_connection.baseService().mid(1);
    // A connection named ":1.42" becomes "1_42" in the path.
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    followRequest(kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token);
    m_pending = what;
    return {{QStringLiteral("handle_token"), token}};
}

void PortalShortcutGrabber::followRequest(const QString &path)
{
    // The usual case once the reply arrives: the portal used the path already followed.
    if (path == m_requestPath) {
        return;
    }
    // Only one request is followed at a time, so a late response to an earlier one does not reach
    // the slot.
    if (!m_requestPath.isEmpty()) {
        m_connection.disconnect(kPortalService, m_requestPath, kRequestInterface, QStringLiteral("Response"),
                                this, SLOT(onRequestResponse(uint, QVariantMap)));
    }
    m_requestPath = path;
    m_connection.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), this,
                         SLOT(onRequestResponse(uint, QVariantMap)));
}

void PortalShortcutGrabber::sendRequest(const QDBusMessage &call)
{
    auto *watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        // No Response follows a failed call, so m_pending is cleared here; otherwise every later
        // bind would go on waiting.
        if (reply.isError()) {
            m_pending = Pending::none;
            setAllProblems(tr("The desktop refused keyboard shortcuts: %1").arg(reply.error().message()));
            return;
        }
        followRequest(reply.value().path()); // an older portal may answer on another path
    });
}

void PortalShortcutGrabber::createSession()
{
    // The counter goes up with each request, so no two share a token or a request path.
    const QString token = QStringLiteral("brisvel%1").arg(++m_tokenCounter);
    QVariantMap options = expectResponse(token, Pending::createSession);
    options.insert(QStringLiteral("session_handle_token"),
                   QStringLiteral("brisvel_session%1").arg(m_tokenCounter));
    QDBusMessage call = portalCall(QStringLiteral("CreateSession"));
    call << options;
    sendRequest(call);
}

void PortalShortcutGrabber::bind(const ShortcutBindings &bindings, const QStringList &descriptions)
{
    m_bindings = bindings;
    m_descriptions = descriptions;
    m_ids.clear();
    for (const ShortcutBinding &binding : bindings) {
        // m_ids holds the ids given so far, which is how shortcutId notices a repeated one.
        m_ids << shortcutId(binding, m_ids);
    }
    // Both lists get their new size before the early returns below, so problem and assignedKeys
    // fit the new bindings at once.
    m_assigned = QStringList(bindings.size(), QString());
    m_problems = QStringList(bindings.size(), QString());
    if (m_pending != Pending::none) {
        // The request that is out is left to finish; onRequestResponse then sends the lists stored
        // above.
        m_rebindWanted = true;
        return;
    }
    if (m_session.isEmpty()) {
        // sendBindings follows from onRequestResponse once the session is open.
        createSession();
        return;
    }
    sendBindings();
}

void PortalShortcutGrabber::sendBindings()
{
    // The newest lists go out now, so an earlier wish to send them again is met.
    m_rebindWanted = false;
    PortalShortcutList shortcuts;
    for (qsizetype i = 0; i < m_bindings.size(); ++i) {
        QVariantMap properties{{QStringLiteral("description"), m_descriptions.value(i)}};
        const QString trigger =
            portalTrigger(QKeySequence::fromString(m_bindings.at(i).keys, QKeySequence::PortableText));
        // A binding whose keys have no trigger text is still sent, just without a preferred one.
        if (!trigger.isEmpty()) {
            properties.insert(QStringLiteral("preferred_trigger"), trigger);
        }
        shortcuts.push_back({m_ids.at(i), properties});
    }
    const QString token = QStringLiteral("brisvel%1").arg(++m_tokenCounter);
    QDBusMessage call = portalCall(QStringLiteral("BindShortcuts"));
    // expectResponse runs while the message is being put together, so the response is followed
    // before sendRequest sends the call.
    call << QVariant::fromValue(QDBusObjectPath(m_session)) << QVariant::fromValue(shortcuts) << QString()
         << expectResponse(token, Pending::bindShortcuts);
    sendRequest(call);
}

void PortalShortcutGrabber::onRequestResponse(uint response, const QVariantMap &results)
{
    // Taken and cleared first, because sendBindings below sets m_pending for the next request.
    const Pending answered = m_pending;
    m_pending = Pending::none;
    if (answered == Pending::createSession) {
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        // A string in the portal's documentation, an object path in some of its versions.
        m_session =
            handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
        if (response != 0 || m_session.isEmpty()) {
            m_session.clear();
            setAllProblems(tr("The desktop did not open a keyboard-shortcut session."));
            return;
        }
        // The session's path is known only now, and Closed is sent from that path.
        m_connection.connect(kPortalService, m_session, kSessionInterface, QStringLiteral("Closed"), this,
                             SLOT(onSessionClosed(QVariantMap)));
        emit sessionCreated();
        sendBindings();
        return;
    }
    // A response that arrives while nothing is pending is ignored.
    if (answered != Pending::bindShortcuts) {
        return;
    }
    // 0 is success and 1 means the user cancelled; other values are a request that ended some
    // other way.
    if (response != 0) {
        setAllProblems(response == 1 ? tr("The shortcuts were not confirmed in the desktop's dialog.")
                                     : tr("The desktop did not bind the shortcuts."));
    } else {
        PortalShortcutList assigned;
        const QVariant shortcuts = results.value(QStringLiteral("shortcuts"));
        // QtDBus leaves a nested array of structures undecoded as a QDBusArgument; the stream
        // operator of PortalShortcut unpacks it.
        if (shortcuts.canConvert<QDBusArgument>()) {
            shortcuts.value<QDBusArgument>() >> assigned;
        }
        // Matched by id and not by position, so the desktop may answer in another order or leave
        // some out.
        for (qsizetype i = 0; i < m_ids.size(); ++i) {
            const auto it = std::find_if(assigned.cbegin(), assigned.cend(),
                                         [&](const PortalShortcut &s) { return s.id == m_ids.at(i); });
            if (it == assigned.cend()) {
                m_problems[i] = tr("The desktop did not bind this shortcut.");
                continue;
            }
            m_assigned[i] = it->properties.value(QStringLiteral("trigger_description")).toString();
        }
    }
    emit problemsChanged();
    emit bound();
    // bind was called while this request was out, so its bindings are sent now.
    if (m_rebindWanted) {
        sendBindings();
    }
}

void PortalShortcutGrabber::onActivated(const QDBusObjectPath &session, const QString &id,
                                        qulonglong /*timestamp*/, const QVariantMap & /*options*/)
{
    // The subscription covers the whole portal object, so activations of a session other than the
    // current one are dropped here.
    if (session.path() != m_session) {
        return;
    }
    const qsizetype index = m_ids.indexOf(id);
    // An id that is not in the current list gives -1 and is ignored.
    if (index >= 0) {
        emit activated(static_cast<int>(index));
    }
}

void PortalShortcutGrabber::onSessionClosed(const QVariantMap & /*details*/)
{
    qCInfo(lcShortcuts, "The desktop closed the keyboard-shortcut session; making a new one");
    // Done before m_session is cleared, since the path identifies the subscription.
    m_connection.disconnect(kPortalService, m_session, kSessionInterface, QStringLiteral("Closed"), this,
                            SLOT(onSessionClosed(QVariantMap)));
    m_session.clear();
    if (m_pending == Pending::none) {
        // The stored bindings are sent again once the new session is open, without a new call to
        // bind.
        createSession();
    } else {
        m_rebindWanted = true;
    }
}

void PortalShortcutGrabber::release()
{
    if (m_session.isEmpty()) {
        return;
    }
    // Closed is no longer followed from here on, so closing the session ourselves does not make
    // onSessionClosed open another.
    m_connection.disconnect(kPortalService, m_session, kSessionInterface, QStringLiteral("Closed"), this,
                            SLOT(onSessionClosed(QVariantMap)));
    // Does not wait for a reply, so the destructor is not held up by the portal.
    m_connection.call(
        QDBusMessage::createMethodCall(kPortalService, m_session, kSessionInterface, QStringLiteral("Close")),
        QDBus::NoBlock);
    m_session.clear();
}

QString PortalShortcutGrabber::problem(int index) const
{
    // value gives an empty string for an index out of range, which reads as no problem.
    return m_problems.value(index);
}

QString PortalShortcutGrabber::assignedKeys(int index) const
{
    // Empty until the desktop has answered, and also when it gave no description of the keys.
    return m_assigned.value(index);
}

void PortalShortcutGrabber::setAllProblems(const QString &text)
{
    // The text goes in through "%s" because it may hold a desktop's error message, whose percent
    // signs must not be read as a format.
    qCWarning(lcShortcuts, "%s", qUtf8Printable(text));
    for (QString &problem : m_problems) {
        problem = text;
    }
    emit problemsChanged();
}
