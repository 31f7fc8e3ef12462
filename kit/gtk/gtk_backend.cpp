/*
 * Runs the kit's windows on GTK 3. Each kit handle maps to a NativeWin record in Impl's map,
 * holding a top-level window, its drawing area and an input-method context. GTK signals on these
 * widgets become kit InputEvents through Deliver. Draw signals paint the kit's surface, and when a
 * window is translucent but no compositor runs, they also reshape the X window. Wait and Wake
 * drive one GLib main-context iteration at a time, with an atomic flag so a wake that comes before
 * a wait is not lost. Records are disconnected from every signal before they are freed.
 */
#include "kit/gtk/gtk_backend.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "kit/gtk/x11_shape.h"
#include "kit/wnd_core.h"

namespace kit {

namespace {

struct NativeWin {
  HWND hwnd = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
  GtkIMContext* im = nullptr;
  bool rgba = false;
  // Translucent without an alpha channel: the window takes the shape of
  // what its drawing covers (last applied in `shape`).
  bool shaped = false;
  // True only once a shape has been applied successfully; until then `shape` is not compared with
  // anything.
  bool shapeSet = false;
  std::vector<Rect> shape;
  // The last cursor asked for; it is applied again when the area is realised.
  Cursor cursor = Cursor::Arrow;
  // The kit's position and size for the window; width and height are at least 1.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

}  // namespace

struct GtkBackend::Impl {
  std::map<HWND, std::unique_ptr<NativeWin>> wins;
  // Wake sets it, possibly from another thread; Wait consumes it, so a wake that arrives while no
  // wait is blocked ends the next wait at once.
  std::atomic<bool> wakePending{false};
  std::function<void(HWND)> minimizeObserver;
  std::function<void(GtkWidget*)> chooserObserver;

  // Null for an unknown handle, which makes every public method a no-op for handles without a
  // native window.
  NativeWin* Find(HWND hwnd) {
    auto it = wins.find(hwnd);
    return it == wins.end() ? nullptr : it->second.get();
  }
};

namespace {

// Hands input to the kit. The window's record may be gone afterwards (the
// input may destroy the window), so callers use only copies after this.
void Deliver(HWND hwnd, const InputEvent& event) { DeliverInput(hwnd, event); }

// Only Shift, Control and Mod1 (as Alt) are passed on; other modifier bits are dropped.
int Modifiers(guint state) {
  int m = 0;
  if (state & GDK_SHIFT_MASK) m |= InputEvent::kShift;
  if (state & GDK_CONTROL_MASK) m |= InputEvent::kControl;
  if (state & GDK_MOD1_MASK) m |= InputEvent::kAlt;
  return m;
}

// Keypad and ISO variants fold into the same kit keys. Letters fold to upper-case codes: keyval q
// becomes GDK_KEY_Q, so 'A' + 16 = 'Q'. Digits and other keys give kKeyNone.
int KeyFromKeyval(guint keyval) {
  switch (keyval) {
    case GDK_KEY_BackSpace: return InputEvent::kKeyBackspace;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return InputEvent::kKeyTab;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: return InputEvent::kKeyReturn;
    case GDK_KEY_Escape: return InputEvent::kKeyEscape;
    case GDK_KEY_End:
    case GDK_KEY_KP_End: return InputEvent::kKeyEnd;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return InputEvent::kKeyHome;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return InputEvent::kKeyLeft;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return InputEvent::kKeyUp;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return InputEvent::kKeyRight;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return InputEvent::kKeyDown;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return InputEvent::kKeyDelete;
    default: break;
  }
  guint upper = gdk_keyval_to_upper(keyval);
  if (upper >= GDK_KEY_A && upper <= GDK_KEY_Z) return 'A' + static_cast<int>(upper - GDK_KEY_A);
  return InputEvent::kKeyNone;
}

// Floor rather than truncation, so a fractional coordinate left of or above the window rounds away
// from it: -0.5 gives -1, not 0.
InputEvent PointerEvent(InputEvent::Type type, double x, double y, double rootX, double rootY,
                        guint32 time) {
  InputEvent e;
  e.type = type;
  e.x = static_cast<int>(std::floor(x));
  e.y = static_cast<int>(std::floor(y));
  e.rootX = static_cast<int>(std::floor(rootX));
  e.rootY = static_cast<int>(std::floor(rootY));
  e.timeMs = time;
  return e;
}

// Cuts the native window to what the drawing covers: outside it the desktop
// shows, not the black that stands for transparent pixels without a
// compositor. Changes with the drawing (another page, another frame).
void ApplyShape(NativeWin* w, cairo_surface_t* surface) {
  // Recomputed on each draw from the surface the kit painted.
  std::vector<Rect> covered = CoveredRegion(surface);
  // A drawing that covers nothing would hide the window: it keeps its box.
  if (covered.empty()) covered.push_back(Rect{0, 0, w->width, w->height});
  // An unchanged shape sends no X request.
  if (w->shapeSet && covered == w->shape) return;
  std::vector<x11::ShapeBox> boxes;
  boxes.reserve(covered.size());
  for (const Rect& r : covered) boxes.push_back(x11::ShapeBox{r.left, r.top, r.Width(), r.Height()});
  // Set on the X window itself: gtk_widget_shape_combine_region on the
  // realised window (GTK 3.24) left the X window's first shape in place.
  gtk_widget_realize(w->window);
  // On failure the record is left as it was, so the next draw tries again.
  if (!x11::SetWindowShape(w->window, boxes)) return;
  w->shape = std::move(covered);
  w->shapeSet = true;
}

// The shape is applied before painting, so the frame and the window's outline match. Returning
// TRUE stops GTK's further draw handling.
gboolean OnDraw(GtkWidget*, cairo_t* cr, NativeWin* w) {
  cairo_surface_t* surface = PaintWindow(w->hwnd);
  if (w->shaped && surface) ApplyShape(w, surface);
  cairo_save(cr);
  if (w->rgba) {
    // SOURCE replaces the pixels together with their alpha, so translucent parts stay translucent
    // instead of blending over earlier contents.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (surface) {
      cairo_set_source_surface(cr, surface, 0, 0);
    } else {
      // Without a kit surface the window is painted fully transparent.
      cairo_set_source_rgba(cr, 0, 0, 0, 0);
    }
    cairo_paint(cr);
  } else {
    // Without a compositor the window shows its translucent pixels over
    // black; a translucent window is shaped to what its drawing covers.
    cairo_set_source_rgb(cr, 0, 0, 0);
    // Black first, then the surface over it.
    cairo_paint(cr);
    if (surface) {
      cairo_set_source_surface(cr, surface, 0, 0);
      cairo_paint(cr);
    }
  }
  cairo_restore(cr);
  return TRUE;
}

gboolean OnButtonPress(GtkWidget*, GdkEventButton* e, NativeWin* w) {
  // Only single presses of button 1 reach the kit; double presses and other buttons are swallowed.
  // Focus is taken before Deliver because `w` may be freed by the time Deliver returns.
  if (e->type != GDK_BUTTON_PRESS || e->button != 1) return TRUE;
  gtk_widget_grab_focus(w->area);
  Deliver(w->hwnd, PointerEvent(InputEvent::Type::MouseDown, e->x, e->y, e->x_root, e->y_root, e->time));
  return TRUE;
}

gboolean OnButtonRelease(GtkWidget*, GdkEventButton* e, NativeWin* w) {
  // Unlike presses, releases are not filtered by event type.
  if (e->button != 1) return TRUE;
  Deliver(w->hwnd, PointerEvent(InputEvent::Type::MouseUp, e->x, e->y, e->x_root, e->y_root, e->time));
  return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* e, NativeWin* w) {
  Deliver(w->hwnd, PointerEvent(InputEvent::Type::MouseMove, e->x, e->y, e->x_root, e->y_root, e->time));
  return TRUE;
}

gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, NativeWin* w) {
  // A crossing into a child window is not a leave of the area. FALSE lets GTK go on handling the
  // event.
  if (e->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  Deliver(w->hwnd, PointerEvent(InputEvent::Type::MouseLeave, e->x, e->y, e->x_root, e->y_root, e->time));
  return FALSE;
}

gboolean OnKeyPress(GtkWidget*, GdkEventKey* e, NativeWin* w) {
  // The input method looks first. A key it consumes, for example during a composition, comes back
  // as text through OnCommit instead of as a KeyDown.
  if (gtk_im_context_filter_keypress(w->im, e)) return TRUE;
  InputEvent ev;
  ev.type = InputEvent::Type::KeyDown;
  ev.key = KeyFromKeyval(e->keyval);
  ev.modifiers = Modifiers(e->state);
  ev.timeMs = e->time;
  // Keys the kit has no code for return FALSE, so GTK's own handling gets them.
  if (ev.key == InputEvent::kKeyNone) return FALSE;
  Deliver(w->hwnd, ev);
  return TRUE;
}

gboolean OnKeyRelease(GtkWidget*, GdkEventKey* e, NativeWin* w) {
  // Releases go only to the input method; the kit receives no key-up event.
  return gtk_im_context_filter_keypress(w->im, e);
}

// Receives text from the input method, and also from CommitInputMethodText. Null or empty text is
// dropped.
void OnCommit(GtkIMContext*, const gchar* text, NativeWin* w) {
  InputEvent ev;
  ev.type = InputEvent::Type::Text;
  ev.text = text ? text : "";
  if (!ev.text.empty()) Deliver(w->hwnd, ev);
}

gboolean OnFocusIn(GtkWidget*, GdkEventFocus*, NativeWin* w) {
  // The input method's focus follows the window's focus.
  gtk_im_context_focus_in(w->im);
  InputEvent ev;
  ev.type = InputEvent::Type::FocusIn;
  Deliver(w->hwnd, ev);
  return FALSE;
}

gboolean OnFocusOut(GtkWidget*, GdkEventFocus*, NativeWin* w) {
  gtk_im_context_focus_out(w->im);
  InputEvent ev;
  ev.type = InputEvent::Type::FocusOut;
  Deliver(w->hwnd, ev);
  return FALSE;
}

// The desktop moved the window (a caption drag): the kit's rectangle follows.
gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, NativeWin* w) {
  // Only the position is compared, because the size stays the kit's (the window is not resizable).
  // The record is updated before MoveWindow, so if that call reaches MoveNativeWindow it finds
  // equal coordinates and does nothing.
  if (e->x != w->x || e->y != w->y) {
    w->x = e->x;
    w->y = e->y;
    MoveWindow(w->hwnd, e->x, e->y, w->width, w->height, FALSE);
  }
  return FALSE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, NativeWin* w) {
  // The desktop's close request; the window's own handler decides.
  InputEvent ev;
  ev.type = InputEvent::Type::CloseRequest;
  Deliver(w->hwnd, ev);
  // TRUE stops GTK's default destruction; the window stays until the kit destroys it.
  return TRUE;
}

// Cursor names from the CSS set; any value not listed gets "default".
const char* CursorName(Cursor c) {
  switch (c) {
    case Cursor::Hand: return "pointer";
    case Cursor::IBeam: return "text";
    case Cursor::Arrow: break;
  }
  return "default";
}

void ApplyCursor(NativeWin* w) {
  GdkWindow* gw = gtk_widget_get_window(w->area);
  // A widget that is not realised has no GdkWindow yet; OnAreaRealize applies the stored cursor
  // once it does.
  if (!gw) return;
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gw), CursorName(w->cursor));
  gdk_window_set_cursor(gw, cursor);
  // The GdkWindow holds its own reference to the cursor. A name the display lacks gives null, and
  // setting null makes the window use its parent's cursor.
  if (cursor) g_object_unref(cursor);
}

void OnAreaRealize(GtkWidget* area, NativeWin* w) {
  // The input-method context needs the client window to place its UI. It is cleared on unrealise
  // so it holds no dead window.
  gtk_im_context_set_client_window(w->im, gtk_widget_get_window(area));
  ApplyCursor(w);
}

void OnAreaUnrealize(GtkWidget*, NativeWin* w) { gtk_im_context_set_client_window(w->im, nullptr); }

// Handlers are disconnected first so that destroying the widgets sends no signal into `w`, which
// callers free right afterwards. The context is detached and released before the window goes.
void DisconnectAndDestroy(NativeWin* w) {
  g_signal_handlers_disconnect_by_data(w->window, w);
  g_signal_handlers_disconnect_by_data(w->area, w);
  g_signal_handlers_disconnect_by_data(w->im, w);
  gtk_im_context_set_client_window(w->im, nullptr);
  g_object_unref(w->im);
  w->im = nullptr;
  gtk_widget_destroy(w->window);
}

GtkWindow* TopLevelOf(GtkBackend::Impl* impl, HWND hwnd) {
  // A null handle and an unknown handle both give null.
  NativeWin* w = hwnd ? impl->Find(hwnd) : nullptr;
  return w ? GTK_WINDOW(w->window) : nullptr;
}

}  // namespace

GtkBackend::GtkBackend() : impl_(std::make_unique<Impl>()) {}

GtkBackend::~GtkBackend() {
  for (auto& [hwnd, w] : impl_->wins) DisconnectAndDestroy(w.get());
  impl_->wins.clear();
}

std::shared_ptr<GtkBackend> GtkBackend::Create() {
  // Runs once per process. The first result is kept, so a failed initialisation is never retried.
  // X11 comes first because shaping goes through X calls.
  static bool initialised = [] {
    gdk_set_allowed_backends("x11,*");
    return gtk_init_check(nullptr, nullptr) != FALSE;
  }();
  // Also null when initialisation succeeded but there is no default display.
  if (!initialised || !gdk_display_get_default()) return nullptr;
  // Plain new, because the private constructor is out of make_shared's reach.
  return std::shared_ptr<GtkBackend>(new GtkBackend());
}

bool GtkBackend::CreateNativeWindow(const NativeWindowParams& params) {
  auto w = std::make_unique<NativeWin>();
  w->hwnd = params.hwnd;
  w->x = params.x;
  w->y = params.y;
  // Zero or negative sizes become 1: a width of 0 gives a window 1 pixel wide.
  w->width = std::max(params.width, 1);
  w->height = std::max(params.height, 1);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window);
  w->window = window;
  gtk_window_set_decorated(win, FALSE);
  gtk_window_set_resizable(win, FALSE);
  gtk_window_set_default_size(win, w->width, w->height);
  // A window without a title of its own is found by its layout's name.
  gtk_window_set_title(win, !params.title.empty() ? params.title.c_str() : params.wmClassName.c_str());
  if (!params.wmClassName.empty()) {
    // The class name doubles as the class when none is given.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_window_set_wmclass(win, params.wmClassName.c_str(),
                           params.wmClassClass.empty() ? params.wmClassName.c_str()
                                                       : params.wmClassClass.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (params.owner) {
    // Transient and destroy-with-parent only when the owner has a native window; the dialog hint
    // is set either way.
    if (GtkWindow* owner = TopLevelOf(impl_.get(), params.owner)) {
      gtk_window_set_transient_for(win, owner);
      gtk_window_set_destroy_with_parent(win, TRUE);
    }
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
  } else if (params.toolWindow) {
    gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  gtk_window_set_modal(win, params.modal ? TRUE : FALSE);
  // The taskbar shows only application windows that are not tool windows.
  gtk_window_set_skip_taskbar_hint(win, (params.appWindow && !params.toolWindow) ? FALSE : TRUE);

  GList* icons = nullptr;
  for (const IconImage& icon : params.icons) {
    if (!icon.surface || icon.size <= 0) continue;
    // Each icon surface is read as a square of icon.size pixels. gtk_window_set_icon_list takes
    // its own references, so the list and its pixbufs are freed right after.
    if (GdkPixbuf* pix = gdk_pixbuf_get_from_surface(icon.surface, 0, 0, icon.size, icon.size)) {
      icons = g_list_append(icons, pix);
    }
  }
  if (icons) {
    gtk_window_set_icon_list(win, icons);
    g_list_free_full(icons, g_object_unref);
  }

  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* rgbaVisual = gdk_screen_get_rgba_visual(screen);
  // Alpha needs both an RGBA visual and a running compositor; without either, a translucent window
  // is shaped instead.
  if (params.translucent && rgbaVisual && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(window, rgbaVisual);
    w->rgba = true;
  }
  w->shaped = params.translucent && !w->rgba;
  // App-paintable stops GTK from painting a background under the kit's drawing.
  gtk_widget_set_app_paintable(window, TRUE);

  GtkWidget* area = gtk_drawing_area_new();
  w->area = area;
  // The size request on the only child, together with a non-resizable window, fixes the window's
  // size.
  gtk_widget_set_size_request(area, w->width, w->height);
  gtk_widget_set_can_focus(area, TRUE);
  gtk_widget_add_events(area, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                  GDK_BUTTON_RELEASE_MASK | GDK_ENTER_NOTIFY_MASK |
                                  GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK |
                                  GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK);
  gtk_container_add(GTK_CONTAINER(window), area);
  // Makes the area the window's focus widget before the window is shown, so keys go to it.
  gtk_widget_grab_focus(area);

  // Owned by the record and released in DisconnectAndDestroy.
  w->im = gtk_im_multicontext_new();
  // Pre-edit text is shown by the input method itself.
  gtk_im_context_set_use_preedit(w->im, FALSE);

  // The record's address is the data of every handler. It stays valid while the map owns the
  // record, and disconnection by data relies on that same pointer.
  NativeWin* raw = w.get();
  g_signal_connect(area, "draw", G_CALLBACK(OnDraw), raw);
  g_signal_connect(area, "button-press-event", G_CALLBACK(OnButtonPress), raw);
  g_signal_connect(area, "button-release-event", G_CALLBACK(OnButtonRelease), raw);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(OnMotion), raw);
  g_signal_connect(area, "leave-notify-event", G_CALLBACK(OnLeave), raw);
  g_signal_connect(area, "key-press-event", G_CALLBACK(OnKeyPress), raw);
  g_signal_connect(area, "key-release-event", G_CALLBACK(OnKeyRelease), raw);
  g_signal_connect(area, "realize", G_CALLBACK(OnAreaRealize), raw);
  g_signal_connect(area, "unrealize", G_CALLBACK(OnAreaUnrealize), raw);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(OnFocusIn), raw);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(OnFocusOut), raw);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), raw);
  g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), raw);
  g_signal_connect(w->im, "commit", G_CALLBACK(OnCommit), raw);

  // Placed before the first show; ShowNativeWindow moves it again on every show.
  gtk_window_move(win, w->x, w->y);
  impl_->wins[params.hwnd] = std::move(w);
  return true;
}

void GtkBackend::DestroyNativeWindow(HWND hwnd) {
  auto it = impl_->wins.find(hwnd);
  if (it == impl_->wins.end()) return;
  // Taken out of the map first, so no Find during destruction finds the record.
  std::unique_ptr<NativeWin> w = std::move(it->second);
  impl_->wins.erase(it);
  // Windows transient for this one were destroyed by the kit first; any
  // left would go with it (destroy-with-parent), so drop their records.
  for (auto jt = impl_->wins.begin(); jt != impl_->wins.end();) {
    if (gtk_window_get_transient_for(GTK_WINDOW(jt->second->window)) == GTK_WINDOW(w->window)) {
      DisconnectAndDestroy(jt->second.get());
      jt = impl_->wins.erase(jt);
    } else {
      ++jt;
    }
  }
  // Taken while the widget still exists.
  GdkDisplay* display = gtk_widget_get_display(w->window);
  DisconnectAndDestroy(w.get());
  // The window leaves the screen now, also when the program does not go back
  // to its loop for a while (after its main window it shuts its services
  // down): the X request would otherwise wait in the connection's buffer.
  gdk_display_flush(display);
}

void GtkBackend::ShowNativeWindow(HWND hwnd, bool show) {
  NativeWin* w = impl_->Find(hwnd);
  if (!w) return;
  if (show) {
    // The first frame already has its shape.
    if (w->shaped) {
      // PaintWindow may give no surface; the shape then stays as it was.
      if (cairo_surface_t* surface = PaintWindow(hwnd)) ApplyShape(w, surface);
    }
    gtk_window_move(GTK_WINDOW(w->window), w->x, w->y);
    gtk_widget_show_all(w->window);
    gtk_widget_grab_focus(w->area);
  } else {
    gtk_widget_hide(w->window);
  }
}

void GtkBackend::MoveNativeWindow(HWND hwnd, int x, int y) {
  NativeWin* w = impl_->Find(hwnd);
  // Unchanged positions are skipped, which also ends the echo that starts in OnConfigure.
  if (!w || (w->x == x && w->y == y)) return;
  w->x = x;
  w->y = y;
  gtk_window_move(GTK_WINDOW(w->window), x, y);
}

void GtkBackend::SetTitle(HWND hwnd, const std::string& utf8) {
  if (NativeWin* w = impl_->Find(hwnd)) {
    // An empty title is ignored and the previous one stays.
    if (!utf8.empty()) gtk_window_set_title(GTK_WINDOW(w->window), utf8.c_str());
  }
}

void GtkBackend::Invalidate(HWND hwnd, const Rect& rect) {
  NativeWin* w = impl_->Find(hwnd);
  if (!w) return;
  // An empty or inverted rectangle redraws the whole area.
  if (rect.Width() <= 0 || rect.Height() <= 0) {
    gtk_widget_queue_draw(w->area);
  } else {
    gtk_widget_queue_draw_area(w->area, rect.left, rect.top, rect.Width(), rect.Height());
  }
}

void GtkBackend::Minimize(HWND hwnd) {
  NativeWin* w = impl_->Find(hwnd);
  if (!w) return;
  gtk_window_iconify(GTK_WINDOW(w->window));
  // Called after the iconify request, whether or not anything shows it.
  if (impl_->minimizeObserver) impl_->minimizeObserver(hwnd);
}

void GtkBackend::SetCursor(HWND hwnd, Cursor cursor) {
  NativeWin* w = impl_->Find(hwnd);
  if (!w || w->cursor == cursor) return;
  w->cursor = cursor;
  ApplyCursor(w);
}

void GtkBackend::BeginMoveDrag(HWND hwnd, int rootX, int rootY, unsigned timeMs) {
  NativeWin* w = impl_->Find(hwnd);
  // Button 1 is fixed here, matching OnButtonPress, which delivers only button 1. A hidden window
  // starts no drag.
  if (!w || !gtk_widget_get_visible(w->window)) return;
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, rootX, rootY, timeMs);
}

void GtkBackend::SetCaretRect(HWND hwnd, const Rect& caret) {
  NativeWin* w = impl_->Find(hwnd);
  if (!w) return;
  // Converts left/top/right/bottom edges to GDK's origin and size.
  GdkRectangle r{caret.left, caret.top, caret.Width(), caret.Height()};
  gtk_im_context_set_cursor_location(w->im, &r);
}

Rect GtkBackend::WorkArea(HWND hwnd) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = nullptr;
  // A visible, realised window uses its own monitor. Otherwise the monitor under the record's
  // centre is used: x 100 and width 400 give 300.
  if (NativeWin* w = hwnd ? impl_->Find(hwnd) : nullptr) {
    if (GdkWindow* gw = gtk_widget_get_window(w->window); gw && gtk_widget_get_visible(w->window)) {
      monitor = gdk_display_get_monitor_at_window(display, gw);
    } else {
      monitor = gdk_display_get_monitor_at_point(display, w->x + w->width / 2, w->y + w->height / 2);
    }
  }
  // Falls back to the primary monitor, then the first monitor, then a fixed rectangle.
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return Rect{0, 0, 1024, 768};
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  // Back to edges: x 0 and width 1920 give right 1920.
  return Rect{r.x, r.y, r.x + r.width, r.y + r.height};
}

void GtkBackend::Wait(std::optional<Clock::time_point> deadline) {
  GMainContext* context = g_main_context_default();
  // A wake that came before this wait: look at GTK's pending events once and
  // let the loop find its work.
  if (impl_->wakePending.exchange(false)) {
    g_main_context_iteration(context, FALSE);
    return;
  }
  GSource* timeout = nullptr;
  if (deadline) {
    auto left = *deadline - Now();
    // A deadline already passed only polls without blocking.
    if (left <= Clock::duration::zero()) {
      g_main_context_iteration(context, FALSE);
      return;
    }
    // Rounded up so the wait never ends early (1.2 ms gives 2), then clamped to what guint holds.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    timeout = g_timeout_source_new(static_cast<guint>(std::min<long long>(ms, G_MAXUINT)));
    // The callback only exists to end the blocking iteration; it removes itself.
    g_source_set_callback(timeout, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(timeout, context);
  }
  // One blocking iteration: GTK's events, the deadline or a wake end it; the
  // loop then looks for its own work again.
  g_main_context_iteration(context, TRUE);
  if (timeout) {
    // Destroyed in case it never fired; the unref drops the reference from g_timeout_source_new.
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }
  // The wake that may have ended this iteration is consumed here.
  impl_->wakePending.store(false);
}

void GtkBackend::Wake() {
  impl_->wakePending.store(true);
  // Ends a blocking iteration, from any thread.
  g_main_context_wakeup(g_main_context_default());
}

void GtkBackend::SetClipboardText(const std::string& utf8) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Given the explicit byte length of the string.
  gtk_clipboard_set_text(clipboard, utf8.c_str(), static_cast<gint>(utf8.size()));
}

std::optional<std::string> GtkBackend::GetClipboardText() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // Runs a nested main loop until the clipboard's owner answers; null when there is no text.
  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  if (!text) return std::nullopt;
  std::string out(text);
  g_free(text);
  return out;
}

GtkWidget* GtkBackend::NativeWindow(HWND hwnd) {
  NativeWin* w = impl_->Find(hwnd);
  return w ? w->window : nullptr;
}

void GtkBackend::SetMinimizeObserver(std::function<void(HWND)> observer) {
  impl_->minimizeObserver = std::move(observer);
}

void GtkBackend::SetFolderChooserObserver(std::function<void(GtkWidget*)> observer) {
  impl_->chooserObserver = std::move(observer);
}

void GtkBackend::CommitInputMethodText(HWND hwnd, const std::string& utf8) {
  // Emits commit as the input method would, so it reaches OnCommit.
  if (NativeWin* w = impl_->Find(hwnd)) g_signal_emit_by_name(w->im, "commit", utf8.c_str());
}

bool GtkBackend::IsTranslucent(HWND hwnd) {
  NativeWin* w = impl_->Find(hwnd);
  // True only through a compositor; shaped windows answer false.
  return w && w->rgba;
}

std::optional<std::string> GtkBackend::ChooseFolder(HWND owner, const std::string& title,
                                                    const std::string& root) {
  if (StopRequested()) return std::nullopt;  // the application is ending
  GtkWindow* parent = TopLevelOf(impl_.get(), owner);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, g_dgettext("gtk30", "_Cancel"),
      GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_Select"), GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  // An empty root starts at the filesystem root.
  gtk_file_chooser_set_current_folder(chooser, root.empty() ? "/" : root.c_str());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_position(GTK_WINDOW(dialog),
                          parent ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);

  // Lives on this stack frame and the response handler writes into it, so the handler is
  // disconnected before the function returns.
  struct Run {
    bool done = false;
    int response = GTK_RESPONSE_NONE;
    GtkBackend* backend = nullptr;
  } run;
  run.backend = this;
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                     auto* r = static_cast<Run*>(data);
                     r->done = true;
                     r->response = response;
                     // Wakes the loop so it checks its condition again.
                     r->backend->Wake();
                   }),
                   &run);

  // The owner takes no input while the chooser is open.
  bool disabledOwner = owner && IsWindow(owner) && IsWindowEnabled(owner);
  // Disabled only when it was enabled, so only that case is restored.
  if (disabledOwner) EnableWindow(owner, FALSE);
  gtk_widget_show_all(dialog);
  if (impl_->chooserObserver) impl_->chooserObserver(dialog);
  // Like every owned window, the chooser goes when its owner goes, and like
  // every modal loop it ends on a stop request.
  RunMessageLoopUntil([&run, owner] { return run.done || (owner && !IsWindow(owner)) || StopRequested(); });

  std::optional<std::string> chosen;
  // Any other response (cancel, closing the dialog, or NONE when the loop ended for another
  // reason) yields nothing.
  if (run.response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(chooser)) {
      chosen = std::string(file);
      g_free(file);
    }
  }
  // After this, nothing can write into `run` once the frame is gone.
  g_signal_handlers_disconnect_by_data(dialog, &run);
  gtk_widget_destroy(dialog);
  // Enabled again only if the owner still exists.
  if (disabledOwner && IsWindow(owner)) EnableWindow(owner, TRUE);
  return chosen;
}

// On failure the backend already installed stays.
bool InstallDesktopBackend() {
  auto backend = GtkBackend::Create();
  if (!backend) return false;
  InstallBackend(backend);
  return true;
}

}  // namespace kit
