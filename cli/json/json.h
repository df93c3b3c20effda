// The JSON rules of korvane: one reader and one writer for everything the
// program reads or writes.
//
// Reading: exactly one value, with blanks, tabs, line feeds and carriage
// returns around it; every number is a double; bytes that are not valid UTF-8
// inside strings read as U+FFFD; nesting deeper than kMaxDepth and
// documents of kMaxDocument bytes or more are refused.
// A parsed `Document` keeps members in document order and refers to its
// source text, so that re-indenting a large answer touches little memory.
//
// Writing: members in ascending byte order of their names (a repeated name
// keeps its last value), "<", ">", "&", U+2028 and U+2029 escaped, numbers in
// the shortest form that reads back as the same double (the ECMAScript
// number-to-text rules, with negative zero written -0).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/util/error.h"

namespace korvane::json {

inline constexpr std::size_t kMaxDepth = 10000;
// Far above anything korvane reads (answers stop at 36 MiB); it lets a node
// keep its kind and its size in one 32-bit word.
inline constexpr std::size_t kMaxDocument = std::size_t{1} << 27;

enum class Kind : std::uint8_t { Null, False, True, Number, String, Array, Object };

class Document;

// One value inside a Document; valid while the Document lives.
class Ref {
 public:
  Kind kind() const;
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::False || kind() == Kind::True; }
  bool boolean() const { return kind() == Kind::True; }
  // The number literal as written in the source.
  std::string_view numberText() const;
  double number() const;
  // The decoded text of a string value.
  std::string text() const;
  // Elements of an array, members of an object (repeated names counted).
  std::uint32_t size() const;
  Ref element(std::uint32_t i) const;
  Ref memberName(std::uint32_t i) const;
  Ref memberValue(std::uint32_t i) const;
  // True when this string's decoded text is exactly `name`.
  bool textEquals(std::string_view name) const;
  // A string's bytes between its quotes, as they stand in the source;
  // verbatim when they are its decoded text, clean when they can also be
  // written out unchanged.
  std::string_view rawText() const;
  bool verbatim() const;
  bool clean() const;

 private:
  friend class Document;
  Ref(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  const Document* doc_;
  std::uint32_t index_;
};

class Document {
 public:
  Ref root() const { return Ref(this, root_); }

  struct Node;

 private:
  friend class Ref;
  friend Result<Document> parse(std::string source);
  friend Result<Document> parseView(std::string_view source);
  Status read();
  std::string_view text() const { return borrowed_ ? view_ : std::string_view(owned_); }
  std::string owned_;
  std::string_view view_;
  bool borrowed_ = false;
  // Room for the most nodes a text of this length can hold, allocated once
  // and never initialised: only the pages the reader writes cost memory.
  std::unique_ptr<Node[]> nodes_;
  std::uint32_t root_ = 0;
};

struct Document::Node {
  // String: offset of its first byte after the quote; Number: offset of the
  // literal; Array and Object: index of the first child node.
  std::uint32_t start;
  // The kind in the top three bits, a string's flags in the next two, and
  // below them String: raw length; Number: literal length; Array: element
  // count; Object: member count (a name node and a value node each).
  std::uint32_t packed;
};

// Reading a node, inline for speed: every walk over a document goes
// through these.
namespace detail {

// String flags. A verbatim string decodes to its raw bytes; a clean one is
// also written back out exactly as it stands.
inline constexpr std::uint8_t kVerbatim = 1;
inline constexpr std::uint8_t kClean = 2;

inline constexpr int kSizeBits = 27;
inline constexpr std::uint32_t kSizeMask = (std::uint32_t{1} << kSizeBits) - 1;
static_assert(kMaxDocument - 1 <= kSizeMask);

inline Document::Node makeNode(std::uint32_t start, std::uint32_t size, Kind kind, std::uint8_t flags = 0) {
  return Document::Node{start,
                        size | std::uint32_t{flags} << kSizeBits | static_cast<std::uint32_t>(kind) << (kSizeBits + 2)};
}
inline Kind kindOf(const Document::Node& n) {
  return static_cast<Kind>(n.packed >> (kSizeBits + 2));
}
inline std::uint32_t sizeOf(const Document::Node& n) {
  return n.packed & kSizeMask;
}
inline std::uint8_t flagsOf(const Document::Node& n) {
  return static_cast<std::uint8_t>((n.packed >> kSizeBits) & 3);
}

}  // namespace detail

inline Kind Ref::kind() const {
  return detail::kindOf(doc_->nodes_[index_]);
}
inline std::string_view Ref::numberText() const {
  const Document::Node& n = doc_->nodes_[index_];
  return doc_->text().substr(n.start, detail::sizeOf(n));
}
inline std::string_view Ref::rawText() const {
  const Document::Node& n = doc_->nodes_[index_];
  return doc_->text().substr(n.start, detail::sizeOf(n));
}
inline bool Ref::verbatim() const {
  return (detail::flagsOf(doc_->nodes_[index_]) & detail::kVerbatim) != 0;
}
inline bool Ref::clean() const {
  return (detail::flagsOf(doc_->nodes_[index_]) & detail::kClean) != 0;
}
inline std::uint32_t Ref::size() const {
  return detail::sizeOf(doc_->nodes_[index_]);
}
inline Ref Ref::element(std::uint32_t i) const {
  return Ref(doc_, doc_->nodes_[index_].start + i);
}
inline Ref Ref::memberName(std::uint32_t i) const {
  return Ref(doc_, doc_->nodes_[index_].start + 2 * i);
}
inline Ref Ref::memberValue(std::uint32_t i) const {
  return Ref(doc_, doc_->nodes_[index_].start + 2 * i + 1);
}

Result<Document> parse(std::string source);
// The same over text that the caller keeps alive while the Document lives.
Result<Document> parseView(std::string_view source);

// JSON text that is already encoded, such as a member taken over from a
// parsed document; written as it stands.
struct RawJson {
  std::string text;
};

// A value that korvane builds itself (error objects, request bodies,
// summaries). Integers that the program sets are written as plain decimals.
struct Value {
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data(b) {}
  Value(double d) : data(d) {}
  Value(int i) : data(std::int64_t{i}) {}
  Value(std::int64_t i) : data(i) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(Array a) : data(std::move(a)) {}
  Value(Object o) : data(std::move(o)) {}
  Value(RawJson r) : data(std::move(r)) {}
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Takes deep trees apart without recursion.
  ~Value();

  std::variant<std::nullptr_t, bool, double, std::int64_t, std::string, Array, Object, RawJson> data;
};

// The compact encoding of a value; empty when it cannot be encoded (a
// non-finite number or nesting deeper than kMaxDepth).
std::string object(const Value& value);

// Writes `root` in the indented form (two blanks a level) into `out`,
// handing `out` to `flush` whenever it has grown past a chunk; `flush`
// empties it. No final line feed is added.
using Flush = std::function<Status(std::string& out)>;
Status writeIndented(Ref root, std::string& out, const Flush& flush);

// Appends the compact form of `value` (members sorted, repeats dropped).
Status writeCompact(Ref value, std::string& out);
// The same for an object, leaving out its members named `name`, with
// strings and numbers as they stand in the source: text to be read again,
// never longer than the source.
Status writeCompactWithout(Ref object, std::string_view name, std::string& out);

// An object's members, each value taken over as written (compactly); of
// repeated names the later one counts.
Result<Value::Object> membersOf(Ref object);

// Writers for record encoders that keep their own member order.
void appendString(std::string& out, std::string_view text);
// False for a non-finite number, which JSON cannot hold.
bool appendNumber(std::string& out, double number);

// Reading an object into a record: members match a field by name exactly,
// else regardless of case; of repeated members the later one counts; null
// leaves a text, number or boolean field as it was.
class RecordReader {
 public:
  // An object, or null (a record left as it is); any other kind fails.
  static Result<RecordReader> of(Ref value);

  Status text(std::string_view field, std::string& into) const;
  Status integer(std::string_view field, std::int64_t& into) const;
  Status boolean(std::string_view field, bool& into) const;
  // The members for `field` in document order, null ones included, found
  // as the loop goes, so that an object of many like-named members needs no
  // list of them.
  class Members;
  Members members(std::string_view field) const;

  // Reads one value by the field rules above; `field` names it in errors.
  static Status readText(Ref value, std::string_view field, std::string& into);
  // An integer field takes only an integer literal within 64 bits.
  static Status readInteger(Ref value, std::string_view field, std::int64_t& into);
  static Status readBoolean(Ref value, std::string_view field, bool& into);

 private:
  explicit RecordReader(std::optional<Ref> object) : object_(object) {}
  std::optional<Ref> object_;
};

class RecordReader::Members {
 public:
  class Iterator {
   public:
    Ref operator*() const { return object_->memberValue(index_); }
    Iterator& operator++() {
      index_ = next(*object_, field_, index_ + 1);
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index_ != other.index_; }

   private:
    friend class Members;
    Iterator(std::optional<Ref> object, std::string_view field, std::uint32_t index)
        : object_(object), field_(field), index_(index) {}
    std::optional<Ref> object_;
    std::string_view field_;
    std::uint32_t index_;
  };

  Iterator begin() const { return Iterator(object_, field_, object_ ? next(*object_, field_, 0) : 0); }
  Iterator end() const { return Iterator(object_, field_, object_ ? object_->size() : 0); }

 private:
  friend class RecordReader;
  Members(std::optional<Ref> object, std::string_view field) : object_(object), field_(field) {}
  // The first member at or after `from` whose name matches `field`, or the
  // member count.
  static std::uint32_t next(Ref object, std::string_view field, std::uint32_t from);
  std::optional<Ref> object_;
  std::string_view field_;
};

// True when `name` equals the ASCII field name `field` regardless of case,
// with the Unicode simple case folding of K (U+212A) and long s (U+017F).
bool fieldNameMatches(std::string_view name, std::string_view field);

}  // namespace korvane::json
