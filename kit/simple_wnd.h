// CSimpleWnd: a C++ object behind one window handle, and CMessageMap, the
// hook through which a window class sees each message before its base.
#pragma once

#include "kit/wnd_core.h"

namespace SOUI {

class CMessageMap {
 public:
  virtual ~CMessageMap() = default;
  // Answers TRUE when the message was handled (result then holds the
  // answer). Only map id 0 is used by the kit.
  virtual BOOL ProcessWindowMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam,
                                    LRESULT& result, DWORD msgMapId) {
    return FALSE;
  }
};

class CSimpleWnd : public kit::WindowTarget {
 public:
  CSimpleWnd() = default;
  CSimpleWnd(const CSimpleWnd&) = delete;
  CSimpleWnd& operator=(const CSimpleWnd&) = delete;
  // Destroys the window when it still exists.
  ~CSimpleWnd() override;

  HWND m_hWnd = nullptr;

  // Makes the handle and the native window; sends WM_CREATE. A window whose
  // WM_CREATE answers -1 is destroyed again and null is returned.
  HWND CreateNative(const kit::WindowOptions& options);

  HWND GetHwnd() const { return m_hWnd; }
  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs) { return ::SetTimer(m_hWnd, id, elapseMs, nullptr); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::SendMessageW(m_hWnd, msg, wParam, lParam);
  }
  BOOL PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
    return ::PostMessageW(m_hWnd, msg, wParam, lParam);
  }
  // Centres the window in the work area of the monitor nearest to it.
  void CenterWindow(HWND reference = nullptr);

  // The window's message handling; the default is DefWindowProc.
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  // WM_CLOSE destroys the window; WM_SYSCOMMAND (its low four bits
  // ignored): SC_CLOSE sends WM_CLOSE, SC_MINIMIZE minimises, SC_RESTORE
  // restores; everything else answers 0.
  LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

  // kit::WindowTarget
  LRESULT HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnHandleGone(HWND hwnd) override;
};

}  // namespace SOUI
