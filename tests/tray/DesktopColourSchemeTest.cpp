// The desktop's dark preference followed where Qt does not: a settings portal on a private session bus says
// dark, then light, then dark; the application's palette (and the open panel with it) follows each change,
// and a desktop without a portal, or with no preference, leaves Qt's palette alone.
#include "DesktopColourScheme.h"
#include "MixerView.h"
#include "Palette.h"
#include "PrivateBus.h"
#include "UiFixture.h"

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QStyle>
#include <QTest>

namespace {

// The portal's Settings interface, as xdg-desktop-portal serves it.
class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    explicit FakeSettingsPortal(QDBusConnection bus) : m_bus(std::move(bus)) {}

    bool appear()
    {
        // The object goes up before the name, so a client that sees the name can call Read at
        // once. If the object is refused, no name is claimed. Only slots are exported here; the
        // change signal is built by hand in change().
        return m_bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                                    QDBusConnection::ExportAllSlots) &&
               m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    void change(uint scheme)
    {
        // Stored before the signal goes out, so a Read prompted by it returns the new value.
        m_scheme = scheme;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        // The arguments are group, key and the value in a single variant, one layer less than Read
        // returns. The value stays a uint, since preferenceFrom takes a signed number as no
        // preference.
        signal << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(scheme));
        m_bus.send(signal);
    }

public slots:
    // Read wraps the value in a variant of its own, as the portal does.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(m_scheme)));
    }

private:
    QDBusConnection m_bus;
    // Starts as 1, dark, so the first Read already calls for a change from the light palette.
    uint m_scheme = 1;
};

class DesktopColourSchemeTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        ASSERT_TRUE(m_bus.isUp());
        QApplication::setPalette(QApplication::style()->standardPalette()); // Qt's light one
    }
    void TearDown() override
    {
        // The palette belongs to the whole application and would carry over into the next test.
        QApplication::setPalette(QApplication::style()->standardPalette());
        // Qt keeps a named connection until it is disconnected, and the next test connects under
        // the same names to a bus of its own.
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("app"));
        UiFixture::TearDown();
    }
    static bool applicationIsDark() { return Palette::isDark(QApplication::palette()); }

    PrivateBus m_bus;
};

TEST_F(DesktopColourSchemeTest, ThePaletteFollowsThePortalsPreferenceBothWays)
{
    FakeSettingsPortal portal(m_bus.connect(QStringLiteral("portal")));
    ASSERT_TRUE(portal.appear());
    startMixer();
    MixerView view(*m_mixer, quietLaunchAtLogin());
    view.show();
    processEvents();
    ASSERT_FALSE(Palette::isDark(view.palette()));

    DesktopColourScheme scheme(m_bus.connect(QStringLiteral("app")));
    scheme.start();
    // The preference arrives through the event loop, so the test waits for its effect instead of
    // checking at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return applicationIsDark(); }, 5000)) << "the desktop prefers dark";
    EXPECT_EQ(scheme.preference(), DesktopColourScheme::Preference::dark);
    processEvents();
    EXPECT_TRUE(Palette::isDark(view.palette())) << "the open panel follows";

    struct Step {
        uint scheme;
        bool dark;
    };
    // Each step flips the palette: 2 makes it light, 1 dark, and 0, no preference, brings the
    // light one back. If 0 came right after 2, the wait would pass at once and prove nothing.
    for (const Step step : {Step{2, false}, Step{1, true}, Step{0, false}}) {
        SCOPED_TRACE(step.scheme);
        portal.change(step.scheme);
        EXPECT_TRUE(QTest::qWaitFor([&] { return applicationIsDark() == step.dark; }, 5000));
        processEvents();
        EXPECT_EQ(Palette::isDark(view.palette()), step.dark);
    }
}

TEST_F(DesktopColourSchemeTest, WithoutAPortalQtsPaletteStays)
{
    DesktopColourScheme scheme(m_bus.connect(QStringLiteral("app")));
    scheme.start();
    // No change is expected, so there is no condition to wait for, only a fixed time in which a
    // wrong change could show.
    QTest::qWait(300);
    EXPECT_EQ(scheme.preference(), DesktopColourScheme::Preference::none);
    EXPECT_FALSE(applicationIsDark());
    EXPECT_FALSE(scheme.followsDark());
}

TEST(DesktopColourSchemeRules, OnlyTheThreeNumbersArePreferences)
{
    using Preference = DesktopColourScheme::Preference;
    const auto wrapped = [](const QVariant &v) { return QVariant::fromValue(QDBusVariant(v)); };
    struct Case {
        QVariant value;
        Preference preference;
    };
    // Variant wrappers are peeled off first: two as from Read, one as in the signal, or none. What
    // is left must be an unsigned number from 0 to 2, so 7, a string, an invalid value and a
    // signed 1 all give none.
    const Case cases[] = {
        {wrapped(wrapped(QVariant(1U))), Preference::dark},
        {wrapped(QVariant(2U)), Preference::light},
        {QVariant(0U), Preference::none},
        {wrapped(QVariant(7U)), Preference::none},
        {wrapped(QStringLiteral("dark")), Preference::none},
        {QVariant(), Preference::none},
        {wrapped(QVariant(1)), Preference::none}, // a signed number is not the portal's type
    };
    for (const Case &c : cases) {
        // typeName() is null for an invalid QVariant, so that case gets a name here.
        SCOPED_TRACE(c.value.typeName() != nullptr ? c.value.typeName() : "invalid");
        EXPECT_EQ(DesktopColourScheme::preferenceFrom(c.value), c.preference);
    }
    EXPECT_TRUE(Palette::isDark(DesktopColourScheme::darkPalette()));
}

} // namespace

#include "DesktopColourSchemeTest.moc"
