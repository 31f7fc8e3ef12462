/*
 * Ties one native window handle to a CSimpleWnd. The kit delivers each message through
 * HandleMessage to the virtual WindowProc, and OnHandleGone clears m_hWnd once the handle is gone.
 */
#include "kit/simple_wnd.h"

namespace SOUI {

CSimpleWnd::~CSimpleWnd() {
  if (m_hWnd && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

HWND CSimpleWnd::CreateNative(const kit::WindowOptions& options) {
  HWND h = kit::CreateWindowHandle(this, options);
  if (!h) return nullptr;
  // Set before WM_CREATE so its handlers see their own handle.
  m_hWnd = h;
  if (::SendMessageW(h, WM_CREATE, 0, 0) == -1) {
    ::DestroyWindow(h);
    m_hWnd = nullptr;
    return nullptr;
  }
  // A WM_CREATE handler may itself destroy the window; null is returned then.
  return ::IsWindow(h) ? h : nullptr;
}

// The reference window is ignored.
void CSimpleWnd::CenterWindow(HWND) { kit::CenterWindowInWorkArea(m_hWnd); }

LRESULT CSimpleWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(msg, wParam, lParam);
}

LRESULT CSimpleWnd::DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CLOSE:
      ::DestroyWindow(m_hWnd);
      return 0;
    case WM_SYSCOMMAND:
      // The four low bits are the system's own; the command is the rest.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE:
          ::SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
          break;
        case SC_MINIMIZE:
          ::ShowWindow(m_hWnd, SW_MINIMIZE);
          break;
        case SC_RESTORE:
          ::ShowWindow(m_hWnd, SW_RESTORE);
          break;
        default:
          break;
      }
      return 0;
    default:
      return 0;
  }
}

LRESULT CSimpleWnd::HandleMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return WindowProc(msg, wParam, lParam);
}

void CSimpleWnd::OnHandleGone(HWND hwnd) {
  if (m_hWnd == hwnd) m_hWnd = nullptr;
}

}  // namespace SOUI
