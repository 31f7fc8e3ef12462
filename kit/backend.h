// The display side of the window kit.
//
// The kit's core (windows, messages, timers, widgets, drawing) knows no
// display. A backend gives each host window a native window, shows the
// kit's drawing, feeds input back as kit::InputEvent (through
// kit::DeliverInput on the UI thread), and provides the message loop's
// wait and wake primitives and the clipboard.
//
// The headless backend (kit/headless_backend.h) serves the tests; the
// desktop backend sits on GTK.
#pragma once

#include <cairo.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "kit/win_ui.h"

namespace kit {

using Clock = std::chrono::steady_clock;

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const Rect&) const = default;
};

enum class Cursor { Arrow, Hand, IBeam };

// One icon image: an ARGB32 surface (owned by the kit; valid while the
// native window exists).
struct IconImage {
  int size = 0;
  cairo_surface_t* surface = nullptr;
};

// What a backend needs to make a native window for a host window.
struct NativeWindowParams {
  HWND hwnd = nullptr;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  std::string title;        // UTF-8; may be empty (the message box has none)
  std::string wmClassName;  // the layout's window name ("mainWindow", "messageBox")
  std::string wmClassClass; // the application's host class name ("SOUIHOST")
  std::vector<IconImage> icons;
  bool translucent = false;
  bool toolWindow = false;
  bool appWindow = true;    // shows in the task bar
  HWND owner = nullptr;     // transient-for; null for a top-level window
  bool modal = false;       // modal over its owner
};

// Input that a backend feeds to a window. Coordinates are in the window's
// own pixels; rootX/rootY are screen coordinates (for window dragging).
struct InputEvent {
  enum class Type {
    MouseMove,
    MouseLeave,
    MouseDown,   // left button
    MouseUp,     // left button
    KeyDown,     // key and modifiers
    Text,        // committed text (typing, input method)
    FocusIn,
    FocusOut,
    CloseRequest // the desktop's close (window manager, Alt+F4)
  };
  enum Key {
    kKeyNone = 0,
    kKeyBackspace = 0x08,
    kKeyTab = 0x09,
    kKeyReturn = 0x0D,
    kKeyEscape = 0x1B,
    kKeyEnd = 0x23,
    kKeyHome = 0x24,
    kKeyLeft = 0x25,
    kKeyUp = 0x26,
    kKeyRight = 0x27,
    kKeyDown = 0x28,
    kKeyDelete = 0x2E,
    // Letters use their upper-case code ('A'..'Z').
  };
  enum Modifier { kShift = 1, kControl = 2, kAlt = 4 };

  Type type = Type::MouseMove;
  int x = 0;
  int y = 0;
  int rootX = 0;
  int rootY = 0;
  unsigned timeMs = 0;   // the event's time stamp, for drags
  int key = kKeyNone;
  int modifiers = 0;
  std::string text;      // UTF-8, for Type::Text
};

class IBackend {
 public:
  virtual ~IBackend() = default;

  // Native windows. Called on the UI thread.
  virtual bool CreateNativeWindow(const NativeWindowParams& params) = 0;
  virtual void DestroyNativeWindow(HWND hwnd) = 0;
  virtual void ShowNativeWindow(HWND hwnd, bool show) = 0;
  virtual void MoveNativeWindow(HWND hwnd, int x, int y) = 0;
  virtual void SetTitle(HWND hwnd, const std::string& utf8) = 0;
  // Part of the window needs drawing again; the backend later asks
  // kit::PaintWindow for the window's surface.
  virtual void Invalidate(HWND hwnd, const Rect& rect) = 0;
  virtual void Minimize(HWND hwnd) = 0;
  virtual void SetCursor(HWND hwnd, Cursor cursor) = 0;
  // The caption was pressed: let the desktop move the window.
  virtual void BeginMoveDrag(HWND hwnd, int rootX, int rootY, unsigned timeMs) = 0;
  // The work area of the monitor nearest to the given window (or the
  // primary monitor when hwnd is null).
  virtual Rect WorkArea(HWND hwnd) = 0;

  // The message loop. Now() is the loop's clock. Wait blocks until Wake is
  // called, the deadline passes or the backend has delivered input; a Wake
  // that came before Wait makes the next Wait return at once. Wake may be
  // called from any thread.
  virtual Clock::time_point Now() { return Clock::now(); }
  virtual void Wait(std::optional<Clock::time_point> deadline) = 0;
  virtual void Wake() = 0;

  // Clipboard text (UTF-8).
  virtual void SetClipboardText(const std::string& utf8) = 0;
  virtual std::optional<std::string> GetClipboardText() = 0;
};

}  // namespace kit
