/*
 * Unhooks and destroys the held proxy, leaving the owner empty and reusable.
 */
#include "PipeWireProxy.h"

namespace hal::pipewire {

void ProxyOwner::reset()
{
    if (m_proxy == nullptr) {
        return;
    }
    spa_hook_remove(&m_hook);
    pw_proxy_destroy(m_proxy);
    m_proxy = nullptr;
    m_hook = spa_hook{};
}

} // namespace hal::pipewire
