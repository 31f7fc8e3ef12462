/*
 * Sets the X11 bounding shape of a realised GTK top-level from a list of boxes, replacing any
 * earlier shape in a single request.
 */
#include "kit/gtk/x11_shape.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace kit::x11 {

bool SetWindowShape(GtkWidget* toplevel, const std::vector<ShapeBox>& boxes) {
  GdkWindow* gw = toplevel ? gtk_widget_get_window(toplevel) : nullptr;
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return false;
  Display* dpy = GDK_WINDOW_XDISPLAY(gw);
  int eventBase = 0, errorBase = 0;
  // Without the SHAPE extension nothing changes and false comes back, the same as for an
  // unrealised window.
  if (!XShapeQueryExtension(dpy, &eventBase, &errorBase)) return false;
  std::vector<XRectangle> rects;
  rects.reserve(boxes.size());
  for (const ShapeBox& b : boxes) {
    // Empty or negative boxes are dropped, and the rest are narrowed to XRectangle's 16-bit
    // fields.
    if (b.width <= 0 || b.height <= 0) continue;
    rects.push_back(XRectangle{static_cast<short>(b.x), static_cast<short>(b.y),
                               static_cast<unsigned short>(b.width), static_cast<unsigned short>(b.height)});
  }
  // The boxes come row by row, left to right, without overlaps.
  XShapeCombineRectangles(dpy, gdk_x11_window_get_xid(gw), ShapeBounding, 0, 0, rects.data(),
                          static_cast<int>(rects.size()), ShapeSet, YXBanded);
  return true;
}

}  // namespace kit::x11
