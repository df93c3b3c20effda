// Reading JSON objects into korvane's records.
#include <charconv>

#include "cli/json/json.h"
#include "cli/util/unicode.h"

namespace korvane::json {

namespace {

const char* kindName(Kind kind) {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::False:
    case Kind::True: return "a boolean";
    case Kind::Number: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
  }
  return "a value";
}

Status wrongKind(std::string_view field, Ref value, const char* wanted) {
  return fail("JSON member \"" + std::string(field) + "\" is " + kindName(value.kind()) + ", not " + wanted);
}

}  // namespace

// Walks field byte by byte while i marks how much of name is used up, so one field letter may
// consume one, two or three bytes. With field "skip" and name "ſkip", i goes 0, 2, 3, 4, 5. Since
// i moves only past matched bytes it never exceeds name.size(), which keeps both substr calls in
// range.
bool fieldNameMatches(std::string_view name, std::string_view field) {
  std::size_t i = 0;
  for (char f : field) {
    char lf = unicode::asciiLower(f);
    if (i < name.size() && unicode::asciiLower(name[i]) == lf) {
      ++i;
    } else if (lf == 'k' && name.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      i += 3;
    } else if (lf == 's' && name.substr(i, 2) == "\xC5\xBF") {  // LATIN SMALL LETTER LONG S
      i += 2;
    } else {
      return false;
    }
  }
  // A name that merely begins with the field is refused here: "origins" against "origin" leaves i
  // at 6 of 7.
  return i == name.size();
}

Result<RecordReader> RecordReader::of(Ref value) {
  // Null counts as a record without an object, so it succeeds where an array or a scalar fails.
  if (value.isNull()) return RecordReader(std::nullopt);
  if (value.kind() != Kind::Object) {
    return fail(std::string("JSON value is ") + kindName(value.kind()) + ", not an object");
  }
  return RecordReader(value);
}

RecordReader::Members RecordReader::members(std::string_view field) const {
  return Members(object_, field);
}

// Returns the index of the first match at or after from, or object.size() when none is left, so a
// caller can resume one past the last hit.
std::uint32_t RecordReader::Members::next(Ref object, std::string_view field, std::uint32_t from) {
  for (std::uint32_t i = from; i < object.size(); ++i) {
    Ref name = object.memberName(i);
    if (name.verbatim() ? fieldNameMatches(name.rawText(), field) : fieldNameMatches(name.text(), field)) return i;
  }
  return object.size();
}

Status RecordReader::readText(Ref value, std::string_view field, std::string& into) {
  // Null succeeds without touching into, so whatever the caller put there beforehand stands as the
  // default.
  if (value.isNull()) return {};
  if (value.kind() != Kind::String) return wrongKind(field, value, "a string");
  into = value.text();
  return {};
}

Status RecordReader::readInteger(Ref value, std::string_view field, std::int64_t& into) {
  if (value.isNull()) return {};
  if (value.kind() != Kind::Number) return wrongKind(field, value, "an integer");
  std::string_view text = value.numberText();
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character it can't use, so both checks are needed: ec catches
  // overflow, and ptr catches a leftover tail such as ".5" in 1.5 or "e2" in 1e2.
  if (ec != std::errc() || ptr != text.data() + text.size()) {
    return fail("JSON member \"" + std::string(field) + "\" is " + std::string(text) + ", not a 64-bit integer");
  }
  into = n;
  return {};
}

Status RecordReader::readBoolean(Ref value, std::string_view field, bool& into) {
  if (value.isNull()) return {};
  if (!value.isBool()) return wrongKind(field, value, "a boolean");
  into = value.boolean();
  return {};
}

// Every matching member is read in turn, so a later one wins and a member of
// the wrong kind fails even when a later one would have been good.
Status RecordReader::text(std::string_view field, std::string& into) const {
  for (Ref v : members(field)) TRY(readText(v, field, into));
  return {};
}

Status RecordReader::integer(std::string_view field, std::int64_t& into) const {
  // With no match the loop does nothing and the call succeeds. After a failure into may already
  // have changed: {"n":2,"N":true} stores 2, then fails on the boolean.
  for (Ref v : members(field)) TRY(readInteger(v, field, into));
  return {};
}

Status RecordReader::boolean(std::string_view field, bool& into) const {
  for (Ref v : members(field)) TRY(readBoolean(v, field, into));
  return {};
}

}  // namespace korvane::json
