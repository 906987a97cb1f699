#include "PipeWireLinkSet.h"

#include <pipewire/keys.h>
#include <pipewire/link.h>
#include <pipewire/properties.h>
#include <pipewire/proxy.h>
#include <pipewire/type.h>

#include <string>

namespace hal::pipewire {

LinkSet &LinkSet::operator=(LinkSet &&other) noexcept
{
    if (this != &other) {
        clear();
        m_links = std::move(other.m_links);
        other.m_links.clear();
    }
    return *this;
}

bool LinkSet::add(pw_core *core, const LinkEnds &ends)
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
    pw_properties_free(props);
    if (proxy == nullptr) {
        return false;
    }
    m_links.push_back(proxy);
    return true;
}

void LinkSet::clear()
{
    for (pw_proxy *link : m_links) {
        pw_proxy_destroy(link);
    }
    m_links.clear();
}

} // namespace hal::pipewire
