/*
 * Answers X11 questions about GTK windows for the desktop tests: the XID behind a widget, its
 * WM_CLASS and its bounding shape, and it sends a window-manager close request. The look-ups use
 * GDK's default display connection, while the close request opens and closes a connection of its
 * own.
 */
#include "kit/gtk/tests/x11_helpers.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace x11test {

unsigned long XidOf(GtkWidget* window) {
  GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr;
  return gw ? gdk_x11_window_get_xid(gw) : 0;
}

std::pair<std::string, std::string> ClassHint(unsigned long xid) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XClassHint hint{};
  std::pair<std::string, std::string> out;
  // XGetClassHint returns zero when the window has no WM_CLASS, and the pair then stays two empty
  // strings; otherwise each string the server allocated is copied and then freed.
  if (XGetClassHint(dpy, xid, &hint)) {
    out = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return out;
}

void SendDeleteRequest(unsigned long xid) {
  // A connection of its own: callable from any thread.
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = xid;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, xid, False, NoEventMask, &ev);
  XCloseDisplay(dpy);
}

std::vector<ShapeRect> BoundingShape(unsigned long xid) {
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  // Waits until the server has handled every request sent so far, so a shape this process just set
  // is the one reported.
  XSync(dpy, False);
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(dpy, xid, ShapeBounding, &count, &ordering);
  std::vector<ShapeRect> out;
  for (int i = 0; i < count; ++i) out.push_back(ShapeRect{rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects) XFree(rects);
  return out;
}

}  // namespace x11test
