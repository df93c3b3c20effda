#include "cli/client/session_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOrigin = "http://127.0.0.1:9";

std::string sessionText(const std::string& value) {
  CookieRecord cookie;
  cookie.Name = "korvane_session";
  cookie.Value = value;
  return *encodeSessionFile(SessionFile{kOrigin, cookie});
}

std::string valueIn(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto file = decodeSessionFile(text.str());
  return file && file->Cookie ? file->Cookie->Value : "";
}

// Another user's folder swapped in for the user's own once korvane judged
// it, before it reads or writes: as a folder, or as a link to one. The swap
// cannot reach what korvane reads or writes, which is the folder it judged.
TEST(SessionFile, ReadAndWrittenWhereJudged) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows refuses to move a folder korvane holds open; wine does not";
#endif
  for (bool asLink : {false, true}) {
    for (bool saving : {false, true}) {
      SCOPED_TRACE(std::string(asLink ? "link" : "folder") + (saving ? ", save" : ", load"));
      fs::path base = fs::path(testing::TempDir()) / "korvane-session-swap";
      fs::remove_all(base);
      fs::path own = base / "korvane", other = base / "other", away = base / "away";
      std::string name = *sessionFileName(kOrigin);
      for (const auto& [dir, value] : {std::pair{own, "own"}, std::pair{other, "planted"}}) {
        fs::create_directories(dir);
        fs::permissions(dir, fs::perms::owner_all);
        std::ofstream(dir / name, std::ios::binary) << sessionText(value);
        fs::permissions(dir / name, fs::perms::owner_read | fs::perms::owner_write);
      }
      setSessionHookForTesting([&] {
        fs::rename(own, away);
        if (asLink) {
          fs::create_directory_symlink(other, own);
        } else {
          fs::rename(other, own);
        }
      });
      std::string path = (own / name).string();
      if (saving) {
        CookieRecord cookie;
        cookie.Name = "korvane_session";
        cookie.Value = "new";
        auto saved = saveSession(path, SessionFile{kOrigin, cookie});
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(valueIn(away / name), "new");
        EXPECT_EQ(valueIn(own / name), "planted");
      } else {
        auto loaded = loadSession(path, kOrigin, Time::now());
        ASSERT_TRUE(loaded) << loaded.error().message;
        ASSERT_TRUE(*loaded);
        EXPECT_EQ((*loaded)->Value, "own");
      }
      setSessionHookForTesting(nullptr);
      fs::remove_all(base);
    }
  }
}

}  // namespace
}  // namespace korvane
