#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "cli/json/json.h"
#include "cli/json/json_text.h"
#include "cli/util/utf8.h"

namespace korvane::json {

using detail::decodeInto;
using detail::flagsOf;
using detail::kClean;
using detail::kindOf;
using detail::kSizeMask;
using detail::kStringClass;
using detail::kVerbatim;
using detail::makeNode;
using detail::numberValue;
using detail::sizeOf;

namespace {

using Node = Document::Node;

constexpr std::string_view kTooLarge = "JSON document too large";

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A byte as it appears in a syntax error.
std::string describe(std::string_view source, std::size_t pos) {
  if (pos >= source.size()) return "end of input";
  auto c = static_cast<unsigned char>(source[pos]);
  if (c >= 0x20 && c < 0x7f) return std::string("character '") + static_cast<char>(c) + "'";
  char buf[16];
  std::snprintf(buf, sizeof buf, "byte 0x%02x", c);
  return buf;
}

// Reads the four hex digits at `p` as a UTF-16 unit, or -1.
int readHex4(const char* p, const char* end) {
  if (end - p < 4) return -1;
  int v = 0;
  for (int i = 0; i < 4; ++i) {
    int h = hexValue(p[i]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The most nodes a text of `length` bytes can hold. Every node owns two
// bytes of its own: a scalar its first byte and the byte after it (a
// separator, a closing bracket or the end), a container its opening bracket
// and the byte after its closing one; only the end of the text is not a byte,
// and only the last node read before a syntax error can share a byte.
std::size_t maxNodes(std::size_t length) {
  return length / 2 + 2;
}

// The reader: one pass, no recursion, within one buffer of maxNodes. The
// children of open containers collect at the low end as a stack; when a
// container closes, its children move as one block to the high end, which
// fills downwards, so every container's children lie side by side. No node
// is ever held twice, so the two ends meet before they cross, and the pages
// the reader touches never exceed the buffer however the text is shaped.
class Parser {
 public:
  explicit Parser(std::string_view source) : s_(source), end_(source.size()) {}

  Status run(Node* nodes, std::size_t capacity, std::uint32_t& root) {
    struct Frame {
      std::uint32_t first;  // its first child on the stack
      bool object;
    };
    std::vector<Frame> stack;
    nodes_ = nodes;
    bottom_ = capacity;

    // The outermost container's children stay where they are: nothing
    // follows them, and a flat answer is by far the most common large one.
    auto close = [&](const Frame& f, bool outermost) {
      std::size_t n = top_ - f.first;
      std::size_t first = f.first;
      if (!outermost) {
        bottom_ -= n;
        std::memmove(nodes_ + bottom_, nodes_ + f.first, n * sizeof(Node));
        top_ = f.first;
        first = bottom_;
      }
      auto count = static_cast<std::uint32_t>(f.object ? n / 2 : n);
      return push(makeNode(static_cast<std::uint32_t>(first), count, f.object ? Kind::Object : Kind::Array));
    };

    for (;;) {
      // A value is expected here.
      skipSpace();
      if (pos_ >= end_) return unexpectedEnd();
      char c = s_[pos_];
      if (c == '{' || c == '[') {
        if (stack.size() >= kMaxDepth) return fail("JSON nested deeper than 10000 levels");
        bool object = c == '{';
        ++pos_;
        stack.push_back(Frame{static_cast<std::uint32_t>(top_), object});
        skipSpace();
        if (pos_ < end_ && s_[pos_] == (object ? '}' : ']')) {
          ++pos_;
          TRY(close(stack.back(), stack.size() == 1));
          stack.pop_back();
        } else if (object) {
          TRY(memberName());
          continue;
        } else {
          continue;
        }
      } else {
        Node value = TRY(scalar());
        TRY(push(value));
      }
      // After a value: a separator, a closing bracket, or the end.
      for (;;) {
        if (stack.empty()) {
          skipSpace();
          if (pos_ != end_) return syntax("after top-level value");
          root = static_cast<std::uint32_t>(top_ - 1);
          return {};
        }
        skipSpace();
        if (pos_ >= end_) return unexpectedEnd();
        Frame& f = stack.back();
        char d = s_[pos_];
        if (d == ',') {
          ++pos_;
          if (f.object) TRY(memberName());
          break;
        }
        if (d == (f.object ? '}' : ']')) {
          ++pos_;
          TRY(close(f, stack.size() == 1));
          stack.pop_back();
          continue;
        }
        return syntax(f.object ? "after object member" : "after array element");
      }
    }
  }

 private:
  // The bound of maxNodes makes this check a guard only.
  Status push(const Node& node) {
    if (top_ >= bottom_) return fail(std::string(kTooLarge));
    nodes_[top_++] = node;
    return {};
  }

  void skipSpace() {
    while (pos_ < end_ && isSpace(s_[pos_])) ++pos_;
  }

  Status unexpectedEnd() { return fail("unexpected end of JSON input"); }

  Status syntax(const char* where) {
    if (pos_ >= end_) return unexpectedEnd();
    return fail("invalid " + describe(s_, pos_) + " " + where + " at offset " + std::to_string(pos_));
  }

  // A member's name and its colon.
  Status memberName() {
    skipSpace();
    if (pos_ >= end_) return unexpectedEnd();
    if (s_[pos_] != '"') return syntax("looking for beginning of object member name");
    Node name = TRY(string());
    TRY(push(name));
    skipSpace();
    if (pos_ >= end_) return unexpectedEnd();
    if (s_[pos_] != ':') return syntax("after object member name");
    ++pos_;
    return {};
  }

  Result<Node> scalar() {
    char c = s_[pos_];
    if (c == '"') return string();
    if (c == '-' || isDigit(c)) return number();
    if (literal("true")) return makeNode(0, 0, Kind::True);
    if (literal("false")) return makeNode(0, 0, Kind::False);
    if (literal("null")) return makeNode(0, 0, Kind::Null);
    return std::unexpected(syntax("looking for beginning of value").error());
  }

  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Result<Node> string() {
    std::size_t start = ++pos_;
    bool verbatim = true;
    bool clean = true;
    for (;;) {
      while (pos_ < end_ && kStringClass[static_cast<unsigned char>(s_[pos_])] == 0) ++pos_;
      if (pos_ >= end_) return std::unexpected(unexpectedEnd().error());
      auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') break;
      if (c < 0x20) return std::unexpected(syntax("in string literal").error());
      if (c == '<' || c == '>' || c == '&') {
        clean = false;
        ++pos_;
      } else if (c == '\\') {
        verbatim = clean = false;
        char e = pos_ + 1 < end_ ? s_[pos_ + 1] : '\0';
        if (e == 'u') {
          if (readHex4(s_.data() + pos_ + 2, s_.data() + end_) < 0) {
            pos_ += 2;
            while (pos_ < end_ && hexValue(s_[pos_]) >= 0) ++pos_;
            return std::unexpected(syntax("in \\u escape").error());
          }
          pos_ += 6;
        } else if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
          pos_ += 2;
        } else {
          ++pos_;
          return std::unexpected(syntax("in string escape code").error());
        }
      } else {
        std::size_t n = utf8::validLength(s_.substr(pos_, 4));
        if (n == 0) {
          verbatim = clean = false;
          ++pos_;
        } else {
          if (n == 3 && c == 0xE2 && s_[pos_ + 1] == '\x80' && (s_[pos_ + 2] == '\xA8' || s_[pos_ + 2] == '\xA9')) {
            clean = false;
          }
          pos_ += n;
        }
      }
    }
    auto node = makeNode(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(pos_ - start), Kind::String,
                         static_cast<std::uint8_t>((verbatim ? kVerbatim : 0) | (clean ? kClean : 0)));
    ++pos_;
    return node;
  }

  Result<Node> number() {
    std::size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (pos_ >= end_) return std::unexpected(unexpectedEnd().error());
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (isDigit(s_[pos_])) {
      while (pos_ < end_ && isDigit(s_[pos_])) ++pos_;
    } else {
      return std::unexpected(syntax("in numeric literal").error());
    }
    bool exact = pos_ - start <= 300;  // no fraction or exponent, few digits
    if (pos_ < end_ && s_[pos_] == '.') {
      ++pos_;
      if (pos_ >= end_) return std::unexpected(unexpectedEnd().error());
      if (!isDigit(s_[pos_])) return std::unexpected(syntax("after decimal point in numeric literal").error());
      while (pos_ < end_ && isDigit(s_[pos_])) ++pos_;
    }
    if (pos_ < end_ && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      exact = false;
      ++pos_;
      if (pos_ < end_ && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (pos_ >= end_) return std::unexpected(unexpectedEnd().error());
      if (!isDigit(s_[pos_])) return std::unexpected(syntax("in exponent of numeric literal").error());
      while (pos_ < end_ && isDigit(s_[pos_])) ++pos_;
    }
    std::string_view text = s_.substr(start, pos_ - start);
    // Only a literal with an exponent or very many digits can exceed the
    // range of a double; those are converted now to refuse them early.
    if (!exact && !std::isfinite(numberValue(text))) {
      return std::unexpected(Error{"JSON number " + std::string(text) + " is out of range", std::nullopt});
    }
    return makeNode(static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(text.size()), Kind::Number);
  }
  std::string_view s_;
  std::size_t end_;
  std::size_t pos_ = 0;
  Node* nodes_ = nullptr;
  std::size_t top_ = 0;
  std::size_t bottom_ = 0;
};

}  // namespace

namespace detail {

// Decodes the raw text of a checked string literal (escapes already known to
// be well formed). Lone surrogates and invalid UTF-8 become U+FFFD.
// Stops once `out` holds `limit` bytes or more, at the end of a character,
// and returns where it stopped.
const char* decodeInto(std::string& out, std::string_view raw, std::size_t limit) {
  const char* p = raw.data();
  const char* end = p + raw.size();
  while (p < end && out.size() < limit) {
    const char* run = p;
    std::size_t room = limit - out.size();
    const char* runEnd = static_cast<std::size_t>(end - p) > room ? p + room : end;
    while (p < runEnd && *p != '\\' && static_cast<unsigned char>(*p) < 0x80) ++p;
    out.append(run, p);
    if (p == end || p == runEnd) continue;
    if (*p != '\\') {
      std::size_t n = utf8::validLength(std::string_view(p, end - p));
      if (n == 0) {
        out.append(utf8::kReplacement);
        ++p;
      } else {
        out.append(p, n);
        p += n;
      }
      continue;
    }
    char e = p[1];
    p += 2;
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      default: {  // 'u'
        char32_t cp = static_cast<char32_t>(readHex4(p, end));
        p += 4;
        if (cp >= 0xD800 && cp < 0xE000) {
          // A high surrogate combines with an escaped low one that follows;
          // anything else is a lone surrogate.
          int low = (cp < 0xDC00 && end - p >= 6 && p[0] == '\\' && p[1] == 'u') ? readHex4(p + 2, end) : -1;
          if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
            p += 6;
          } else {
            cp = utf8::kReplacementChar;
          }
        }
        utf8::append(out, cp);
      }
    }
  }
  return p;
}

// The double nearest to a checked literal; an overflow is infinite, an
// underflow a signed zero.
double numberValue(std::string_view text) {
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc()) return value;
  // Out of range: strtod tells overflow (infinite) from underflow (zero).
  std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

}  // namespace detail

Status Document::read() {
  std::string_view source = text();
  if (source.size() >= kMaxDocument) return fail(std::string(kTooLarge));
  std::size_t capacity = maxNodes(source.size());
  nodes_ = std::make_unique_for_overwrite<Node[]>(capacity);
  Parser parser(source);
  return parser.run(nodes_.get(), capacity, root_);
}

Result<Document> parse(std::string source) {
  Document doc;
  doc.owned_ = std::move(source);
  TRY(doc.read());
  return doc;
}

Result<Document> parseView(std::string_view source) {
  Document doc;
  doc.view_ = source;
  doc.borrowed_ = true;
  TRY(doc.read());
  return doc;
}

// --- Ref ---

double Ref::number() const {
  return numberValue(numberText());
}

std::string Ref::text() const {
  if (verbatim()) return std::string(rawText());
  std::string out;
  decodeInto(out, rawText());
  return out;
}

bool Ref::textEquals(std::string_view name) const {
  if (verbatim()) return rawText() == name;
  return text() == name;
}

}  // namespace korvane::json
