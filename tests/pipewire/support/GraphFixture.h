// A graph fed by hand, and the registry objects the graph tests feed it.
#pragma once

#include "PipeWireGraph.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace graph_test {

inline constexpr std::int32_t kOwnPid = 4242;

class GraphTest : public ::testing::Test {
protected:
    hal::AudioObjectID m_next = 100;
    // Object ids count up from 100 in the order the graph asks for them, so m_next must be
    // declared, and thereby initialised, before m_graph.
    hal::pipewire::PipeWireGraph m_graph{kOwnPid, [this] { return m_next++; }};

    void nativeClient(std::uint32_t id, const std::string &pid)
    {
        m_graph.addClient(id, {});
        // The two pid properties differ, so pidOf() shows which of them the graph took.
        m_graph.updateClient(id, {{"pipewire.sec.pid", pid}, {"application.process.id", "1"}});
    }
    void stream(std::uint32_t id, std::uint32_t client, const std::string &role = "Music")
    {
        // The node first arrives without a role, which follows in a separate update.
        m_graph.addNode(id, {{"media.class", "Stream/Output/Audio"},
                             {"client.id", std::to_string(client)},
                             {"node.name", "stream" + std::to_string(id)}});
        m_graph.updateNode(id, {{"media.role", role}});
    }
    // The result is dereferenced unchecked, so the object must be a process the graph knows.
    std::int32_t pidOf(hal::AudioObjectID object) { return m_graph.process(object)->pid; }
};

} // namespace graph_test
