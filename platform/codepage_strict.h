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

}  // namespace platform
