#include "installer/progress_store.h"

#include <charconv>

std::unordered_map<std::int32_t, GameDownloadProgressInfo> g_mapDownloadProgress;
CQVCriticalSection g_csDownloadProgress;

namespace {

// One decimal, rounded like printf's "%.1f", with a '.' whatever the
// process's locale says (the desktop toolkit sets it from the environment).
std::wstring Fixed1(double value, const wchar_t* unit) {
  char text[64];
  auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  std::wstring out(text, result.ptr);
  return out + unit;
}

}  // namespace

std::wstring FormatSize(std::uint64_t bytes) {
  const double d = static_cast<double>(bytes);
  if (d < 1024.0 || d >= 1099511627776.0) return std::to_wstring(bytes) + L"B";
  if (d < 1048576.0) return Fixed1(d / 1024.0, L"KB");
  if (d < 1073741824.0) return Fixed1(d / 1048576.0, L"MB");
  return Fixed1(d / 1073741824.0, L"GB");
}

void FreeDroppedProgressMessage(const MSG& msg) {
  if (msg.message == UM_DOWNLOAD_PROGRESS) delete reinterpret_cast<GameDownloadProgressInfo*>(msg.wParam);
}
