#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "cli/json/json.h"
#include "cli/json/json_text.h"
#include "cli/util/hex.h"
#include "cli/util/utf8.h"

namespace korvane::json {

using detail::decodeInto;
using detail::kChunk;
using detail::kStringClass;
using detail::numberValue;

namespace {

// The inside of a string literal for `text`.
void appendEscaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end && kStringClass[static_cast<unsigned char>(*p)] == 0) ++p;
    out.append(run, p);
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      std::size_t n = utf8::validLength(std::string_view(p, end - p));
      if (n == 0) {
        out.append(utf8::kReplacement);
        ++p;
      } else if (n == 3 && c == 0xE2 && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9')) {
        out.append(p[2] == '\xA8' ? "\\u2028" : "\\u2029");
        p += 3;
      } else {
        out.append(p, n);
        p += n;
      }
      continue;
    }
    ++p;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:  // other controls and < > &
        out.append("\\u00");
        appendHex(out, c);
    }
  }
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  appendEscaped(out, text);
  out.push_back('"');
}

bool appendNumber(std::string& out, double number) {
  if (!std::isfinite(number)) return false;
  if (number == 0) {
    out.append(std::signbit(number) ? "-0" : "0");
    return true;
  }
  // The shortest digits that read back as the same double, then laid out by
  // the ECMAScript rules: plain from 1e-6 up to below 1e21, else exponent.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  std::size_t e = sci.find('e');
  char digits[32] = {};
  int k = 0;
  bool negative = sci[0] == '-';
  for (std::size_t i = negative ? 1 : 0; i < e; ++i) {
    if (sci[i] != '.') digits[k++] = sci[i];
  }
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  int n = exponent + 1;  // position of the decimal point after the first digit
  if (negative) out.push_back('-');
  if (k <= n && n <= 21) {
    out.append(digits, k);
    out.append(n - k, '0');
  } else if (0 < n && n <= 21) {
    out.append(digits, n);
    out.push_back('.');
    out.append(digits + n, k - n);
  } else if (-6 < n && n <= 0) {
    out.append("0.");
    out.append(-n, '0');
    out.append(digits, k);
  } else {
    out.push_back(digits[0]);
    if (k > 1) {
      out.push_back('.');
      out.append(digits + 1, k - 1);
    }
    out.push_back('e');
    out.push_back(n - 1 < 0 ? '-' : '+');
    out.append(std::to_string(std::abs(n - 1)));
  }
  return true;
}

namespace {

// Writes a number literal of a Document. A short integer literal is already
// in its shortest form; everything else goes through the double.
void appendLiteral(std::string& out, std::string_view literal) {
  std::size_t digits = literal.size() - (literal[0] == '-' ? 1 : 0);
  if (digits <= 15 && literal.find_first_of(".eE") == std::string_view::npos) {
    out.append(literal);
    return;
  }
  appendNumber(out, numberValue(literal));
}

// Objects of up to this many members sort by SortKey.
constexpr std::uint32_t kKeyedSort = 4096;

// A member name ready for sorting: its decoded bytes, borrowed from the
// source when they stand there verbatim.
struct SortKey {
  std::string_view name;
  std::uint32_t member;
};

// Orders member names by their decoded bytes; a name that stands verbatim,
// as nearly all do, is compared where it lies in the source.
class NameOrder {
 public:
  int compare(Ref a, Ref b) { return view(a, first_).compare(view(b, second_)); }

 private:
  static std::string_view view(Ref name, std::string& buffer) {
    if (name.verbatim()) return name.rawText();
    buffer.clear();
    decodeInto(buffer, name.rawText());
    return buffer;
  }
  std::string first_;
  std::string second_;
};

// Writes a document in the indented form, or compactly when `indent` is off.
class DocumentWriter {
 public:
  DocumentWriter(std::string& out, const Flush* flush, bool indent, std::optional<std::string_view> omit = {})
      : out_(out), flush_(flush), indent_(indent), omit_(omit), raw_(omit.has_value()) {}

  Status write(Ref root) {
    struct Frame {
      Ref container;
      std::vector<std::uint32_t> order;  // members in name order, repeats dropped
      std::uint32_t next = 0;
    };
    std::vector<Frame> stack;

    Ref current = root;
    for (;;) {
      // Write `current`; a non-empty container opens a frame.
      switch (current.kind()) {
        case Kind::Null: out_.append("null"); break;
        case Kind::False: out_.append("false"); break;
        case Kind::True: out_.append("true"); break;
        case Kind::Number:
          if (raw_) {
            out_.append(current.numberText());
          } else {
            appendLiteral(out_, current.numberText());
          }
          break;
        case Kind::String: TRY(writeString(current)); break;
        case Kind::Array:
        case Kind::Object: {
          bool object = current.kind() == Kind::Object;
          if (current.size() == 0) {
            out_.append(object ? "{}" : "[]");
            break;
          }
          out_.push_back(object ? '{' : '[');
          if (stack.size() >= kMaxDepth) return fail("JSON nested deeper than 10000 levels");
          stack.push_back(Frame{current, {}, 0});
          if (object) sortMembers(current, stack.back().order, stack.size() == 1 ? omit_ : std::nullopt);
          break;
        }
      }
      TRY(flushIfFull());
      // Find the next value to write, closing finished containers.
      for (;;) {
        if (stack.empty()) return {};
        Frame& f = stack.back();
        bool object = f.container.kind() == Kind::Object;
        std::uint32_t count = object ? static_cast<std::uint32_t>(f.order.size()) : f.container.size();
        if (f.next < count) {
          if (f.next > 0) out_.push_back(',');
          newline(stack.size());
          if (object) {
            std::uint32_t m = f.order[f.next];
            TRY(writeString(f.container.memberName(m)));
            out_.append(indent_ ? ": " : ":");
            current = f.container.memberValue(m);
          } else {
            current = f.container.element(f.next);
          }
          ++f.next;
          break;
        }
        stack.pop_back();
        newline(stack.size());
        out_.push_back(object ? '}' : ']');
      }
    }
  }

 private:
  void newline(std::size_t depth) {
    if (!indent_) return;
    out_.push_back('\n');
    out_.append(2 * depth, ' ');
  }

  // A long string goes out in pieces, so that none is ever held whole in
  // its written form, which can be six times as long as the source.
  Status writeString(Ref s) {
    std::string_view raw = s.rawText();
    out_.push_back('"');
    if (s.clean() || raw_) {
      while (raw.size() > kChunk) {
        out_.append(raw.substr(0, kChunk));
        raw.remove_prefix(kChunk);
        TRY(flushIfFull());
      }
      out_.append(raw);
    } else {
      const char* p = raw.data();
      const char* end = p + raw.size();
      while (p < end) {
        scratch_.clear();
        p = decodeInto(scratch_, std::string_view(p, end - p), kChunk);
        appendEscaped(out_, scratch_);
        TRY(flushIfFull());
      }
    }
    out_.push_back('"');
    return {};
  }

  Status flushIfFull() {
    if (flush_ != nullptr && out_.size() >= kChunk) TRY((*flush_)(out_));
    return {};
  }

  // Orders an object's members by name bytes; of repeated names only the
  // last in document order stays. Objects of the usual size sort keys that
  // hold their names, the fastest way; larger ones sort member numbers
  // alone, four bytes a member, so that an object of millions of tiny
  // members costs little beside its nodes.
  void sortMembers(Ref object, std::vector<std::uint32_t>& order, std::optional<std::string_view> omit) {
    std::uint32_t count = object.size();
    order.resize(count);
    // By name, and by document order among repeats.
    if (count <= kKeyedSort) {
      keys_.clear();
      decoded_.clear();
      decoded_.reserve(count);  // keys borrow these; they must not move
      for (std::uint32_t i = 0; i < count; ++i) {
        Ref name = object.memberName(i);
        if (name.verbatim()) {
          keys_.push_back(SortKey{name.rawText(), i});
        } else {
          decoded_.emplace_back();
          decodeInto(decoded_.back(), name.rawText());
          keys_.push_back(SortKey{decoded_.back(), i});
        }
      }
      std::sort(keys_.begin(), keys_.end(), [](const SortKey& a, const SortKey& b) {
        return a.name != b.name ? a.name < b.name : a.member < b.member;
      });
      for (std::uint32_t i = 0; i < count; ++i) order[i] = keys_[i].member;
    } else {
      for (std::uint32_t i = 0; i < count; ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        int c = names_.compare(object.memberName(a), object.memberName(b));
        return c != 0 ? c < 0 : a < b;
      });
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && names_.compare(object.memberName(order[i]), object.memberName(order[i + 1])) == 0) {
        continue;
      }
      if (omit && object.memberName(order[i]).textEquals(*omit)) continue;
      order[kept++] = order[i];
    }
    order.resize(kept);
  }

  std::string& out_;
  const Flush* flush_;
  bool indent_;
  std::optional<std::string_view> omit_;
  // Strings and numbers as they stand in the source, for text that is read
  // again rather than shown.
  bool raw_;
  std::string scratch_;
  NameOrder names_;
  std::vector<SortKey> keys_;
  std::vector<std::string> decoded_;
};

}  // namespace

Status writeIndented(Ref root, std::string& out, const Flush& flush) {
  DocumentWriter writer(out, &flush, true);
  return writer.write(root);
}

Result<Value::Object> membersOf(Ref object) {
  Value::Object members;
  for (std::uint32_t i = 0; i < object.size(); ++i) {
    RawJson raw;
    TRY(writeCompact(object.memberValue(i), raw.text));
    members.insert_or_assign(object.memberName(i).text(), Value(std::move(raw)));
  }
  return members;
}

Status writeCompact(Ref value, std::string& out) {
  DocumentWriter writer(out, nullptr, false);
  return writer.write(value);
}

Status writeCompactWithout(Ref object, std::string_view name, std::string& out) {
  DocumentWriter writer(out, nullptr, false, name);
  return writer.write(object);
}

}  // namespace korvane::json
