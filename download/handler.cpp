/*
 * Supplies the per-game download handlers that a job asks for its base URL, its list of ids and
 * its install folders. The base handler gives an empty base URL, only its own id, and the folder
 * it was made with for any id. The BrindleWick handler reads its base URL from the file-server
 * setting and gives a folder only for kGameId. CreateDownloadHandler picks the class by id, and
 * DestroyDownloadHandler deletes through the virtual destructor.
 */
#include "download/handler.h"

#include <new>

#include "download/base_url.h"
#include "platform/settings.h"

DownloadHandler::DownloadHandler(std::int32_t gameId, const std::wstring& installDir,
                                 CVexoroGameDownloadManager::EDownloadType downloadType)
    : m_gameId(gameId), m_installDir(installDir), m_downloadType(downloadType) {}

DownloadHandler::~DownloadHandler() = default;

std::string DownloadHandler::GetBaseUrl() { return std::string(); }
std::vector<std::int32_t> DownloadHandler::GetGameIds() { return {m_gameId}; }
std::wstring DownloadHandler::GetGameInstallDir(std::int32_t) { return m_installDir; }
void DownloadHandler::Reserved1() {}
void DownloadHandler::Reserved2() {}
void DownloadHandler::Reserved3() {}
void DownloadHandler::Reserved4() {}

std::string BrindleWickDownloadHandler::GetBaseUrl() {
  return download_base_url::FromSetting(platform::settings::Get(platform::settings::Key::kFileServerUrl)).url;
}

std::vector<std::int32_t> BrindleWickDownloadHandler::GetGameIds() { return {kGameId}; }

std::wstring BrindleWickDownloadHandler::GetGameInstallDir(std::int32_t gameId) {
  // Any id other than kGameId gets an empty folder, even one that GetGameIds does not list.
  return gameId == kGameId ? m_installDir : std::wstring();
}

DownloadHandler* CreateDownloadHandler(std::int32_t gameId, const std::wstring& installDir,
                                       CVexoroGameDownloadManager::EDownloadType type) {
  // With nothrow new, an exhausted heap yields null instead of an exception; RunPass then ends
  // with the handler-failed status.
  if (gameId == kGameId) return new (std::nothrow) BrindleWickDownloadHandler(gameId, installDir, type);
  return new (std::nothrow) DownloadHandler(gameId, installDir, type);
}

void DestroyDownloadHandler(DownloadHandler* handler) { delete handler; }
