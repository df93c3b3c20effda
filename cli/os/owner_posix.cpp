/*
 * Both overloads hand their open handle to one judge, which reads owner and mode through fstat;
 * the path serves only the messages and is not looked up again.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "cli/os/file.h"
#include "cli/os/owner.h"
#include "cli/util/quote.h"

namespace korvane {

namespace {

constexpr std::string_view kNotPrivate = " is not private (it must belong to you and be writable only by you): ";

Status judge(std::intptr_t handle, const std::string& path, std::string_view what, bool ownerOnly) {
  struct stat st{};
  if (::fstat(static_cast<int>(handle), &st) != 0) return std::unexpected(osError("fstat", path, errno));
  // Either bit is enough: 0755 and 0644 pass, 0775 fails on the group's.
  bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // `ownerOnly` waives the write bits alone; a place owned by another user fails either way.
  if (st.st_uid != ::geteuid() || (!ownerOnly && othersWrite)) {
    return fail(std::string(what) + std::string(kNotPrivate) + quote(path));
  }
  return {};
}

}  // namespace

Status checkPrivate(const Directory& dir, std::string_view what, bool ownerOnly) {
  return judge(dir.nativeHandle(), dir.path(), what, ownerOnly);
}

Status checkPrivate(const OpenFile& file, std::string_view what, bool ownerOnly) {
  return judge(file.nativeHandle(), file.path(), what, ownerOnly);
}

}  // namespace korvane
