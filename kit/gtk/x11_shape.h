// The X11 shape of a top-level window, kept apart from the backend's other
// code: Xlib's macros clash with the kit's Windows names.
#pragma once

#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace kit::x11 {

struct ShapeBox {
  int x, y, width, height;
};

// Sets the bounding (and so the input) shape of a realised top-level GTK
// window on X11 to the union of the boxes. False when the window is not
// realised or not on X11.
bool SetWindowShape(GtkWidget* toplevel, const std::vector<ShapeBox>& boxes);

}  // namespace kit::x11
