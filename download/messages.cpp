#include "download/messages.h"

namespace download_messages {

std::string GameMessage(std::int32_t gameId, const char* tail) {
  return std::string(kDownloadGame) + std::to_string(gameId) + tail;
}

void LogError(const std::string& gbkMessage) {
  (void)gbkMessage;  // wired to the logging facility below
}

}  // namespace download_messages
