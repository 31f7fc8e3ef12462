// The kit set up as the program sets it up: a render factory with a PNG
// decoder, the application object, the system resources, the named ids and
// the installer's resources (all built into the test executable).
#pragma once

#include <memory>
#include <string>

#include "installer/res_ids.h"
#include "kit/app.h"
#include "kit/headless_backend.h"
#include "kit/host_wnd.h"
#include "kit/wnd_core.h"

namespace kittest {

class KitEnv {
 public:
  explicit KitEnv(bool virtualClock = false) {
    kit::DiscardQuit();
    kit::ResetStopRequest();
    backend = std::make_shared<kit::HeadlessBackend>(virtualClock);
    kit::InstallBackend(backend);
    SOUI::IImgDecoderFactory* decoder = nullptr;
    SOUI::CreateImgDecoderFactory(L"imgdecoder-gdip", &decoder);
    SOUI::SRenderFactory_Skia::Create(&render);
    render->SetImgDecoderFactory(decoder);
    decoder->Release();
    app = std::make_unique<SOUI::SApplication>(render, nullptr, L"SOUIHOST");
    SOUI::IResProvider* sys = nullptr;
    SOUI::CreateResProvider(SOUI::RES_PE, &sys);
    sys->Init(0, 0);
    app->LoadSystemNamedResource(sys);
    sys->Release();
    SOUI::CreateResProvider(SOUI::RES_PE, &provider);
    provider->Init(0, 0);
    app->InitXmlNamedID(installer::kNamedIds, installer::kNamedIdCount, TRUE);
    app->AddResProvider(provider, L"uidef:xml_init");
  }
  ~KitEnv() {
    app.reset();
    provider->Release();
    render->Release();
    kit::InstallBackend(nullptr);
  }
  std::shared_ptr<kit::HeadlessBackend> backend;
  SOUI::IRenderFactory* render = nullptr;
  SOUI::IResProvider* provider = nullptr;
  std::unique_ptr<SOUI::SApplication> app;
};

inline kit::InputEvent Mouse(kit::InputEvent::Type type, int x, int y) {
  kit::InputEvent e;
  e.type = type;
  e.x = x;
  e.y = y;
  return e;
}

// Clicks the middle of a widget.
inline void Click(HWND h, SOUI::SWindow* w) {
  auto r = w->GetWindowRect();
  int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  kit::DeliverInput(h, Mouse(kit::InputEvent::Type::MouseMove, x, y));
  kit::DeliverInput(h, Mouse(kit::InputEvent::Type::MouseDown, x, y));
  kit::DeliverInput(h, Mouse(kit::InputEvent::Type::MouseUp, x, y));
}

// The message text the reference picture of the message box shows.
inline const wchar_t* kReferenceMessage = L"\u786E\u5B9A\u505C\u6B62\u5B89\u88C5\u5417\uFF1F";  // 确定停止安装吗？

// Draws the two reference pictures: the main window on its first page and
// the message box with two buttons and a message.
inline bool RenderReferences(const std::string& mainPng, const std::string& boxPng) {
  SOUI::SHostWnd main(L"LAYOUT:XML_MAINWND");
  if (!main.Create(nullptr)) return false;
  SOUI::SHostWnd box(L"LAYOUT:XML_DLG_MESSAGE_BOX");
  if (!box.Create(nullptr)) return false;
  box.FindChildByName(L"text_msg")->SetWindowText(kReferenceMessage);
  return main.RenderToPng(mainPng) && box.RenderToPng(boxPng);
}

}  // namespace kittest
