// Parsing of the attribute values that layouts and value tables use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SOUI {

using SStringW = std::wstring;

struct Color {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Color&) const = default;
};

// "#RRGGBB", "#RRGGBBAA", "rgb(r,g,b)", "rgba(r,g,b,a)"; an "@color/NAME"
// reference is looked up in the application's colour table.
std::optional<Color> ParseColor(const std::wstring& text);

// Integers separated by commas ("20,10,20,6"); empty items count as 0.
std::vector<int> ParseIntList(const std::wstring& text, wchar_t sep = L',');
int ParseInt(const std::wstring& text, int fallback = 0);
bool ParseBool(const std::wstring& text);

std::string ToUtf8(const std::wstring& w);
std::wstring FromUtf8(const std::string& s);

}  // namespace SOUI
