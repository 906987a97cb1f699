/*
 * Sets up what a widget test runs in: one QApplication shared by the whole program, and for each
 * test a fresh temporary directory, demo session and settings store. The mixer is null until a
 * test calls startMixer, and both playThrough and entry dereference it, so that call comes first.
 * Sound moves only when playThrough pushes samples through the simulated hardware, and time only
 * when a test changes m_now. Queued work runs when processEvents drains it.
 */
#include "UiFixture.h"

#include "QtMainQueue.h"
#include "Symbols.h"
#include "Translations.h"

#include <QStyleFactory>

#include <vector>

void UiFixture::SetUpTestSuite()
{
    // GoogleTest calls this for each suite, while Qt allows one application object per process, so
    // later suites reuse the first.
    if (QApplication::instance() == nullptr) {
        // Offscreen, keeping a screen configuration a test program has set ("offscreen:configfile=…"), unless
        // asked for a private X server ("xcb"), where Qt's accessibility bridge runs.
        const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
        if (!platform.startsWith(QLatin1String("offscreen")) && platform != QLatin1String("xcb")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        // QApplication keeps referring to argc and argv for its whole life, so they are static
        // rather than locals.
        static int argc = 1;
        static char name[] = "brisvel-ui-test";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // The bundled drawings, whatever icon theme the machine has.
        Symbols::setUseThemeIcons(false);
        // Plural forms ("1 app", "2 apps") come from the bundled English translation, as in the app.
        Translations::install();
    }
}

QPalette UiFixture::darkPalette()
{
    // setColor without a colour group sets the active, inactive and disabled groups alike, so
    // disabled text is not dimmed here.
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2E));
    p.setColor(QPalette::WindowText, QColor(0xEC, 0xEC, 0xEE));
    p.setColor(QPalette::Base, QColor(0x1F, 0x1F, 0x22));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x37));
    p.setColor(QPalette::Text, QColor(0xEC, 0xEC, 0xEE));
    p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3E));
    p.setColor(QPalette::ButtonText, QColor(0xEC, 0xEC, 0xEE));
    p.setColor(QPalette::Highlight, QColor(0x0A, 0x84, 0xFF));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(0x4D, 0xA3, 0xFF));
    p.setColor(QPalette::ToolTipBase, QColor(0x3A, 0x3A, 0x3E));
    p.setColor(QPalette::ToolTipText, QColor(0xEC, 0xEC, 0xEE));
    p.setColor(QPalette::Mid, QColor(0x55, 0x55, 0x5A));
    return p;
}

void UiFixture::SetUp()
{
    m_dir = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(m_dir->isValid());
    m_session = std::make_unique<DemoSession>(qtMainQueue(qApp), hal::IOMode::manual,
                                              m_dir->filePath(QStringLiteral("icons")));
    m_defaults = std::make_unique<UserDefaults>(m_dir->filePath(QStringLiteral("defaults.json")));
}

void UiFixture::TearDown()
{
    // Null when a test never started the mixer or SetUp stopped at its assertion; TearDown runs in
    // both cases.
    if (m_mixer) {
        m_mixer->shutdown();
    }
    m_mixer.reset();
    // Work still queued by the shutdown runs here, while the settings and the session it may reach
    // still exist.
    processEvents();
    m_defaults.reset();
    m_session.reset();
}

AudioMixer &UiFixture::startMixer()
{
    // The clock reads m_now at each call, so a test moves the mixer's time by assigning to it.
    m_mixer = std::make_unique<AudioMixer>(m_session->hardware(), *m_defaults, m_session->registry(),
                                           [this] { return m_now; });
    // Records the program and reports success without starting a process.
    m_mixer->setLauncher([this](const QString &program, const QStringList &) {
        m_launchedPrograms << program;
        return true;
    });
    processEvents();
    return *m_mixer;
}

void UiFixture::processEvents()
{
    // Handling one event can queue another, so a few rounds run; the fixed count ends even if
    // handlers keep posting.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void UiFixture::playThrough(const QString &appId, float amplitude, int cycles)
{
    const auto tapEntry = m_mixer->tapEntry(appId);
    ASSERT_TRUE(tapEntry.has_value()) << appId.toStdString();
    hal::AudioObjectID tap = 0;
    for (hal::AudioObjectID candidate : m_session->hardware().liveTaps()) {
        const auto description = m_session->hardware().tapDescription(candidate);
        // A tap belongs to the app when it covers exactly the same process objects.
        if (description && description->processes == tapEntry->objectIDs) {
            tap = candidate;
        }
    }
    ASSERT_NE(tap, 0U) << "no tap for " << appId.toStdString();
    std::vector<float> input(std::size_t{2} * 256);
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Stereo frames are interleaved, so i / 2 is the frame: amplitude 0.5 gives 0.5, 0.5,
        // -0.5, -0.5 and so on.
        input[i] = (i / 2) % 2 == 0 ? amplitude : -amplitude;
    }
    for (int i = 0; i < cycles; ++i) {
        m_session->hardware().runIOCycle(tap, input);
    }
    // Levels are read once, after the last cycle.
    m_mixer->refreshLevels();
    processEvents();
}

std::optional<AppVolumeEntry> UiFixture::entry(const QString &appId) const
{
    for (const AppVolumeEntry &e : m_mixer->entries()) {
        if (e.id == appId) {
            return e;
        }
    }
    return std::nullopt;
}

LaunchAtLoginControl UiFixture::quietLaunchAtLogin()
{
    LaunchAtLoginControl control;
    // Setting has no effect: isEnabled still answers false after setEnabled(true).
    control.isEnabled = [] { return false; };
    control.statusDetail = [] { return std::optional<QString>(); };
    control.setEnabled = [](bool) {};
    control.loginItemStatus = [] { return 0; };
    return control;
}

// Fontconfig keeps a few bytes of its configuration until the process ends; LeakSanitizer (asan preset)
// reports them as leaks of the font library, not of ours.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name LeakSanitizer looks for
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}
