/*
 * Resolves each setting from three layers: an in-process override map, then the BRINDLE_*
 * environment variable, then a built-in default compiled in through the BRINDLE_DEFAULT_* macros.
 * All() holds the fixed table, and Describe() finds one entry in it. Get() and IsSet() consult the
 * override map under its mutex before reading the environment. Override() and ScopedOverride
 * change only the map; the scoped form saves the entry it replaces and restores it when destroyed.
 */
#include "platform/settings.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

#ifndef BRINDLE_DEFAULT_FILE_SERVER_URL
// Unless the build defines it, the default is empty.
#define BRINDLE_DEFAULT_FILE_SERVER_URL ""
#endif
#ifndef BRINDLE_DEFAULT_TIME_SERVICE_URL
#define BRINDLE_DEFAULT_TIME_SERVICE_URL ""
#endif
#ifndef BRINDLE_DEFAULT_REFERER
#define BRINDLE_DEFAULT_REFERER ""
#endif
#ifndef BRINDLE_DEFAULT_COLLECTOR_HOST
#define BRINDLE_DEFAULT_COLLECTOR_HOST ""
#endif
#ifndef BRINDLE_DEFAULT_URL_SIGN_KEY
#define BRINDLE_DEFAULT_URL_SIGN_KEY ""
#endif

namespace platform::settings {

namespace {

// An override map keyed by Key; std::optional value = "explicitly unset".
struct Overrides {
  std::mutex mutex;
  // A key that is absent defers to the environment; a key present with nullopt skips the
  // environment.
  std::map<Key, std::optional<std::string>> values;
};

Overrides& TheOverrides() {
  static Overrides* o = new Overrides;  // never destroyed: usable during exit
  return *o;
}

}  // namespace

// Built once, on the first call, as a function-local static; every Key enumerator has exactly one
// row.
const std::vector<Setting>& All() {
  static const std::vector<Setting> all = {
      {Key::kFileServerUrl, "BRINDLE_FILE_SERVER_URL", BRINDLE_DEFAULT_FILE_SERVER_URL,
       "Base URL of the file server that lists and serves the game's files.", false},
      {Key::kTimeServiceUrl, "BRINDLE_TIME_SERVICE_URL", BRINDLE_DEFAULT_TIME_SERVICE_URL,
       "URL of the time-stamp service whose JSON answer carries \"time\".", false},
      {Key::kReferer, "BRINDLE_REFERER", BRINDLE_DEFAULT_REFERER,
       "Referer domain sent with every file-server request.", false},
      {Key::kUrlSignKey, "BRINDLE_URL_SIGN_KEY", BRINDLE_DEFAULT_URL_SIGN_KEY,
       "Key shared with the file server for signing URLs (22 letters and digits).", true},
      {Key::kCollectorHost, "BRINDLE_COLLECTOR_HOST", BRINDLE_DEFAULT_COLLECTOR_HOST,
       "Host name or IPv4 address of the telemetry collector (UDP port 39600).", false},
      {Key::kCaFile, "BRINDLE_CA_FILE", "",
       "Extra CA certificate file trusted by every HTTPS request, besides the system store.", false},
      {Key::kCommonDesktop, "BRINDLE_COMMON_DESKTOP", "",
       "Folder for the desktop shortcuts (default: the XDG desktop folder).", false},
      {Key::kCommonPrograms, "BRINDLE_COMMON_PROGRAMS", "/usr/local/share/applications",
       "Folder that holds the programs menu entries.", false},
      {Key::kDebugOutput, "BRINDLE_DEBUG_OUTPUT", "",
       "When set (and not 0), debug output is written as UTF-8 to standard error.", false},
      {Key::kDriveRoot, "BRINDLE_DRIVE_ROOT", "/",
       "Folder that stands for the drive root \"C:\\\" in the log switch file names.", false},
  };
  return all;
}

// A linear search over the ten rows; only a value outside the enum's named ones reaches the throw.
const Setting& Describe(Key key) {
  for (const Setting& s : All()) {
    if (s.key == key) return s;
  }
  throw std::logic_error("unknown setting");
}

std::string Get(Key key) {
  {
    Overrides& o = TheOverrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    auto it = o.values.find(key);
    if (it != o.values.end()) {
      // A nullopt override answers the built-in default, even when the environment variable is
      // set.
      return it->second ? *it->second : std::string(Describe(key).defaultValue);
    }
  }
  // The lock is released before getenv; the table lookup needs no lock.
  const Setting& s = Describe(key);
  // A variable that is set but empty gives "", not the default.
  if (const char* v = std::getenv(s.name)) return v;
  return s.defaultValue;
}

bool IsSet(Key key) {
  {
    Overrides& o = TheOverrides();
    std::lock_guard<std::mutex> lock(o.mutex);
    auto it = o.values.find(key);
    // A nullopt override answers false whatever the environment holds.
    if (it != o.values.end()) return it->second.has_value();
  }
  return std::getenv(Describe(key).name) != nullptr;
}

void Override(Key key, std::optional<std::string> value) {
  Overrides& o = TheOverrides();
  std::lock_guard<std::mutex> lock(o.mutex);
  // A nullopt is stored as an entry too, so Get answers the default and IsSet false until it is
  // replaced.
  o.values[key] = std::move(value);
}

ScopedOverride::ScopedOverride(Key key, std::optional<std::string> value) : key_(key) {
  Overrides& o = TheOverrides();
  std::lock_guard<std::mutex> lock(o.mutex);
  auto it = o.values.find(key);
  // A stored nullopt also counts as a previous entry, so it is restored as nullopt rather than
  // erased.
  hadPrevious_ = it != o.values.end();
  if (hadPrevious_) previous_ = it->second;
  o.values[key] = std::move(value);
}

ScopedOverride::~ScopedOverride() {
  Overrides& o = TheOverrides();
  std::lock_guard<std::mutex> lock(o.mutex);
  // Scopes on one key restore correctly only when destroyed in reverse order of construction.
  if (hadPrevious_) {
    o.values[key_] = previous_;
  } else {
    o.values.erase(key_);
  }
}

}  // namespace platform::settings
