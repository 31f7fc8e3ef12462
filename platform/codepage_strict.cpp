#include "platform/codepage_strict.h"

#include <cerrno>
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
    if (badIndex) *badIndex = consumed / sizeof(wchar_t);
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return false;
  }
  return true;
}

}  // namespace platform
