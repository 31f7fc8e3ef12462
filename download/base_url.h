// The file server's base URL: how the setting becomes the URL that every
// file-server request goes below, and whether requests can be made below
// it. The handler, the fetches and the start-up check all read it here, so
// that the check's line and the requests agree.
#pragma once

#include <string>

namespace download_base_url {

// The error text of a fetch below a base URL that cannot be used: libcurl's
// own text for a URL it cannot use (CURLE_URL_MALFORMAT), in the form the
// HTTP client gives its errors.
inline constexpr char kUnusableError[] = "[3:URL using bad/illegal format or missing URL]";

struct BaseUrl {
  std::string url;           // what the requests go below
  bool schemeAdded = false;  // the setting named no scheme: "http://" was put before it
};

// The base URL that a file-server setting gives:
// - every "\" is read as "/", as the HTTP client reads it in any URL;
// - a setting that names no scheme (CHttpClient::SchemeLength) is taken as
//   http://: "http://" goes before it ("127.0.0.1:" is port 80 of
//   127.0.0.1); "http:" and "https:" alone are those schemes without a host;
// - the trailing "/"s are dropped, for every path below it begins with "/".
BaseUrl FromSetting(const std::string& setting);

// Why no request can be made below a base URL.
enum class Fault {
  kNone,
  // Empty, or the host that the HTTP client finds in it followed by a path
  // is empty or not the host it finds in it alone: with "http:", "http:/",
  // "http://" or "https://" (as a base, "http:" and "https:") libcurl would
  // take the first part of the signed path, the time stamp, for the host.
  // A base that names its host keeps it ("http:///host", "http:/host").
  kNoHost,
  // A "?" or a "#": the signed path would land in the query, or be cut off
  // with the fragment.
  kQueryOrFragment,
};
Fault FaultOf(const std::string& baseUrl);

// FaultOf(baseUrl) == Fault::kNone.
bool IsUsable(const std::string& baseUrl);

// A request's URL below `baseUrl` as lines and reports show it: the base
// with its password masked (CHttpClient::MaskPassword), then the rest (the
// request path, signed or not) as it is. A URL that does not begin with
// the base is masked whole by the same rule.
std::string Shown(const std::string& baseUrl, const std::string& url);

}  // namespace download_base_url
