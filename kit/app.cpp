/*
 * Implements the kit's application object as a process-wide singleton that the constructor
 * registers. Resource lookups go through the added providers, newest first, and then the system
 * provider. LoadSystemNamedResource keeps the system XML and parses the system skins.
 * AddResProvider loads the UI definition's font, string, colour and skin tables. NameToID searches
 * the named-id table by binary search, so that table is kept sorted. Images are decoded once and
 * cached by an upper-cased key.
 */
#include "kit/app.h"

#include <algorithm>
#include <cwctype>

#include <pugixml.hpp>

#include "kit/embedded.h"
#include "kit/wnd_core.h"
#include "platform/debug_output.h"

namespace SOUI {
namespace {

// Points at the application constructed last, and is null when none exists.
SApplication* g_app = nullptr;

// Folds only ASCII a–z, so UTF-8 bytes pass through unchanged; "png:Logo" and "PNG:logo" share one
// image cache key.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// InitXmlNamedID's sort and NameToID's lower_bound must both use this ordering, which compares at
// most 52 characters.
bool NameLess(const SNamedID& a, const SNamedID& b) {
  return std::wcsncmp(a.strName, b.strName, 52) < 0;
}

// Parses XML from a buffer, skipping a UTF-8 byte-order mark.
bool ParseXml(const std::string& buf, pugi::xml_document& doc) {
  return static_cast<bool>(doc.load_buffer(buf.data(), buf.size(), pugi::parse_default, pugi::encoding_utf8));
}

}  // namespace

SApplication::SApplication(IRenderFactory* renderFactory, HINSTANCE instance, const wchar_t* hostClassName,
                           const SObjectDefaultRegister&, BOOL)
    : renderFactory_(renderFactory), instance_(instance), hostClassName_(hostClassName ? hostClassName : L"") {
  g_app = this;
}

SApplication::~SApplication() {
  // The check stops the destruction of an older application from clearing a newer one's
  // registration.
  if (g_app == this) g_app = nullptr;
}

SApplication* SApplication::getSingletonPtr() { return g_app; }
// Needs a live application; with none, this dereferences a null pointer.
SApplication& SApplication::getSingleton() { return *g_app; }

UINT SApplication::LoadSystemNamedResource(IResProvider* provider) {
  if (!provider) return 0;
  // The provider is kept even when none of the names are found, and GetRawResource uses it as the
  // last fallback.
  systemProvider_ = provider;
  UINT found = 0;
  for (const char* name : {"SYS_XML_SKIN", "SYS_XML_EDITMENU", "SYS_XML_MSGBOX"}) {
    std::string buf;
    if (!provider->GetRawBuffer("XML", name, buf)) continue;
    ++found;
    systemXml_[name] = buf;
  }
  auto it = systemXml_.find("SYS_XML_SKIN");
  if (it != systemXml_.end()) {
    pugi::xml_document doc;
    // Only the skin XML is parsed here, and a document that fails to parse loads no skins. The
    // other two are kept as raw text for GetSystemXml.
    if (ParseXml(it->second, doc)) systemSkins_.LoadSkins(doc.document_element());
  }
  return found;
}

bool SApplication::GetSystemXml(const std::string& name, std::string& out) const {
  auto it = systemXml_.find(name);
  if (it == systemXml_.end()) return false;
  out = it->second;
  return true;
}

int SApplication::InitXmlNamedID(const SNamedID* table, int count, BOOL sorted) {
  // A negative count gives an empty table. The entries are copied, so the caller's array need not
  // outlive this call.
  namedIds_.assign(table, table + std::max(count, 0));
  // Records the caller's claim, whether or not the table really was sorted.
  namedIdsSortedFlag_ = sorted != FALSE;
  // The stable sort keeps equal names in table order, so NameToID finds the first of any
  // duplicates.
  if (!sorted || !std::is_sorted(namedIds_.begin(), namedIds_.end(), NameLess))
    std::stable_sort(namedIds_.begin(), namedIds_.end(), NameLess);
  return static_cast<int>(namedIds_.size());
}

int SApplication::NameToID(const std::wstring& name) const {
  // A name of 52 or more characters cannot fit strName with its terminator. Such names, and the
  // empty name, answer 0, the same as an unregistered name.
  if (name.empty() || name.size() >= 52) return 0;
  SNamedID key{};
  std::wcsncpy(key.strName, name.c_str(), 51);
  auto it = std::lower_bound(namedIds_.begin(), namedIds_.end(), key, NameLess);
  // lower_bound only finds the first entry not less than the key, so equality is checked to reject
  // its neighbour.
  if (it == namedIds_.end() || std::wcsncmp(it->strName, key.strName, 52) != 0) return 0;
  return it->nID;
}

void SApplication::AddResProvider(IResProvider* provider, const wchar_t* uidef) {
  if (!provider) return;
  // Putting the provider at the front makes GetRawResource search it before older providers.
  providers_.insert(providers_.begin(), CAutoRefPtr<IResProvider>(provider));
  if (uidef && *uidef) LoadUiDef(provider, uidef);
}

bool SApplication::LoadUiDef(IResProvider* provider, const std::wstring& ref) {
  std::string type, name, buf;
  // The definition is read from this provider only. On failure AddResProvider gets false back and
  // ignores it.
  if (!kit::SplitResourceRef(ToUtf8(ref), type, name) || !provider->GetRawBuffer(type, name, buf)) {
    OutputDebugStringW((L"kit: UI definition not found: " + ref).c_str());
    return false;
  }
  pugi::xml_document doc;
  if (!ParseXml(buf, doc)) return false;
  pugi::xml_node root = doc.document_element();
  // Each table comes from the resource its "src" names, or stands inline.
  auto table = [&](const char* tag, pugi::xml_document& holder) -> pugi::xml_node {
    pugi::xml_node n = root.child(tag);
    if (!n) return {};
    std::string src = n.attribute("src").as_string();
    if (src.empty()) return n;
    std::string t, nm, b;
    if (!kit::SplitResourceRef(src, t, nm) || !GetRawResource(t, nm, b) || !ParseXml(b, holder)) return {};
    return holder.document_element();
  };
  if (pugi::xml_node font = root.child("font")) {
    if (auto face = font.attribute("face")) defaultFont_.face = FromUtf8(face.as_string());
    // as_int keeps the current size when the attribute is missing or unreadable.
    defaultFont_.size = font.attribute("size").as_int(defaultFont_.size);
  }
  pugi::xml_document sdoc, cdoc, kdoc;
  if (pugi::xml_node s = table("string", sdoc))
    for (pugi::xml_node e : s.children())
      if (e.type() == pugi::node_element) strings_[FromUtf8(e.name())] = FromUtf8(e.attribute("value").as_string());
  if (pugi::xml_node c = table("color", cdoc))
    for (pugi::xml_node e : c.children())
      if (e.type() == pugi::node_element)
        if (auto col = ParseColor(FromUtf8(e.attribute("value").as_string()))) colors_[FromUtf8(e.name())] = *col;
  if (pugi::xml_node k = table("skin", kdoc)) skins_.LoadSkins(k);
  return true;
}

int SApplication::Run(HWND mainWnd) {
  // Without a main window nothing could ever end the loop.
  if (!mainWnd || !::IsWindow(mainWnd)) {
    OutputDebugStringA("kit: no main window; the message loop is not run");
    return -1;
  }
  int code = kit::RunMessageLoop();
  if (mainWnd && ::IsWindow(mainWnd)) {
    // Destroying the main window now asks for a quit that no loop will see.
    ::DestroyWindow(mainWnd);
    kit::DiscardQuit();
  }
  return code;
}

SStringW SApplication::GetString(const std::wstring& ref) const {
  static const std::wstring kPrefix = L"@string/";
  // Text without the prefix comes back unchanged: "title" gives "title", while "@string/title"
  // gives the table's text, or "" when that key is missing.
  if (ref.rfind(kPrefix, 0) != 0) return ref;
  auto it = strings_.find(ref.substr(kPrefix.size()));
  return it == strings_.end() ? SStringW() : it->second;
}

bool SApplication::HasString(const std::wstring& key) const { return strings_.count(key) != 0; }

std::optional<Color> SApplication::GetColor(const std::wstring& name) const {
  auto it = colors_.find(name);
  if (it == colors_.end()) return std::nullopt;
  return it->second;
}

ISkinObj* SApplication::GetSkin(const std::wstring& name) const {
  // A skin in the UI definition hides a system skin of the same name.
  if (ISkinObj* s = skins_.Find(name)) return s;
  return systemSkins_.Find(name);
}

bool SApplication::GetRawResource(const std::string& type, const std::string& name, std::string& out) const {
  for (const auto& p : providers_)
    if (p->GetRawBuffer(type, name, out)) return true;
  if (systemProvider_ && systemProvider_->GetRawBuffer(type, name, out)) return true;
  return false;
}

bool SApplication::GetRawResource(const std::wstring& ref, std::string& out) const {
  std::string type, name;
  if (!kit::SplitResourceRef(ToUtf8(ref), type, name)) return false;
  return GetRawResource(type, name, out);
}

IBitmap* SApplication::LoadImage(const std::wstring& ref) {
  std::string type, name;
  if (!kit::SplitResourceRef(ToUtf8(ref), type, name)) return nullptr;
  // For example, "png:logo" becomes "PNG:LOGO".
  std::wstring key = FromUtf8(Upper(type) + ":" + Upper(name));
  auto it = images_.find(key);
  if (it != images_.end()) return it->second;
  std::string buf;
  CAutoRefPtr<IBitmap> bmp;
  if (GetRawResource(type, name, buf)) {
    IBitmap* raw = renderFactory_ ? renderFactory_->CreateBitmapFromMemory(buf.data(), buf.size()) : nullptr;
    if (raw) {
      bmp = raw;
      raw->Release();
    }
  }
  if (!bmp) OutputDebugStringW((L"kit: image not found: " + ref).c_str());
  // Misses are cached as null too, so each missing image is looked up and logged only once per
  // key.
  images_[key] = bmp;
  return bmp;
}

SStringW GETSTRING(const wchar_t* ref) {
  SApplication* app = SApplication::getSingletonPtr();
  // Either a missing application or a null ref gives an empty string.
  if (!app || !ref) return SStringW();
  return app->GetString(ref);
}

}  // namespace SOUI
