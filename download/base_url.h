// The file server's base URL: whether requests can be made below it. The
// fetches ask before they sign anything, and the start-up check asks the
// same, so that the check's line and the requests agree.
#pragma once

#include <string>

namespace download_base_url {

// The error text of a fetch below a base URL that names no host: libcurl's
// own text for a URL it cannot use (CURLE_URL_MALFORMAT), in the form the
// HTTP client gives its errors.
inline constexpr char kUnusableError[] = "[3:URL using bad/illegal format or missing URL]";

// The base URL that a file-server setting gives: the setting without its
// trailing "/"s.
std::string FromSetting(const std::string& setting);

// False when `baseUrl` is empty, or when the host that the HTTP client
// finds in it followed by a path is not the host it finds in it alone. Such
// a base names no host of its own: with "http:", "http:/", "http://" or
// "https://" (as a base, "http:" and "https:") libcurl would take the first
// part of the signed path, the time stamp, for the host. A base that names
// its host keeps it ("http:///host", "http:/host", "host/x").
bool IsUsable(const std::string& baseUrl);

}  // namespace download_base_url
