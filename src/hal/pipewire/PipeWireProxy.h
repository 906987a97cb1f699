// Ownership of a bound PipeWire proxy together with the listener hooked onto it. The registry, the "default"
// metadata and every bound node and client are held this way, so each is torn down in one place: the hook is
// removed before the proxy goes, since the proxy's memory holds the list the hook is linked into.
#pragma once

#include <pipewire/proxy.h>
#include <spa/utils/hook.h>

namespace hal::pipewire {

class ProxyOwner {
public:
    ProxyOwner() = default;
    ~ProxyOwner() { reset(); }
    ProxyOwner(const ProxyOwner &) = delete;
    ProxyOwner &operator=(const ProxyOwner &) = delete;
    ProxyOwner(ProxyOwner &&) = delete; // the hook's address is registered with the proxy
    ProxyOwner &operator=(ProxyOwner &&) = delete;

    // Takes a proxy as libpipewire hands it out (pw_registry, pw_metadata, pw_node, …; null: nothing), after
    // releasing the one held before. Returns it, so that its listener can be added on hook().
    template <typename Typed> Typed *adopt(Typed *proxy)
    {
        reset();
        m_proxy = reinterpret_cast<pw_proxy *>(proxy);
        return proxy;
    }
    // Removes the listener, then destroys the proxy.
    void reset();

    [[nodiscard]] spa_hook *hook() { return &m_hook; }
    template <typename Typed> [[nodiscard]] Typed *get() const { return reinterpret_cast<Typed *>(m_proxy); }
    [[nodiscard]] bool holds() const { return m_proxy != nullptr; }

private:
    pw_proxy *m_proxy = nullptr;
    spa_hook m_hook{};
};

} // namespace hal::pipewire
