// The installer's own modal message box: a message text and either OK and
// Cancel, or OK alone, over a parent window.
#pragma once

#include <cstdint>
#include <functional>

#include "kit/host_wnd.h"

// Which buttons the box shows and their texts.
struct MsgBoxButtons {
  // Mode 0 with the string table's "确定" and "取消". Needs the application
  // object and its UI definition.
  MsgBoxButtons();
  // The given mode (1: OK only; any value but 0 and 1: no button) with the
  // string table's texts.
  explicit MsgBoxButtons(std::int32_t mode);
  // Mode 0 with the given texts.
  MsgBoxButtons(const SOUI::SStringW& ok, const SOUI::SStringW& cancel);
  MsgBoxButtons(const MsgBoxButtons&) = default;
  MsgBoxButtons& operator=(const MsgBoxButtons&) = default;

  std::int32_t mode = 0;  // 0: OK and Cancel; 1: OK only; other: none
  SOUI::SStringW okText;
  SOUI::SStringW cancelText;
};

class CMessageBox : public SOUI::SHostDialog {
 public:
  CMessageBox();
  ~CMessageBox() override = default;

  // The message text, shown in "text_msg" once the window exists.
  void SetMessage(const SOUI::SStringW& text);
  // Stores the configuration and, with the widgets in place, hides both
  // buttons and shows them again as the mode asks.
  void ApplyButtons(const MsgBoxButtons& buttons);
  LRESULT OnInitDialog();

  const SOUI::SStringW& GetMessage() const { return m_message; }
  const MsgBoxButtons& GetButtons() const { return m_buttons; }

  // CMessageMap: WM_INITDIALOG runs OnInitDialog; everything else goes on
  // to the dialog host.
  BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                            DWORD msgMapId) override;
  // Clicks: "btn_close" and "btn_cancel" end it with IDCANCEL, "btn_exit"
  // and "btn_ok" with IDOK.
  BOOL _HandleEvent(SOUI::EventArgs* evt) override;

 private:
  BOOL m_msgHandled = FALSE;
  SOUI::SStringW m_message;
  MsgBoxButtons m_buttons;
  SOUI::SWindow* m_btnExit = nullptr;
  SOUI::SWindow* m_btnCancel = nullptr;
  SOUI::SWindow* m_btnOk = nullptr;
};

// Runs a box modally over parent; answers IDOK or IDCANCEL (every end
// without a button is IDCANCEL).
int ShowMessageBox(HWND parent, const SOUI::SStringW& text, const MsgBoxButtons& buttons);

namespace installer {
// Tests: called with each box once it is initialised (inside its modal
// loop), so a test can read it and click its buttons. Empty removes it.
void SetMessageBoxObserver(std::function<void(CMessageBox&)> observer);
}  // namespace installer
