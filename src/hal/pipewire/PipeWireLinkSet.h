// Links we make ourselves, port to port, owned by our connection: each goes when its proxy is destroyed (or
// with the connection, or with either port's node). Made and destroyed on the main thread with the loop lock
// held, on the connection they were made on.
#pragma once

#include <pipewire/core.h>

#include <cstdint>
#include <vector>

namespace hal::pipewire {

struct LinkEnds {
    std::uint32_t outputNode = 0;
    std::uint32_t outputPort = 0;
    std::uint32_t inputNode = 0;
    std::uint32_t inputPort = 0;
};

class LinkSet {
public:
    LinkSet() = default;
    ~LinkSet() { clear(); }
    LinkSet(const LinkSet &) = delete;
    LinkSet &operator=(const LinkSet &) = delete;
    LinkSet(LinkSet &&other) noexcept : m_links(std::move(other.m_links)) { other.m_links.clear(); }
    LinkSet &operator=(LinkSet &&other) noexcept;

    // Asks the daemon for a passive link (it never wakes the graph by itself). False when the request could
    // not be made; the link shows up in the registry once it exists.
    bool add(pw_core *core, const LinkEnds &ends);
    // Destroys every link of the set.
    void clear();
    [[nodiscard]] bool empty() const { return m_links.empty(); }

private:
    std::vector<pw_proxy *> m_links;
};

} // namespace hal::pipewire
