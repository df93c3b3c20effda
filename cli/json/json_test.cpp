/*
 * Checks JSON parsing, the indented and compact writers, the built Value tree and RecordReader
 * against literal expected text. Many cases go through one helper that parses a string and writes
 * it back indented, so a single expectation covers reader and writer together. The helper turns
 * failures into text, which makes them show up in the comparison. Other tests call the parser or
 * the writers directly to check refusals, exact error messages and the depth limit. The last one
 * runs a directory of sample files and needs the test data on disk.
 */
#include "cli/json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvane::json {
namespace {

std::string indented(std::string_view input) {
  auto doc = parse(std::string(input));
  if (!doc) return "ERROR: " + doc.error().message;
  std::string out;
  std::string all;
  // The writer hands over its own output buffer once that holds 64 KiB or more. The callback must
  // empty it, or the same text would be collected again at the next flush.
  auto status = writeIndented(doc->root(), out, [&](std::string& chunk) -> Status {
    all += chunk;
    chunk.clear();
    return {};
  });
  if (!status) return "ERROR: " + status.error().message;
  // The writer makes no final flush, so the tail still sits in out; for short input that is the
  // whole result.
  return all + out;
}

TEST(JsonWrite, ReindentsWithSortedMembers) {
  EXPECT_EQ(indented(R"({"b":1.50,"a":[],"c":{"z":true,"y":null}})"),
            "{\n  \"a\": [],\n  \"b\": 1.5,\n  \"c\": {\n    \"y\": null,\n    \"z\": true\n  }\n}");
}

TEST(JsonWrite, ScalarsAndEmptyContainersStandAlone) {
  EXPECT_EQ(indented(" \"x\" "), "\"x\"");
  EXPECT_EQ(indented("null"), "null");
  EXPECT_EQ(indented("{}"), "{}");
  EXPECT_EQ(indented("[ ]"), "[]");
  EXPECT_EQ(indented("[1,[2]]"), "[\n  1,\n  [\n    2\n  ]\n]");
}

TEST(JsonWrite, NumbersInShortestEcmaScriptForm) {
  // Integer literals of up to 15 digits are copied as they stand; the rest go through a double.
  // The pairs around 1e21 and 1e-6 sit on the layout limits: 123456789012345678901 has 21 integer
  // digits and stays plain, its 17 significant digits padded with four zeros, while 1e21 would
  // need 22 and takes an exponent.
  const std::pair<const char*, const char*> cases[] = {
      {"9007199254740993", "9007199254740992"},  // 2^53 + 1 is not a double
      {"1e2", "100"},
      {"1E+2", "100"},
      {"1.50", "1.5"},
      {"1e21", "1e+21"},
      {"123456789012345678901", "123456789012345680000"},
      {"1e-7", "1e-7"},
      {"0.000001", "0.000001"},
      {"1.5e-7", "1.5e-7"},
      {"-0", "-0"},
      {"-0.0", "-0"},
      {"0.0", "0"},
      {"-1e-400", "-0"},
      {"0.1", "0.1"},
      {"123.456e3", "123456"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
      {"-12345678901234567", "-12345678901234568"},
      {"100000000000000000000", "100000000000000000000"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(indented(in), want) << in;

  std::string out;
  EXPECT_TRUE(appendNumber(out, 1e21));
  EXPECT_EQ(out, "1e+21");
  EXPECT_FALSE(appendNumber(out, std::nan("")));
  EXPECT_FALSE(appendNumber(out, INFINITY));
}

// Strings are decoded and then escaped afresh, so the output depends on the character and not on
// its spelling in the source: \/ comes back as a bare slash, and U+2028 is escaped whether it came
// in raw or as an escape.
TEST(JsonWrite, EscapesMarkupAndLineSeparators) {
  EXPECT_EQ(indented(R"("<a href=\"x\">&amp;</a>")"), R"("\u003ca href=\"x\"\u003e\u0026amp;\u003c/a\u003e")");
  EXPECT_EQ(indented("\"\xE2\x80\xA8\xE2\x80\xA9\""), R"("\u2028\u2029")");
  EXPECT_EQ(indented(R"("\u2028")"), R"("\u2028")");
  EXPECT_EQ(indented(R"("\u0001\b\f\n\r\t\/\\")"), R"("\u0001\b\f\n\r\t/\\")");
  EXPECT_EQ(indented("\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\""), "\"\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80\"");
  EXPECT_EQ(indented(R"("\ud83d\ude00")"), "\"\xF0\x9F\x98\x80\"");
  EXPECT_EQ(object(Value("a<b")), R"("a\u003cb")");
}

TEST(JsonRead, InvalidUtf8InStringsReadsAsReplacement) {
  // Each byte that does not start a valid sequence becomes one U+FFFD.
  EXPECT_EQ(indented("\"a\xFF"
                     "b\""),
            "\"a\xEF\xBF\xBD"
            "b\"");
  // A three-byte sequence cut short after two bytes. The next two inputs are a surrogate encoded
  // as UTF-8 and an overlong slash, and they too give one replacement per byte.
  EXPECT_EQ(indented("\"\xE2\x82\""), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(indented("\"\xED\xA0\x80\""), "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  EXPECT_EQ(indented("\"\xC0\xAF\""), "\"\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // Lone surrogate escapes too.
  EXPECT_EQ(indented(R"("\ud800x")"), "\"\xEF\xBF\xBDx\"");
  EXPECT_EQ(indented(R"("\udc00\ud800\u0041")"),
            "\"\xEF\xBF\xBD\xEF\xBF\xBD"
            "A\"");
  // Outside strings a bad byte is a syntax error.
  EXPECT_FALSE(parse("[\xFF]"));
  // Written values get the same rule.
  EXPECT_EQ(object(Value("\xFF")), "\"\xEF\xBF\xBD\"");
}

TEST(JsonRead, RepeatedMembersKeepTheLastAndSortByDecodedName) {
  EXPECT_EQ(indented(R"({"a":1,"b":2,"a":3})"), "{\n  \"a\": 3,\n  \"b\": 2\n}");
  // The escaped name decodes to b, so it is a repeat of the last member and loses to it.
  EXPECT_EQ(indented(R"({"\u0062":1,"a":2,"b":3})"), "{\n  \"a\": 2,\n  \"b\": 3\n}");
  // Byte order, not case-folded order.
  EXPECT_EQ(indented(R"({"b":1,"B":2,"\u00e9":3})"), "{\n  \"B\": 2,\n  \"b\": 1,\n  \"\xC3\xA9\": 3\n}");
}

TEST(JsonRead, RefusesWhatIsNotOneValue) {
  // 1e400 is well formed but overflows a double, so it is refused, whereas the underflowing
  // -1e-400 is accepted elsewhere as -0. The string holding a tab fails because the tab is a raw
  // control character.
  for (const char* bad : {"", " ", "1 2", "{} x", "[1,]", "{\"a\"}", "01", "1.", "-", "\"\t\"", "nul", "[", "1e400",
                          "-1e400", "{\"a\":1,}", "'x'", "\"\\x\"", "\"\\u12\""}) {
    EXPECT_FALSE(parse(bad)) << bad;
  }
  EXPECT_EQ(parse("[1,").error().message, "unexpected end of JSON input");
  // Offsets count from zero: the bracket is 0, the 1 is 1, the space is 2 and the stray digit is
  // 3.
  EXPECT_EQ(parse("[1 2]").error().message, "invalid character '2' after array element at offset 3");
}

std::string nested(std::size_t depth, const char* open, const char* close) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += "0";
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonRead, DepthIsLimitedWithoutRecursion) {
  EXPECT_TRUE(parse(nested(kMaxDepth, "[", "]")));
  // Objects count towards the limit just as arrays do.
  EXPECT_TRUE(parse(nested(kMaxDepth, "{\"a\":", "}")));
  auto deep = parse(nested(kMaxDepth + 1, "[", "]"));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "JSON nested deeper than 10000 levels");
  // A million unclosed brackets fail at the limit, not on the stack.
  EXPECT_FALSE(parse(std::string(1000000, '[')));
  // The deepest accepted document writes back whole.
  auto doc = parse(nested(kMaxDepth, "[", "]"));
  std::size_t written = 0;
  std::string out;
  EXPECT_TRUE(writeIndented(doc->root(), out, [&](std::string& chunk) -> Status {
    written += chunk.size();
    chunk.clear();
    return {};
  }));
  // With D levels there are 2D brackets, 2D newlines and the single 0, which makes 4D + 1. Indents
  // of 2 to 2D spaces on the way in and 2D - 2 down to 0 on the way out add 2D². For D = 1 that is
  // 7, the length of "[", newline, two spaces, "0", newline, "]".
  EXPECT_EQ(written + out.size(), 4 * kMaxDepth + 1 + 2 * kMaxDepth * kMaxDepth);

  Value v = 0;
  // The <= wraps the value kMaxDepth + 1 times, one level more than the compact writer takes.
  // Moving into a named array avoids the deep copy that an initializer list would make at every
  // level.
  for (std::size_t i = 0; i <= kMaxDepth; ++i) {
    Value::Array wrap;
    wrap.push_back(std::move(v));
    v = Value(std::move(wrap));
  }
  // Failure shows only as an empty string, with no partial text. Leaving the scope then also tears
  // down this deep tree.
  EXPECT_EQ(object(v), "");
}

TEST(JsonRead, NumbersAreDoubles) {
  auto doc = parse("[1.0, 1e0, -0, 9007199254740993]");
  ASSERT_TRUE(doc);
  Ref r = doc->root();
  EXPECT_EQ(r.element(0).number(), 1);
  EXPECT_EQ(r.element(1).number(), 1);
  // -0 compares equal to 0, so only the sign bit can tell them apart.
  EXPECT_TRUE(std::signbit(r.element(2).number()));
  EXPECT_EQ(r.element(3).number(), 9007199254740992.0);
}

TEST(JsonValue, CompactObjectInNameOrder) {
  // The members are listed out of order on purpose: the output must follow the names, not the
  // initializer.
  Value v = Value::Object{{"status", 404}, {"error", "Work not found"}, {"list", Value::Array{true, nullptr, 1.5}}};
  EXPECT_EQ(object(v), R"({"error":"Work not found","list":[true,null,1.5],"status":404})");
  EXPECT_EQ(object(Value(-0.0)), "-0");
}

TEST(JsonWrite, CompactWithoutOneTopLevelName) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  for (auto [input, expected] : {
           Case{R"({"b":1,"csrf":"t","a":2})", R"({"a":2,"b":1})"},
           Case{R"({"csrf":"t","\u0063srf":"u"})", "{}"},
           Case{R"({"Csrf":1,"x":{"csrf":2},"csrf":3})", R"({"Csrf":1,"x":{"csrf":2}})"},
           // As written, for reading again: never longer than the source.
           Case{R"({"s":"\u0041<\/","n":1.50e0})", R"({"n":1.50e0,"s":"\u0041<\/"})"},
       }) {
    auto doc = parse(std::string(input));
    ASSERT_TRUE(doc) << input;
    std::string out;
    ASSERT_TRUE(writeCompactWithout(doc->root(), "csrf", out)) << input;
    EXPECT_EQ(out, expected) << input;
  }
}

TEST(JsonRecord, MembersMatchExactlyThenRegardlessOfCase) {
  // count ends as 2 because that member stands later, not because its case matches; in the other
  // order the result would be 1.
  auto doc = parse(R"({"ORIGIN":"a","Count":1,"count":2,"flag":null,"ſkip":"s","Kelvin":"k"})");
  ASSERT_TRUE(doc);
  auto rec = RecordReader::of(doc->root());
  ASSERT_TRUE(rec);
  std::string origin, skip, kelvin;
  std::int64_t count = 0;
  // Starts as true so that a null read as false would be noticed.
  bool flag = true;
  EXPECT_TRUE(rec->text("origin", origin));
  EXPECT_TRUE(rec->integer("count", count));
  EXPECT_TRUE(rec->boolean("flag", flag));
  EXPECT_TRUE(rec->text("skip", skip));
  EXPECT_TRUE(rec->text("kelvin", kelvin));
  EXPECT_EQ(origin, "a");
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(flag);  // null leaves the field as it was
  EXPECT_EQ(skip, "s");
  EXPECT_EQ(kelvin, "k");
  // The literal is split because the e of "elvin" is a hex digit and would otherwise be taken into
  // the \xAA escape.
  EXPECT_TRUE(
      fieldNameMatches("\xE2\x84\xAA"
                       "elvin",
                       "kelvin"));
  EXPECT_FALSE(fieldNameMatches("origins", "origin"));
}

TEST(JsonRecord, WrongKindsFail) {
  struct Case {
    const char* json;
    const char* message;
  };
  // The integer is read from the literal's text, so 1.0 is refused although its value is whole.
  // 9223372036854775808 is 2^63, one above the largest 64-bit signed value. In the last case the
  // member is spelled N, yet the message uses the name that was asked for.
  const Case cases[] = {
      {R"({"n":"1"})", "JSON member \"n\" is a string, not an integer"},
      {R"({"n":1.5})", "JSON member \"n\" is 1.5, not a 64-bit integer"},
      {R"({"n":1.0})", "JSON member \"n\" is 1.0, not a 64-bit integer"},
      {R"({"n":9223372036854775808})", "JSON member \"n\" is 9223372036854775808, not a 64-bit integer"},
      {R"({"n":2,"N":true})", "JSON member \"n\" is a boolean, not an integer"},
  };
  for (const auto& c : cases) {
    auto doc = parse(c.json);
    ASSERT_TRUE(doc);
    std::int64_t n = 0;
    auto status = RecordReader::of(doc->root())->integer("n", n);
    ASSERT_FALSE(status) << c.json;
    EXPECT_EQ(status.error().message, c.message);
  }
  auto array = parse("[]");
  EXPECT_EQ(RecordReader::of(array->root()).error().message, "JSON value is an array, not an object");
  auto null = parse("null");
  EXPECT_TRUE(RecordReader::of(null->root()));
}

// The JSONTestSuite corpus: y_ accepted, n_ refused, i_ either way without
// a crash.
TEST(JsonCorpus, AcceptsAndRefusesAsTheSuiteSays) {
  std::filesystem::path dir = std::filesystem::path(KORVANE_TESTDATA) / "json-test-suite" / "test_parsing";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // Binary mode keeps the bytes exact, with no newline translation on platforms that do it.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    auto doc = parse(buf.str());
    ++files;
    if (name.starts_with("y_")) {
      // gtest evaluates the streamed text only when the check fails, so error() is not called on a
      // document that parsed.
      EXPECT_TRUE(doc) << name << ": " << doc.error().message;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(doc) << name;
    }
    // Whatever parsed is also written back, including i_ files, whose acceptance is not checked.
    // The output is thrown away; only success matters.
    if (doc) {
      std::string out;
      EXPECT_TRUE(writeIndented(doc->root(), out, [](std::string& s) -> Status {
        s.clear();
        return {};
      }));
    }
  }
  // Without this an empty directory would pass, as the loop would check nothing.
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace korvane::json
