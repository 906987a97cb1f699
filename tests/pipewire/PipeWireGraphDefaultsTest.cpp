// The default output the backend resolves from the metadata and the outputs there, in every order their
// events come in.
#include "PipeWireGraph.h"
#include "PipeWireNames.h"
#include "PipeWireProperties.h"
#include "support/GraphFixture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace hal::pipewire;
using graph_test::GraphTest;
using graph_test::kOwnPid;

TEST_F(GraphTest, DefaultOutputIsARealSinkNeverATapSink)
{
    m_graph.addNode(
        30, {{"media.class", "Audio/Sink"}, {"node.name", "test-out"}, {"node.description", "Test Output"}});
    m_graph.addNode(31, {{"media.class", "Audio/Sink"}, {"node.name", "brisvel.tap.0000"}});
    m_graph.setMetadata(0, "default.audio.sink", R"({ "name": "test-out" })");
    const auto def = m_graph.defaultOutput();
    ASSERT_TRUE(def.has_value());
    EXPECT_EQ(m_graph.device(*def)->name, "Test Output");
    EXPECT_EQ(m_graph.device(*def)->uid, "test-out");
    EXPECT_TRUE(m_graph.takeChanges().defaultOutput);

    // A tap sink or a value that is no name: the one real output all the same.
    m_graph.setMetadata(0, "default.audio.sink", R"({ "name": "brisvel.tap.0000" })");
    EXPECT_EQ(m_graph.defaultOutput(), def);
    m_graph.setMetadata(0, "default.audio.sink", "not json");
    EXPECT_EQ(m_graph.defaultOutput(), def);
    EXPECT_FALSE(m_graph.takeChanges().defaultOutput);
    // No real output at all: none, even though a tap sink is named.
    m_graph.setMetadata(0, "default.audio.sink", R"({ "name": "test-out" })");
    m_graph.removeGlobal(30);
    EXPECT_FALSE(m_graph.defaultOutput().has_value());
    EXPECT_TRUE(m_graph.takeChanges().defaultOutput);
}

// The default output is resolved from what the metadata says and which outputs are there, in every order
// the session manager's, the user's and the registry's events come in; never one of our nodes.
TEST_F(GraphTest, TheDefaultOutputIsTheSessionManagersElseTheUsersElseTheHighestPriorityRealOutput)
{
    const auto sink = [this](std::uint32_t id, const std::string &name, const std::string &priority) {
        Properties props{{"media.class", "Audio/Sink"}, {"node.name", name}};
        if (!priority.empty()) {
            props.emplace("priority.session", priority);
        }
        m_graph.addNode(id, props);
    };
    const auto json = [](const std::string &name) { return R"({ "name": ")" + name + R"(" })"; };
    const auto defaultUid = [this]() -> std::string {
        const auto def = m_graph.defaultOutput();
        return def ? m_graph.device(*def)->uid : std::string("(none)");
    };
    struct Case {
        const char *what;
        std::function<void()> setUp;
        const char *expected;
    };
    const Case cases[] = {
        {"no output", [] {}, "(none)"},
        {"only our nodes",
         [&] {
             sink(40, "brisvel.tap.1111", "2000");
             sink(41, "brisvel.hold.7.1", "3000"); // before its info says it is ours
             m_graph.addNode(42, {{"media.class", "Audio/Sink"},
                                  {"node.name", "a.filter"},
                                  {"brisvel.node", "output"},
                                  {"priority.session", "5000"}});
             m_graph.setMetadata(0, "default.audio.sink", json("brisvel.tap.1111"));
             m_graph.setMetadata(0, "default.configured.audio.sink", json("brisvel.hold.7.1"));
         },
         "(none)"},
        {"the session manager's choice",
         [&] {
             sink(30, "speakers", "");
             sink(31, "headphones", "1000");
             m_graph.setMetadata(0, "default.audio.sink", json("speakers"));
             m_graph.setMetadata(0, "default.configured.audio.sink", json("headphones"));
         },
         "speakers"},
        {"the session manager names a tap: the user's choice",
         [&] {
             sink(30, "speakers", "");
             sink(31, "headphones", "1000");
             sink(40, "brisvel.tap.1111", "0");
             m_graph.setMetadata(0, "default.audio.sink", json("brisvel.tap.1111"));
             m_graph.setMetadata(0, "default.configured.audio.sink", json("speakers"));
         },
         "speakers"},
        {"the session manager names an output that is gone: the user's choice",
         [&] {
             sink(30, "speakers", "");
             sink(31, "headphones", "1000");
             m_graph.setMetadata(0, "default.audio.sink", json("hdmi"));
             m_graph.setMetadata(0, "default.configured.audio.sink", json("speakers"));
         },
         "speakers"},
        {"neither is there: the highest priority",
         [&] {
             sink(30, "speakers", "");
             sink(31, "headphones", "1000");
             sink(32, "hdmi", "-5");
             sink(40, "brisvel.tap.1111", "2000");
             m_graph.setMetadata(0, "default.audio.sink", json("brisvel.tap.1111"));
             m_graph.setMetadata(0, "default.configured.audio.sink", json("usb"));
         },
         "headphones"},
        {"nothing said at all: the highest priority, the earliest of equals",
         [&] {
             sink(31, "announced-first", "");
             sink(30, "announced-second", "");
             sink(32, "lower", "-5");
         },
         "announced-first"},
        {"the metadata cleared",
         [&] {
             sink(30, "speakers", "");
             sink(31, "headphones", "1000");
             m_graph.setMetadata(0, "default.audio.sink", json("speakers"));
             m_graph.setMetadata(0, "default.configured.audio.sink", json("speakers"));
             m_graph.setMetadata(0, "default.audio.sink", "");
             m_graph.setMetadata(0, "default.configured.audio.sink", "");
         },
         "headphones"},
        {"a priority that is no number counts as none",
         [&] {
             sink(30, "speakers", "-1");
             sink(31, "headphones", "12x");
             sink(32, "usb", "99999999999");
             sink(33, "hdmi", "0");
         },
         "hdmi"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PipeWireGraph graph{kOwnPid, [this] { return m_next++; }};
        std::swap(graph, m_graph);
        c.setUp();
        EXPECT_EQ(defaultUid(), c.expected);
        std::swap(graph, m_graph);
    }
}

// The default pointing at a name that appears later, and the outputs all gone and back: the default
// follows, one reported change at a time.
TEST_F(GraphTest, TheDefaultFollowsOutputsThatGoAndComeBack)
{
    const auto sink = [this](std::uint32_t id, const std::string &name) {
        m_graph.addNode(id, {{"media.class", "Audio/Sink"}, {"node.name", name}});
    };
    const auto json = [](const std::string &name) { return R"({ "name": ")" + name + R"(" })"; };
    sink(30, "speakers");
    sink(31, "headphones");
    m_graph.setMetadata(0, "default.configured.audio.sink", json("speakers"));
    m_graph.setMetadata(0, "default.audio.sink", json("speakers"));
    ASSERT_TRUE(m_graph.takeChanges().defaultOutput);
    const auto uid = [this]() -> std::string {
        const auto def = m_graph.defaultOutput();
        return def ? m_graph.device(*def)->uid : std::string("(none)");
    };

    // Both gone; the session manager names a tap meanwhile.
    m_graph.removeGlobal(30);
    EXPECT_EQ(uid(), "headphones");
    m_graph.removeGlobal(31);
    sink(40, "brisvel.tap.1111");
    m_graph.setMetadata(0, "default.audio.sink", json("brisvel.tap.1111"));
    EXPECT_EQ(uid(), "(none)");
    EXPECT_TRUE(m_graph.takeChanges().defaultOutput);
    // Both back, in reverse order, before the session manager says anything: the user's choice at once.
    sink(33, "headphones");
    EXPECT_EQ(uid(), "headphones");
    sink(32, "speakers");
    EXPECT_EQ(uid(), "speakers");
    const auto back = m_graph.takeChanges();
    EXPECT_TRUE(back.defaultOutput);
    EXPECT_TRUE(back.outputDevices);
    m_graph.setMetadata(0, "default.audio.sink", json("speakers"));
    EXPECT_FALSE(m_graph.takeChanges().defaultOutput);

    // The user picks a name that appears only later.
    m_graph.setMetadata(0, "default.configured.audio.sink", json("usb"));
    EXPECT_FALSE(m_graph.takeChanges().defaultOutput);
    sink(34, "usb");
    m_graph.setMetadata(0, "default.audio.sink", json("usb"));
    EXPECT_EQ(uid(), "usb");
    EXPECT_TRUE(m_graph.takeChanges().defaultOutput);
}

// Only another device behind the default output is a change of the default; every output added, removed or
// renamed is a change of the output list (which moves applications sent to an output of their own).
TEST_F(GraphTest, OnlyAnotherDeviceBehindTheDefaultIsADefaultOutputChange)
{
    const auto sink = [this](std::uint32_t id, const std::string &name, const std::string &description) {
        m_graph.addNode(
            id, {{"media.class", "Audio/Sink"}, {"node.name", name}, {"node.description", description}});
    };
    sink(30, "speakers", "Speakers");
    m_graph.setMetadata(0, "default.audio.sink", R"({ "name": "speakers" })");
    const auto first = m_graph.takeChanges();
    ASSERT_TRUE(first.defaultOutput);
    ASSERT_TRUE(first.outputDevices);
    const auto speakers = m_graph.defaultOutput();

    struct Case {
        const char *name;
        std::function<void()> event;
        bool defaultChanges;
        bool outputsChange;
    };
    const Case cases[] = {
        {"an output added", [&] { sink(31, "hdmi", "HDMI"); }, false, true},
        {"another output renamed",
         [&] {
             m_graph.updateNode(31, {{"node.description", "Monitor"}});
         },
         false, true},
        {"another output's info again, unchanged",
         [&] {
             m_graph.updateNode(31, {{"node.description", "Monitor"}});
         },
         false, false},
        {"another output removed", [&] { m_graph.removeGlobal(31); }, false, true},
        {"the default renamed",
         [&] {
             m_graph.updateNode(30, {{"node.description", "Desk Speakers"}});
         },
         false, true},
        {"the default set to itself again",
         [&] { m_graph.setMetadata(0, "default.audio.sink", R"({ "name": "speakers" })"); }, false, false},
        {"a switch away and back between two reports",
         [&] {
             sink(32, "headphones", "Headphones");
             m_graph.setMetadata(0, "default.audio.sink", R"({ "name": "headphones" })");
             m_graph.setMetadata(0, "default.audio.sink", R"({ "name": "speakers" })");
         },
         false, true},
        {"a switch", [&] { m_graph.setMetadata(0, "default.audio.sink", R"({ "name": "headphones" })"); },
         true, false},
        {"the default's node destroyed", [&] { m_graph.removeGlobal(32); }, true, true},
        {"a new node under the old default's name", [&] { sink(33, "headphones", "Headphones"); }, true,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.event();
        const auto changes = m_graph.takeChanges();
        EXPECT_EQ(changes.defaultOutput, c.defaultChanges);
        EXPECT_EQ(changes.outputDevices, c.outputsChange);
    }
    // The rename reached the device the default still is.
    EXPECT_EQ(m_graph.device(*speakers)->name, "Desk Speakers");
    // The list: the speakers and the headphones made anew, by ID.
    const auto ids = m_graph.deviceIDs();
    ASSERT_EQ(ids.size(), 2U);
    EXPECT_EQ(m_graph.device(ids[0])->uid, "speakers");
    EXPECT_EQ(m_graph.device(ids[1])->uid, "headphones");
}
