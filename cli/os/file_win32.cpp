/*
 * Carries out file reading, folder making, private file creation and renaming with the wide
 * Windows calls, widening paths on the way in and narrowing the system's text on the way out.
 * Owner-only access has one source: ownerOnlyList builds the list, restrictToUser puts it on an
 * open handle, and makeOwnerOnlySecurity wraps it for createDirectory. System error codes pass
 * between the helpers as DWORD values and become errors with an operation and a path in the outer
 * functions. A NewFile must be closed last, since close gives up the handle that its other methods
 * use.
 */
#include <windows.h>
// windows.h first: the others need its types.
#include <aclapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <algorithm>
#include <utility>

#include "cli/os/account_win32.h"
#include "cli/os/file.h"
#include "cli/os/file_win32.h"
#include "cli/os/text_win32.h"

namespace korvane {

namespace {

// A rename that meets another run reading the file waits this long for it.
constexpr int kRenameAttempts = 50;
// Together with the 50 attempts this allows at most 50 x 20 ms, one second, of pauses.
constexpr DWORD kRenamePauseMs = 20;

// Handles are stored as integers, so that the same owner types can hold a POSIX descriptor or a
// Windows handle.
HANDLE handleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

// The current user (a TOKEN_USER), owned by the returned block.
LocalBlock currentUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  LocalBlock user = tokenPart(token, TokenUser);
  CloseHandle(token);
  return user;
}

}  // namespace

// An invalid name counts as missing, because no file can bear a name that the system refuses.
bool isMissing(DWORD err) {
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME;
}

// Climbs from the parent until something exists, and that nearest ancestor decides. For
// "dir/plain/session.json" with a file "plain" the answer is true; for "dir/missing/session.json"
// the climb goes on to the folder "dir" and the answer is false.
bool blockedByFile(const std::string& path) {
  std::string dir = parentDirectory(path);
  while (dir != ".") {
    DWORD attributes = GetFileAttributesW(widen(dir).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    std::string up = parentDirectory(dir);
    // A root is its own parent; without this check a missing drive would keep the loop running
    // forever.
    if (up == dir) break;
    dir = std::move(up);
  }
  return false;
}

DWORD restrictToUser(HANDLE handle) {
  DWORD err = ERROR_SUCCESS;
  LocalBlock list = ownerOnlyList(err);
  if (!list) return err;
  // The protected flag cuts off the entries inherited from the parent folder; setting the list
  // alone would leave them in force. The call returns its error code directly, not through
  // GetLastError.
  return SetSecurityInfo(handle, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                         nullptr, nullptr, static_cast<PACL>(list.get()), nullptr);
}

LocalBlock ownerOnlyList(DWORD& err) {
  // The Sid used below points into this block, so the block must live until the list is built.
  auto user = currentUser();
  if (!user) {
    err = GetLastError();
    return nullptr;
  }
  EXPLICIT_ACCESSW access{};
  access.grfAccessPermissions = GENERIC_ALL;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_USER;
  access.Trustee.ptstrName = static_cast<LPWSTR>(static_cast<TOKEN_USER*>(user.get())->User.Sid);
  PACL acl = nullptr;
  // No old list is passed in, so the user's entry is the only one. The new list holds its own copy
  // of the Sid and outlives `user`; it is freed with LocalFree.
  err = SetEntriesInAclW(1, &access, nullptr, &acl);
  if (err != ERROR_SUCCESS) return nullptr;
  return LocalBlock(acl);
}

// The descriptor only points to the list, so `security` must keep both until the system call that
// uses the descriptor has returned.
DWORD makeOwnerOnlySecurity(OwnerOnlySecurity& security) {
  DWORD err = ERROR_SUCCESS;
  security.list = ownerOnlyList(err);
  if (!security.list) return err;
  // Protected: nothing of the parent folder's list is inherited.
  if (!InitializeSecurityDescriptor(&security.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&security.descriptor, TRUE, static_cast<PACL>(security.list.get()), FALSE) ||
      !SetSecurityDescriptorControl(&security.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

// Asks for the US English text first, then cleans it: "Access is denied.\r\n" becomes "access is
// denied".
std::string osReason(int err) {
  wchar_t* text = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores a new buffer's address through this
  // argument, which is why a pointer to the pointer is cast. The buffer is released with
  // LocalFree.
  DWORD length = FormatMessageW(flags, nullptr, static_cast<DWORD>(err), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0) {
    // The English text may not be installed; language 0 lets the system pick one that is.
    length = FormatMessageW(flags, nullptr, static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  }
  std::string reason;
  if (length != 0 && text != nullptr) reason = narrow(std::wstring_view(text, length));
  if (text != nullptr) LocalFree(text);
  // One line, without its full stop, first letter small, as errno's words.
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  std::replace(reason.begin(), reason.end(), '\r', ' ');
  std::replace(reason.begin(), reason.end(), '\n', ' ');
  // Codes are DWORDs carried in an int; casting back prints a large one as a positive number.
  if (reason.empty()) return "error " + std::to_string(static_cast<DWORD>(err));
  if (reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return reason;
}

Error alreadyExists(std::string_view op, std::string_view path) {
  return osError(op, path, ERROR_FILE_EXISTS);
}

Error notFound(std::string_view op, std::string_view path) {
  return osError(op, path, ERROR_PATH_NOT_FOUND);
}

bool isPathSeparator(char c) {
  return c == '/' || c == '\\';
}

char pathSeparator() {
  return '\\';
}

bool isDevicePath(std::string_view path) {
  // "\\.\" and "//./" lead into the device namespace; "\\?\" is a file
  // system's path that skips the system's rewriting, and stays welcome.
  return path.size() >= 4 && isPathSeparator(path[0]) && isPathSeparator(path[1]) && path[2] == '.' &&
         isPathSeparator(path[3]);
}

// A name such as "nul.txt" opens a device in any folder, which is why createUnlessTaken checks
// what it has opened.
bool opensDeviceNames() {
  return true;
}

Result<std::string> userConfigDirectory() {
  wchar_t* folder = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::string path;
  if (SUCCEEDED(result) && folder != nullptr) path = narrow(folder);
  // The buffer must be freed even when the call failed; a null pointer is accepted.
  CoTaskMemFree(folder);
  if (path.empty()) return fail("the roaming application data folder is not known (%AppData%)");
  return path;
}

// Sharing deletion too lets another process delete or rename the file while it is being read here.
HANDLE openForReading(const std::string& path, DWORD flags) {
  return CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, flags, nullptr);
}

Result<std::optional<std::string>> readFileIfExists(const std::string& path, std::size_t limit) {
  HANDLE handle = openForReading(path, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    // ERROR_DIRECTORY is not among isMissing's codes, so a file standing in a folder's place is
    // reported as an error instead of as an absent file.
    if (err == ERROR_PATH_NOT_FOUND && blockedByFile(path)) err = ERROR_DIRECTORY;
    if (isMissing(err)) return std::optional<std::string>();
    return std::unexpected(osError("open", path, static_cast<int>(err)));
  }
  // Closes the handle on each way out, including the early return inside TRY.
  SystemHandle owner(reinterpret_cast<std::intptr_t>(handle));
  std::string data;
  TRY(readCapped(handle, path, limit, data));
  return std::optional<std::string>(std::move(data));
}

// Here a missing file is an error, and `data` is emptied even when the open fails.
Status readFileCapped(const std::string& path, std::size_t limit, std::string& data) {
  data.clear();
  HANDLE handle = openForReading(path, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(osError("open", path, static_cast<int>(GetLastError())));
  SystemHandle owner(reinterpret_cast<std::intptr_t>(handle));
  return readCapped(handle, path, limit, data);
}

// Reads from the handle's current position and leaves it open. More than `limit` bytes in `data`
// means that the input was too large; after a failed read `data` keeps what had arrived.
Status readCapped(HANDLE handle, const std::string& path, std::size_t limit, std::string& data) {
  data.clear();
  LARGE_INTEGER size{};
  // The size on disk only sizes the buffer, and never beyond the limit.
  if (GetFileType(handle) == FILE_TYPE_DISK && GetFileSizeEx(handle, &size) && size.QuadPart > 0) {
    data.reserve(std::min<std::size_t>(static_cast<std::size_t>(size.QuadPart), limit) + 1);
  }
  while (data.size() <= limit) {
    std::size_t room = std::max<std::size_t>(data.capacity() - data.size(), 16384);
    // ReadFile counts in a DWORD, so one read is held to 1 GiB. The middle term stops the data at
    // one byte past the limit: with a limit of 20000 and 16384 bytes held, the room is 3617.
    room = std::min({room, limit + 1 - data.size(), std::size_t{1} << 30});
    std::size_t at = data.size();
    data.resize(at + room);
    DWORD n = 0;
    if (!ReadFile(handle, data.data() + at, static_cast<DWORD>(room), &n, nullptr)) {
      // Taken before anything else can replace the thread's last error.
      DWORD err = GetLastError();
      data.resize(at);
      // The writer of a pipe went away: its end.
      if (err == ERROR_BROKEN_PIPE || err == ERROR_HANDLE_EOF) break;
      return std::unexpected(osError("read", path, static_cast<int>(err)));
    }
    data.resize(at + n);
    if (n == 0) break;
  }
  return {};
}

namespace {

// CreateDirectoryW with the owner-only list when `mode` lets in the owner
// alone, as mkdir's mode would; otherwise the folder inherits its list.
bool createDirectory(const std::string& path, unsigned mode) {
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  // Declared outside the branch because `attributes` points into it until CreateDirectoryW has
  // returned.
  OwnerOnlySecurity security;
  // Tests the group and other bits: 0700 leaves 0 and gets the private list, while 0755 leaves 055
  // and inherits.
  if ((mode & 077) == 0) {
    if (DWORD err = makeOwnerOnlySecurity(security); err != ERROR_SUCCESS) {
      // Callers read GetLastError whichever step failed, so the helper's returned code is put
      // there.
      SetLastError(err);
      return false;
    }
    attributes.lpSecurityDescriptor = &security.descriptor;
  }
  return CreateDirectoryW(widen(path).c_str(), &attributes);
}

}  // namespace

// Recurses to the nearest existing folder and makes the missing ones on the way back, each with
// the same mode.
Status makeDirectories(const std::string& path, unsigned mode) {
  DWORD attributes = GetFileAttributesW(widen(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return std::unexpected(osError("mkdir", path, ERROR_DIRECTORY));
  }
  std::size_t end = path.size();
  while (end > 1 && isPathSeparator(path[end - 1])) --end;
  // Ends just past the last separator. For "C:\a\b" it is 5 and the parent is "C:\a"; one level up
  // it is 3, the parent is "C:" and the recursion stops. A value of 0 or 1 means a bare name or
  // one directly under the root.
  std::size_t slash = end;
  while (slash > 0 && !isPathSeparator(path[slash - 1])) --slash;
  if (slash > 1) {
    std::size_t parentEnd = slash - 1;
    while (parentEnd > 1 && isPathSeparator(path[parentEnd - 1])) --parentEnd;
    // "C:" is a drive, there already.
    if (!(parentEnd == 2 && path[1] == ':')) TRY(makeDirectories(path.substr(0, parentEnd), mode));
  }
  if (!createDirectory(path, mode)) {
    // Saved first, because the attribute query below may replace it.
    DWORD err = GetLastError();
    attributes = GetFileAttributesW(widen(path).c_str());
    // Someone else may have made it in the meantime.
    if (err == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return {};
    }
    return std::unexpected(osError("mkdir", path, static_cast<int>(err)));
  }
  return {};
}

Result<bool> exists(const std::string& path) {
  // The attributes are those of a link itself, not of its target, so a link whose target is gone
  // still exists, as with lstat.
  if (GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD err = GetLastError();
  if (isMissing(err)) return false;
  return std::unexpected(osError("lstat", path, static_cast<int>(err)));
}

Status makeDirectory(const std::string& path, unsigned mode, bool existingIsFine) {
  if (createDirectory(path, mode)) return {};
  DWORD err = GetLastError();
  if (existingIsFine && err == ERROR_ALREADY_EXISTS) return {};
  return std::unexpected(osError("mkdir", path, static_cast<int>(err)));
}

// Retries only the three codes that an open target can cause; another error ends the loop at once.
// Access denied can also be lasting, and then the full second passes before the failure is
// reported.
Status renameWithRetry(const std::string& from, const std::string& to) {
  std::wstring wideFrom = widen(from);
  std::wstring wideTo = widen(to);
  DWORD err = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
    // Write-through makes the call return only once the move has reached the disk.
    if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
    err = GetLastError();
    // Another run has the file open for a moment.
    if (err != ERROR_SHARING_VIOLATION && err != ERROR_ACCESS_DENIED && err != ERROR_LOCK_VIOLATION) break;
    Sleep(kRenamePauseMs);
  }
  return fail("rename " + from + " " + to + ": " + osReason(static_cast<int>(err)));
}

// Turns the empty optional, which means that the name is taken, into an error for callers that
// need this very name.
Result<NewFile> NewFile::create(const std::string& path) {
  auto file = TRY(createUnlessTaken(path));
  if (!file) return std::unexpected(alreadyExists("open", path));
  return std::move(*file);
}

// The share mode of 0 keeps others from opening the file until it is closed, and WRITE_DAC is what
// restrictToOwner needs later.
Result<std::optional<NewFile>> NewFile::createUnlessTaken(const std::string& path) {
  // CREATE_NEW never opens what is there, a link included.
  HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS) return std::optional<NewFile>();
    return std::unexpected(osError("open", path, static_cast<int>(err)));
  }
  // The object owns the handle from here, so refusing a device below needs no separate close.
  NewFile file(reinterpret_cast<std::intptr_t>(handle), path);
  // A legacy device name ("con .txt", "nul") opens the device: whatever
  // was opened must be a file on disk.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail("open " + path + ": not a file on disk");
  }
  return std::optional<NewFile>(std::move(file));
}

void closeSystemHandle(std::intptr_t handle) {
  CloseHandle(handleOf(handle));
}

Status NewFile::restrictToOwner() {
  DWORD err = restrictToUser(handleOf(handle_.get()));
  if (err != ERROR_SUCCESS) return std::unexpected(osError("chmod", path_, static_cast<int>(err)));
  return {};
}

DWORD writeAll(HANDLE handle, std::string_view data) {
  while (!data.empty()) {
    DWORD n = 0;
    // WriteFile counts in a DWORD, so larger data goes out in pieces: 3 GiB takes at least three
    // rounds.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), std::size_t{1} << 30));
    if (!WriteFile(handle, data.data(), chunk, &n, nullptr)) return GetLastError();
    data.remove_prefix(n);
  }
  return 0;
}

Status NewFile::write(std::string_view data) {
  if (DWORD err = writeAll(handleOf(handle_.get()), data); err != 0) {
    return std::unexpected(osError("write", path_, static_cast<int>(err)));
  }
  return {};
}

Status NewFile::sync() {
  if (!FlushFileBuffers(handleOf(handle_.get()))) {
    return std::unexpected(osError("sync", path_, static_cast<int>(GetLastError())));
  }
  return {};
}

Status NewFile::close() {
  // Released before the call, so that the handle is not closed a second time, even when
  // CloseHandle fails.
  if (!CloseHandle(handleOf(handle_.release()))) {
    return std::unexpected(osError("close", path_, static_cast<int>(GetLastError())));
  }
  return {};
}

}  // namespace korvane
