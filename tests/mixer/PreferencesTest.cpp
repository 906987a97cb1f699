/*
 * Checks how volumes, hidden keys and app names pass between the JSON defaults file and the mixer,
 * in both directions. A test writes the file first and then calls start(), which builds a mixer
 * from it; changes go through the mixer and are read back from the stored file or from a new
 * mixer. To simulate a restart, the mixer is destroyed first, then the store, and then both are
 * opened again. Volumes are floats in memory and doubles in the file, so most comparisons are
 * exact rather than approximate.
 */
#include "MixerFixture.h"

#include <QJsonArray>
#include <QThread>

#include <cmath>
#include <limits>

namespace {

using PreferencesTest = MixerTest;

const QString kA = QStringLiteral("org.example.A");

TEST_F(PreferencesTest, LoadRulesRefuseWholeValuesOfTheWrongShape)
{
    // One input file and the four values the mixer must hold after loading it. An empty
    // expectation means that the value was absent or was refused as a whole.
    struct Case {
        const char *json = nullptr;
        QMap<QString, float> saved;
        QMap<QString, float> lastAudible;
        QSet<QString> hidden;
        QMap<QString, QString> names;
    };
    // Each top-level value is judged by itself. In the first row the string "0.4" makes
    // perAppVolumes fail, including its valid "a", yet lastAudibleVolumes from the same file still
    // loads. The integer 1 counts as a number, true does not, and a repeated hidden key collapses
    // in the set.
    const Case cases[] = {
        {R"({"perAppVolumes": {"a": 0.5, "b": "0.4"}, "lastAudibleVolumes": {"a": 0.5}})",
         {},
         {{"a", 0.5F}},
         {},
         {}},
        {R"({"perAppVolumes": [0.5], "lastAudibleVolumes": {"a": true}})", {}, {}, {}, {}},
        {R"({"perAppVolumes": {"a": 0.3, "b": 1.5, "c": 1}})",
         {{"a", 0.3F}, {"b", 1.5F}, {"c", 1.0F}},
         {},
         {},
         {}},
        // Beyond the float range: the nearest finite float, never an infinity.
        {R"({"perAppVolumes": {"a": 1e300, "b": -1e300, "c": 3e38}, "lastAudibleVolumes": {"a": 4e38}})",
         {{"a", std::numeric_limits<float>::max()}, {"b", -std::numeric_limits<float>::max()}, {"c", 3e38F}},
         {{"a", std::numeric_limits<float>::max()}},
         {},
         {}},
        {R"({"hiddenAppKeys": ["a", "b", "a"]})", {}, {}, {"a", "b"}, {}},
        {R"({"hiddenAppKeys": ["a", 1]})", {}, {}, {}, {}},
        {R"({"hiddenAppKeys": "a"})", {}, {}, {}, {}},
        {R"({"knownAppNames": {"a": "A", "b": "B"}})", {}, {}, {}, {{"a", "A"}, {"b", "B"}}},
        {R"({"knownAppNames": {"a": "A", "b": 2}})", {}, {}, {}, {}},
        {R"(not json at all)", {}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // start() reads the file into a new mixer, so the one from the previous row has to go
        // before the file is replaced.
        m_mixer.reset();
        writeDefaults(c.json);
        start();
        EXPECT_EQ(m_mixer->savedVolumes(), c.saved);
        EXPECT_EQ(m_mixer->lastAudibleVolumes(), c.lastAudible);
        EXPECT_EQ(m_mixer->hiddenKeys(), c.hidden);
        EXPECT_EQ(m_mixer->knownAppNames(), c.names);
    }
}

TEST_F(PreferencesTest, AnUnreadableVolumeMapIsReplacedByTheVolumesSetSinceTheStart)
{
    // "b" is no number, so the whole map is refused. The first volume set afterwards writes a map
    // with just that app: the readable 0.5 of "a" is not carried over.
    writeDefaults(R"({"perAppVolumes": {"a": 0.5, "b": "loud"}})");
    start();
    m_mixer->setVolume(0.25F, kA);
    EXPECT_EQ(storedFile().value(QStringLiteral("perAppVolumes")).toObject(), QJsonObject({{kA, 0.25}}));
}

TEST_F(PreferencesTest, VolumesAreWidenedExactlyWhenWrittenBack)
{
    writeDefaults(R"({"perAppVolumes": {"a": 0.3}})");
    start();
    EXPECT_EQ(m_mixer->volumeFor(QStringLiteral("a")), 0.3F);
    // Setting another app's volume causes the map to be written, and the loaded value of "a" goes
    // out with it, now as a float widened to double.
    m_mixer->setVolume(0.5F, kA);
    m_defaults->flush();
    QFile file(defaultsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // 0.3 has no exact binary form: the nearest float, widened to double, prints as
    // 0.30000001192092896. Finding these digits in the raw text shows that the value was not
    // rounded back to 0.3 on its way out.
    EXPECT_TRUE(text.contains("0.30000001192092896")) << text.constData();
    EXPECT_EQ(
        storedFile().value(QStringLiteral("perAppVolumes")).toObject().value(QStringLiteral("a")).toDouble(),
        static_cast<double>(0.3F));
}

// Neither app is regular, so it takes a custom volume to list it. A stored 1.0 equals the default
// and leaves A out, while 1.5 differs from it and brings B in.
TEST_F(PreferencesTest, AStoredFullVolumeIsNoCustomVolumeButAnOutOfRangeOneIs)
{
    addApp(101, kA, QStringLiteral("A"), {}, false);                              // not regular
    addApp(102, QStringLiteral("org.example.B"), QStringLiteral("B"), {}, false); // not regular
    writeDefaults(R"({"perAppVolumes": {"org.example.A": 1.0, "org.example.B": 1.5}})");
    start();
    EXPECT_EQ(ids(m_mixer->entries()), QStringList({QStringLiteral("org.example.B")}));
    EXPECT_EQ(m_mixer->entries().first().volume, 1.5F);
    EXPECT_EQ(targetGain(QStringLiteral("org.example.B")), 1.0F); // the gain is clamped on its way to the tap
}

TEST_F(PreferencesTest, NamesAreWrittenOnlyWhenAddedOrChanged)
{
    addApp(201, kA, QStringLiteral("A"));
    start();
    EXPECT_EQ(storedFile().value(QStringLiteral("knownAppNames")).toObject(),
              QJsonObject({{kA, QStringLiteral("A")}}));
    const int writes = m_defaults->writeCount();
    m_mixer->refresh();
    // A refresh that meets the same name again must not even schedule a write.
    EXPECT_FALSE(m_defaults->hasPendingChanges());
    // Adding the application under the same key again replaces its name, which stands for a rename
    // while it runs.
    m_world.addApplication(kA, QStringLiteral("A Renamed"));
    QSignalSpy names(m_mixer.get(), &AudioMixer::knownAppNamesChanged);
    m_mixer->refresh();
    EXPECT_EQ(names.count(), 1);
    EXPECT_EQ(storedFile().value(QStringLiteral("knownAppNames")).toObject(),
              QJsonObject({{kA, QStringLiteral("A Renamed")}}));
    EXPECT_EQ(m_defaults->writeCount(), writes + 1);
}

TEST_F(PreferencesTest, ForgettingTheOnlyHiddenAppKeepsAnEmptyArray)
{
    writeDefaults(R"({"hiddenAppKeys": ["org.example.A"]})");
    start();
    m_mixer->forget(kA);
    const QJsonObject stored = storedFile();
    // toArray() returns an empty array for a missing key too, so the presence of the key has to be
    // asserted separately.
    ASSERT_TRUE(stored.contains(QStringLiteral("hiddenAppKeys")));
    EXPECT_EQ(stored.value(QStringLiteral("hiddenAppKeys")).toArray(), QJsonArray());
    for (const char *key : {"knownAppNames", "perAppVolumes", "lastAudibleVolumes"}) {
        EXPECT_EQ(stored.value(QLatin1String(key)).toObject(), QJsonObject()) << key;
    }
}

TEST_F(PreferencesTest, NanIsIgnoredAndNeverReachesTheFile)
{
    addApp(301, kA, QStringLiteral("A"));
    start();
    m_mixer->setVolume(0.5F, kA);
    // Writes out the 0.5 first, so that anything pending or written later could only come from the
    // NaN.
    m_defaults->flush();
    const int writes = m_defaults->writeCount();
    MixerSpies spies(*m_mixer);
    m_mixer->setVolume(std::numeric_limits<float>::quiet_NaN(), kA);
    EXPECT_EQ(spies.total(), 0);
    EXPECT_FALSE(m_defaults->hasPendingChanges());
    EXPECT_EQ(m_defaults->writeCount(), writes);
    EXPECT_EQ(m_mixer->volumeFor(kA), 0.5F);
    EXPECT_EQ(targetGain(kA), 0.5F);
    // Infinities are ordinary out-of-range values and clamp.
    m_mixer->setVolume(-std::numeric_limits<float>::infinity(), kA);
    EXPECT_EQ(m_mixer->volumeFor(kA), 0.0F);
    m_mixer->setVolume(std::numeric_limits<float>::infinity(), kA);
    // Infinity clamps to 1.0, and a full volume is kept by having no saved entry.
    EXPECT_FALSE(m_mixer->savedVolumes().contains(kA));
    m_mixer.reset();
    m_defaults.reset();
    openDefaults();
    start();
    EXPECT_EQ(m_mixer->volumeFor(kA), 1.0F);
    // value() would return 0.0 for a missing key, so this shows that the full volume was stored as
    // the last audible one although no saved volume remains.
    EXPECT_EQ(m_mixer->lastAudibleVolumes().value(kA), 1.0F);
}

TEST_F(PreferencesTest, ASliderDragCausesFewFileWritesAndTheLastValueIsOnDiskAfterAFlush)
{
    // Resetting first destroys the old store before the new one opens the same path; assignment
    // alone would have both alive for a moment.
    m_defaults.reset();
    m_defaults = std::make_unique<UserDefaults>(defaultsPath()); // the real 250 ms coalescing
    addApp(401, kA, QStringLiteral("A"));
    start();
    m_defaults->flush();
    const int before = m_defaults->writeCount();
    // 300 slider movements over about 0.6 s, with the event loop running in between as in the app.
    for (int step = 0; step < 300; ++step) {
        m_mixer->setVolume(static_cast<float>(step) / 300.0F, kA);
        QCoreApplication::processEvents();
        if (step % 10 == 0) {
            QThread::msleep(20);
        }
    }
    // The 30 sleeps of 20 ms add up to about 0.6 s, which at one write per 250 ms makes two or
    // three writes. The limit of 4 leaves some room for a slower run.
    EXPECT_LE(m_defaults->writeCount() - before, 4);
    EXPECT_TRUE(m_defaults->flush());
    // The same float division as in step 299, so the comparisons below can be exact.
    const float last = 299.0F / 300.0F;
    EXPECT_EQ(storedFile().value(QStringLiteral("perAppVolumes")).toObject().value(kA).toDouble(),
              static_cast<double>(last));
    // A normal quit keeps it: a new store reads the same value back.
    m_mixer.reset();
    m_defaults.reset();
    openDefaults();
    start();
    EXPECT_EQ(m_mixer->volumeFor(kA), last);
}

TEST_F(PreferencesTest, DestroyingTheStoreFlushesWhatWasSet)
{
    start();
    // No process of this app was added: the volume is kept by its key alone.
    m_mixer->setVolume(0.42F, kA);
    m_mixer.reset();
    m_defaults.reset(); // no explicit flush
    openDefaults();
    start();
    EXPECT_EQ(m_mixer->volumeFor(kA), 0.42F);
}

} // namespace
