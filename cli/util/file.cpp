/*
 * Builds error texts and splits or joins paths at forward slashes, without touching the file
 * system except through the capped read.
 */
#include "cli/util/file.h"

#include <cctype>
#include <cstring>

namespace korvane {

std::string osReason(int err) {
  std::string reason = std::strerror(err);
  // The cast keeps a byte above 127 from reaching tolower as a negative number.
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

Error osError(std::string_view op, std::string_view path, int err) {
  return Error{std::string(op) + " " + std::string(path) + ": " + osReason(err), std::nullopt};
}

Result<std::string> readFileCapped(const std::string& path, std::size_t limit) {
  std::string data;
  TRY(readFileCapped(path, limit, data));
  return data;
}

std::string joinPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // An empty directory adds no slash, so the name stays relative.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string parentDirectory(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/a" the text before the slash is empty, so the root is returned itself.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace korvane
