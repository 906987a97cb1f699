// What the window manager reads about the tray panel's window on X11, written before each mapping: a
// utility window (the type a panel's popup window has) that is in neither the taskbar nor the pager, so it
// is not in the window switcher either, and that is transient for no window (Qt makes its tool windows
// transient for an unmapped window of its own, which taskbars list as a window of its own). Window managers
// drop the state when a window is withdrawn, so it is written at every showing. Elsewhere than on X11 it does
// nothing.
#pragma once

class QWidget;

namespace PanelWindowHints {

// window: a top-level widget whose native window exists and is not mapped yet (its show event).
void applyBeforeMapping(QWidget *window);

} // namespace PanelWindowHints
