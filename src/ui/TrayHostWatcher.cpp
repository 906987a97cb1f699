/*
 * Merges the detectors for the two tray kinds into one presence flag: a signal from either runs
 * update(), which asks both again and reports.
 */
#include "TrayHostWatcher.h"

#include "StatusNotifierHostWatcher.h"
#include "XEmbedTrayWatcher.h"

// The starting state is taken here without a signal, so it has to be read from isPresent().
TrayHostWatcher::TrayHostWatcher(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_statusNotifier(new StatusNotifierHostWatcher(bus, this)),
      m_xembed(new XEmbedTrayWatcher(this)), m_present(m_statusNotifier->hasHost() || m_xembed->hasTray())
{
    connect(m_statusNotifier, &StatusNotifierHostWatcher::hostChanged, this, &TrayHostWatcher::update);
    connect(m_xembed, &XEmbedTrayWatcher::trayChanged, this, &TrayHostWatcher::update);
}

bool TrayHostWatcher::hasStatusNotifierHost() const
{
    return m_statusNotifier->hasHost();
}

bool TrayHostWatcher::hasXEmbedTray() const
{
    return m_xembed->hasTray();
}

QString TrayHostWatcher::description() const
{
    QStringList kinds;
    if (m_statusNotifier->hasHost()) {
        kinds << QStringLiteral("a StatusNotifierItem host");
    }
    if (m_xembed->hasTray()) {
        kinds << QStringLiteral("an XEmbed tray");
    }
    return kinds.isEmpty() ? QStringLiteral("no tray") : kinds.join(QStringLiteral(" and "));
}

void TrayHostWatcher::update()
{
    const bool present = m_statusNotifier->hasHost() || m_xembed->hasTray();
    // If one kind goes while the other is up, presence stays true and traysChanged() alone tells
    // of it.
    if (present != m_present) {
        // Stored before the signal, so a slot that calls isPresent() gets the new value.
        m_present = present;
        emit presenceChanged(present);
    }
    emit traysChanged();
}
