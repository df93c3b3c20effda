#include "cli/snapshot/upload_form.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A field's name is quoted as the form's grammar wants it: a quote or a
// backslash inside is escaped with a backslash, so that the name cannot end
// early or swallow the quote that closes it.
TEST(UploadForm, FieldNamesAreQuoted) {
  const fs::path zip = fs::temp_directory_path() /
                       ("korvane-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".zip");
  std::ofstream(zip, std::ios::binary) << "PK\x05\x06" << std::string(18, '\0');
  struct Case {
    std::string name;
    std::string quoted;
  };
  const Case cases[] = {
      {"title", R"("title")"}, {R"(a"b)", R"("a\"b")"}, {R"(a\b)", R"("a\\b")"}, {R"(\")", R"("\\\"")"}, {"", R"("")"},
  };
  for (const auto& c : cases) {
    auto form = multipartBody(zip.string(), {{c.name, "value"}});
    ASSERT_TRUE(form) << form.error().message;
    EXPECT_NE(form->body.find("\r\nContent-Disposition: form-data; name=" + c.quoted + "\r\n\r\nvalue\r\n--"),
              std::string::npos)
        << c.name << "\n"
        << form->body;
  }
  fs::remove(zip);
}

}  // namespace
}  // namespace korvane
