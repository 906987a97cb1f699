// A program with a window whose child process plays, as a browser's window belongs to its main process
// and a child of it plays:
//   brisvel-windowed-player <window-id-file> <player> <player arguments…>
// Opens a top-level window on $DISPLAY with _NET_WM_PID set to its own pid, writes the window's id
// (decimal) to the file, then runs the player as its child and ends with it. SIGTERM ends the player too.
#include <xcb/xcb.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile pid_t g_player = -1;

void forwardTerm(int /*sig*/)
{
    if (g_player > 0) {
        kill(g_player, SIGTERM);
    }
}

xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply); // NOLINT(cppcoreguidelines-no-malloc)
    return value;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <window-id-file> <player> [arguments…]\n", argv[0]);
        return 2;
    }
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c) != 0) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const auto pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    xcb_map_window(c, window);
    xcb_flush(c);
    if (FILE *file = std::fopen(argv[1], "w")) {
        std::fprintf(file, "%u\n", window);
        std::fclose(file);
    }

    std::signal(SIGTERM, forwardTerm);
    const pid_t player = fork();
    if (player == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    g_player = player;
    int status = 0;
    while (waitpid(player, &status, 0) < 0) {
    }
    xcb_disconnect(c);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
