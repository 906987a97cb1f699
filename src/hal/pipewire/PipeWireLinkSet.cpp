/*
 * Requests links from the daemon's link factory and remembers which were refused. add() turns the
 * four ids into properties, creates the proxy and attaches an error listener; onError() marks that
 * one link and calls its wake, after which failed() reports it for the whole set. clear() takes
 * listeners and proxies down again.
 */
#include "PipeWireLinkSet.h"

#include <pipewire/keys.h>
#include <pipewire/link.h>
#include <pipewire/properties.h>
#include <pipewire/type.h>

#include <algorithm>
#include <string>
#include <utility>

namespace hal::pipewire {

namespace {

const pw_proxy_events kLinkEvents = [] {
    pw_proxy_events events{};
    events.version = PW_VERSION_PROXY_EVENTS;
    return events;
}();

} // namespace

LinkSet &LinkSet::operator=(LinkSet &&other) noexcept
{
    // Without this check a self-move would destroy the very links it should keep.
    if (this != &other) {
        clear();
        m_links = std::move(other.m_links);
        other.m_links.clear();
    }
    return *this;
}

bool LinkSet::add(pw_core *core, const LinkEnds &ends, std::function<void()> wake)
{
    if (core == nullptr) {
        return false;
    }
    pw_properties *props =
        pw_properties_new(PW_KEY_LINK_PASSIVE, "true", PW_KEY_OBJECT_LINGER, "false", nullptr);
    if (props == nullptr) {
        return false;
    }
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", ends.outputNode);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", ends.outputPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", ends.inputNode);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", ends.inputPort);
    auto *proxy = static_cast<pw_proxy *>(pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link,
                                                                PW_VERSION_LINK, &props->dict, 0));
    // Creating the object only reads the dict, so the properties are still ours to free, with or
    // without a proxy.
    pw_properties_free(props);
    if (proxy == nullptr) {
        return false;
    }
    // Static because the listener keeps a pointer to this table, not a copy.
    static const pw_proxy_events events = [] {
        pw_proxy_events e = kLinkEvents;
        e.error = &LinkSet::onError;
        return e;
    }();
    auto link = std::make_unique<Link>();
    link->proxy = proxy;
    link->wake = std::move(wake);
    pw_proxy_add_listener(proxy, &link->listener, &events, link.get());
    m_links.push_back(std::move(link));
    return true;
}

void LinkSet::onError(void *data, int /*seq*/, int /*res*/, const char * /*message*/)
{
    auto &link = *static_cast<Link *>(data);
    link.failed = true;
    if (link.wake) {
        link.wake();
    }
}

bool LinkSet::failed() const
{
    // An empty set has not failed; a mark stays until its link is removed.
    return std::any_of(m_links.begin(), m_links.end(), [](const auto &link) { return link->failed; });
}

void LinkSet::clear()
{
    for (const auto &link : m_links) {
        // The hook is unlinked before the proxy is destroyed, so no late event reaches a Link
        // about to be freed.
        spa_hook_remove(&link->listener);
        pw_proxy_destroy(link->proxy);
    }
    m_links.clear();
}

} // namespace hal::pipewire
