#include "BuildConfig.h"
#include "MixerFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

namespace {

using AppManagementTest = MixerTest;

const QString kA = QStringLiteral("org.example.A");

QStringList names(const QList<KnownApp> &apps)
{
    QStringList result;
    for (const KnownApp &app : apps) {
        result << app.name;
    }
    return result;
}

TEST_F(AppManagementTest, TheListHoldsEveryKnownAppSortedByNameWithSystemSoundsAmongThem)
{
    start();
    EXPECT_TRUE(mixer->manageableApps().isEmpty());
    addApp(101, QStringLiteral("org.example.Z"), QStringLiteral("zeta"), QStringLiteral("zeta-icon"));
    addApp(102, QStringLiteral("org.example.A"), QStringLiteral("Alpha"), QStringLiteral("alpha-icon"));
    addTool(103, QStringLiteral("coreaudiod"));
    pump();
    const QList<KnownApp> apps = mixer->manageableApps();
    EXPECT_EQ(names(apps), QStringList({QStringLiteral("Alpha"), QStringLiteral("System Sounds"),
                                        QStringLiteral("zeta")}));
    EXPECT_EQ(apps[0], (KnownApp{kA, QStringLiteral("Alpha"), QStringLiteral("alpha-icon"), false}));
    EXPECT_EQ(apps[1],
              (KnownApp{QStringLiteral("system-sounds"), QStringLiteral("System Sounds"), QString(), false}));
}

TEST_F(AppManagementTest, HidingSystemSoundsRemovesItFromThePanel)
{
    addTool(201, QStringLiteral("systemsoundserver"));
    start();
    ASSERT_EQ(ids(mixer->entries()), QStringList({QStringLiteral("system-sounds")}));
    QSignalSpy hidden(mixer.get(), &AudioMixer::hiddenKeysChanged);
    mixer->setHidden(true, QStringLiteral("system-sounds"));
    EXPECT_TRUE(mixer->entries().isEmpty());
    EXPECT_TRUE(mixer->manageableApps().first().isHidden);
    EXPECT_EQ(hidden.count(), 1);
    mixer->setHidden(true, QStringLiteral("system-sounds")); // already hidden: stored again, published not
    EXPECT_EQ(hidden.count(), 1);
    EXPECT_EQ(storedFile().value(QStringLiteral("hiddenAppKeys")).toArray(),
              QJsonArray({QStringLiteral("system-sounds")}));
}

TEST_F(AppManagementTest, AHiddenMutedAppStaysMutedAndComesBackMuted)
{
    addApp(301, kA, QStringLiteral("A"));
    start();
    mixer->toggleMute(kA);
    mixer->setHidden(true, kA);
    EXPECT_FALSE(shown(kA).has_value());
    EXPECT_EQ(targetGain(kA), 0.0F);
    mixer->setHidden(false, kA);
    ASSERT_TRUE(shown(kA).has_value());
    EXPECT_EQ(shown(kA)->volume, 0.0F);
    EXPECT_EQ(targetGain(kA), 0.0F);
}

TEST_F(AppManagementTest, ForgettingARunningAppBringsItBackFreshAtOnce)
{
    addApp(401, kA, QStringLiteral("A"));
    start();
    mixer->setVolume(0.3F, kA);
    mixer->setHidden(true, kA);
    const hal::AudioObjectID oldTap = mixer->tapFor(kA)->tapID();
    mixer->forget(kA);
    ASSERT_TRUE(shown(kA).has_value());
    EXPECT_EQ(shown(kA)->volume, 1.0F);
    EXPECT_FALSE(mixer->hiddenKeys().contains(kA));
    EXPECT_EQ(mixer->knownAppNames().value(kA), QStringLiteral("A"));
    EXPECT_FALSE(mixer->lastAudibleVolumes().contains(kA));
    ASSERT_TRUE(mixer->hasTap(kA));
    EXPECT_NE(mixer->tapFor(kA)->tapID(), oldTap);
    EXPECT_EQ(targetGain(kA), 1.0F);
}

TEST_F(AppManagementTest, ForgettingAnUnknownKeyStillWritesAllFourValues)
{
    start();
    mixer->forget(QStringLiteral("org.example.Nobody"));
    EXPECT_TRUE(defaults->hasPendingChanges());
    const QJsonObject stored = storedFile();
    for (const char *key : {"knownAppNames", "perAppVolumes", "lastAudibleVolumes", "hiddenAppKeys"}) {
        EXPECT_TRUE(stored.contains(QLatin1String(key))) << key;
    }
}

TEST_F(AppManagementTest, IconsComeFromTheRunningOrInstalledAppAndAreCached)
{
    addApp(501, kA, QStringLiteral("A"), QStringLiteral("running-icon"));
    world.addApplication(QStringLiteral("org.example.Installed"), QStringLiteral("Installed"),
                         QStringLiteral("/icons/installed.png"));
    start();
    EXPECT_EQ(mixer->managementIcon(kA), QStringLiteral("running-icon"));
    EXPECT_EQ(mixer->managementIcon(QStringLiteral("org.example.Installed")),
              QStringLiteral("/icons/installed.png"));
    EXPECT_EQ(mixer->managementIcon(QStringLiteral("system-sounds")), QString());
    EXPECT_EQ(mixer->managementIcon(QStringLiteral("pid-name:tool")), QString());
    // Once found, an icon stays even when the entry disappears.
    world.addApplication(QStringLiteral("org.example.Installed"), QStringLiteral("Installed"));
    EXPECT_EQ(mixer->managementIcon(QStringLiteral("org.example.Installed")),
              QStringLiteral("/icons/installed.png"));
}

TEST_F(AppManagementTest, OpenCommandsStartTheBrowserAndTheSoundSettings)
{
    start();
    mixer->openZelgroveStudios();
    ASSERT_EQ(launched.size(), 1);
    EXPECT_EQ(launched.first(),
              QStringList({QStringLiteral("xdg-open"), QString::fromUtf8(BuildConfig::productPage)}));
}

TEST_F(AppManagementTest, SoundSettingsOpenTheFirstSettingsProgramFoundWithItsArguments)
{
    // The programs are looked up in PATH: a folder of stand-ins decides which ones this machine has.
    struct Case {
        QStringList installed;
        QString program; // empty: nothing to open
        QStringList arguments;
    };
    const Case cases[] = {
        {{QStringLiteral("pavucontrol")}, QStringLiteral("pavucontrol"), {}},
        {{QStringLiteral("pavucontrol"), QStringLiteral("gnome-control-center")},
         QStringLiteral("gnome-control-center"),
         {QStringLiteral("sound")}},
        {{QStringLiteral("kcmshell5"), QStringLiteral("systemsettings")},
         QStringLiteral("systemsettings"),
         {QStringLiteral("kcm_pulseaudio")}},
        {{QStringLiteral("pavucontrol-qt"), QStringLiteral("pavucontrol")},
         QStringLiteral("pavucontrol-qt"),
         {}},
        {{}, QString(), {}},
    };
    start();
    const QByteArray savedPath = qgetenv("PATH");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.installed.join(QLatin1Char(' ')).toStdString());
        QTemporaryDir bin;
        for (const QString &name : c.installed) {
            QFile program(bin.filePath(name));
            ASSERT_TRUE(program.open(QIODevice::WriteOnly));
            program.write("#!/bin/sh\n");
            program.close();
            program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(bin.path()));
        launched.clear();
        EXPECT_EQ(mixer->canOpenPrivacySettings(), !c.program.isEmpty());
        mixer->openPrivacySettings();
        if (c.program.isEmpty()) {
            EXPECT_TRUE(launched.isEmpty());
        } else {
            ASSERT_EQ(launched.size(), 1);
            EXPECT_EQ(launched.first(), QStringList{bin.filePath(c.program)} + c.arguments);
        }
    }
    qputenv("PATH", savedPath);
}

} // namespace
