// Links we make ourselves, port to port, owned by our connection: each goes when its proxy is destroyed (or
// with the connection, or with either port's node). Made and destroyed with the loop lock held, on the
// connection they were made on. Each link's proxy has an error listener: a link the daemon refuses marks the
// set failed at once and wakes the session's waiters, so a wait for links ends with the failure instead of
// its timeout.
#pragma once

#include <pipewire/core.h>
#include <pipewire/proxy.h>

#include <cstdint>
#include <functional>
#include <memory>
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
    LinkSet(LinkSet &&other) noexcept = default;
    LinkSet &operator=(LinkSet &&other) noexcept;

    // Asks the daemon for a passive link (it never wakes the graph by itself). False when the request could
    // not be made; the link shows up in the registry once it exists. wake runs on the loop thread when the
    // daemon refuses the link.
    bool add(pw_core *core, const LinkEnds &ends, std::function<void()> wake);
    // Destroys every link of the set.
    void clear();
    [[nodiscard]] bool empty() const { return m_links.empty(); }
    // Whether the daemon refused one of the links (loop lock held).
    [[nodiscard]] bool failed() const;

private:
    struct Link {
        pw_proxy *proxy = nullptr;
        spa_hook listener{};
        bool failed = false;
        std::function<void()> wake;
    };
    static void onError(void *data, int seq, int res, const char *message);

    std::vector<std::unique_ptr<Link>> m_links; // the listeners' addresses stay put
};

} // namespace hal::pipewire
