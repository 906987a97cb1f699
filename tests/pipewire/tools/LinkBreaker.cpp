// Destroys every link into one sink that comes from a Brisvel tap filter (a node named brisvel.out.*), as
// soon as the registry announces it, for as long as it runs: a session where a tap can never reach that
// output.
//   brisvel-link-breaker SINK
// Prints "breaking" once the registry's first picture is in; stops on SIGTERM/SIGINT.
#include <pipewire/pipewire.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// Shared by the callbacks below, which all run on the main loop's thread and so need no lock.
pw_main_loop *mainLoop = nullptr;
pw_core *core = nullptr;
pw_registry *registry = nullptr;
std::string sinkName;
std::map<std::uint32_t, std::string> nodeNames; // global id -> node.name
// Sequence number of the sync sent in main(), by which onCoreDone() knows its answer.
int initialSync = -1;

bool isFilter(std::uint32_t node)
{
    // Uses find() because operator[] would add an empty name for each unknown id.
    const auto it = nodeNames.find(node);
    return it != nodeNames.end() && it->second.starts_with("brisvel.out.");
}

bool isSink(std::uint32_t node)
{
    const auto it = nodeNames.find(node);
    return it != nodeNames.end() && it->second == sinkName;
}

std::uint32_t idOf(const spa_dict *props, const char *key)
{
    const char *value = spa_dict_lookup(props, key);
    // A missing property becomes SPA_ID_INVALID, which names no node, so such a link is left
    // alone.
    return value != nullptr ? static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10)) : SPA_ID_INVALID;
}

// Remembers node names and judges each link once, when it is announced, by the names known then.
// Both of its nodes must therefore have been announced before it.
void onGlobal(void * /*data*/, std::uint32_t id, std::uint32_t /*permissions*/, const char *type,
              std::uint32_t /*version*/, const spa_dict *props)
{
    if (props == nullptr) {
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        if (const char *name = spa_dict_lookup(props, PW_KEY_NODE_NAME)) {
            nodeNames[id] = name;
        }
        return;
    }
    if (std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0) {
        return;
    }
    const std::uint32_t from = idOf(props, PW_KEY_LINK_OUTPUT_NODE);
    const std::uint32_t to = idOf(props, PW_KEY_LINK_INPUT_NODE);
    if (isFilter(from) && isSink(to)) {
        std::fprintf(stderr, "destroying link %u (%u -> %u)\n", id, from, to);
        pw_registry_destroy(registry, id);
    }
}

void onGlobalRemove(void * /*data*/, std::uint32_t id)
{
    // Called for objects of other types too, where erasing does nothing. Ids are reused, so a name
    // left behind could be taken for that of a later node.
    nodeNames.erase(id);
}

// The listener keeps a pointer to this table instead of a copy, so it has to live as long as the
// hook.
const pw_registry_events kRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = onGlobal;
    e.global_remove = onGlobalRemove;
    return e;
}();

void onCoreDone(void * /*data*/, std::uint32_t id, int seq)
{
    // The server answers in order, so the objects that existed at the sync have been announced by
    // now.
    if (id == PW_ID_CORE && seq == initialSync) {
        std::printf("breaking\n");
        // Standard output is fully buffered when it goes to a file or pipe, and a waiting reader
        // would not see the line.
        std::fflush(stdout);
    }
}

const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = onCoreDone;
    return e;
}();

void onSignal(void * /*data*/, int /*signal*/)
{
    // The loop delivers the signal as an ordinary event, not in a signal handler, so calling into
    // PipeWire is fine here.
    pw_main_loop_quit(mainLoop);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SINK\n", argv[0]);
        return 2;
    }
    sinkName = argv[1];
    pw_init(&argc, &argv);
    mainLoop = pw_main_loop_new(nullptr);
    pw_loop *loop = pw_main_loop_get_loop(mainLoop);
    pw_loop_add_signal(loop, SIGINT, onSignal, nullptr);
    pw_loop_add_signal(loop, SIGTERM, onSignal, nullptr);
    pw_context *context = pw_context_new(loop, nullptr, 0);
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
        std::perror("pw_context_connect");
        return 1;
    }
    spa_hook coreListener{};
    spa_hook registryListener{};
    pw_core_add_listener(core, &coreListener, &kCoreEvents, nullptr);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &kRegistryEvents, nullptr);
    // Has to follow the registry request, so that its answer arrives after the first round of
    // globals.
    initialSync = pw_core_sync(core, PW_ID_CORE, 0);
    pw_main_loop_run(mainLoop);
    // The hook lives on this stack frame and is unlinked before its proxy goes; the proxy in turn
    // goes before the core connection it belongs to.
    spa_hook_remove(&registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy *>(registry));
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(mainLoop);
    pw_deinit();
    return 0;
}
