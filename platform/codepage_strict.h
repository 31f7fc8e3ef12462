// Strict code-page conversions: unlike the ones in codepage.h, these never
// put a replacement character in place of a bad sequence; they report it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win_types.h"

namespace platform {

// False (last error ERROR_NO_UNICODE_TRANSLATION) when the text holds a byte
// sequence that is not valid in the code page.
bool MultiByteToWideStrict(UINT codePage, std::string_view text, std::wstring* out);

// Converts up to the first character that the code page cannot hold. Answers
// true when every character converted; otherwise false, with *out holding the
// conversion of the characters before the bad one and *badIndex (when given)
// its index. An unknown code page gives false with ERROR_INVALID_PARAMETER.
bool WideToMultiByteStrict(UINT codePage, std::wstring_view text, std::string* out,
                           std::size_t* badIndex = nullptr);

// The length in bytes (1 to 4) of the UTF-8 character that starts at byte
// `at` of the text, or 0 when no valid one starts there: strict UTF-8, with
// no overlong form, no surrogate and nothing above U+10FFFF.
std::size_t Utf8CharLengthAt(std::string_view text, std::size_t at);

// Whether the whole text is strict UTF-8 (see Utf8CharLengthAt).
bool IsValidUtf8(std::string_view text);

}  // namespace platform
