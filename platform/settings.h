// The program's settings: every BRINDLE_* environment variable is read here,
// each with its built-in default. Tests may override a value in-process.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::settings {

enum class Key {
  kDebugOutput,     // BRINDLE_DEBUG_OUTPUT: non-empty (not "0") writes debug output to stderr
  kDriveRoot,       // BRINDLE_DRIVE_ROOT: the folder that "C:\" names (default "/")
  kCaFile,          // BRINDLE_CA_FILE: an extra CA bundle trusted by every HTTPS request
  kCollectorHost,   // BRINDLE_COLLECTOR_HOST: the telemetry collector's host
  kFileServerUrl,   // BRINDLE_FILE_SERVER_URL: the file server's base URL
  kTimeServiceUrl,  // BRINDLE_TIME_SERVICE_URL: the time-stamp service's URL
  kReferer,         // BRINDLE_REFERER: the referer domain sent to the file server
  kUrlSignKey,      // BRINDLE_URL_SIGN_KEY: the URL-signing key (secret, never logged)
  kCommonDesktop,   // BRINDLE_COMMON_DESKTOP: the all-users desktop folder
  kCommonPrograms,  // BRINDLE_COMMON_PROGRAMS: the all-users programs folder
};

struct Setting {
  Key key;
  const char* name;          // environment variable
  const char* defaultValue;  // built-in default ("" = none)
  const char* description;
  bool secret;               // never printed
};

// Every setting, in README order.
const std::vector<Setting>& All();
const Setting& Describe(Key key);

// The value: a test override, else the environment variable when set, else
// the built-in default.
std::string Get(Key key);
// True when the environment (or an override) gives the value.
bool IsSet(Key key);

// For tests: replace (or with nullopt, drop) an in-process override.
void Override(Key key, std::optional<std::string> value);

// Scoped override for tests.
class ScopedOverride {
 public:
  ScopedOverride(Key key, std::optional<std::string> value);
  ~ScopedOverride();
  ScopedOverride(const ScopedOverride&) = delete;
  ScopedOverride& operator=(const ScopedOverride&) = delete;

 private:
  Key key_;
  bool hadPrevious_;
  std::optional<std::string> previous_;
};

}  // namespace platform::settings
