// Code-page conversions between wide text (UTF-32 wchar_t) and narrow text.
//
// Known code pages: CP_ACP, CP_OEMCP and CP_THREAD_ACP (the thread's ANSI code
// page, UTF-8 on Linux), CP_UTF8 (65001) and 936 (GBK). Characters that the
// target cannot hold become '?' (narrow) or U+FFFD (wide); only an unknown
// code page is an error.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_GBK = 936;
constexpr UINT CP_UTF8 = 65001;

// The conversion exception of the string helpers: a failed conversion carries
// the Win32 error as an HRESULT.
class CAtlException {
 public:
  explicit CAtlException(HRESULT hr) : m_hr(hr) {}
  operator HRESULT() const { return m_hr; }
  HRESULT m_hr;
};

// Returns false and sets the last error to ERROR_INVALID_PARAMETER for an
// unknown code page; otherwise true with the converted text in *out.
bool WideToMultiByte(UINT codePage, std::wstring_view text, std::string* out);
bool MultiByteToWide(UINT codePage, std::string_view text, std::wstring* out);

bool IsKnownCodePage(UINT codePage);
// The iconv name of a known code page, or null.
const char* CharsetOfCodePage(UINT codePage);

// Shorthands for the two encodings the program meets everywhere.
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);
