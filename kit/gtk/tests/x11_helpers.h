// X11 look-ups for the desktop tests, kept apart: Xlib's macros clash with
// other headers.
#pragma once

#include <string>
#include <utility>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace x11test {
// The X window behind a realised GTK window; 0 when none.
unsigned long XidOf(GtkWidget* window);
// WM_CLASS: instance name and class name.
std::pair<std::string, std::string> ClassHint(unsigned long xid);
// The close request a window manager sends (WM_PROTOCOLS / WM_DELETE_WINDOW);
// any thread.
void SendDeleteRequest(unsigned long xid);

struct ShapeRect {
  int x, y, width, height;
  bool operator==(const ShapeRect&) const = default;
};
// The rectangles of the window's bounding shape, as the X server has them
// (one of the whole window when none was set).
std::vector<ShapeRect> BoundingShape(unsigned long xid);
}  // namespace x11test
