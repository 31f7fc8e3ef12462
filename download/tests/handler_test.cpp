#include "download/handler.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/settings.h"

using platform::settings::Key;
using platform::settings::ScopedOverride;

TEST(HandlerTest, GameHandlerForTheGameIdGeneralOtherwise) {
  ScopedOverride url(Key::kFileServerUrl, std::string("http://127.0.0.1:8080/"));
  std::unique_ptr<DownloadHandler> game(
      CreateDownloadHandler(kGameId, L"/games/bw", CVexoroGameDownloadManager::eTypeDownload));
  ASSERT_NE(dynamic_cast<BrindleWickDownloadHandler*>(game.get()), nullptr);
  EXPECT_EQ(game->GetBaseUrl(), "http://127.0.0.1:8080");  // no trailing "/"
  EXPECT_EQ(game->GetGameIds(), std::vector<std::int32_t>{kGameId});
  EXPECT_EQ(game->GetGameInstallDir(kGameId), L"/games/bw");
  EXPECT_EQ(game->GetGameInstallDir(7), L"");

  for (std::int32_t id : {0, 7, -28238, 28239}) {
    std::unique_ptr<DownloadHandler> general(
        CreateDownloadHandler(id, L"/games/other", CVexoroGameDownloadManager::eTypeUpdate));
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(dynamic_cast<BrindleWickDownloadHandler*>(general.get()), nullptr) << id;
    EXPECT_EQ(general->GetBaseUrl(), "");
    EXPECT_EQ(general->GetGameIds(), std::vector<std::int32_t>{id});
    EXPECT_EQ(general->GetGameInstallDir(12345), L"/games/other");
  }
  DestroyDownloadHandler(nullptr);
}

TEST(HandlerTest, GameHandlerAnswersItsOwnIdWhateverItWasMadeWith) {
  BrindleWickDownloadHandler handler(99, L"/x", CVexoroGameDownloadManager::eTypeDownload);
  EXPECT_EQ(handler.GetGameIds(), std::vector<std::int32_t>{kGameId});
  EXPECT_EQ(handler.GetGameInstallDir(99), L"");
}
