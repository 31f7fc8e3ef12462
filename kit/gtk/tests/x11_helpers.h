// X11 look-ups for the desktop tests, kept apart: Xlib's macros clash with
// other headers.
#pragma once

#include <string>
#include <utility>

typedef struct _GtkWidget GtkWidget;

namespace x11test {
// The X window behind a realised GTK window; 0 when none.
unsigned long XidOf(GtkWidget* window);
// WM_CLASS: instance name and class name.
std::pair<std::string, std::string> ClassHint(unsigned long xid);
// The close request a window manager sends (WM_PROTOCOLS / WM_DELETE_WINDOW);
// any thread.
void SendDeleteRequest(unsigned long xid);
}  // namespace x11test
