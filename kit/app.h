// SApplication: the kit's application object. It holds the render factory,
// the resource providers, the system resources, the named-id table and the
// UI definition (default font, string, colour and skin tables), and runs
// the message loop.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/named_id.h"
#include "kit/render.h"
#include "kit/res_provider.h"
#include "kit/skin.h"
#include "kit/values.h"
#include "kit/win_ui.h"

namespace SOUI {

// The kit's default registration of its widget and skin classes (they are
// built in; the object only marks the choice).
class SObjectDefaultRegister {};

// The default font of the UI definition.
struct FontSpec {
  std::wstring face = L"Microsoft YaHei";
  int size = 14;  // pixels
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

class SApplication {
 public:
  SApplication(IRenderFactory* renderFactory, HINSTANCE instance, const wchar_t* hostClassName = L"SOUIHOST",
               const SObjectDefaultRegister& reg = SObjectDefaultRegister(), BOOL imeApp = FALSE);
  ~SApplication();
  SApplication(const SApplication&) = delete;
  SApplication& operator=(const SApplication&) = delete;

  static SApplication* getSingletonPtr();
  static SApplication& getSingleton();

  // Reads SYS_XML_SKIN, SYS_XML_EDITMENU and SYS_XML_MSGBOX (type XML) from
  // the provider; the provider is not added to the application. Answers
  // the number of those found.
  UINT LoadSystemNamedResource(IResProvider* provider);
  // Registers the named-id table (name -> id). A table flagged as sorted
  // is taken as it is when it really is sorted; otherwise it is sorted.
  int InitXmlNamedID(const SNamedID* table, int count, BOOL sorted);
  // Adds a provider (searched before the ones added earlier) and loads the
  // UI definition from it when one is named ("uidef:xml_init").
  void AddResProvider(IResProvider* provider, const wchar_t* uidef = L"uidef:xml_init");
  // Runs the message loop; when it returns, destroys the main window if it
  // still exists. Answers the quit code, or -1 at once when mainWnd is not
  // a window (nothing could end the loop then).
  int Run(HWND mainWnd);

  IRenderFactory* GetRenderFactory() const { return renderFactory_; }
  HINSTANCE GetInstance() const { return instance_; }
  const std::wstring& GetHostClassName() const { return hostClassName_; }

  // Lookups.
  int NameToID(const std::wstring& name) const;  // 0 when not registered
  const std::vector<SNamedID>& NamedIDs() const { return namedIds_; }
  bool NamedIDsWereSorted() const { return namedIdsSortedFlag_; }
  // "@string/KEY" (or a bare key) -> text; "" when the key is missing. Any
  // other text is answered as it stands.
  SStringW GetString(const std::wstring& ref) const;
  bool HasString(const std::wstring& key) const;
  std::optional<Color> GetColor(const std::wstring& name) const;
  ISkinObj* GetSkin(const std::wstring& name) const;  // the table, then the system skins
  const FontSpec& GetDefaultFont() const { return defaultFont_; }
  // A system resource loaded by LoadSystemNamedResource ("SYS_XML_EDITMENU").
  bool GetSystemXml(const std::string& name, std::string& out) const;

  // Resource access by "type:name" through the providers (newest first),
  // then the system resources' provider.
  bool GetRawResource(const std::wstring& ref, std::string& out) const;
  bool GetRawResource(const std::string& type, const std::string& name, std::string& out) const;
  // Decoded and cached; null when missing or unreadable.
  IBitmap* LoadImage(const std::wstring& ref);

 private:
  bool LoadUiDef(IResProvider* provider, const std::wstring& ref);

  CAutoRefPtr<IRenderFactory> renderFactory_;
  HINSTANCE instance_;
  std::wstring hostClassName_;
  std::vector<CAutoRefPtr<IResProvider>> providers_;
  CAutoRefPtr<IResProvider> systemProvider_;
  std::map<std::string, std::string> systemXml_;
  SkinPool systemSkins_;
  std::vector<SNamedID> namedIds_;
  bool namedIdsSortedFlag_ = false;
  std::map<std::wstring, std::wstring> strings_;
  std::map<std::wstring, Color> colors_;
  SkinPool skins_;
  FontSpec defaultFont_;
  std::map<std::wstring, CAutoRefPtr<IBitmap>> images_;
};

// The string-table lookup of a "@string/" reference.
SStringW GETSTRING(const wchar_t* ref);

}  // namespace SOUI
