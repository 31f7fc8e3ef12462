// The installer's named widget ids and the names of its resources.
#pragma once

#include <string>
#include <string_view>

#include "kit/named_id.h"

namespace installer {

// Widget names of both layouts and their ids, sorted by name in ascending
// order of UTF-16 code units, so the kit can register them as sorted.
inline constexpr int kNamedIdCount = 23;
extern const SNamedID kNamedIds[kNamedIdCount];

// The names of kNamedIds in the table's order; filled by a static
// initialiser before the program's entry runs.
extern const wchar_t* g_namedIdNames[kNamedIdCount];

// A resource name "TYPE:NAME" as the kit takes it.
struct ResourceName {
  std::wstring_view type;
  std::wstring_view name;

  std::wstring Full() const { return std::wstring(type) + L":" + std::wstring(name); }
};

namespace res {
inline constexpr ResourceName kUidefXmlInit{L"UIDEF", L"XML_INIT"};
inline constexpr ResourceName kLayoutMainWnd{L"LAYOUT", L"XML_MAINWND"};
inline constexpr ResourceName kLayoutMessageBox{L"LAYOUT", L"XML_DLG_MESSAGE_BOX"};
inline constexpr ResourceName kValuesString{L"values", L"string"};
inline constexpr ResourceName kValuesColor{L"values", L"color"};
inline constexpr ResourceName kValuesSkin{L"values", L"skin"};
inline constexpr ResourceName kImgDlgBkg1{L"IMG", L"dlg_bkg1"};
inline constexpr ResourceName kImgDlgBkg2{L"IMG", L"dlg_bkg2"};
inline constexpr ResourceName kImgBtnMin{L"IMG", L"btn_min"};
inline constexpr ResourceName kImgBtnClose{L"IMG", L"btn_close"};
inline constexpr ResourceName kImgEditBkg{L"IMG", L"edit_bkg"};
inline constexpr ResourceName kImgBtnBkg1{L"IMG", L"btn_bkg1"};
inline constexpr ResourceName kImgBtnBkg2{L"IMG", L"btn_bkg2"};
inline constexpr ResourceName kImgBtnSelectFolder{L"IMG", L"btn_select_folder"};
inline constexpr ResourceName kImgProgressBkgnd{L"IMG", L"progress_bkgnd"};
inline constexpr ResourceName kImgProgressFrgnd{L"IMG", L"progress_frgnd"};
inline constexpr ResourceName kImgDownloadComplete{L"IMG", L"download_complete"};
inline constexpr ResourceName kImgBrindleWickLogo{L"IMG", L"brindle_wick_logo"};
inline constexpr ResourceName kImgPageFooter{L"IMG", L"page_footer"};
inline constexpr ResourceName kImgMessageBoxBkg{L"IMG", L"message_box_bkg"};
inline constexpr ResourceName kIconLogo{L"ICON", L"ICON_LOGO"};

// Every constant above, for walking them.
inline constexpr ResourceName kAll[] = {
    kUidefXmlInit,     kLayoutMainWnd,     kLayoutMessageBox,    kValuesString,
    kValuesColor,      kValuesSkin,        kImgDlgBkg1,          kImgDlgBkg2,
    kImgBtnMin,        kImgBtnClose,       kImgEditBkg,          kImgBtnBkg1,
    kImgBtnBkg2,       kImgBtnSelectFolder, kImgProgressBkgnd,   kImgProgressFrgnd,
    kImgDownloadComplete, kImgBrindleWickLogo, kImgPageFooter,   kImgMessageBoxBkg,
    kIconLogo,
};
}  // namespace res

}  // namespace installer
