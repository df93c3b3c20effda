/*
 * Checks which store findCaStore() picks among files and directories made for the purpose, and
 * that the message for a system without certificates names the variable to set and a place tried.
 * The search gets its paths as arguments, so the outcome does not hang on the bundles of the
 * machine running the test.
 */
#include "cli/client/ca_bundle.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;

TEST(CaBundle, TheFirstFileThatIsThereElseTheDirectory) {
  fs::path dir = fs::path(testing::TempDir()) / "ca-bundle-cases";
  // Clears what a run that was cut short may have left.
  fs::remove_all(dir);
  fs::create_directories(dir / "certs");
  fs::create_directories(dir / "b.crt");  // a directory where a file is looked for
  std::ofstream(dir / "c.crt") << "c\n";
  std::ofstream(dir / "d.crt") << "d\n";
  // `a` is never created. The cases hold views into these strings, so the strings must outlive
  // them.
  const std::string a = (dir / "a.crt").string(), b = (dir / "b.crt").string(), c = (dir / "c.crt").string(),
                    d = (dir / "d.crt").string(), certs = (dir / "certs").string(),
                    missing = (dir / "missing").string();
  struct Case {
    std::vector<std::string_view> files;
    std::string_view directory;
    CaStore::Kind kind;
    std::string path;
  };
  const Case cases[] = {
      {{a, c, d}, certs, CaStore::Kind::file, c},
      {{d, c}, certs, CaStore::Kind::file, d},
      {{a, b}, certs, CaStore::Kind::directory, certs},
      {{a, b}, c, CaStore::Kind::none, ""},  // a file where the directory is looked for
      {{}, missing, CaStore::Kind::none, ""},
  };
  for (const auto& test : cases) {
    CaStore found = findCaStore(test.files, test.directory);
    EXPECT_EQ(found.kind, test.kind) << test.path;
    EXPECT_EQ(found.path, test.path);
  }
  fs::remove_all(dir);
}

TEST(CaBundle, TheMessageNamesTheVariable) {
  EXPECT_NE(noCaStoreMessage().find("SSL_CERT_FILE"), std::string::npos);
  EXPECT_NE(noCaStoreMessage().find("/etc/ssl/certs/ca-certificates.crt"), std::string::npos);
}

}  // namespace
}  // namespace korvane
