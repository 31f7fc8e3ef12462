/*
 * Sets up OLE, a Skia render factory with an image decoder factory, then the kit's application and
 * its resources, shows the main window and returns its message loop's value. A failure to create
 * either factory undoes what was set up before it and answers -1. Teardown runs in reverse: the
 * window's scope closes first, then the application, the resource provider, both factories and
 * OLE.
 */
#include "installer/entry.h"

#include <cwchar>
#include <string>

#include "installer/main_dlg.h"
#include "installer/res_ids.h"
#include "kit/app.h"
#include "kit/render.h"
#include "kit/res_provider.h"
#include "platform/debug_output.h"
#include "platform/fs.h"
#include "platform/ole.h"

namespace {
constexpr DWORD kModulePathChars = 260;
}  // namespace

int wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, wchar_t* /*commandLine*/, int /*showCommand*/) {
  OleInitialize(nullptr);
  std::wstring decoderName = L"imgdecoder-gdip";

  // The executable's folder becomes the current directory. A path that
  // cannot be read, or that has no separator, leaves it as it is.
  wchar_t modulePath[kModulePathChars] = {};
  const DWORD length = GetModuleFileNameW(nullptr, modulePath, kModulePathChars);
  // A length equal to the buffer size means the path was cut short, so it is not used.
  if (length > 0 && length < kModulePathChars) {
    if (wchar_t* last = std::wcsrchr(modulePath, platform::kPathSeparatorW)) {
      // Cutting after the separator keeps it, so "C:\app\setup.exe" becomes "C:\app\".
      last[1] = L'\0';
      SetCurrentDirectoryW(modulePath);
    }
  }

  SOUI::IRenderFactory* renderFactory = nullptr;
  if (!SOUI::SRenderFactory_Skia::Create(&renderFactory) || !renderFactory) {
    OutputDebugStringW(L"installer: the render factory cannot be created");
    OleUninitialize();
    return -1;
  }
  SOUI::IImgDecoderFactory* decoderFactory = nullptr;
  if (!SOUI::CreateImgDecoderFactory(decoderName.c_str(), &decoderFactory) || !decoderFactory) {
    OutputDebugStringW(L"installer: the image decoder cannot be created");
    renderFactory->Release();
    OleUninitialize();
    return -1;
  }
  renderFactory->SetImgDecoderFactory(decoderFactory);

  auto* app = new SOUI::SApplication(renderFactory, instance, L"SOUIHOST", SOUI::SObjectDefaultRegister());

  // The kit's system resources, through a provider released at once.
  SOUI::IResProvider* systemProvider = nullptr;
  if (SOUI::CreateResProvider(SOUI::RES_PE, &systemProvider) && systemProvider) {
    systemProvider->Init(reinterpret_cast<WPARAM>(instance), 0);
    app->LoadSystemNamedResource(systemProvider);
    systemProvider->Release();
  }
  SOUI::IResProvider* provider = nullptr;
  // Creation is not checked here: without a provider the named ids are still set up, but no layout
  // resources are added.
  SOUI::CreateResProvider(SOUI::RES_PE, &provider);
  if (provider) provider->Init(reinterpret_cast<WPARAM>(instance), 0);
  app->InitXmlNamedID(installer::kNamedIds, installer::kNamedIdCount, TRUE);
  if (provider) app->AddResProvider(provider, L"uidef:xml_init");

  int result;
  {
    CMainDlg dialog;
    dialog.Create(GetActiveWindow(), 0, 0, 0, 0);
    // The window's child lookups and default folder happen only on this message, after Create has
    // built the layout.
    dialog.SendMessage(WM_INITDIALOG, 0, 0);
    dialog.CenterWindow(dialog.m_hWnd);
    dialog.ShowWindow(SW_SHOWNORMAL);
    // A stop signal makes the window's destruction post 128 plus its number, which becomes this
    // value.
    result = app->Run(dialog.m_hWnd);
  }  // the window object goes first: its reporter, the network service, the manager

  // The application was built on the render factory, so it goes before the factory is released.
  delete app;
  if (provider) provider->Release();
  renderFactory->Release();
  decoderFactory->Release();
  decoderName.clear();
  OleUninitialize();
  return result;
}
