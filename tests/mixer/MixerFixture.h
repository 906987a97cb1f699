// A mixer on simulated hardware, a temporary defaults file and a fixture app registry, with a clock the
// test moves by hand and listener callbacks that run only when the test pumps them.
#pragma once

#include "AppCatalog.h"
#include "AudioMixer.h"
#include "LogCapture.h"
#include "ManualMainQueue.h"
#include "ProcessTap.h"
#include "RegistryFixture.h"
#include "SimulatedHardware.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

// Spies on the mixer's change signals of the list, its levels and what goes with them.
struct MixerSpies {
    // Counting begins here, so signals from the mixer's constructor are not seen. The spies belong
    // to this one mixer and do not follow to another made by a later start().
    explicit MixerSpies(AudioMixer &mixer)
        : entries(&mixer, &AudioMixer::entriesChanged), levels(&mixer, &AudioMixer::levelsChanged),
          hasAudible(&mixer, &AudioMixer::hasAudibleAppsChanged),
          audibleCount(&mixer, &AudioMixer::audibleAppCountChanged),
          outputName(&mixer, &AudioMixer::outputDeviceNameChanged),
          outputs(&mixer, &AudioMixer::outputsChanged), lastError(&mixer, &AudioMixer::lastErrorChanged),
          hidden(&mixer, &AudioMixer::hiddenKeysChanged),
          knownNames(&mixer, &AudioMixer::knownAppNamesChanged)
    {
    }
    // Tests use a total of 0 to show that nothing was announced. A spy added below has to be added
    // to this sum too, or such checks would miss its signal.
    [[nodiscard]] qsizetype total() const
    {
        return entries.count() + levels.count() + hasAudible.count() + audibleCount.count() +
               outputName.count() + outputs.count() + lastError.count() + hidden.count() + knownNames.count();
    }
    QSignalSpy entries;
    QSignalSpy levels;
    QSignalSpy hasAudible;
    QSignalSpy audibleCount;
    QSignalSpy outputName;
    QSignalSpy outputs;
    QSignalSpy lastError;
    QSignalSpy hidden;
    QSignalSpy knownNames;
};

class MixerTest : public ::testing::Test {
protected:
    // Passed to the mixer as its own pid. The applications in these tests use other pids, such as
    // 101, so none is taken for the mixer itself.
    static constexpr std::int32_t ownPid = 4242;
    static constexpr const char *mixerCategory = "com.zelgrove.Brisvel.AudioMixer";

    // Runs once before the first test of a suite, because event processing and timers need an
    // application object.
    static void SetUpTestSuite() { ensureCoreApplication(); }

    MixerTest()
    {
        hal::SimulatedHardwareOptions options;
        // The hardware and the mixer must read the same simulated process tree; start() passes
        // this root to the mixer as well.
        options.procRoot = m_world.procRoot().toStdString();
        m_hardware = std::make_unique<hal::SimulatedHardware>(m_mainQueue.queue(), options);
        m_speakers = m_hardware->addOutputDevice("Speakers", "speakers-uid");
        openDefaults();
    }

    ~MixerTest() override
    {
        // The mixer holds references to the hardware and the defaults, so it goes first, while
        // both still exist.
        m_mixer.reset();
        m_defaults.reset();
    }

    [[nodiscard]] QString defaultsPath() const
    {
        return m_configDir.path() + QLatin1String("/defaults.json");
    }

    void openDefaults()
    {
        m_defaults = std::make_unique<UserDefaults>(defaultsPath(), std::chrono::hours(1));
    }

    // Writes a defaults file before the mixer starts.
    void writeDefaults(const QByteArray &json)
    {
        // The old object goes before the file is replaced, and a new one then loads the new
        // content. A running mixer refers to the old object, so m_mixer has to be reset before
        // this is called a second time.
        m_defaults.reset();
        QFile file(defaultsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
        file.close();
        openDefaults();
    }

    // The first refresh happens in the mixer's constructor, so devices, applications and stored
    // defaults have to be set up beforehand. A new mixer is built before the assignment destroys
    // an older one; a test that starts twice therefore resets m_mixer first, so that two never
    // share the hardware.
    AudioMixer &start()
    {
        AudioMixerOptions options;
        options.ownPid = ownPid;
        options.procRoot = m_world.procRoot();
        // The clock reads m_now at every call, so advance() takes effect on a running mixer.
        m_mixer = std::make_unique<AudioMixer>(
            *m_hardware, *m_defaults, m_world.registry(), [this] { return m_now; }, options);
        // Records the program followed by its arguments and reports success, so no test starts a
        // real program.
        m_mixer->setLauncher([this](const QString &program, const QStringList &arguments) {
            m_launched.append(QStringList{program} + arguments);
            return true;
        });
        return *m_mixer;
    }

    // An ordinary desktop application: a desktop entry, a process in its systemd scope, a process object.
    hal::AudioObjectID addApp(std::int32_t pid, const QString &appId, const QString &name,
                              const QString &icon = QStringLiteral("icon-name"), bool regular = true)
    {
        m_world.addApplication(appId, name, icon, {}, regular);
        return addProcessOf(pid, appId);
    }
    // A further process of an application whose entry exists.
    hal::AudioObjectID addProcessOf(std::int32_t pid, const QString &appId,
                                    const QString &comm = QStringLiteral("app"))
    {
        // The scope name ties the process to its application: org.example.A gives
        // app-org.example.A-1.scope.
        m_world.addProcess(pid, comm, {}, QStringLiteral("app-%1-1.scope").arg(appId));
        return m_hardware->addProcess(pid, appId.toStdString(), comm.toStdString());
    }
    // A process that belongs to no application (no scope, no entry).
    hal::AudioObjectID addTool(std::int32_t pid, const QString &comm, std::optional<std::string> bundle = {})
    {
        // The process tree is filled before the hardware announces the process, so a refresh that
        // follows finds both.
        m_world.addProcess(pid, comm);
        return m_hardware->addProcess(pid, std::move(bundle), comm.toStdString());
    }

    // Runs pending listener callbacks and the queued work they start.
    void pump()
    {
        // Callbacks can post Qt events and those can change the hardware, which queues further
        // callbacks. Five rounds carry such a chain to its end without risking an endless loop.
        for (int i = 0; i < 5; ++i) {
            m_mainQueue.pump();
            QCoreApplication::processEvents();
        }
    }

    void advance(std::chrono::milliseconds by) { m_now += by; }

    [[nodiscard]] QJsonObject storedFile()
    {
        // Changes may still be held in memory, so they are written out before the file is read. A
        // file that is missing or is not valid JSON gives an empty object.
        m_defaults->flush();
        QFile file(defaultsPath());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Keeps the order of the list, so a test can compare sorting as well as membership.
    [[nodiscard]] static QStringList ids(const QList<AppVolumeEntry> &entries)
    {
        QStringList result;
        for (const AppVolumeEntry &entry : entries) {
            result << entry.id;
        }
        return result;
    }
    // Returns a copy from the moment of the call, or nullopt for a key that is not listed, such as
    // a hidden application. Callers that use the result directly must know that the key is listed.
    [[nodiscard]] std::optional<AppVolumeEntry> shown(const QString &key) const
    {
        for (const AppVolumeEntry &entry : m_mixer->entries()) {
            if (entry.id == key) {
                return entry;
            }
        }
        return std::nullopt;
    }
    [[nodiscard]] float targetGain(const QString &key) const
    {
        ProcessTap *tap = m_mixer->tapFor(key);
        // No tap gives -1, which cannot be mistaken for a gain of 0.
        return tap == nullptr ? -1.0F : ZelgroveMixerAtomicFloatLoad(tap->gainState());
    }
    // Writes the cell that an IO callback would fill, so the value is shown after the next refresh
    // and not before. The assertion leaves just this function when there is no tap; the calling
    // test goes on.
    void setLevel(const QString &key, float level) const
    {
        ProcessTap *tap = m_mixer->tapFor(key);
        ASSERT_NE(tap, nullptr) << key.toStdString();
        ZelgroveMixerAtomicFloatStore(tap->levelState(), level);
    }

    RegistryFixture m_world;
    // Declared before m_hardware, which is built on its queue. Members are destroyed in reverse
    // order, so the queue outlives the hardware.
    hal::ManualMainQueue m_mainQueue;
    QTemporaryDir m_configDir;
    std::unique_ptr<hal::SimulatedHardware> m_hardware;
    hal::AudioObjectID m_speakers = 0;
    std::unique_ptr<UserDefaults> m_defaults;
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
    QList<QStringList> m_launched;
    std::unique_ptr<AudioMixer> m_mixer; // last: released first
};
