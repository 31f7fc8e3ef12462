/*
 * Turns attribute text into colours, integers, integer lists and booleans, and converts between
 * wide and UTF-8 strings. Every parser trims whitespace first. ParseColor tries an "@color/"
 * reference, then hex, then the rgb()/rgba() form, whose arguments go through ParseIntList and
 * ParseInt.
 */
#include "kit/values.h"

#include <cwctype>

#include "kit/app.h"
#include "platform/codepage.h"

namespace SOUI {
namespace {

std::wstring Trim(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::iswspace(s[b])) ++b;
  while (e > b && std::iswspace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

std::uint8_t Clamp(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

std::optional<Color> ParseColor(const std::wstring& raw) {
  std::wstring t = Trim(raw);
  if (t.rfind(L"@color/", 0) == 0) {
    SApplication* app = SApplication::getSingletonPtr();
    if (!app) return std::nullopt;
    // Skips the 7 characters of "@color/"; without a running application a reference parses as
    // nothing.
    return app->GetColor(t.substr(7));
  }
  if (!t.empty() && t[0] == L'#') {
    std::wstring hex = t.substr(1);
    if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
    // Alpha starts at 255, so six digits give an opaque colour: "#FF8000" yields 255,128,0,255.
    int v[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < hex.size() / 2; ++i) {
      int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      v[i] = hi * 16 + lo;
    }
    return Color{Clamp(v[0]), Clamp(v[1]), Clamp(v[2]), Clamp(v[3])};
  }
  auto open = t.find(L'(');
  if (open != std::wstring::npos && t.back() == L')') {
    std::wstring fn = Trim(t.substr(0, open));
    // Takes the text between '(' and the final ')': "rgb(1,2,3)" has open 3 and size 10, so
    // substr(4, 5) gives "1,2,3". Bad items become 0 and values are clamped, so "rgb(300,x,10)"
    // gives 255,0,10.
    auto parts = ParseIntList(t.substr(open + 1, t.size() - open - 2));
    if (fn == L"rgb" && parts.size() == 3) return Color{Clamp(parts[0]), Clamp(parts[1]), Clamp(parts[2]), 255};
    if (fn == L"rgba" && parts.size() == 4)
      return Color{Clamp(parts[0]), Clamp(parts[1]), Clamp(parts[2]), Clamp(parts[3])};
  }
  return std::nullopt;
}

// Each separator starts a new item, so "" gives {0}, "1,,2" gives {1,0,2} and "1," gives {1,0}.
std::vector<int> ParseIntList(const std::wstring& text, wchar_t sep) {
  std::vector<int> out;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find(sep, start);
    std::wstring item = Trim(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    out.push_back(ParseInt(item, 0));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return out;
}

int ParseInt(const std::wstring& text, int fallback) {
  std::wstring t = Trim(text);
  if (t.empty()) return fallback;
  try {
    std::size_t used = 0;
    int v = std::stoi(t, &used);
    // Trailing text fails the whole value: "12px" gives the fallback. stoi throws on non-numeric
    // or out-of-range text, which also gives the fallback.
    return used == t.size() ? v : fallback;
  } catch (...) {
    return fallback;
  }
}

bool ParseBool(const std::wstring& text) {
  std::wstring t = Trim(text);
  // Only "", "0" and "false" are false, and the match is case-sensitive, so "False" and "no" are
  // true.
  return !(t.empty() || t == L"0" || t == L"false");
}

std::string ToUtf8(const std::wstring& w) { return WideToUtf8(w); }
std::wstring FromUtf8(const std::string& s) { return Utf8ToWide(s); }

}  // namespace SOUI
