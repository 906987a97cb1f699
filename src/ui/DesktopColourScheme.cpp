/*
 * Switches the application's palette between Qt's own and a dark one as the desktop's preference
 * changes. start subscribes to the portal's signal and sends one asynchronous read; both answers
 * are decoded by preferenceFrom and end in follow, which alone changes the stored preference and
 * the palette. The palette saved at construction is both the test for whether Qt is already dark
 * and the one put back later, so the object has to be built before anything else replaces the
 * application's palette.
 */
#include "DesktopColourScheme.h"

#include "BuildConfig.h"
#include "Palette.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcColourScheme, BRISVEL_APP_ID ".colour-scheme", QtInfoMsg)

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColourScheme = QStringLiteral("color-scheme");

} // namespace

DesktopColourScheme::DesktopColourScheme(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_qtPalette(QApplication::palette())
{
}

void DesktopColourScheme::start()
{
    // The whole message: a slot with a QDBusVariant parameter is refused where that type was never registered
    // (Qt 6.4). No sender name: the portal's own connection sends the signal.
    const bool listening =
        m_bus.connect(QString(), kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                      SLOT(onSettingChanged(QDBusMessage)));
    if (!listening) {
        qCInfo(lcColourScheme) << "Changes of the desktop's colour scheme cannot be followed:"
                               << m_bus.lastError().message();
    }
    // Sent after the subscription, so that a change made while the read is under way still arrives
    // as a signal.
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                       QStringLiteral("Read"));
    read << kAppearance << kColourScheme;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        // Deferred, because the watcher is still emitting the signal that runs this lambda.
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // No portal, or one without the setting: the desktop states no preference.
        if (!reply.isError()) {
            // Wrapped in a QVariant again so that the reply takes the same unwrapping path as a
            // signal's argument.
            follow(preferenceFrom(QVariant::fromValue(reply.value())));
        }
    });
}

DesktopColourScheme::Preference DesktopColourScheme::preferenceFrom(const QVariant &value)
{
    // Peels one layer per pass: a variant holding a variant holding the unsigned 1 takes two
    // passes and gives dark. The limit of four keeps a deeply nested value from holding the loop;
    // what is still wrapped then counts as none.
    QVariant inner = value;
    // The portal's Read wraps the value in a variant of its own (older portals: twice).
    for (int depth = 0;
         depth < 4 && inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>();
         ++depth) {
        inner = inner.value<QDBusVariant>().variant();
    }
    // Only an unsigned 32-bit number counts. A signed 1 or the text "1" gives none, though
    // QVariant could convert either.
    if (inner.userType() != QMetaType::UInt) {
        return Preference::none;
    }
    switch (inner.toUInt()) {
    case 1:
        return Preference::dark;
    case 2:
        return Preference::light;
    // Covers 0 as well as numbers this code does not know.
    default:
        return Preference::none;
    }
}

QPalette DesktopColourScheme::darkPalette()
{
    QPalette p;
    const QColor window(0x2B, 0x2B, 0x2E);
    const QColor text(0xEC, 0xEC, 0xEE);
    // Both groups get the same colours, so a window does not change its look when it loses the
    // focus.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::Window, window);
        p.setColor(group, QPalette::WindowText, text);
        p.setColor(group, QPalette::Base, QColor(0x1F, 0x1F, 0x22));
        p.setColor(group, QPalette::AlternateBase, QColor(0x33, 0x33, 0x37));
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::Button, QColor(0x3A, 0x3A, 0x3E));
        p.setColor(group, QPalette::ButtonText, text);
        p.setColor(group, QPalette::BrightText, Qt::white);
        p.setColor(group, QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
        p.setColor(group, QPalette::HighlightedText, Qt::white);
        p.setColor(group, QPalette::Link, QColor(0x4C, 0xA8, 0xFF));
        p.setColor(group, QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3E));
        p.setColor(group, QPalette::ToolTipText, text);
        p.setColor(group, QPalette::PlaceholderText, Palette::withOpacity(text, 0.5));
        p.setColor(group, QPalette::Light, QColor(0x48, 0x48, 0x4C));
        p.setColor(group, QPalette::Midlight, QColor(0x40, 0x40, 0x44));
        p.setColor(group, QPalette::Mid, QColor(0x55, 0x55, 0x5A));
        p.setColor(group, QPalette::Dark, QColor(0x1A, 0x1A, 0x1C));
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    // Disabled text is greyed while its window, base and button backgrounds match the enabled
    // ones. Disabled roles not set here keep what the default QPalette gives them.
    const QColor disabled(0x80, 0x80, 0x84);
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, QColor(0x1F, 0x1F, 0x22));
    p.setColor(QPalette::Disabled, QPalette::Button, QColor(0x3A, 0x3A, 0x3E));
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, disabled);
    }
    return p;
}

void DesktopColourScheme::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // The signal reports changes of other settings too, so group and key are both compared. The
    // size is tested first because the indexing below needs three arguments.
    if (arguments.size() == 3 && arguments[0].toString() == kAppearance &&
        arguments[1].toString() == kColourScheme) {
        follow(preferenceFrom(arguments[2]));
    }
}

void DesktopColourScheme::follow(Preference preference)
{
    m_preference = preference;
    // Tests the saved palette, not the current one: once the dark palette is applied, the current
    // one would count as dark, and a second report of dark would switch back to light.
    const bool wantDark = preference == Preference::dark && !Palette::isDark(m_qtPalette);
    // The palette is set only when the outcome flips. Going from none to light changes nothing
    // here, and neither does dark when Qt's own palette is dark already.
    if (wantDark != m_followingDark) {
        m_followingDark = wantDark;
        qCInfo(lcColourScheme) << (wantDark
                                       ? "The desktop prefers dark: the panel follows"
                                       : "The desktop no longer prefers dark: back to the toolkit's palette");
        QApplication::setPalette(wantDark ? darkPalette() : m_qtPalette);
    }
    // Emitted for every valid read reply and matching signal, even if the preference is the same;
    // the palette is already in place by then.
    emit preferenceChanged();
}
