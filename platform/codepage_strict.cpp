/*
 * Converts text through iconv, stopping at the first bad sequence instead of replacing it, and
 * checks strict UTF-8 by hand. Each conversion opens its own descriptor in an Iconv guard, so no
 * state carries from one call to the next. RunIconv reports how many input bytes converted
 * cleanly, and the wide-to-narrow call derives the index of the bad character from that count.
 * Utf8CharLengthAt decodes one character at a time, and IsValidUtf8 walks the text with it.
 */
#include "platform/codepage_strict.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>

#include "platform/codepage.h"
#include "platform/sync.h"

namespace platform {

namespace {

class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // iconv_open answers (iconv_t)-1 on failure, which is what ok() tests; the destructor closes
  // only a descriptor that opened.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Converts the whole input; stops at the first unit that cannot be
// converted. Answers the number of input bytes consumed and whether all were.
bool RunIconv(iconv_t cd, const char* in, std::size_t inLen, std::string* produced,
              std::size_t* consumed) {
  char* inPtr = const_cast<char*>(in);
  std::size_t inLeft = inLen;
  std::string buffer(inLen * 4 + 16, '\0');
  produced->clear();
  bool ok = true;
  while (inLeft > 0) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    // On EILSEQ or EINVAL, iconv leaves inPtr at the start of the bad sequence, so inLen - inLeft
    // counts only the bytes before it.
    std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    produced->append(buffer.data(), buffer.size() - outLeft);
    if (rc == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) continue;
      ok = false;  // EILSEQ or EINVAL: a bad or cut-off sequence
      break;
    }
  }
  if (ok) {
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    produced->append(buffer.data(), buffer.size() - outLeft);
  }
  *consumed = inLen - inLeft;
  return ok;
}

}  // namespace

bool MultiByteToWideStrict(UINT codePage, std::string_view text, std::wstring* out) {
  // Cleared first, so every failure here leaves *out empty.
  out->clear();
  const char* charset = CharsetOfCodePage(codePage);
  if (!charset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (text.empty()) return true;
  Iconv cd("WCHAR_T", charset);
  if (!cd.ok()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::string produced;
  std::size_t consumed = 0;
  if (!RunIconv(cd.get(), text.data(), text.size(), &produced, &consumed)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  out->assign(reinterpret_cast<const wchar_t*>(produced.data()), produced.size() / sizeof(wchar_t));
  return true;
}

bool WideToMultiByteStrict(UINT codePage, std::wstring_view text, std::string* out,
                           std::size_t* badIndex) {
  out->clear();
  const char* charset = CharsetOfCodePage(codePage);
  if (!charset) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (text.empty()) return true;
  Iconv cd(charset, "WCHAR_T");
  if (!cd.ok()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  std::size_t consumed = 0;
  if (!RunIconv(cd.get(), reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t),
                out, &consumed)) {
    // Example: with the third character bad, 8 bytes converted and the index is 8 / 4 = 2, since
    // wchar_t is 4 bytes here.
    if (badIndex) *badIndex = consumed / sizeof(wchar_t);
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  return true;
}

std::size_t Utf8CharLengthAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const unsigned char c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return 1;
  std::size_t length;
  std::uint32_t code;
  // Lead bytes 0xC0 and 0xC1 could only start an overlong two-byte form, and 0xF5 and up only
  // values above U+10FFFF, so they fall to the else branch.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0Fu;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char t = static_cast<unsigned char>(text[at + k]);
    if ((t & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (t & 0x3Fu);
  }
  // Example: E2 82 AC gives 0x2 << 12 | 0x02 << 6 | 0x2C = 0x20AC with length 3, while E0 80 80
  // decodes to 0, an overlong form, and answers 0.
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = Utf8CharLengthAt(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace platform
