// Lowering the other applications during calls, on simulated hardware: what counts as a call, what is
// lowered by how much, how long a call lasts after its sound, and what is stored.
#include "MixerFixture.h"

#include <QJsonArray>

namespace {

using namespace std::chrono_literals;
using CallLoweringTest = MixerTest;

const QString kCall = QStringLiteral("org.example.Call");
const QString kMusic = QStringLiteral("org.example.Music");
const QString kGame = QStringLiteral("org.example.Game");
constexpr float kSounding = 0.2F;

TEST_F(CallLoweringTest, WhatCountsAsACallAndWhatIsLoweredMeanwhile)
{
    // Music at 0.6 and a game at 0.3 play; the third application is the candidate for a call.
    struct Case {
        const char *what;
        bool communicationRole; // its streams play with the communication role
        bool marked;            // "Treat as a call app"
        bool listed;            // an ordinary desktop application (else a tool without an entry: no tap)
        float level;            // its tap's level, when it has a tap
        bool callExpected;
    };
    const Case cases[] = {
        {"a communication stream that sounds", true, false, true, kSounding, true},
        {"a communication stream that is silent (nobody talks)", true, false, true, 0.0F, false},
        {"a marked app that sounds", false, true, true, kSounding, true},
        {"a marked app that is silent", false, true, true, 0.0F, false},
        {"an unmarked app without the role that sounds", false, false, true, kSounding, false},
        {"a communication stream of a tool that has no tap (present counts)", true, false, false, 0.0F, true},
    };
    int pid = 100;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_mixer.reset();
        for (const hal::AudioObjectID process : m_hardware->processes()) {
            m_hardware->removeProcess(process);
        }
        writeDefaults(R"({"lowerOthersDuringCalls": true, "callLoweringAmount": "80",
                          "perAppVolumes": {"org.example.Music": 0.6, "org.example.Game": 0.3}})");
        addApp(++pid, kMusic, QStringLiteral("Music"));
        addApp(++pid, kGame, QStringLiteral("Game"));
        const hal::AudioObjectID call = c.listed ? addApp(++pid, kCall, QStringLiteral("Call"))
                                                 : addTool(++pid, QStringLiteral("sipcall"));
        m_hardware->setProcessIsCall(call, c.communicationRole);
        start();
        if (c.marked) {
            m_mixer->setCallApp(true, kCall);
        }
        setLevel(kMusic, kSounding);
        setLevel(kGame, kSounding);
        if (c.listed) {
            setLevel(kCall, c.level);
        }
        m_mixer->refreshLevels();

        EXPECT_EQ(m_mixer->callGoingOn(), c.callExpected);
        const float share = c.callExpected ? 0.2F : 1.0F;
        EXPECT_FLOAT_EQ(targetGain(kMusic), 0.6F * share);
        EXPECT_FLOAT_EQ(targetGain(kGame), 0.3F * share);
        EXPECT_EQ(shown(kMusic)->isLowered, c.callExpected);
        EXPECT_EQ(m_mixer->loweredKeys(), c.callExpected ? QStringList({kGame, kMusic}) : QStringList());
        if (c.listed) {
            EXPECT_FLOAT_EQ(targetGain(kCall), 1.0F) << "the call app itself is never lowered";
            EXPECT_FALSE(shown(kCall)->isLowered);
            EXPECT_EQ(shown(kCall)->isCallApp, c.communicationRole || c.marked);
        }
        EXPECT_FLOAT_EQ(m_mixer->volumeFor(kMusic), 0.6F) << "the stored volume never changes";
    }
}

TEST_F(CallLoweringTest, EachAmountLowersOnTopOfTheVolumeAndAMutedAppStaysMuted)
{
    struct Case {
        DuckingAmount amount;
        float share;
    };
    const Case cases[] = {
        {DuckingAmount::lowerBy50, 0.5F}, {DuckingAmount::lowerBy80, 0.2F}, {DuckingAmount::mute, 0.0F}};
    addApp(201, kMusic, QStringLiteral("Music"));
    addApp(202, kGame, QStringLiteral("Game"));
    const hal::AudioObjectID call = addApp(203, kCall, QStringLiteral("Call"));
    m_hardware->setProcessIsCall(call, true);
    start();
    m_mixer->setLowerDuringCalls(true);
    m_mixer->setVolume(0.8F, kMusic);
    m_mixer->toggleMute(kGame);
    setLevel(kCall, kSounding);
    for (const Case &c : cases) {
        SCOPED_TRACE(duckingAmountName(c.amount).toStdString());
        m_mixer->setCallLoweringAmount(c.amount);
        m_mixer->refreshLevels();
        EXPECT_FLOAT_EQ(targetGain(kMusic), 0.8F * c.share);
        EXPECT_EQ(targetGain(kGame), 0.0F);
        EXPECT_FALSE(shown(kGame)->isLowered) << "a muted app is muted, not lowered";

        // The user's own change during the call applies on top of the lowering, and is what is stored.
        m_mixer->setVolume(0.5F, kMusic);
        EXPECT_FLOAT_EQ(targetGain(kMusic), 0.5F * c.share);
        EXPECT_FLOAT_EQ(shown(kMusic)->volume, 0.5F);
        QSignalSpy list(m_mixer.get(), &AudioMixer::entriesChanged);
        m_mixer->toggleMute(kGame); // unmuted during the call: lowered at once
        EXPECT_FLOAT_EQ(targetGain(kGame), 1.0F * c.share);
        EXPECT_TRUE(shown(kGame)->isLowered || c.share == 1.0F);
        m_mixer->toggleMute(kGame);
        EXPECT_FALSE(shown(kGame)->isLowered);
        // Each command changed the entry's volume and its lowering: one announcement each.
        EXPECT_EQ(list.count(), 2);
        m_mixer->setVolume(0.8F, kMusic);
    }
    m_mixer->setLowerDuringCalls(false);
    EXPECT_FLOAT_EQ(targetGain(kMusic), 0.8F) << "off: everything at its volume at once";
    EXPECT_FALSE(shown(kMusic)->isLowered);
    EXPECT_TRUE(m_mixer->callGoingOn()) << "the call is still followed";
    const QJsonObject stored = storedFile();
    EXPECT_EQ(stored.value(QStringLiteral("perAppVolumes")).toObject().value(kMusic).toDouble(), 0.8F);
}

TEST_F(CallLoweringTest, TheCallLastsTwoSecondsPastItsLastSoundSoPausesBetweenWordsDoNotPump)
{
    addApp(301, kMusic, QStringLiteral("Music"));
    const hal::AudioObjectID call = addApp(302, kCall, QStringLiteral("Call"));
    m_hardware->setProcessIsCall(call, true);
    start();
    m_mixer->setLowerDuringCalls(true);
    m_mixer->setCallLoweringAmount(DuckingAmount::lowerBy50);
    QSignalSpy callSpy(m_mixer.get(), &AudioMixer::callGoingOnChanged);

    // Talk, then a pause of just under the hold, talk again, then silence: one call, lowered until two
    // seconds after the last sound. Times are steps of the clock from the previous row.
    struct Step {
        std::chrono::milliseconds after;
        float callLevel;
        bool lowered;
    };
    const Step steps[] = {
        {0ms, kSounding, true}, {100ms, 0.0F, true},    {1000ms, 0.0F, true},
        {899ms, 0.0F, true},    {1ms, kSounding, true}, {100ms, 0.0F, true},
        {1899ms, 0.0F, true},   {1ms, 0.0F, false},     {1000ms, 0.0F, false},
    };
    int index = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(index++);
        advance(step.after);
        setLevel(kCall, step.callLevel);
        m_mixer->refreshLevels();
        EXPECT_EQ(m_mixer->callGoingOn(), step.lowered);
        EXPECT_FLOAT_EQ(targetGain(kMusic), step.lowered ? 0.5F : 1.0F);
    }
    EXPECT_EQ(callSpy.count(), 2) << "one start and one end";

    // Gone rather than silent: the call app's process goes between two meter ticks, and the hold counts
    // from the moment its tap was let go, not from the tick before (the tap plays on until then).
    setLevel(kCall, kSounding);
    m_mixer->refreshLevels();
    advance(90ms);
    m_hardware->removeProcess(call);
    pump();
    EXPECT_TRUE(m_mixer->callGoingOn());
    advance(1910ms);
    m_mixer->refreshLevels();
    EXPECT_TRUE(m_mixer->callGoingOn()) << "the hold counted from the tick before the app went";
    advance(90ms);
    m_mixer->refreshLevels();
    EXPECT_FALSE(m_mixer->callGoingOn());
    EXPECT_FLOAT_EQ(targetGain(kMusic), 1.0F);
}

TEST_F(CallLoweringTest, PreferencesLoadFromOldAndMalformedFilesAndAreStored)
{
    struct Case {
        const char *json = nullptr;
        bool enabled = false;
        DuckingAmount amount = DuckingAmount::lowerBy80;
        QSet<QString> callApps;
    };
    const Case cases[] = {
        {R"({"perAppVolumes": {"a": 0.5}})", false, DuckingAmount::lowerBy80, {}},
        {R"({"lowerOthersDuringCalls": true, "callLoweringAmount": "50", "callAppKeys": ["x", "y"]})",
         true,
         DuckingAmount::lowerBy50,
         {"x", "y"}},
        {R"({"lowerOthersDuringCalls": "yes", "callLoweringAmount": 7, "callAppKeys": ["x", 3]})",
         false,
         DuckingAmount::lowerBy80,
         {}},
        {R"({"lowerOthersDuringCalls": true, "callLoweringAmount": "mute"})", true, DuckingAmount::mute, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        m_mixer.reset();
        writeDefaults(c.json);
        start();
        EXPECT_EQ(m_mixer->lowerDuringCalls(), c.enabled);
        EXPECT_EQ(m_mixer->callLoweringAmount(), c.amount);
        for (const QString &key : {QStringLiteral("x"), QStringLiteral("y")}) {
            EXPECT_EQ(m_mixer->isMarkedCallApp(key), c.callApps.contains(key));
        }
    }

    m_mixer->setLowerDuringCalls(true);
    m_mixer->setCallLoweringAmount(DuckingAmount::lowerBy50);
    m_mixer->setCallApp(true, kCall);
    QJsonObject stored = storedFile();
    EXPECT_EQ(stored.value(QStringLiteral("lowerOthersDuringCalls")), QJsonValue(true));
    EXPECT_EQ(stored.value(QStringLiteral("callLoweringAmount")), QJsonValue(QStringLiteral("50")));
    EXPECT_EQ(stored.value(QStringLiteral("callAppKeys")).toArray(), QJsonArray({kCall}));
    m_mixer->forget(kCall);
    stored = storedFile();
    EXPECT_EQ(stored.value(QStringLiteral("callAppKeys")).toArray(), QJsonArray());
}

} // namespace
