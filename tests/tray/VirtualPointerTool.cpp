// brisvel-virtual-pointer: a pointer for a compositor whose seat has none (a headless sway), through
// wlroots' virtual-pointer protocol. It lives until its standard input ends, so clients keep the pointer
// they were given; wlrctl's pointer, made and gone for each click, leaves before a client has bound it.
// Commands, one a line:
//   move X Y W H   to X, Y of a layout W × H logical pixels wide and high
//   click          the left button pressed and released
// Each command is acknowledged with "ok" once the compositor has it.
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// The protocol's two interfaces (wlr-virtual-pointer-unstable-v1, version 1), written out as
// wayland-scanner would: only the requests used here need their argument types.
extern const wl_interface kVirtualPointer;
const wl_interface *const kCreateTypes[] = {&wl_seat_interface, &kVirtualPointer};
const wl_interface *const kNoTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_message kManagerRequests[] = {
    {"create_virtual_pointer", "?on", const_cast<const wl_interface **>(kCreateTypes)},
    {"destroy", "", const_cast<const wl_interface **>(kNoTypes)},
};
const wl_interface kManager = {"zwlr_virtual_pointer_manager_v1", 1, 2, kManagerRequests, 0, nullptr};
const wl_message kPointerRequests[] = {
    {"motion", "uff", const_cast<const wl_interface **>(kNoTypes)},
    {"motion_absolute", "uuuuu", const_cast<const wl_interface **>(kNoTypes)},
    {"button", "uuu", const_cast<const wl_interface **>(kNoTypes)},
    {"axis", "uuf", const_cast<const wl_interface **>(kNoTypes)},
    {"frame", "", const_cast<const wl_interface **>(kNoTypes)},
    {"axis_source", "u", const_cast<const wl_interface **>(kNoTypes)},
    {"axis_stop", "uu", const_cast<const wl_interface **>(kNoTypes)},
    {"axis_discrete", "uufi", const_cast<const wl_interface **>(kNoTypes)},
    {"destroy", "", const_cast<const wl_interface **>(kNoTypes)},
};
const wl_interface kVirtualPointer = {"zwlr_virtual_pointer_v1", 1, 9, kPointerRequests, 0, nullptr};

enum Request : std::uint32_t { kMotionAbsolute = 1, kButton = 2, kFrame = 4 };
constexpr std::uint32_t kLeftButton = 0x110; // BTN_LEFT

struct Globals {
    wl_seat *seat = nullptr;
    wl_proxy *manager = nullptr;
};

void onGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
              std::uint32_t /*version*/)
{
    auto *globals = static_cast<Globals *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
        globals->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, kManager.name) == 0) {
        globals->manager = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &kManager, 1));
    }
}
void onGlobalRemove(void * /*data*/, wl_registry * /*registry*/, std::uint32_t /*name*/) {}
const wl_registry_listener kRegistryListener = {onGlobal, onGlobalRemove};

// Event times in milliseconds of a monotonic clock, as real devices stamp them: clients tell a double click
// from two clicks by them.
std::uint32_t now()
{
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

} // namespace

int main()
{
    wl_display *display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::cerr << "brisvel-virtual-pointer: no Wayland display\n";
        return 1;
    }
    Globals globals;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    wl_display_roundtrip(display);
    if (globals.manager == nullptr) {
        std::cerr << "brisvel-virtual-pointer: the compositor offers no zwlr_virtual_pointer_manager_v1\n";
        return 1;
    }
    wl_proxy *pointer =
        wl_proxy_marshal_flags(globals.manager, 0, &kVirtualPointer, 1, 0, globals.seat, nullptr);
    wl_display_roundtrip(display);
    std::cout << "ready" << std::endl;

    std::string line;
    while (std::getline(std::cin, line)) {
        unsigned x = 0;
        unsigned y = 0;
        unsigned width = 0;
        unsigned height = 0;
        if (std::sscanf(line.c_str(), "move %u %u %u %u", &x, &y, &width, &height) == 4) {
            wl_proxy_marshal_flags(pointer, kMotionAbsolute, nullptr, 1, 0, now(), x, y, width, height);
            wl_proxy_marshal_flags(pointer, kFrame, nullptr, 1, 0);
        } else if (line == "click") {
            for (std::uint32_t state : {1U, 0U}) {
                wl_proxy_marshal_flags(pointer, kButton, nullptr, 1, 0, now(), kLeftButton, state);
                wl_proxy_marshal_flags(pointer, kFrame, nullptr, 1, 0);
            }
        } else {
            std::cout << "unknown command" << std::endl;
            continue;
        }
        wl_display_roundtrip(display);
        std::cout << "ok" << std::endl;
    }
    wl_display_disconnect(display);
    return 0;
}
