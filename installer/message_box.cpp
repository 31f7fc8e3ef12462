/*
 * Implements the installer's modal message box. ShowMessageBox sets the text and buttons before
 * the dialog window exists, so at that point SetMessage and ApplyButtons only store their values.
 * OnInitDialog runs from WM_INITDIALOG inside DoModal; it finds the widgets, applies the stored
 * values again and then passes the box to the test observer. Button clicks end the modal loop with
 * IDOK or IDCANCEL.
 */
#include "installer/message_box.h"

#include <utility>

#include "kit/app.h"

namespace {
// A single observer for the whole process; every box's OnInitDialog calls it once, after its
// widgets have been set up.
std::function<void(CMessageBox&)> g_observer;
}  // namespace

namespace installer {
void SetMessageBoxObserver(std::function<void(CMessageBox&)> observer) { g_observer = std::move(observer); }
}  // namespace installer

MsgBoxButtons::MsgBoxButtons() : MsgBoxButtons(0) {}

MsgBoxButtons::MsgBoxButtons(std::int32_t m)
    : mode(m), okText(SOUI::GETSTRING(L"@string/btn_text_ok")), cancelText(SOUI::GETSTRING(L"@string/btn_text_cancel")) {}

MsgBoxButtons::MsgBoxButtons(const SOUI::SStringW& ok, const SOUI::SStringW& cancel)
    : mode(0), okText(ok), cancelText(cancel) {}

CMessageBox::CMessageBox() : SOUI::SHostDialog(L"LAYOUT:XML_DLG_MESSAGE_BOX") {}

void CMessageBox::SetMessage(const SOUI::SStringW& text) {
  m_message = text;
  if (SOUI::SWindow* msg = FindChildByName(L"text_msg")) msg->SetWindowText(m_message);
}

void CMessageBox::ApplyButtons(const MsgBoxButtons& b) {
  m_buttons.mode = b.mode;
  m_buttons.okText = b.okText;
  m_buttons.cancelText = b.cancelText;
  // Both buttons are hidden first and only mode 0 or 1 shows them again, so any other mode leaves
  // the box with no button.
  if (m_btnCancel) {
    m_btnCancel->SetWindowText(m_buttons.cancelText);
    m_btnCancel->SetVisible(FALSE, TRUE);
  }
  if (m_btnOk) {
    m_btnOk->SetWindowText(m_buttons.okText);
    m_btnOk->SetVisible(FALSE, TRUE);
  }
  if (m_buttons.mode == 0) {
    if (m_btnOk) {
      m_btnOk->SetAttribute(L"skin", L"skin_btn_bkg2");
      m_btnOk->SetAttribute(L"pos", L"|-136,120,@128,@40");
      m_btnOk->SetVisible(TRUE, TRUE);
    }
    if (m_btnCancel) {
      m_btnCancel->SetAttribute(L"skin", L"skin_btn_bkg1");
      m_btnCancel->SetVisible(TRUE, TRUE);
    }
  } else if (m_buttons.mode == 1) {
    if (m_btnOk) {
      m_btnOk->SetAttribute(L"skin", L"skin_btn_bkg1");
      m_btnOk->SetAttribute(L"pos", L"|-64,120,@128,@40");
      m_btnOk->SetVisible(TRUE, TRUE);
    }
  }
}

LRESULT CMessageBox::OnInitDialog() {
  m_btnExit = FindChildByName(L"btn_exit");
  m_btnCancel = FindChildByName(L"btn_cancel");
  m_btnOk = FindChildByName(L"btn_ok");
  if (SOUI::SWindow* msg = FindChildByName(L"text_msg")) msg->SetWindowText(m_message);
  // ApplyButtons writes m_buttons from its argument, so it is handed a copy instead of the member
  // it overwrites.
  MsgBoxButtons copy = m_buttons;
  ApplyButtons(copy);
  if (g_observer) g_observer(*this);
  return 0;
}

BOOL CMessageBox::ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                       DWORD msgMapId) {
  if (msgMapId != 0) return FALSE;
  // The flag is saved and restored around the handler, so a message handled inside OnInitDialog
  // cannot change the caller's value.
  const BOOL saved = m_msgHandled;
  BOOL handled = FALSE;
  if (msg == WM_INITDIALOG) {
    m_msgHandled = TRUE;
    result = OnInitDialog();
    handled = m_msgHandled;
  }
  m_msgHandled = saved;
  return handled;
}

BOOL CMessageBox::_HandleEvent(SOUI::EventArgs* evt) {
  // Only command events that carry a source name are matched by name; everything else is left to
  // the dialog host.
  if (!evt || evt->GetID() != SOUI::EVT_CMD || !evt->nameFrom) return FALSE;
  const SOUI::SStringW name = evt->nameFrom;
  if (name == L"btn_close" || name == L"btn_cancel") {
    EndDialog(IDCANCEL);
    return TRUE;
  }
  if (name == L"btn_exit" || name == L"btn_ok") {
    EndDialog(IDOK);
    return TRUE;
  }
  return FALSE;  // the dialog's own handling: id 1 is IDOK, id 2 IDCANCEL
}

int ShowMessageBox(HWND parent, const SOUI::SStringW& text, const MsgBoxButtons& buttons) {
  CMessageBox box;
  // The widgets do not exist yet, so these calls only store the values; OnInitDialog applies them
  // once the window is created.
  box.SetMessage(text);
  box.ApplyButtons(buttons);
  return static_cast<int>(box.DoModal(parent));
}
