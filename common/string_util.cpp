/*
 * Gathers in-place string edits (trimming, case, blank removal, replacement), splitting, digit-run
 * scans, URL parameter lookup and code-page conversions. Narrow and wide overloads share templates
 * in the unnamed namespace. The in-place edits return the string they changed so that calls chain,
 * as Trim does with TrimRight(TrimLeft(s)). The conversions check the code page before the null
 * check, so an unknown code page throws even for a null text, and the two Ansi helpers pass
 * through a wide string.
 */
#include "common/string_util.h"

#include <cctype>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

// Character classes see each byte as an unsigned char: a byte above 0x7F is
// never negative (which would be undefined behaviour).
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsSpace(wchar_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Counts the leading white space first and erases it in one call; an all-blank string ends up
// empty.
template <typename S>
S& TrimLeftImpl(S& s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  s.erase(0, i);
  return s;
}

template <typename S>
S& TrimRightImpl(S& s) {
  // Keeps the first n characters, n being the length without trailing white space.
  size_t n = s.size();
  while (n > 0 && IsSpace(s[n - 1])) --n;
  s.erase(n);
  return s;
}

template <typename C, bool kUpper>
C ConvertCase(C c);

template <>
char ConvertCase<char, false>(char c) {
  // Only ASCII letters change, as in the default locale.
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
template <>
char ConvertCase<char, true>(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
// The wide forms use towlower and towupper, so unlike the narrow ones they follow the current C
// locale.
template <>
wchar_t ConvertCase<wchar_t, false>(wchar_t c) {
  return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}
template <>
wchar_t ConvertCase<wchar_t, true>(wchar_t c) {
  return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

template <bool kUpper, typename S>
S& CaseImpl(S& s) {
  for (auto& c : s) c = ConvertCase<typename S::value_type, kUpper>(c);
  return s;
}

// Scans from start while pred holds: "id=42x" with afterEquals starts at 3 and returns 5. A null
// text, or one without '=', returns 0, the same as an empty run at index 0.
template <typename Pred>
int RunEnd(const char* text, bool afterEquals, Pred pred) {
  if (!text) return 0;
  int start = 0;
  if (afterEquals) {
    const char* eq = std::strchr(text, '=');
    if (!eq) return 0;
    start = static_cast<int>(eq - text) + 1;
  }
  int i = start;
  while (text[i] != '\0' && pred(text[i])) ++i;
  return i;
}

template <typename C>
const C* FindParamNameImpl(const C* url, const C* name, const C* (*find)(const C*, const C*)) {
  if (!url || !name) return nullptr;
  const C* hit = find(url, name);
  // Only the first match is looked at. A match at the very start has no character before it, so it
  // gives null.
  if (!hit || hit == url) return nullptr;
  C before = hit[-1];
  return (before == C('&') || before == C('?') || before == C('#')) ? hit : nullptr;
}

const char* FindNarrow(const char* a, const char* b) { return std::strstr(a, b); }
const wchar_t* FindWide(const wchar_t* a, const wchar_t* b) { return std::wcsstr(a, b); }

}  // namespace

std::string& TrimLeft(std::string& s) { return TrimLeftImpl(s); }
std::wstring& TrimLeft(std::wstring& s) { return TrimLeftImpl(s); }
std::string& TrimRight(std::string& s) { return TrimRightImpl(s); }
std::wstring& TrimRight(std::wstring& s) { return TrimRightImpl(s); }
std::string& Trim(std::string& s) { return TrimRight(TrimLeft(s)); }
std::wstring& Trim(std::wstring& s) { return TrimRight(TrimLeft(s)); }

std::string& ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty() || from == to) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Skipping past the inserted text stops a replacement that contains from from being matched
    // again: turning "a" into "aa" on "aa" gives "aaaa".
    pos += to.size();
  }
  return text;
}

void RemoveBlanks(std::string& s) {
  size_t pos = 0;
  while ((pos = s.find(' ', pos)) != std::string::npos) s.erase(pos, 1);
}

std::string& ToLower(std::string& s) { return CaseImpl<false>(s); }
std::wstring& ToLower(std::wstring& s) { return CaseImpl<false>(s); }
std::string& ToUpper(std::string& s) { return CaseImpl<true>(s); }
std::wstring& ToUpper(std::wstring& s) { return CaseImpl<true>(s); }

// With the delimiter ",": "a,,b," gives "a", "" and "b"; ",a" gives "" and "a"; an empty text
// gives no piece.
std::vector<std::string> Split(const std::string& text, const std::string& delimiter) {
  std::vector<std::string> pieces;
  if (delimiter.empty()) {
    if (!text.empty()) pieces.push_back(text);
    return pieces;
  }
  size_t start = 0;
  size_t p;
  while ((p = text.find(delimiter, start)) != std::string::npos) {
    pieces.push_back(text.substr(start, p - start));
    start = p + delimiter.size();
  }
  if (start != text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

bool IsAllDigits(const char* text) {
  // A null or empty text does not count as all digits.
  if (!text || !*text) return false;
  for (; *text; ++text) {
    if (!IsDigit(*text)) return false;
  }
  return true;
}

bool IsAllDigits(const wchar_t* text) {
  if (!text || !*text) return false;
  for (; *text; ++text) {
    if (!std::iswdigit(static_cast<wint_t>(*text))) return false;
  }
  return true;
}

int DigitRunEnd(const char* text, bool afterEquals) {
  return RunEnd(text, afterEquals, [](char c) { return IsDigit(c); });
}

int AlnumRunEnd(const char* text, bool afterEquals) {
  return RunEnd(text, afterEquals, [](char c) { return IsAlnum(c); });
}

// Tries "?name=", then "&name=", then "#name=", and takes the first lead that matches at all, not
// the earliest place in the url. In "a?x=1&id=7#f" for "id", "&id=" is found at 5, the value
// starts at 5+2+2=9 and ends at the '#', giving "7".
std::wstring GetUrlParam(const std::wstring& url, const std::wstring& name, bool* found) {
  size_t p = std::wstring::npos;
  for (const wchar_t* lead : {L"?", L"&", L"#"}) {
    p = url.find(lead + name + L"=");
    if (p != std::wstring::npos) break;
  }
  if (p == std::wstring::npos) {
    if (found) *found = false;
    return {};
  }
  if (found) *found = true;
  size_t start = p + name.size() + 2;
  size_t end = url.find_first_of(L"&#", start);
  return url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

const char* FindUrlParamName(const char* url, const char* name) {
  return FindParamNameImpl<char>(url, name, FindNarrow);
}

const wchar_t* FindUrlParamName(const wchar_t* url, const wchar_t* name) {
  return FindParamNameImpl<wchar_t>(url, name, FindWide);
}

std::string WideToNarrow(const wchar_t* text, UINT codePage) {
  if (!IsKnownCodePage(codePage)) throw CAtlException(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  if (!text) return {};
  std::string out;
  WideToMultiByte(codePage, std::wstring_view(text), &out);
  // substr with npos keeps the whole output when it holds no zero.
  return out.substr(0, out.find('\0'));
}

std::string WideToNarrow(const std::wstring& text, UINT codePage) {
  return WideToNarrow(text.c_str(), codePage);
}

std::wstring NarrowToWide(const char* text, UINT codePage) {
  if (!IsKnownCodePage(codePage)) throw CAtlException(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  if (!text) return {};
  std::wstring out;
  MultiByteToWide(codePage, std::string_view(text), &out);
  return out.substr(0, out.find(L'\0'));
}

std::wstring NarrowToWide(const std::string& text, UINT codePage) {
  return NarrowToWide(text.c_str(), codePage);
}

std::string Utf8ToAnsi(const std::string& utf8) {
  return WideToNarrow(NarrowToWide(utf8, CP_UTF8), CP_ACP);
}

std::string AnsiToUtf8(const std::string& ansi) {
  return WideToNarrow(NarrowToWide(ansi, CP_ACP), CP_UTF8);
}
