#include "download/base_url.h"

#include "network/http_client.h"

namespace download_base_url {

std::string FromSetting(const std::string& setting) {
  std::string url = setting;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

bool IsUsable(const std::string& baseUrl) {
  if (baseUrl.empty()) return false;
  // Any path does: every request path begins with "/" and a part that is
  // not empty.
  return CHttpClient::ReadUrl(baseUrl + "/x/y").host == CHttpClient::ReadUrl(baseUrl).host;
}

}  // namespace download_base_url
