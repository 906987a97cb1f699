// The hold sink: one private virtual Audio/Sink per connection whose stream is never activated. A new
// application stream that no tap covers yet is routed there until its tap takes it; PipeWire does not
// schedule a stream whose only peer is an inactive node, so its audio waits in its own buffers instead of
// being heard at full volume on the default output or being consumed.
//
// Every call on the loop thread (which holds the session's lock), except the destructor.
#pragma once

#include "PipeWireStream.h"

#include <memory>
#include <string>

namespace hal::pipewire {

class Connection;
class Session;

class HoldSink {
public:
    explicit HoldSink(Session &session);
    // Removes the sink (takes the lock).
    ~HoldSink();
    HoldSink(const HoldSink &) = delete;
    HoldSink &operator=(const HoldSink &) = delete;
    HoldSink(HoldSink &&) = delete;
    HoldSink &operator=(HoldSink &&) = delete;

    // Makes the sink on the current connection unless it is there already (a sink of an earlier connection
    // is dropped first), without waiting for the server: streams are held there once the graph knows
    // it. Returns whether the current connection has one.
    bool ensure();
    // Removes the sink, if there is one.
    void drop();
    // The sink's node name (the routing key) and the connection it was made on; empty without a sink.
    [[nodiscard]] const std::string &name() const { return m_name; }
    [[nodiscard]] std::weak_ptr<Connection> connection() const { return m_connection; }

private:
    Session &m_session;
    std::unique_ptr<Stream> m_stream;
    std::shared_ptr<Connection> m_connection;
    std::string m_name;
    unsigned m_made = 0; // sinks made so far: each connection's gets a name of its own
};

} // namespace hal::pipewire
