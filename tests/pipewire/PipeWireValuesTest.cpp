// The values the backend derives from what the daemon and other processes say: how a tap's channels meet
// an output's ports, the clock's largest quantum, and untrusted property text made safe.
#include "PipeWireChannelRoutes.h"
#include "PipeWireProperties.h"
#include "PipeWireQuantumLimit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace hal::pipewire;

// How the tap's FL and FR meet an output's playback ports, for the layouts outputs come in.
TEST(ChannelRoutes, EachLayoutGetsBothChannelsAndAMonoPortTheirHalves)
{
    struct Case {
        const char *what;
        std::vector<std::string> channels;   // in port order
        std::vector<std::uint32_t> expected; // the port index FL, then FR, goes to
        bool halve;
    };
    const Case cases[] = {
        {"stereo", {"FL", "FR"}, {0, 1}, false},
        {"stereo announced right first", {"FR", "FL"}, {1, 0}, false},
        {"5.1 takes the front pair", {"FL", "FR", "FC", "LFE", "RL", "RR"}, {0, 1}, false},
        {"mono sums halves", {"MONO"}, {0, 0}, true},
        {"a single unpositioned port", {"AUX0"}, {0, 0}, true},
        {"pro audio: the first pair", {"AUX0", "AUX1", "AUX2", "AUX3"}, {0, 1}, false},
        {"no ports", {}, {}, false},
    };
    for (const auto &c : cases) {
        std::vector<GraphPort> ports;
        for (std::uint32_t i = 0; i < c.channels.size(); ++i) {
            ports.push_back({100 + i, i, c.channels[i]});
        }
        const ChannelRoutes routes = routeChannels(ports);
        std::vector<std::uint32_t> got;
        for (std::uint32_t channel = 0; channel < routes.routes.size(); ++channel) {
            EXPECT_EQ(routes.routes[channel].tapChannel, channel) << c.what;
            got.push_back(routes.routes[channel].port - 100);
        }
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(routes.halve, c.halve) << c.what;
    }
}

// The largest quantum the daemon's clock settings allow, as their properties arrive and change.
TEST(ClockSettings, TheLargestQuantumIsTheMaximumOrAForcedOneAboveItAndUnknownWithoutAMaximum)
{
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> properties; // in order; "" removes
        std::optional<std::uint32_t> largest;
    };
    const Case cases[] = {
        {"nothing known", {}, std::nullopt},
        {"the maximum", {{"clock.max-quantum", "2048"}, {"clock.force-quantum", "0"}}, 2048},
        {"a forced quantum above it", {{"clock.max-quantum", "2048"}, {"clock.force-quantum", "8192"}}, 8192},
        {"a forced quantum below it", {{"clock.max-quantum", "2048"}, {"clock.force-quantum", "256"}}, 2048},
        {"the maximum raised", {{"clock.max-quantum", "2048"}, {"clock.max-quantum", "4096"}}, 4096},
        {"a forced quantum alone", {{"clock.force-quantum", "4096"}}, std::nullopt},
        {"the maximum removed", {{"clock.max-quantum", "2048"}, {"clock.max-quantum", ""}}, std::nullopt},
        {"garbage", {{"clock.max-quantum", "lots"}}, std::nullopt},
        {"other keys ignored", {{"clock.max-quantum", "1024"}, {"clock.rate", "96000"}}, 1024},
    };
    for (const auto &c : cases) {
        ClockSettings settings;
        for (const auto &[key, value] : c.properties) {
            settings.take(key, value);
        }
        EXPECT_EQ(largestQuantum(settings), c.largest) << c.what;
    }
    ClockSettings settings;
    EXPECT_FALSE(settings.take("log.level", "2"));
    EXPECT_TRUE(settings.take("clock.force-quantum", "0"));
}

// The size the taps are made for: the daemon clamps every quantum to its own limit, so that is the ceiling
// whatever the settings say; only a daemon that does not tell it leaves the client's default and the
// settings.
TEST(ClockSettings, TheCeilingIsTheDaemonsOwnLimitOrElseTheLargerOfTheClientsAndTheSettings)
{
    struct Case {
        const char *what;
        std::vector<std::pair<const char *, const char *>> properties; // in order; "" removes
        const char *daemonLimit;                                       // nullptr: not told
        std::uint32_t ceiling;
    };
    constexpr std::uint32_t kClient = 8192;
    const Case cases[] = {
        {"the daemon's limit over a smaller maximum", {{"clock.max-quantum", "2048"}}, "8192", 8192},
        {"the daemon's limit over a forced quantum", {{"clock.force-quantum", "16384"}}, "8192", 8192},
        {"a daemon with a smaller limit", {{"clock.max-quantum", "1024"}}, "2048", 2048},
        {"a daemon with a larger limit", {}, "16384", 16384},
        {"not told: the client's default", {{"clock.max-quantum", "2048"}}, nullptr, kClient},
        {"not told: a forced quantum above it",
         {{"clock.max-quantum", "2048"}, {"clock.force-quantum", "16384"}},
         nullptr,
         16384},
        {"garbage: as not told", {}, "lots", kClient},
        {"zero: as not told", {}, "0", kClient},
    };
    for (const auto &c : cases) {
        ClockSettings settings;
        for (const auto &[key, value] : c.properties) {
            settings.take(key, value);
        }
        if (c.daemonLimit != nullptr) {
            settings.takeDaemonLimit(c.daemonLimit);
        }
        EXPECT_EQ(quantumCeiling(settings, kClient), c.ceiling) << c.what;
    }
}

TEST(PipeWireProperties, UntrustedTextBecomesBoundedValidUtf8)
{
    EXPECT_EQ(sanitizeText("Firefox"), "Firefox");
    EXPECT_EQ(sanitizeText("a\xFF"
                           "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(sanitizeText("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");                 // overlong NUL
    EXPECT_EQ(sanitizeText("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // surrogate
    EXPECT_EQ(sanitizeText("line\nbreak"), "linebreak");
    const std::string longName(100000, 'x');
    EXPECT_EQ(sanitizeText(longName).size(), kMaxPropertyBytes);
    // Cut at a character boundary, never inside a sequence.
    std::string euros;
    for (int i = 0; i < 500; ++i) {
        euros += "\xE2\x82\xAC";
    }
    const auto cut = sanitizeText(euros);
    EXPECT_EQ(cut.size() % 3, 0U);
    EXPECT_EQ(cut, sanitizeText(cut));
}

TEST(PipeWireProperties, NodeNameValues)
{
    EXPECT_EQ(parseNodeNameValue(R"({ "name": "test-out" })"), "test-out");
    EXPECT_EQ(parseNodeNameValue(R"({"other":1,"name":"a\"b"})"), "a\"b");
    EXPECT_EQ(parseNodeNameValue(R"({ "name": "" })"), std::nullopt);
    EXPECT_EQ(parseNodeNameValue(R"({ "name": 5 })"), std::nullopt);
    EXPECT_EQ(parseNodeNameValue("test-out"), std::nullopt);
    EXPECT_EQ(parseNodeNameValue(""), std::nullopt);
    EXPECT_EQ(parseNodeNameValue(R"({ "name": )"), std::nullopt);
}
