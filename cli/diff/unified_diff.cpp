#include "cli/diff/unified_diff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cli/util/utf8.h"

namespace korvane::diff {

namespace {

constexpr std::string_view kNoNewline = "\\ No newline at end of file\n";
constexpr std::string_view kNewFile = "new file mode 100644\n";
constexpr std::string_view kDeletedFile = "deleted file mode 100644\n";
constexpr std::string_view kNoFile = "/dev/null";
// The index lines of an empty file added or removed, with the name git
// gives no bytes: GNU patch takes a removal that has no hunk for a file
// already empty, and would make the patch a reverse one, without it.
constexpr std::string_view kEmptyAdded = "index 0000000..e69de29\n";
constexpr std::string_view kEmptyRemoved = "index e69de29..0000000\n";

bool needsQuotes(unsigned char c) {
  return c < 0x20 || c >= 0x7F || c == '"' || c == '\\';
}

// One line of a hunk. A last line without its line end gets one, and the
// marker that tells the reader of the patch to take it off again.
void appendLine(std::string& out, char mark, std::string_view line) {
  out += mark;
  out += line;
  if (line.empty() || line.back() != '\n') {
    out += '\n';
    out += kNoNewline;
  }
}

// A hunk's range of lines: the first, counted from 1, and how many, left
// out when it is one; an empty range names the line before it.
void appendRange(std::string& out, std::size_t start, std::size_t count) {
  out += std::to_string(count == 0 ? start : start + 1);
  if (count != 1) {
    out += ',';
    out += std::to_string(count);
  }
}

void appendHunkHeader(std::string& out, std::size_t x0, std::size_t x1, std::size_t y0, std::size_t y1) {
  out += "@@ -";
  appendRange(out, x0, x1 - x0);
  out += " +";
  appendRange(out, y0, y1 - y0);
  out += " @@\n";
}

// The name a "---" or "+++" line gives. A name with a blank ends with a
// tab, as git writes it, so that patch does not take the blank for its end.
void appendFileLine(std::string& out, std::string_view marker, const std::optional<std::string>& name) {
  out += marker;
  if (!name) {
    out += kNoFile;
  } else {
    out += *name;
    if (name->find(' ') != std::string::npos) out += '\t';
  }
  out += '\n';
}

// Lines taken out of [x0, x1) of the old text and put in at [y0, y1) of
// the new, with the same lines on both sides before and after.
struct Change {
  std::size_t x0, x1, y0, y1;
};

std::vector<Change> changesOf(const LineChanges& lines) {
  std::vector<Change> changes;
  const std::size_t n = lines.removed.size();
  const std::size_t m = lines.added.size();
  std::size_t x = 0, y = 0;
  while (x < n || y < m) {
    if (x < n && y < m && !lines.removed[x] && !lines.added[y]) {
      ++x;
      ++y;
      continue;
    }
    Change change{x, x, y, y};
    while (change.x1 < n && lines.removed[change.x1]) ++change.x1;
    while (change.y1 < m && lines.added[change.y1]) ++change.y1;
    changes.push_back(change);
    x = change.x1;
    y = change.y1;
  }
  return changes;
}

// The hunks: changes closer than twice the context share one, as in git.
void appendHunks(std::string& out, const Lines& before, const Lines& after, const LineChanges& lines) {
  const std::vector<Change> changes = changesOf(lines);
  for (std::size_t first = 0; first < changes.size();) {
    std::size_t last = first;
    while (last + 1 < changes.size() && changes[last + 1].x0 - changes[last].x1 <= 2 * kContextLines) ++last;
    const std::size_t lead = std::min(kContextLines, changes[first].x0);
    const std::size_t trail = std::min(kContextLines, before.size() - changes[last].x1);
    const std::size_t x0 = changes[first].x0 - lead;
    const std::size_t y0 = changes[first].y0 - lead;
    appendHunkHeader(out, x0, changes[last].x1 + trail, y0, changes[last].y1 + trail);
    std::size_t x = x0;
    for (std::size_t c = first; c <= last; ++c) {
      const Change& change = changes[c];
      for (; x < change.x0; ++x) appendLine(out, ' ', before[x]);
      for (; x < change.x1; ++x) appendLine(out, '-', before[x]);
      for (std::size_t y = change.y0; y < change.y1; ++y) appendLine(out, '+', after[y]);
    }
    for (; x < changes[last].x1 + trail; ++x) appendLine(out, ' ', before[x]);
    first = last + 1;
  }
}

// Each line of `text` marked, without keeping where the lines are.
void appendEveryLine(std::string& out, char mark, std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    appendLine(out, mark, text.substr(0, end));
    text.remove_prefix(end);
  }
}

}  // namespace

std::string gitPath(std::string_view prefix, std::string_view path) {
  std::string out(prefix);
  if (std::none_of(path.begin(), path.end(), [](char c) { return needsQuotes(static_cast<unsigned char>(c)); })) {
    out += path;
    return out;
  }
  out.insert(out.begin(), '"');
  for (char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (!needsQuotes(byte)) {
      out += c;
      continue;
    }
    out += '\\';
    switch (byte) {
      case '\a': out += 'a'; break;
      case '\b': out += 'b'; break;
      case '\t': out += 't'; break;
      case '\n': out += 'n'; break;
      case '\v': out += 'v'; break;
      case '\f': out += 'f'; break;
      case '\r': out += 'r'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      default:
        out += static_cast<char>('0' + (byte >> 6));
        out += static_cast<char>('0' + ((byte >> 3) & 7));
        out += static_cast<char>('0' + (byte & 7));
    }
  }
  out += '"';
  return out;
}

bool isText(std::string_view data) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  constexpr std::uint64_t kLowBits = 0x0101010101010101ULL;
  while (!data.empty()) {
    // Eight bytes of ASCII without a NUL at a time: most of any text.
    if (data.size() >= 8) {
      std::uint64_t word;
      std::memcpy(&word, data.data(), 8);
      if ((word & kHighBits) == 0 && ((word - kLowBits) & ~word & kHighBits) == 0) {
        data.remove_prefix(8);
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(data.front());
    if (byte == 0) return false;
    if (byte < 0x80) {
      data.remove_prefix(1);
      continue;
    }
    const std::size_t length = utf8::validLength(data);
    if (length == 0) return false;
    data.remove_prefix(length);
  }
  return true;
}

bool appendFilePatch(std::string& patch, std::string_view path, std::optional<std::string_view> before,
                     std::optional<std::string_view> after, WorkCap cap) {
  if (before && after && *before == *after) return false;
  std::optional<std::string> oldName;
  std::optional<std::string> newName;
  if (before) oldName = gitPath("a/", path);
  if (after) newName = gitPath("b/", path);
  patch += "diff --git ";
  patch += oldName ? *oldName : gitPath("a/", path);
  patch += ' ';
  patch += newName ? *newName : gitPath("b/", path);
  patch += '\n';
  if (!before) patch += kNewFile;
  if (!after) patch += kDeletedFile;

  const std::string_view oldText = before.value_or(std::string_view());
  const std::string_view newText = after.value_or(std::string_view());
  if (!isText(oldText) || !isText(newText)) {
    patch += "Binary files ";
    patch += oldName ? *oldName : std::string(kNoFile);
    patch += " and ";
    patch += newName ? *newName : std::string(kNoFile);
    patch += " differ\n";
    return false;
  }
  // An empty file added or removed: the header says all of it.
  if (oldText.empty() && newText.empty()) {
    patch += before ? kEmptyRemoved : kEmptyAdded;
    return false;
  }
  appendFileLine(patch, "--- ", oldName);
  appendFileLine(patch, "+++ ", newName);

  // A text has no more lines than bytes: only a long one needs counting.
  auto tooManyLines = [](std::string_view text) {
    return text.size() > kMostComparedLines && countLines(text) > kMostComparedLines;
  };
  if (tooManyLines(oldText) || tooManyLines(newText)) {
    appendHunkHeader(patch, 0, countLines(oldText), 0, countLines(newText));
    appendEveryLine(patch, '-', oldText);
    appendEveryLine(patch, '+', newText);
    return true;
  }
  const Lines oldLines(oldText);
  const Lines newLines(newText);
  const LineChanges changes = compareLines(oldLines, newLines, cap);
  appendHunks(patch, oldLines, newLines, changes);
  return changes.capped;
}

}  // namespace korvane::diff
