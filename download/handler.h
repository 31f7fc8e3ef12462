// Download handlers: where a game's files come from and where they go.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "download/manager.h"

class DownloadHandler {
 public:
  DownloadHandler(std::int32_t gameId, const std::wstring& installDir,
                  CVexoroGameDownloadManager::EDownloadType downloadType);
  virtual ~DownloadHandler();

  // The file server's scheme and host, without a trailing "/"; "" here.
  virtual std::string GetBaseUrl();
  // The ids whose file lists make up the download.
  virtual std::vector<std::int32_t> GetGameIds();
  virtual std::wstring GetGameInstallDir(std::int32_t gameId);
  virtual void Reserved1();
  virtual void Reserved2();
  virtual void Reserved3();
  virtual void Reserved4();

 protected:
  std::int32_t m_gameId;
  std::wstring m_installDir;
  CVexoroGameDownloadManager::EDownloadType m_downloadType;
};

// The installer's own game (kGameId): its base URL is the setting
// BRINDLE_FILE_SERVER_URL.
class BrindleWickDownloadHandler : public DownloadHandler {
 public:
  using DownloadHandler::DownloadHandler;
  std::string GetBaseUrl() override;
  std::vector<std::int32_t> GetGameIds() override;
  std::wstring GetGameInstallDir(std::int32_t gameId) override;
};

// A BrindleWickDownloadHandler for kGameId, a DownloadHandler for any other
// id; null when memory is exhausted.
DownloadHandler* CreateDownloadHandler(std::int32_t gameId, const std::wstring& installDir,
                                       CVexoroGameDownloadManager::EDownloadType type);
void DestroyDownloadHandler(DownloadHandler* handler);
