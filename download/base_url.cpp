/*
 * Turns a file-server setting into a base URL and judges whether requests can go below it, reading
 * hosts through the HTTP client's own URL parser so the check matches what the requests will do.
 */
#include "download/base_url.h"

#include <algorithm>

#include "common/string_util.h"
#include "network/http_client.h"

namespace download_base_url {

namespace {

// "http:" or "https:", in any case.
bool IsBareHttpScheme(std::string text) {
  // The text is taken by value, so lowering it leaves the caller's string unchanged.
  ToLower(text);
  return text == "http:" || text == "https:";
}

}  // namespace

BaseUrl FromSetting(const std::string& setting) {
  BaseUrl base;
  base.url = setting;
  std::replace(base.url.begin(), base.url.end(), '\\', '/');
  if (!base.url.empty() && CHttpClient::SchemeLength(base.url) == 0 && !IsBareHttpScheme(base.url)) {
    base.url = "http://" + base.url;
    base.schemeAdded = true;
  }
  while (!base.url.empty() && base.url.back() == '/') base.url.pop_back();
  return base;
}

Fault FaultOf(const std::string& baseUrl) {
  if (baseUrl.empty()) return Fault::kNoHost;
  // Any path does: every request path begins with "/" and a part that is
  // not empty.
  const std::string host = CHttpClient::ReadUrl(baseUrl + "/x/y").host;
  if (host.empty() || host != CHttpClient::ReadUrl(baseUrl).host) return Fault::kNoHost;
  if (baseUrl.find_first_of("?#") != std::string::npos) return Fault::kQueryOrFragment;
  return Fault::kNone;
}

bool IsUsable(const std::string& baseUrl) { return FaultOf(baseUrl) == Fault::kNone; }

std::string Shown(const std::string& baseUrl, const std::string& url) {
  // compare stops at the shorter of the two strings, so a URL shorter than the base simply fails
  // the match and is masked whole.
  if (url.compare(0, baseUrl.size(), baseUrl) != 0) return CHttpClient::MaskPassword(url);
  return CHttpClient::MaskPassword(baseUrl) + url.substr(baseUrl.size());
}

}  // namespace download_base_url
