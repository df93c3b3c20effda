#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/util/file.h"
#include "cli/util/owner.h"
#include "cli/util/quote.h"

namespace korvane {

namespace {

constexpr std::string_view kNotPrivate = " is not private (it must belong to you and be writable only by you): ";

}  // namespace

Status checkPrivate(const std::string& path, std::string_view what, bool ownerOnly) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    // Nothing there, or a file where a directory should be: the open
    // that follows tells.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return std::unexpected(osError("stat", path, errno));
  }
  bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (st.st_uid != ::geteuid() || (!ownerOnly && othersWrite)) {
    return fail(std::string(what) + std::string(kNotPrivate) + quote(path));
  }
  return {};
}

}  // namespace korvane
