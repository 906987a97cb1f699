/*
 * Checks which output device each application is played on and what the list and the defaults file
 * say about it. A choice comes from the stored file, from setOutput() or from the stream itself,
 * and the device the tap really uses is read back from the hardware's aggregate description. The
 * choice and the device in use are kept apart: while a chosen device is away, the application
 * plays on the default output and the choice stays. Tap IDs show whether a running tap was moved
 * or made again.
 */
#include "MixerFixture.h"
#include "ProcessTap.h"

namespace {

const QString kA = QStringLiteral("org.example.A");
const QString kB = QStringLiteral("org.example.B");
const QString kHeadphonesUid = QStringLiteral("headphones-uid");

// What the running tap of a key was built on: the aggregate's output and whether it was chosen.
struct Playback {
    std::string master;
    bool chosen = false;
};

class OutputChoice : public MixerTest {
protected:
    // Goes from the key to its tap and from the tap to the aggregate the hardware holds, so it
    // reports what was really built and not what the mixer believes. Nullopt means that there is
    // no tap or that its aggregate is gone.
    [[nodiscard]] std::optional<Playback> playback(const QString &key) const
    {
        const ProcessTap *tap = m_mixer->tapFor(key);
        if (tap == nullptr) {
            return std::nullopt;
        }
        const auto description = m_hardware->aggregateDescription(tap->aggregateID());
        if (!description) {
            return std::nullopt;
        }
        return Playback{description->master, description->masterChosen};
    }
    // Reads the file after a flush, so it covers choices made just before the call.
    [[nodiscard]] QJsonObject storedOutputs()
    {
        return storedFile().value(QStringLiteral("perAppOutputs")).toObject();
    }
};

TEST_F(OutputChoice, AChosenOutputIsPlayedFromTheFirstTapLeftWhileItIsGoneAndTakenAgainWhenItReturns)
{
    // The choice and the device are both there before start(), so A's very first tap has to be
    // built on the headphones. The volume of 0.4 is stored so that each step can show it was not
    // lost on the way.
    writeDefaults(R"({"perAppVolumes": {"org.example.A": 0.4},
                      "perAppOutputs": {"org.example.A": "headphones-uid"}})");
    m_hardware->addOutputDevice("Headphones", "headphones-uid");
    addApp(101, kA, QStringLiteral("A"));
    addApp(102, kB, QStringLiteral("B"));
    start();

    // Each step: the output the hardware takes away or brings back, then where A and B play.
    struct Step {
        const char *what;
        std::function<void()> act;
        const char *aPlaysOn;
        QString aShowsName;
    };
    // Filled in by the third step, so the lambdas take it by reference. Until then it is 0 and
    // matches no default output, which makes the check on B below expect the speakers.
    hal::AudioObjectID headphones = 0;
    // The steps run in order on one mixer. A name is shown just while the choice makes a
    // difference: it is empty when the headphones are away, and empty again once they are the
    // default output themselves.
    const std::vector<Step> steps = {
        {"from the first tap", [] {}, "headphones-uid", QStringLiteral("Headphones")},
        {"the headphones go",
         [&] {
             // Looked up by uid, as the object ID is not known here. The mixer's list does not
             // change during the loop, because the removal reaches it with the next pump().
             for (const AudioOutput &output : m_mixer->outputs()) {
                 if (output.uid == kHeadphonesUid) {
                     m_hardware->removeOutputDevice(output.objectID);
                 }
             }
         },
         "speakers-uid", QString()},
        {"the headphones come back under another ID",
         [&] { headphones = m_hardware->addOutputDevice("Headphones", "headphones-uid"); }, "headphones-uid",
         QStringLiteral("Headphones")},
        {"the default output moves to the headphones", [&] { m_hardware->setDefaultOutput(headphones); },
         "headphones-uid", QString()},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        pump();
        const auto a = playback(kA);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->master, step.aPlaysOn);
        // Holds even while A plays on the speakers: the aggregate is marked as chosen because a
        // choice exists, not because its device was found.
        EXPECT_TRUE(a->chosen);
        EXPECT_EQ(targetGain(kA), 0.4F);
        EXPECT_EQ(shown(kA)->output, kHeadphonesUid); // the choice stays while its device is away
        EXPECT_EQ(shown(kA)->outputName, step.aShowsName);
        const auto b = playback(kB);
        ASSERT_TRUE(b.has_value());
        EXPECT_FALSE(b->chosen);
        // B has no choice and follows the default output, so it moves in the last step alone.
        EXPECT_EQ(b->master, m_hardware->defaultOutput() == headphones ? "headphones-uid" : "speakers-uid");
        EXPECT_TRUE(shown(kB)->output.isEmpty());
        EXPECT_EQ(storedOutputs(), (QJsonObject{{kA, kHeadphonesUid}}));
    }
    // A tap already on its output is not rebuilt when another output comes or goes.
    const hal::AudioObjectID tap = m_mixer->tapFor(kA)->tapID();
    const hal::AudioObjectID extra = m_hardware->addOutputDevice("HDMI", "hdmi-uid");
    pump();
    m_hardware->removeOutputDevice(extra);
    pump();
    EXPECT_EQ(m_mixer->tapFor(kA)->tapID(), tap);
}

TEST_F(OutputChoice, AnOutputThatGoesTakesTheRunningTapAlongAndATapThatCannotMoveIsRebuilt)
{
    // A's tap is moved rather than rebuilt: the application stays tapped, at its volume, throughout. The
    // hardware cannot move B's: it is made again on the default output.
    writeDefaults(R"({"perAppVolumes": {"org.example.A": 0.4, "org.example.B": 0.7},
                      "perAppOutputs": {"org.example.A": "headphones-uid", "org.example.B": "headphones-uid"}})");
    const hal::AudioObjectID headphones = m_hardware->addOutputDevice("Headphones", "headphones-uid");
    addApp(101, kA, QStringLiteral("A"));
    addApp(102, kB, QStringLiteral("B"));
    start();
    // Both IDs are taken before the device goes, since they are what tells a moved tap from a new
    // one.
    const hal::AudioObjectID tapA = m_mixer->tapFor(kA)->tapID();
    const hal::AudioObjectID tapB = m_mixer->tapFor(kB)->tapID();
    hal::SimulatedHardware::Failure failure;
    failure.status = hal::kSimulatedBadObject;
    // The failure is tied to B's aggregate, so moving A's still succeeds and both paths run in one
    // test.
    failure.object = m_mixer->tapFor(kB)->aggregateID();
    m_hardware->addFailure(hal::SimulatedHardware::Call::moveAggregateDevice, failure);
    m_hardware->removeOutputDevice(headphones);
    pump();

    struct Case {
        QString key;
        float volume;
        hal::AudioObjectID tapBefore;
        bool sameTap;
    };
    for (const Case &c : {Case{kA, 0.4F, tapA, true}, Case{kB, 0.7F, tapB, false}}) {
        SCOPED_TRACE(c.key.toStdString());
        ASSERT_TRUE(playback(c.key).has_value());
        EXPECT_EQ(playback(c.key)->master, "speakers-uid");
        EXPECT_EQ(m_mixer->tapFor(c.key)->outputDevice(), m_speakers);
        EXPECT_EQ(targetGain(c.key), c.volume);
        // Compares two truth values: for A the ID must be unchanged, for B it must differ.
        EXPECT_EQ(m_mixer->tapFor(c.key)->tapID() == c.tapBefore, c.sameTap);
        EXPECT_EQ(shown(c.key)->output, kHeadphonesUid);
    }
    // The one tap destroyed is B's old one. A second would mean that A had been rebuilt as well.
    EXPECT_EQ(m_hardware->calls(hal::SimulatedHardware::Call::destroyProcessTap).size(), 1U);
}

TEST_F(OutputChoice, ChoosingAnOutputMovesTheRunningTapAndIsStoredAlsoForAnUnknownDevice)
{
    m_hardware->addOutputDevice("Headphones", "headphones-uid");
    addApp(201, kA, QStringLiteral("A"));
    start();
    struct Case {
        QString uid;
        bool known;
        const char *plays;
        QString shows;
    };
    // The rows run in order on the same tap: to the headphones, back to the speakers because the
    // named device is unknown, and then no chosen device, which stays on the speakers.
    const Case cases[] = {
        {kHeadphonesUid, true, "headphones-uid", QStringLiteral("Headphones")},
        {QStringLiteral("no-such-sink"), false, "speakers-uid", QString()},
        {QString(), true, "speakers-uid", QString()},
    };
    ASSERT_NE(m_mixer->tapFor(kA), nullptr);
    const hal::AudioObjectID tap = m_mixer->tapFor(kA)->tapID();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.uid.toStdString());
        QSignalSpy changed(m_mixer.get(), &AudioMixer::entriesChanged);
        // The result tells whether the device is known, not whether the choice was taken: the
        // unknown one returns false and is stored all the same. An empty uid counts as known.
        EXPECT_EQ(m_mixer->setOutput(c.uid, kA), c.known);
        const auto a = playback(kA);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->master, c.plays);
        // Both outputs are there: the same tap is relinked, not made anew.
        ASSERT_NE(m_mixer->tapFor(kA), nullptr);
        EXPECT_EQ(m_mixer->tapFor(kA)->tapID(), tap);
        EXPECT_EQ(shown(kA)->output, c.uid);
        EXPECT_EQ(shown(kA)->outputName, c.shows);
        EXPECT_EQ(m_mixer->outputFor(kA), c.uid);
        // Choosing no device stores an empty string under the key and does not remove the key.
        EXPECT_EQ(storedOutputs(), (QJsonObject{{kA, c.uid}}));
        EXPECT_EQ(m_hardware->liveTaps().size(), 1U);
    }
}

TEST_F(OutputChoice, StoredChoicesLoadKeepForAppsThatDoNotRunAndGoWithForget)
{
    // Files from before outputs could be chosen, and ones whose value has the wrong shape, load with none.
    const QByteArray withoutChoices[] = {
        R"({"perAppVolumes": {"org.example.A": 0.5}})",
        R"({"perAppVolumes": {"org.example.A": 0.5}, "perAppOutputs": {"org.example.A": 3}})",
        R"({"perAppVolumes": {"org.example.A": 0.5}, "perAppOutputs": ["headphones-uid"]})",
    };
    for (const QByteArray &json : withoutChoices) {
        SCOPED_TRACE(json.toStdString());
        // The mixer refers to the defaults object that writeDefaults() replaces, so it has to go
        // first.
        m_mixer.reset();
        writeDefaults(json);
        start();
        EXPECT_TRUE(m_mixer->chosenOutputs().isEmpty());
        // Shows that a missing or malformed output section does not spoil the rest: the volume
        // from the same file is still loaded.
        EXPECT_EQ(m_mixer->volumeFor(kA), 0.5F);
    }
    m_mixer.reset();
    // Neither application is running, and the device named for A does not exist, yet both choices
    // must survive loading.
    writeDefaults(R"({"knownAppNames": {"org.example.A": "A"},
                      "perAppOutputs": {"org.example.A": "gone-uid", "org.example.B": ""}})");
    start();
    EXPECT_EQ(m_mixer->outputFor(kA), QStringLiteral("gone-uid"));
    m_mixer->forget(kA);
    EXPECT_EQ(m_mixer->outputFor(kA), QString());
    // Forgetting A removes its key altogether, while B's empty choice stays in the file.
    EXPECT_EQ(storedOutputs(), (QJsonObject{{kB, QString()}}));
}

TEST_F(OutputChoice, AStreamsOwnOutputIsShownAsTheChoiceUntilTheUserChoosesAnother)
{
    m_hardware->addOutputDevice("Headphones", "headphones-uid");
    const hal::AudioObjectID process = addApp(301, kA, QStringLiteral("A"));
    // Set before start(), so the first tap already finds the stream on an output of its own.
    m_hardware->setProcessOwnOutput(process, "headphones-uid");
    start();
    ASSERT_TRUE(playback(kA).has_value());
    EXPECT_FALSE(playback(kA)->chosen); // the hardware keeps the stream on its own output
    EXPECT_EQ(shown(kA)->output, kHeadphonesUid);
    EXPECT_FALSE(shown(kA)->outputChosen);
    EXPECT_EQ(shown(kA)->outputName, QStringLiteral("Headphones"));
    EXPECT_EQ(m_mixer->outputFor(kA), kHeadphonesUid);
    // What the stream brought along is displayed like a choice but is not written to the file as
    // one.
    EXPECT_TRUE(storedOutputs().isEmpty());

    const hal::AudioObjectID tap = m_mixer->tapFor(kA)->tapID();
    // An empty choice is still a choice. With none made, the stream keeps its own headphones;
    // choosing the default explicitly moves the same tap to the speakers.
    m_mixer->setOutput(QString(), kA);
    EXPECT_EQ(playback(kA)->master, "speakers-uid");
    EXPECT_EQ(m_mixer->tapFor(kA)->tapID(), tap); // moved, not made anew
    EXPECT_TRUE(shown(kA)->output.isEmpty());
    EXPECT_TRUE(shown(kA)->outputName.isEmpty());
}

} // namespace
