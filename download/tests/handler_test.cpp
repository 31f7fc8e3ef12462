#include "download/handler.h"

#include <gtest/gtest.h>

#include <memory>

#include "download/base_url.h"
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

// The one reading of the file-server setting: what the requests go below,
// whether "http://" was put before it, and why nothing can go below it.
TEST(BaseUrlTest, TheSettingIsReadOnceForEveryUse) {
  using download_base_url::Fault;
  const struct {
    const char* setting;
    const char* url;
    bool schemeAdded;
    Fault fault;
  } rows[] = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080", false, Fault::kNone},
      {"https://files.example/game//", "https://files.example/game", false, Fault::kNone},
      {"http://127.0.0.1:8080\\", "http://127.0.0.1:8080", false, Fault::kNone},
      {"127.0.0.1:8080\\", "http://127.0.0.1:8080", true, Fault::kNone},
      {"127.0.0.1:", "http://127.0.0.1:", true, Fault::kNone},  // port 80
      {"localhost:", "http://localhost:", true, Fault::kNone},
      {"127.0.0.1:/game", "http://127.0.0.1:/game", true, Fault::kNone},  // a digit begins no scheme
      {"files.localhost:/game", "files.localhost:/game", false, Fault::kNone},  // a scheme may hold a "."
      {"files.example", "http://files.example", true, Fault::kNone},
      {"HTTP:\\\\files.example", "HTTP://files.example", false, Fault::kNone},
      {"http:///127.0.0.1:8080", "http:///127.0.0.1:8080", false, Fault::kNone},
      {"", "", false, Fault::kNoHost},
      {"http:", "http:", false, Fault::kNoHost},
      {"HTTPS:", "HTTPS:", false, Fault::kNoHost},
      {"http://", "http:", false, Fault::kNoHost},
      {"https:\\\\", "https:", false, Fault::kNoHost},
      {"http://?x=1", "http://?x=1", false, Fault::kNoHost},
      {"http://127.0.0.1:8080?x=1", "http://127.0.0.1:8080?x=1", false, Fault::kQueryOrFragment},
      {"127.0.0.1:8080/#f", "http://127.0.0.1:8080/#f", true, Fault::kQueryOrFragment},
      {"http://127.0.0.1:8080/game?", "http://127.0.0.1:8080/game?", false, Fault::kQueryOrFragment},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting);
    const download_base_url::BaseUrl base = download_base_url::FromSetting(row.setting);
    EXPECT_EQ(base.url, row.url);
    EXPECT_EQ(base.schemeAdded, row.schemeAdded);
    EXPECT_EQ(download_base_url::FaultOf(base.url), row.fault);
    EXPECT_EQ(download_base_url::IsUsable(base.url), row.fault == Fault::kNone);
    // The handler gives the same URL.
    ScopedOverride url(Key::kFileServerUrl, std::string(row.setting));
    BrindleWickDownloadHandler handler(kGameId, L"/x", CVexoroGameDownloadManager::eTypeDownload);
    EXPECT_EQ(handler.GetBaseUrl(), row.url);
  }
}

// A request's URL as lines and reports show it: the base's password masked
// whatever it holds, the request path below the base as it is.
TEST(BaseUrlTest, ALineShowsTheBaseMaskedAndThePathAsItIs) {
  const std::string signedPath = "/201512131800/0123456789abcdef0123456789abcdef/28238/1.0/a@b:c.pak";
  const struct {
    std::string base;
    std::string url;
    std::string shown;
  } rows[] = {
      {"http://user:Se/cr3t@127.0.0.1:8080", "http://user:Se/cr3t@127.0.0.1:8080" + signedPath,
       "http://user:***@127.0.0.1:8080" + signedPath},
      {"http://user:P@ss?#\\x@h/game", "http://user:P@ss?#\\x@h/game/version/28238.txt",
       "http://user:***@h/game/version/28238.txt"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080" + signedPath, "http://127.0.0.1:8080" + signedPath},
      {"http://user@h:8080", "http://user@h:8080/a:b@c", "http://user@h:8080/a:b@c"},
      {"http://u:p@h", "", ""},  // nothing was signed
      {"http://u:p@h", "http://u:p@other/x@y", "http://u:***@y"},  // not below the base: masked whole
  };
  for (const auto& row : rows) {
    EXPECT_EQ(download_base_url::Shown(row.base, row.url), row.shown) << row.url;
  }
}
