// The start-up check of the settings that the download engine reads. A
// program (the window, brindle-fetch) prints one line for every setting that
// cannot work, and a warning for one that works otherwise than it reads,
// and then goes on as usual: the check changes nothing. A line names the
// variable, never its value.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace download_settings {

struct SettingProblem {
  // True when the engine works on: with the setting taken otherwise than
  // it reads (a URL without a scheme is taken as http://), or without it (a
  // time-service URL that cannot work: the local clock signs the URLs).
  bool warning = false;
  std::string text;  // "BRINDLE_REFERER is empty: ...", ASCII only
};

// The problems, in the order of the settings table:
// - BRINDLE_FILE_SERVER_URL, read as the base URL that the requests go
//   below (download_base_url::FromSetting), that is empty, names a scheme
//   other than http:// and https://, names no host ("http:" among them),
//   cannot be read as a URL or holds a query or fragment; one that names no
//   scheme, as a warning (it is taken as http://, whatever its host name);
// - BRINDLE_TIME_SERVICE_URL, read as it is requested: empty, another
//   scheme, no host, not a URL, all as warnings; no scheme likewise;
// - an empty BRINDLE_REFERER;
// - BRINDLE_URL_SIGN_KEY that download_protocol::IsValidSignKey refuses;
// - a BRINDLE_CA_FILE that is set and does not exist, is a folder or not a
//   regular file, cannot be read, or holds no PEM certificate block.
std::vector<SettingProblem> CheckSettings();

// Writes each problem as one line, "<program>: <text>" or
// "<program>: warning: <text>", to `out`; answers how many it wrote.
std::size_t PrintSettingProblems(const char* program, std::FILE* out);

}  // namespace download_settings
