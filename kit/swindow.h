// Widgets: the window tree that a layout builds inside a host window, with
// its position expressions, skins, texts, states and events.
#pragma once

#include <cairo.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/app.h"
#include "kit/backend.h"
#include "kit/skin.h"
#include "kit/values.h"

namespace pugi {
class xml_node;
}

namespace SOUI {

class SWindow;
class SHostWnd;
using CRect = kit::Rect;

// The command event, raised when a button is clicked.
constexpr int EVT_CMD = 10000;

struct EventArgs {
  explicit EventArgs(SWindow* sender);
  virtual ~EventArgs() = default;
  virtual int GetID() const = 0;
  SWindow* Sender() const { return sender; }

  SWindow* sender;
  int idFrom;                // the sender's id
  const wchar_t* nameFrom;   // the sender's name (empty text when it has none)
  BOOL bubbleUp = TRUE;      // handlers clear it to say "taken"

 private:
  std::wstring nameStore_;
};

struct EventCmd : EventArgs {
  static constexpr int EventID = EVT_CMD;
  using EventArgs::EventArgs;
  int GetID() const override { return EventID; }
};

// One item of a "pos" attribute.
struct PosItem {
  enum Kind { kAbs, kFromEnd, kCenter, kPrevEnd, kPrevStart, kNextStart, kSize, kSib };
  Kind kind = kAbs;
  int offset = 0;
  int sibId = 0;
  int sibEdge = 0;  // 0 left, 1 top, 2 right, 3 bottom
};
struct PosSpec {
  int count = 0;  // 0: fill the parent; 2: position only; 4: all edges
  PosItem items[4];
};
bool ParsePos(const std::wstring& text, PosSpec& out);

enum class TextAlign { Left, Center, Right };
enum class TextVAlign { Top, Middle, Bottom };

class SWindow {
 public:
  SWindow();
  virtual ~SWindow();
  SWindow(const SWindow&) = delete;
  SWindow& operator=(const SWindow&) = delete;

  static const wchar_t* GetClassName() { return L"window"; }
  virtual const wchar_t* GetObjectClass() const { return GetClassName(); }
  bool IsClass(const wchar_t* cls) const;

  // The tree.
  SWindow* GetParent() const { return parent_; }
  SHostWnd* GetContainer() const { return host_; }
  int GetChildrenCount() const { return static_cast<int>(children_.size()); }
  SWindow* GetChild(int index) const;
  // Depth-first search of the descendants; depth -1 searches every level.
  SWindow* FindChildByName(const wchar_t* name, int depth = -1);
  SWindow* FindChildByName(const SStringW& name, int depth = -1) { return FindChildByName(name.c_str(), depth); }
  SWindow* FindChildByID(int id, int depth = -1);
  // The named descendant when it is of the class; otherwise null, and the
  // kit writes its diagnostic to the debug output.
  SWindow* FindChildByName2(const wchar_t* name, const wchar_t* cls, int depth = -1);
  template <class T>
  T* FindChildByName2(const wchar_t* name, int depth = -1) {
    return static_cast<T*>(FindChildByName2(name, T::GetClassName(), depth));
  }
  template <class T>
  T* FindChildByName2(const SStringW& name, int depth = -1) {
    return FindChildByName2<T>(name.c_str(), depth);
  }

  const SStringW& GetName() const { return name_; }
  int GetID() const { return id_; }
  void SetID(int id) { id_ = id; }

  // Text ("@string/KEY" is looked up in the string table).
  SStringW GetWindowText() const { return text_; }
  virtual void SetWindowText(const wchar_t* text);
  void SetWindowText(const SStringW& text) { SetWindowText(text.c_str()); }

  // Enabled and visible states; each change redraws.
  void EnableWindow(BOOL enable, BOOL update = TRUE);
  BOOL IsDisabled(BOOL checkParent = FALSE) const;
  void SetVisible(BOOL visible, BOOL update = TRUE);
  BOOL IsVisible(BOOL checkParent = FALSE) const;
  // WndState of the widget: disabled, pushed, hover or normal.
  virtual int GetState() const;

  // Named attributes ("pos", "skin", "colorText", "text", "font", ...).
  // Answers S_OK, or E_FAIL for an unknown attribute or a bad value.
  virtual HRESULT SetAttribute(const SStringW& name, const SStringW& value, BOOL loading = FALSE);

  // Layout.
  CRect GetWindowRect() const { return rect_; }
  void GetWindowRect(RECT* rc) const;
  // Lays out the children again from their position expressions.
  void UpdateChildrenPosition();
  // Asks the parent to lay out its children again.
  void RequestRelayout();
  // The content's size, for "@-1".
  virtual void GetDesiredSize(int& width, int& height);
  const PosSpec& GetPos() const { return pos_; }

  void Invalidate();

  // Looks.
  ISkinObj* GetSkin() const { return skin_; }
  const FontSpec& GetFont() const { return font_; }
  Color GetTextColor() const { return colorText_; }
  kit::Cursor GetCursor() const { return cursor_; }

  // Events: hands the event to the host window's event hook.
  BOOL FireEvent(EventArgs& evt);
  // Raises the command event (a click).
  void FireCommand();

  // Used by the host and the layout loader.
  void InsertChild(std::unique_ptr<SWindow> child);
  void SetHost(SHostWnd* host);
  void SetRect(const CRect& rect);
  void Draw(cairo_t* cr);
  virtual SWindow* HitTest(int x, int y);
  virtual bool IsFocusable() const { return focusable_; }
  virtual bool IsMouseTransparent() const { return false; }
  virtual void OnMouseEnter();
  virtual void OnMouseLeave();
  virtual void OnMouseMove(int x, int y) {}
  virtual void OnLButtonDown(int x, int y, const kit::InputEvent& ev) {}
  virtual void OnLButtonUp(int x, int y) {}
  virtual bool OnKeyDown(const kit::InputEvent& ev) { return false; }
  virtual void OnText(const std::string& utf8) {}
  virtual void OnSetFocus() {}
  virtual void OnKillFocus() {}
  virtual void OnCreated() {}
  bool IsHover() const { return hover_; }
  // Draws a text in a rectangle with this widget's font, colour and
  // alignment; answers the Pango count of unknown glyphs.
  int DrawText(cairo_t* cr, const std::wstring& text, const CRect& rect, TextAlign align, TextVAlign valign);
  // The count of unknown glyphs in this widget's own text (0 when empty).
  virtual int UnknownGlyphs();

 protected:
  virtual void OnPaint(cairo_t* cr);
  // The rectangle inside the padding.
  CRect ContentRect() const;
  SWindow* Sibling(int offset) const;
  // Clears the hover and pushed looks of the widget and its descendants.
  void DropPointerLook();

  SWindow* parent_ = nullptr;
  SHostWnd* host_ = nullptr;
  std::vector<std::unique_ptr<SWindow>> children_;
  SStringW name_;
  int id_ = 0;
  SStringW text_;
  PosSpec pos_;
  CRect rect_;
  bool visible_ = true;
  bool enabled_ = true;
  bool hover_ = false;
  bool pushed_ = false;
  bool focusable_ = false;
  ISkinObj* skin_ = nullptr;
  FontSpec font_;
  Color colorText_{0, 0, 0, 255};
  kit::Cursor cursor_ = kit::Cursor::Arrow;
  int padding_[4] = {0, 0, 0, 0};
  TextAlign align_ = TextAlign::Left;
  TextVAlign valign_ = TextVAlign::Top;
  bool multiLines_ = false;
  int lineWidth_ = 0;
};

// The caption: drags the window.
class SCaption : public SWindow {
 public:
  static const wchar_t* GetClassName() { return L"caption"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  void OnLButtonDown(int x, int y, const kit::InputEvent& ev) override;
};

class STabPage : public SWindow {
 public:
  static const wchar_t* GetClassName() { return L"page"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  HRESULT SetAttribute(const SStringW& name, const SStringW& value, BOOL loading = FALSE) override;

 private:
  SStringW title_;
};

// Pages without a visible tab strip.
class STabCtrl : public SWindow {
 public:
  static const wchar_t* GetClassName() { return L"tabctrl"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  HRESULT SetAttribute(const SStringW& name, const SStringW& value, BOOL loading = FALSE) override;
  void OnCreated() override;

  int GetCurSel() const { return curSel_; }
  BOOL SetCurSel(int index);
  int GetItemCount() const;
  STabPage* GetItem(int index) const;

 private:
  int curSel_ = 0;
};

// A text.
class SStatic : public SWindow {
 public:
  SStatic();
  static const wchar_t* GetClassName() { return L"text"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  bool IsMouseTransparent() const override { return true; }
  void GetDesiredSize(int& width, int& height) override;
};

// An image.
class SImageWnd : public SWindow {
 public:
  static const wchar_t* GetClassName() { return L"img"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  bool IsMouseTransparent() const override { return true; }
  void GetDesiredSize(int& width, int& height) override;
};

// An image button: four skin states, text centred in the padded box.
class SImageButton : public SWindow {
 public:
  SImageButton();
  static const wchar_t* GetClassName() { return L"imgbtn"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  void GetDesiredSize(int& width, int& height) override;
  void OnLButtonDown(int x, int y, const kit::InputEvent& ev) override;
  void OnLButtonUp(int x, int y) override;
  void OnMouseMove(int x, int y) override;
};

class SProgress : public SWindow {
 public:
  static const wchar_t* GetClassName() { return L"progress"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  HRESULT SetAttribute(const SStringW& name, const SStringW& value, BOOL loading = FALSE) override;
  BOOL SetValue(int value);
  int GetValue() const { return value_; }
  void SetRange(int min, int max);
  void GetRange(int* min, int* max) const;

 protected:
  void OnPaint(cairo_t* cr) override;

 private:
  ISkinObj* bkgndSkin_ = nullptr;
  ISkinObj* posSkin_ = nullptr;
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
};

// A one-line edit field: caret, selection, typing, copy and paste.
class SEdit : public SWindow {
 public:
  SEdit();
  static const wchar_t* GetClassName() { return L"edit"; }
  const wchar_t* GetObjectClass() const override { return GetClassName(); }
  HRESULT SetAttribute(const SStringW& name, const SStringW& value, BOOL loading = FALSE) override;
  void SetWindowText(const wchar_t* text) override;
  int GetState() const override;

  // Selection as character offsets; start == end is the caret.
  void SetSel(int start, int end);
  void GetSel(int* start, int* end) const;
  void ReplaceSel(const std::wstring& text);
  bool HasFocus() const { return focused_; }

  void OnLButtonDown(int x, int y, const kit::InputEvent& ev) override;
  void OnMouseMove(int x, int y) override;
  void OnLButtonUp(int x, int y) override;
  bool OnKeyDown(const kit::InputEvent& ev) override;
  void OnText(const std::string& utf8) override;
  void OnSetFocus() override;
  void OnKillFocus() override;

 protected:
  void OnPaint(cairo_t* cr) override;

 private:
  int IndexAt(int x) const;
  int CaretX(int index) const;  // pixels from the text's start
  void Changed();
  bool autoSel_ = false;
  bool notifyChange_ = false;
  int caret_ = 0;
  int anchor_ = 0;
  bool focused_ = false;
  bool dragging_ = false;
  int scroll_ = 0;
};

// Makes the widget for a layout element's name ("window", "caption",
// "tabctrl", "page", "edit", "text", "img", "imgbtn", "progress").
std::unique_ptr<SWindow> CreateWidget(const std::string& element);

}  // namespace SOUI
