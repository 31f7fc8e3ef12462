/*
 * Builds per-game failure messages from the header's GBK pieces and writes them, when debug
 * logging is on, to both the debug output and the log file.
 */
#include "download/messages.h"

#include "common/debug_log.h"

namespace download_messages {

std::string GameMessage(std::int32_t gameId, const char* tail) {
  return std::string(kDownloadGame) + std::to_string(gameId) + tail;
}

void LogError(const std::string& gbkMessage) {
  if (!IsDebugLogEnabled()) return;
  // Passing the text through "%s" prints any percent signs it holds as they are, instead of
  // reading them as format directives.
  theDebugLog.DebugOut(LOG_LEVEL_ERROR, "%s", gbkMessage.c_str());
  theDebugLog.FileOut(LOG_LEVEL_ERROR, "%s", gbkMessage.c_str());
}

}  // namespace download_messages
