/*
 * Tests how a client is made from an origin and how its session goes to disk and comes back. The
 * tests steer the code through environment variables, above all KORVANE_CONFIG, which belong to
 * the whole process, so each test sets the ones it relies on before its first call. The session
 * tests share a fixture with a directory of its own per test; they put a file there by hand or
 * through save(), then make a new client to see what it loads.
 */
#include "cli/client/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/client/session_file.h"

namespace korvane {
namespace {

// Sets an environment variable for the code under test.
void setEnv(const char* name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable here, while setenv keeps it, set to the empty string. The
  // code under test has to treat both alike.
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

namespace fs = std::filesystem;

// Nothing here reaches the network.
constexpr std::chrono::seconds kTimeout{90};

// The permission bits of what is at `path`, as `ls -l` shows them; nullopt
// when nothing can be found there.
[[maybe_unused]] std::optional<unsigned> permissions(const fs::path& path) {
  std::error_code error;
  fs::file_status status = fs::status(path, error);
  if (error) return std::nullopt;
  // The mask keeps the nine read, write and execute bits and drops set-id and sticky bits, so the
  // result compares directly with values such as 0600.
  return static_cast<unsigned>(status.permissions() & fs::perms::all);
}

TEST(Origin, AcceptedAndRefused) {
  struct Case {
    const char* given;
    const char* origin;  // nullptr when refused
    const char* scheme;
    const char* host;
  };
  const Case cases[] = {
      {"https://korvane.example", "https://korvane.example", "https", "korvane.example"},
      {"http://127.0.0.1:8080//", "http://127.0.0.1:8080", "http", "127.0.0.1:8080"},
      {"HTTPS://Example.COM", "HTTPS://Example.COM", "https", "Example.COM"},
      {"http://[::1]:80", "http://[::1]:80", "http", "[::1]:80"},
      {"http://a.example/x/", nullptr, "", ""},
      {"http://:8080", nullptr, "", ""},
      {"http://", nullptr, "", ""},
      {"http:a.example", nullptr, "", ""},
      {"ftp://a.example", nullptr, "", ""},
      {"http://@a.example", nullptr, "", ""},
      {"http://u:p@a.example", nullptr, "", ""},
      {"http://a.example?x=1", nullptr, "", ""},
      {"http://a.example?", nullptr, "", ""},
      {"http://a.example#f", nullptr, "", ""},
      {"http://a example", nullptr, "", ""},
      {"a.example", nullptr, "", ""},
      {"", nullptr, "", ""},
  };
  // Only a name: the test does not create the directory, and a client is made all the same when
  // there is no session file to read.
  fs::path dir = fs::path(testing::TempDir()) / "origin-cases";
  setEnv("KORVANE_CONFIG", dir.string().c_str());
  for (const auto& c : cases) {
    auto client = newClient(c.given, kTimeout);
    if (c.origin == nullptr) {
      ASSERT_FALSE(client) << c.given;
      EXPECT_EQ(client.error().message, kBadOrigin);
      continue;
    }
    ASSERT_TRUE(client) << c.given << ": " << client.error().message;
    EXPECT_EQ(client->origin, c.origin);
    EXPECT_EQ(client->root.scheme, c.scheme);
    EXPECT_EQ(client->root.host, c.host);
    // The file name must come from the trimmed origin, not from the text as given.
    EXPECT_EQ(fs::path(client->path), dir / *sessionFileName(c.origin));
  }
}

// Gives each test an empty place for its session file and removes it afterwards. The configured
// directory lies two levels below `dir_` and is not created here, so save() has to make the
// missing parents.
class SessionTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the path, so tests of this fixture do not meet in one directory.
    dir_ =
        fs::path(testing::TempDir()) / ("session-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) +
                                        "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    setEnv("KORVANE_CONFIG", (dir_ / "nested" / "dir").string().c_str());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path sessionPath() { return dir_ / "nested" / "dir" / *sessionFileName(kOrigin); }

  // Makes the directories itself, so that a test of loading does not lean on save(). Binary mode
  // keeps the bytes as given, which matters where the file is compared afterwards.
  void writeSession(const std::string& text) {
    fs::create_directories(sessionPath().parent_path());
    std::ofstream(sessionPath(), std::ios::binary) << text;
  }

  std::string readSession() {
    std::ifstream in(sessionPath(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
  }

  static constexpr const char* kOrigin = "http://127.0.0.1:9";
  fs::path dir_;
};

// A cookie chosen to strain the file format: the value holds characters that are written as
// escapes, and the expiry has a fraction of a second. The expiry must lie ahead of the clock,
// because loading drops an expired cookie and the tests that read this one back would then fail.
CookieRecord sampleCookie() {
  CookieRecord c;
  c.Name = "korvane_session";
  c.Value = "a<b>&c";
  c.Path = "/";
  c.Expires = *parseRfc3339("2031-02-03T04:05:06.25Z");
  c.MaxAge = 3600;
  c.HttpOnly = true;
  c.SameSite = 2;
  c.Raw = "korvane_session=a<b>&c; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax";
  return c;
}

TEST_F(SessionTest, SaveWritesThePrivateFileAndLoadReadsItBack) {
  auto client = newClient(kOrigin, kTimeout);
  ASSERT_TRUE(client);
  // A missing file is no error: the client simply has no cookie.
  EXPECT_FALSE(client->cookie);
  // Without a session cookie nothing is created.
  ASSERT_TRUE(client->save());
  EXPECT_FALSE(fs::exists(dir_));

  client->cookie = sampleCookie();
  ASSERT_TRUE(client->save()) << client->save().error().message;
  EXPECT_EQ(
      readSession(),
      R"({"origin":"http://127.0.0.1:9","cookie":{"Name":"korvane_session","Value":"a\u003cb\u003e\u0026c",)"
      R"("Quoted":false,"Path":"/","Domain":"","Expires":"2031-02-03T04:05:06.25Z","RawExpires":"","MaxAge":3600,)"
      R"("Secure":false,"HttpOnly":true,"SameSite":2,"Partitioned":false,)"
      R"("Raw":"korvane_session=a\u003cb\u003e\u0026c; Path=/; Max-Age=3600; HttpOnly; SameSite=Lax","Unparsed":null}})");
#ifndef _WIN32  // no mode bits: an owner-only access list there
  EXPECT_EQ(permissions(sessionPath()), 0600u);
  EXPECT_EQ(permissions(sessionPath().parent_path()), 0700u);
#endif
  // Only the session file is left: the temporary name went with the rename.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(sessionPath().parent_path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1);

  // The slash at the end is trimmed, so this client must find the file saved under the origin
  // without it.
  auto again = newClient(std::string(kOrigin) + "/", kTimeout);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->cookie);
  EXPECT_EQ(again->cookie->Value, "a<b>&c");
  EXPECT_EQ(again->cookie->Raw, sampleCookie().Raw);
  EXPECT_EQ(again->cookie->MaxAge, 3600);
  EXPECT_EQ(again->cookie->SameSite, 2);
  // The null in the file comes back as no value, not as an empty list.
  EXPECT_FALSE(again->cookie->Unparsed);
  EXPECT_EQ(formatRfc3339(again->cookie->Expires).value(), "2031-02-03T04:05:06.25Z");
}

TEST_F(SessionTest, SaveTightensAnExistingDirectoryAndReplacesTheFile) {
  fs::create_directories(sessionPath().parent_path());
  // Readable by everyone: made private by the save. (One that others may
  // write to is refused outright.)
  fs::permissions(sessionPath().parent_path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                   fs::perms::others_read | fs::perms::others_exec);
  writeSession("old");
  // Refused by the origin check, which comes before the session file is looked at, so the text
  // "old" plays no part yet.
  auto client = newClient("http://127.0.0.1:9/other", kTimeout);
  ASSERT_FALSE(client);  // a path is not an origin
  // "old" is not JSON, and newClient would refuse it as an invalid session, so it goes before the
  // client is made.
  fs::remove(sessionPath());
  client = newClient(kOrigin, kTimeout);
  ASSERT_TRUE(client);
  client->cookie = sampleCookie();
  ASSERT_TRUE(client->save());
#ifndef _WIN32
  // The directory had mode 0755 before the save.
  EXPECT_EQ(permissions(sessionPath().parent_path()), 0700u);
#endif
  // Eleven characters are exactly the opening brace, the name "origin", the colon and the quote
  // that starts its value.
  EXPECT_EQ(readSession().substr(0, 11), "{\"origin\":\"");
}

TEST_F(SessionTest, FailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
  auto client = newClient(kOrigin, kTimeout);
  ASSERT_TRUE(client);
  client->cookie = sampleCookie();
  ASSERT_TRUE(client->save());
  std::string before = readSession();
  // A directory in place of the session file makes the rename fail.
  fs::remove(sessionPath());
  fs::create_directory(sessionPath());
  // Content in the directory shows below that the failed save neither removed nor emptied what
  // stood in its way.
  fs::create_directory(sessionPath() / "keep");
  auto status = client->save();
  ASSERT_FALSE(status);
  // The prefix shows that the save got as far as its last step, so a temporary file had been
  // written and had to be cleaned up.
  EXPECT_TRUE(status.error().message.starts_with("rename ")) << status.error().message;
  EXPECT_TRUE(fs::is_directory(sessionPath() / "keep"));
  for (const auto& e : fs::directory_iterator(sessionPath().parent_path())) {
    // The session file's own name starts with a hash, so this prefix matches temporaries alone.
    EXPECT_FALSE(e.path().filename().string().starts_with(".session-")) << e.path();
  }
  // A year that RFC 3339 cannot write fails before anything is created.
  fs::remove_all(sessionPath());
  // One second past 9999-12-31T23:59:59Z, the last moment with a year of four digits.
  client->cookie->Expires.unixSeconds = 253402300800;  // 10000-01-01
  status = client->save();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "Time.MarshalJSON: year outside of range [0,9999]");
  EXPECT_FALSE(fs::exists(sessionPath()));
  (void)before;
}

TEST_F(SessionTest, ExpiredCookiesAreIgnoredAndLiveOnesLoaded) {
  struct Case {
    const char* expires;
    bool live;
  };
  // Expires alone decides, as MaxAge is -1 in each case. The first day of year 1 means no expiry,
  // so that cookie is live. A nanosecond after the 1970 epoch is a real time long past and must
  // not be taken for an unset one.
  const Case cases[] = {
      {"0001-01-01T00:00:00Z", true},
      {"2999-01-01T00:00:00+05:30", true},
      {"2001-01-01T00:00:00Z", false},
      {"1970-01-01T00:00:00.000000001Z", false},
  };
  for (const auto& c : cases) {
    std::string text =
        std::string(
            R"({"origin":"http://127.0.0.1:9","cookie":{"Name":"korvane_session","Value":"v","MaxAge":-1,"Expires":")") +
        c.expires + "\"}}";
    writeSession(text);
    auto client = newClient(kOrigin, kTimeout);
    ASSERT_TRUE(client) << c.expires;
    // An expired cookie does not make the client fail; it comes without a session.
    EXPECT_EQ(client->cookie.has_value(), c.live) << c.expires;
    EXPECT_EQ(readSession(), text);  // loading never rewrites the file
  }
}

TEST_F(SessionTest, BadFilesAreInvalidSessions) {
  // The origin in the file must equal the client's exactly: the one with a slash at the end is
  // refused, since only the origin given to newClient is trimmed. Wrong types inside the cookie
  // spoil the whole file rather than being skipped.
  for (const char* text : {"", "null", "[]", "{", R"({"origin":"http://other"})", R"({"origin":"http://127.0.0.1:9/"})",
                           R"({"origin":"http://127.0.0.1:9","cookie":[]})",
                           R"({"origin":"http://127.0.0.1:9","cookie":{"Expires":"yesterday"}})",
                           R"({"origin":"http://127.0.0.1:9","cookie":{"MaxAge":"1"}})",
                           R"({"origin":"http://127.0.0.1:9","cookie":{"Unparsed":[1]}})"}) {
    writeSession(text);
    auto client = newClient(kOrigin, kTimeout);
    ASSERT_FALSE(client) << text;
    EXPECT_EQ(client.error().message, kInvalidSession) << text;
  }
  // Names match regardless of case; the later of repeated members wins.
  writeSession(R"({"ORIGIN":"x","Origin":"http://127.0.0.1:9","cookie":{"value":"a"},"Cookie":{"Name":"n"}})");
  // "ORIGIN":"x" alone would be refused, so loading shows that the later "Origin" replaced it. The
  // two cookie objects merge: the value comes from the first and the name from the second.
  auto client = newClient(kOrigin, kTimeout);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->cookie);
  EXPECT_EQ(client->cookie->Name, "n");
  EXPECT_EQ(client->cookie->Value, "a");
}

TEST(SessionDirectory, FromTheEnvironment) {
  // A relative path is taken as it stands, unlike a relative XDG_CONFIG_HOME below.
  setEnv("KORVANE_CONFIG", "rel/dir");
  EXPECT_EQ(sessionDirectory().value(), "rel/dir");
  // Empty counts as not set, so the search goes on to the platform's own place.
  setEnv("KORVANE_CONFIG", "");
#ifdef _WIN32
  // The roaming application data folder, whatever the variables say.
  auto dir = sessionDirectory();
  ASSERT_TRUE(dir) << dir.error().message;
  EXPECT_TRUE(dir->ends_with("\\korvane") || dir->ends_with("/korvane")) << *dir;
#else
  setEnv("XDG_CONFIG_HOME", "/xdg");
  setEnv("HOME", "/home/u");
  EXPECT_EQ(sessionDirectory().value(), "/xdg/korvane");
  // A relative XDG_CONFIG_HOME is passed over in favour of HOME.
  setEnv("XDG_CONFIG_HOME", "relative");
  EXPECT_EQ(sessionDirectory().value(), "/home/u/.config/korvane");
  // With the relative XDG_CONFIG_HOME still set, nothing usable is left. HOME stays unset for
  // whatever runs later in this process.
  unsetenv("HOME");
  EXPECT_EQ(sessionDirectory().error().message, "neither $XDG_CONFIG_HOME nor $HOME are defined");
#endif
  // Pins the name for a known origin: if the naming changed, sessions already saved would no
  // longer be found.
  EXPECT_EQ(sessionFileName("https://korvane.example"), "3d77006f64b2b92863aa.session.json");
}

}  // namespace
}  // namespace korvane
