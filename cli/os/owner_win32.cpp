#include <windows.h>
// windows.h first: aclapi.h needs its types.
#include <aclapi.h>

#include <cstdint>
#include <string>

#include "cli/os/account_win32.h"
#include "cli/os/file.h"
#include "cli/os/owner.h"
#include "cli/util/quote.h"

namespace korvane {

namespace {

constexpr std::string_view kNotPrivate = " is not private (it must belong to you and be writable only by you): ";

// Rights that let an account change what a place holds or who may.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                     FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) {
  return IsWellKnownSid(sid, type) != FALSE;
}

// The handle was opened with READ_CONTROL (a directory by
// Directory::openHolderOf, a file for reading).
Status judge(std::intptr_t handle, const std::string& path, std::string_view what, bool ownerOnly) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD status = GetSecurityInfo(reinterpret_cast<HANDLE>(handle), SE_FILE_OBJECT,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                 nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return std::unexpected(osError("GetSecurityInfo", path, static_cast<int>(status)));
  LocalBlock keepDescriptor(descriptor);

  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return std::unexpected(osError("OpenProcessToken", path, static_cast<int>(GetLastError())));
  }
  auto user = tokenPart(token, TokenUser);
  auto defaultOwner = tokenPart(token, TokenOwner);
  CloseHandle(token);
  if (!user || !defaultOwner) {
    return std::unexpected(osError("GetTokenInformation", path, static_cast<int>(GetLastError())));
  }
  PSID me = static_cast<TOKEN_USER*>(user.get())->User.Sid;
  PSID mine = static_cast<TOKEN_OWNER*>(defaultOwner.get())->Owner;
  // Who may write anyway, as root may on other systems.
  auto trusted = [&](PSID sid) {
    return EqualSid(sid, me) || EqualSid(sid, mine) || isWellKnown(sid, WinLocalSystemSid) ||
           isWellKnown(sid, WinBuiltinAdministratorsSid) || isWellKnown(sid, WinCreatorOwnerSid);
  };
  auto notPrivate = [&] { return fail(std::string(what) + std::string(kNotPrivate) + quote(path)); };

  if (owner == nullptr || !(EqualSid(owner, me) || EqualSid(owner, mine))) return notPrivate();
  if (ownerOnly) return {};
  // No list at all lets everybody in.
  if (dacl == nullptr) return notPrivate();
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) continue;
    auto* header = static_cast<ACE_HEADER*>(entry);
    // Entries only for what is created inside do not apply here.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kWriteRights) == 0) continue;
    if (!trusted(reinterpret_cast<PSID>(&allowed->SidStart))) return notPrivate();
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
