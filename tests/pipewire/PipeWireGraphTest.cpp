// The backend's picture of the graph, fed by hand in the orders PipeWire may deliver events in (the values
// it derives from properties are tested in PipeWireValuesTest.cpp, the default output in
// PipeWireGraphDefaultsTest.cpp).
#include "PipeWireGraph.h"
#include "PipeWireNames.h"
#include "PipeWireProperties.h"
#include "support/GraphFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>

using namespace hal::pipewire;

using graph_test::GraphTest;
using graph_test::kOwnPid;

TEST_F(GraphTest, OneProcessObjectPerPidAndSoundClassInCreationOrder)
{
    nativeClient(10, "500");
    nativeClient(11, "600");
    stream(20, 10);
    stream(21, 10);          // a second stream of the same process
    stream(22, 11);          // another process
    stream(23, 10, "event"); // event sounds of the first process
    const auto ids = m_graph.processObjectIDs();
    ASSERT_EQ(ids.size(), 3U);
    EXPECT_EQ(pidOf(ids[0]), 500);
    EXPECT_EQ(pidOf(ids[1]), 600);
    EXPECT_EQ(m_graph.process(ids[2])->soundClass, SoundClass::event);
    EXPECT_EQ(m_graph.nodesOf(ids[0]), (std::vector<std::uint32_t>{20, 21}));
    EXPECT_TRUE(m_graph.takeChanges().processList);
}

TEST_F(GraphTest, ACallStreamIsAProcessObjectOfItsOwnThatComesAndGoesWithIt)
{
    struct Case {
        const char *role;
        SoundClass soundClass;
    };
    const Case cases[] = {
        {"Communication", SoundClass::call},
        {"communication", SoundClass::call},
        {"phone", SoundClass::call},
        {"Phone", SoundClass::call},
        {"Music", SoundClass::app},
        {"Game", SoundClass::app},
        {"", SoundClass::app},
        {"Notification", SoundClass::event},
    };
    std::uint32_t node = 20;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.role);
        nativeClient(10, "500");
        stream(19, 10); // the app's music
        static_cast<void>(m_graph.takeChanges());
        stream(++node, 10, c.role);
        const auto ids = m_graph.processObjectIDs();
        const bool ownObject = c.soundClass != SoundClass::app;
        ASSERT_EQ(ids.size(), ownObject ? 2U : 1U);
        EXPECT_EQ(m_graph.process(ids.back())->soundClass, c.soundClass);
        EXPECT_EQ(m_graph.process(ids.back())->pid, 500);
        EXPECT_EQ(m_graph.takeChanges().processList, ownObject) << "a call that starts is heard at once";
        m_graph.removeGlobal(node);
        EXPECT_EQ(m_graph.takeChanges().processList, ownObject) << "and so is one that ends";
        m_graph.removeGlobal(19);
        m_graph.removeGlobal(10);
    }
}

// What a refresh reads, in one copy: every process object in creation order with its PID, the app id the
// server knows (event sounds, a portal id; none otherwise) and its call role; the outputs with UID and name;
// the default output. Our own nodes appear in none of it.
TEST_F(GraphTest, TheSnapshotHoldsWhatARefreshReadsAndNothingOfOurs)
{
    nativeClient(10, "500");
    m_graph.addClient(11, {});
    m_graph.updateClient(
        11, {{"pipewire.sec.pid", "600"}, {"pipewire.access.portal.app_id", "org.example.Flat"}});
    stream(20, 10);
    stream(21, 11);
    stream(22, 10, "event");
    stream(23, 10, "Communication");
    m_graph.addNode(30,
                    {{"media.class", "Audio/Sink"}, {"node.name", "out-a"}, {"node.description", "Out A"}});
    m_graph.addNode(31, {{"media.class", "Audio/Sink"}, {"node.name", "out-b"}});
    m_graph.addNode(32, {{"media.class", "Audio/Sink"}, {"node.name", "brisvel.tap.0000"}});
    m_graph.setMetadata(0, "default.audio.sink", R"({ "name": "out-b" })");

    const hal::HardwareSnapshot snapshot = m_graph.snapshot();
    struct Expected {
        std::int32_t pid;
        std::optional<std::string> appId;
        bool isCall;
    };
    const Expected expected[] = {
        {500, std::nullopt, false},
        {600, "org.example.Flat", false},
        {500, std::string(kSystemSoundBundleID), false},
        {500, std::nullopt, true},
    };
    ASSERT_EQ(snapshot.processes.size(), std::size(expected));
    const auto ids = m_graph.processObjectIDs();
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(snapshot.processes[i].id, ids[i]);
        EXPECT_EQ(snapshot.processes[i].pid, expected[i].pid);
        EXPECT_EQ(snapshot.processes[i].appId, expected[i].appId);
        EXPECT_EQ(snapshot.processes[i].isCall, expected[i].isCall);
    }
    ASSERT_EQ(snapshot.outputs.size(), 2U);
    EXPECT_EQ(snapshot.outputs[0].uid, "out-a");
    EXPECT_EQ(snapshot.outputs[0].name, "Out A");
    EXPECT_EQ(snapshot.outputs[1].uid, "out-b");
    EXPECT_EQ(snapshot.outputs[1].name, "out-b"); // no description: the node name
    EXPECT_EQ(snapshot.defaultOutput, snapshot.outputs[1].id);

    m_graph.removeGlobal(30);
    m_graph.removeGlobal(31);
    EXPECT_EQ(m_graph.snapshot().defaultOutput, hal::kAudioObjectUnknown);
    EXPECT_TRUE(m_graph.snapshot().outputs.empty());
}

TEST_F(GraphTest, IdsAreNeverReusedWhenAProcessComesBack)
{
    nativeClient(10, "500");
    stream(20, 10);
    const auto first = m_graph.processObjectIDs().at(0);
    m_graph.removeGlobal(20);
    EXPECT_TRUE(m_graph.processObjectIDs().empty());
    stream(20, 10); // PipeWire reuses the global id
    ASSERT_EQ(m_graph.processObjectIDs().size(), 1U);
    EXPECT_NE(m_graph.processObjectIDs()[0], first);
}

TEST_F(GraphTest, EventOrdersThatDifferFromCreationOrder)
{
    // The node arrives before its client's info: it resolves as soon as the PID is known.
    m_graph.addClient(10, {});
    stream(20, 10);
    EXPECT_TRUE(m_graph.processObjectIDs().empty());
    m_graph.updateClient(10, {{"pipewire.sec.pid", "500"}});
    ASSERT_EQ(m_graph.processObjectIDs().size(), 1U);

    // Info for an object already removed is ignored.
    m_graph.removeGlobal(20);
    m_graph.updateNode(20, {{"media.class", "Stream/Output/Audio"}, {"client.id", "10"}});
    EXPECT_TRUE(m_graph.processObjectIDs().empty());

    // The client goes before its node: the node no longer counts.
    stream(21, 10);
    m_graph.removeGlobal(10);
    EXPECT_TRUE(m_graph.processObjectIDs().empty());
    m_graph.updateClient(10, {{"pipewire.sec.pid", "500"}});
    EXPECT_TRUE(m_graph.processObjectIDs().empty());
}

TEST_F(GraphTest, PidFollowsTheOneRule)
{
    struct Case {
        const char *what;
        Properties client;
        std::optional<std::int32_t> pid;
    };
    const Case cases[] = {
        {"native: the daemon's sec.pid, not the claim",
         {{"pipewire.sec.pid", "700"}, {"application.process.id", "1"}},
         700},
        {"pulse: the application's claim",
         {{"client.api", "pipewire-pulse"}, {"pipewire.sec.pid", "9"}, {"application.process.id", "701"}},
         701},
        {"pulse without a claim",
         {{"client.api", "pipewire-pulse"}, {"pipewire.sec.pid", "9"}},
         std::nullopt},
        {"native without sec.pid", {{"application.process.id", "702"}}, std::nullopt},
        {"negative", {{"pipewire.sec.pid", "-5"}}, std::nullopt},
        {"zero", {{"pipewire.sec.pid", "0"}}, std::nullopt},
        {"overflow", {{"pipewire.sec.pid", "99999999999"}}, std::nullopt},
        {"garbage", {{"pipewire.sec.pid", "12abc"}}, std::nullopt},
        {"our own process", {{"pipewire.sec.pid", std::to_string(kOwnPid)}}, std::nullopt},
    };
    std::uint32_t id = 10;
    for (const auto &c : cases) {
        PipeWireGraph g{kOwnPid, [this] { return m_next++; }};
        g.addClient(id, c.client);
        g.addNode(id + 1, {{"media.class", "Stream/Output/Audio"}, {"client.id", std::to_string(id)}});
        const auto ids = g.processObjectIDs();
        if (c.pid) {
            ASSERT_EQ(ids.size(), 1U) << c.what;
            EXPECT_EQ(g.process(ids[0])->pid, *c.pid) << c.what;
        } else {
            EXPECT_TRUE(ids.empty()) << c.what;
        }
    }
}

// Links are known port to port as well, and go with their globals.
TEST_F(GraphTest, LinksAreKnownPortToPort)
{
    m_graph.addLink(90, {{"link.output.node", "10"},
                         {"link.input.node", "20"},
                         {"link.output.port", "11"},
                         {"link.input.port", "21"}});
    m_graph.addLink(91, {{"link.output.node", "10"}, {"link.input.node", "20"}});
    EXPECT_TRUE(m_graph.hasPortLink(11, 21));
    EXPECT_FALSE(m_graph.hasPortLink(21, 11));
    EXPECT_EQ(m_graph.linksBetween(10, 20), 2U);
    m_graph.removeGlobal(90);
    EXPECT_FALSE(m_graph.hasPortLink(11, 21));
    EXPECT_EQ(m_graph.linksBetween(10, 20), 1U);
}

// Whatever instance or build made them, nodes that carry our marker are neither applications nor outputs.
TEST_F(GraphTest, OurOwnNodesAreNeitherApplicationsNorOutputsWhoeverMadeThem)
{
    nativeClient(10, "500"); // another Brisvel instance
    m_graph.addNode(
        20, {{"media.class", "Stream/Output/Audio"}, {"client.id", "10"}, {"node.name", "brisvel.tap.x"}});
    m_graph.addNode(
        21, {{"media.class", "Stream/Output/Audio"}, {"client.id", "10"}, {"node.name", "brisvel.out.x"}});
    // Announced under another name; the marker comes with the node's info.
    m_graph.addNode(22,
                    {{"media.class", "Stream/Output/Audio"}, {"client.id", "10"}, {"node.name", "renamed"}});
    ASSERT_EQ(m_graph.processObjectIDs().size(), 1U);
    m_graph.updateNode(22, {{"brisvel.node", "output"}});
    m_graph.addNode(23, {{"media.class", "Audio/Sink"}, {"node.name", "some.sink"}, {"brisvel.node", "tap"}});
    m_graph.setMetadata(0, "default.audio.sink", R"({ "name": "some.sink" })");
    EXPECT_TRUE(m_graph.processObjectIDs().empty());
    EXPECT_FALSE(m_graph.defaultOutput().has_value());
    EXPECT_EQ(m_graph.deviceNamed("some.sink"), nullptr);
}

// A stream's own choice of output, and routing targets by name or by serial, as other mixers write them.
TEST_F(GraphTest, RoutingTargetsNameOutputsByNameOrSerial)
{
    m_graph.addNode(30,
                    {{"media.class", "Audio/Sink"}, {"node.name", "headphones"}, {"object.serial", "77"}});
    m_graph.addNode(31,
                    {{"media.class", "Audio/Sink"}, {"node.name", "brisvel.tap.y"}, {"object.serial", "78"}});
    ASSERT_NE(m_graph.deviceNamed("headphones"), nullptr);
    EXPECT_EQ(m_graph.deviceNamed("77"), m_graph.deviceNamed("headphones"));
    EXPECT_EQ(m_graph.deviceNamed("78"), nullptr);
    EXPECT_EQ(m_graph.deviceNamed(""), nullptr);
    EXPECT_EQ(m_graph.deviceNamed("unknown"), nullptr);

    nativeClient(10, "500");
    stream(20, 10);
    m_graph.updateNode(20, {{"target.object", "headphones"}});
    stream(21, 10);
    m_graph.updateNode(21, {{"node.target", "30"}});
    EXPECT_EQ(m_graph.ownTargetOf(20), "headphones");
    EXPECT_EQ(m_graph.ownTargetOf(21), "30");
    EXPECT_EQ(m_graph.ownTargetOf(99), "");
}

// The defaults a user configured, by the node name they name, so that one naming a node of ours can go.
TEST_F(GraphTest, ConfiguredDefaultsAreKnownByTheNodeNameTheyName)
{
    m_graph.setMetadata(0, "default.configured.audio.sink", R"({ "name": "brisvel.hold.12.1" })");
    m_graph.setMetadata(0, "default.configured.audio.source", R"({ "name": "alsa_input.usb" })");
    m_graph.setMetadata(0, "default.configured.video.source", "not json");
    m_graph.setMetadata(0, "default.audio.sink", R"({ "name": "alsa_output.usb" })");
    m_graph.setMetadata(7, "default.configured.audio.sink", R"({ "name": "other" })");
    const std::map<std::string, std::string> expected = {
        {"default.configured.audio.sink", "brisvel.hold.12.1"},
        {"default.configured.audio.source", "alsa_input.usb"},
        {"default.configured.video.source", ""}};
    EXPECT_EQ(m_graph.configuredDefaults(), expected);

    m_graph.setMetadata(0, "default.configured.audio.sink", "");
    EXPECT_EQ(m_graph.configuredDefaults().count("default.configured.audio.sink"), 0U);
    m_graph.clearMetadata();
    EXPECT_TRUE(m_graph.configuredDefaults().empty());
}

TEST(OwnNodeNames, EveryPrefixOfOursAndNothingElse)
{
    for (const char *name : {"brisvel.tap.1234", "brisvel.hold.12.1", "brisvel.out.1234"}) {
        EXPECT_TRUE(isOwnNodeName(name)) << name;
    }
    for (const char *name : {"", "brisvel", "brisvel.tapx", "test-out", "alsa_output.brisvel.tap.1"}) {
        EXPECT_FALSE(isOwnNodeName(name)) << name;
    }
}

TEST_F(GraphTest, PortsAreKnownByKindInPortOrderAndGoWithTheirGlobals)
{
    const auto port = [&](std::uint32_t id, const char *node, const char *direction, const char *portId,
                          const char *channel, bool monitor = false) {
        Properties props{{"node.id", node},
                         {"port.direction", direction},
                         {"port.id", portId},
                         {"audio.channel", channel}};
        if (monitor) {
            props.emplace("port.monitor", "true");
        }
        m_graph.addPort(id, props);
    };
    // Announced out of port order, monitors beside the inputs, and a port of another node.
    port(41, "7", "in", "1", "FR");
    port(40, "7", "in", "0", "FL");
    port(43, "7", "out", "1", "FR", true);
    port(42, "7", "out", "0", "FL", true);
    port(50, "8", "out", "0", "FL");
    m_graph.addPort(51, {{"node.id", "8"}, {"port.direction", "sideways"}}); // not a port we can use
    const auto channels = [](const std::vector<GraphPort> &ports) {
        std::vector<std::string> names(ports.size());
        std::transform(ports.begin(), ports.end(), names.begin(),
                       [](const GraphPort &p) { return p.channel; });
        return names;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(channels(m_graph.portsOf(7, PortKind::input)), (Names{"FL", "FR"}));
    EXPECT_EQ(channels(m_graph.portsOf(7, PortKind::monitor)), (Names{"FL", "FR"}));
    EXPECT_TRUE(m_graph.portsOf(7, PortKind::output).empty());
    EXPECT_EQ(m_graph.portsOf(8, PortKind::output).size(), 1U);
    EXPECT_EQ(m_graph.portsOf(7, PortKind::input).size(), 2U);
    m_graph.removeGlobal(40);
    EXPECT_EQ(channels(m_graph.portsOf(7, PortKind::input)), (Names{"FR"}));
    m_graph.clear();
    EXPECT_TRUE(m_graph.portsOf(7, PortKind::monitor).empty());
}

// A PulseAudio stream is told apart from a native one for good; whether it was ever linked into an output
// device (where it may have been answered) is a second question, asked of the way through the output.
TEST_F(GraphTest, APulseAudioStreamIsKnownAndSoIsItsFirstLinkIntoAnOutputDevice)
{
    m_graph.addNode(30, {{"media.class", "Audio/Sink"}, {"node.name", "test-out"}});
    m_graph.addNode(31, {{"media.class", "Audio/Sink"}, {"node.name", "brisvel.hold.1.1"}});
    m_graph.addNode(32, {{"media.class", "Audio/Sink/Internal"}, {"node.name", "brisvel.tap.0000"}});
    m_graph.addClient(10, {});
    m_graph.updateClient(10, {{"client.api", "pipewire-pulse"}, {"application.process.id", "701"}});
    nativeClient(11, "702");
    stream(40, 10);
    stream(41, 11);
    EXPECT_TRUE(m_graph.pulseStreamNeverAtDevice(40));
    EXPECT_FALSE(m_graph.pulseStreamNeverAtDevice(41)) << "a native stream needs no answer";
    EXPECT_TRUE(m_graph.isPulseStream(40));
    EXPECT_FALSE(m_graph.isPulseStream(41));

    struct Step {
        std::uint32_t link;
        std::uint32_t into;
        bool awaits; // never at a device, afterwards
    };
    const Step steps[] = {{50, 31, true}, {51, 32, true}, {52, 30, false}};
    for (const Step &step : steps) {
        SCOPED_TRACE(step.into);
        EXPECT_EQ(m_graph.addLink(step.link, {{"link.output.node", "40"},
                                              {"link.input.node", std::to_string(step.into)}}),
                  std::optional<std::uint32_t>(40))
            << "every link out of an application's stream is reported";
        EXPECT_EQ(m_graph.pulseStreamNeverAtDevice(40), step.awaits);
    }
    m_graph.removeGlobal(52);
    EXPECT_FALSE(m_graph.pulseStreamNeverAtDevice(40)) << "once at a device, for good";
    EXPECT_TRUE(m_graph.isPulseStream(40)) << "and a PulseAudio stream still";
    EXPECT_EQ(m_graph.addLink(53, {{"link.output.node", "32"}, {"link.input.node", "30"}}), std::nullopt)
        << "a link out of our own node is no application's";
    EXPECT_EQ(m_graph.nodeNamed("brisvel.hold.1.1"), std::optional<std::uint32_t>(31));
    EXPECT_EQ(m_graph.nodeNamed("nothing"), std::nullopt);
}
