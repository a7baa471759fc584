#include <cstring>
#include <new>

#include "os/os.h"
#include "os/win32/private_security.h"
#include "os/win32/system_functions.h"
#include "os/win32/windows_api.h"

namespace os {

using win32::wide;

bool set_write_time(const char16_t* path, std::int64_t file_time) {
  HANDLE file = CreateFileW(wide(path), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME time{static_cast<DWORD>(file_time), static_cast<DWORD>(static_cast<std::uint64_t>(file_time) >> 32)};
  const bool set = SetFileTime(file, nullptr, nullptr, &time) != 0;
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return set;
}

RenameResult rename_no_replace(const char16_t* from, const char16_t* to) {
  if (MoveFileExW(wide(from), wide(to), 0)) return RenameResult::renamed;
  switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return RenameResult::target_exists;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return RenameResult::busy;
    default: return RenameResult::failed;
  }
}

bool rename_replacing(const char16_t* from, const char16_t* to) {
  return MoveFileExW(wide(from), wide(to), MOVEFILE_REPLACE_EXISTING) != 0;
}

// Sharing no deletion: while the handle is open, nothing can rename or delete the file.
Handle hold_open(const char16_t* path) {
  return win32::null_on_failure(CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
}

// Asks for deletion, which every holder refuses to share; shares it itself, so that the folder
// around the file can still be renamed.
Handle hold_alone(const char16_t* path) {
  return win32::null_on_failure(
      CreateFileW(wide(path), DELETE | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
}

bool held_open(const char16_t* path) {
  HANDLE file = CreateFileW(wide(path), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

bool private_to_current_user(Handle directory) { return win32::private_to_process_user(directory); }

// Wine draws no line between a user's elevated and unelevated processes: every process that it
// starts reports itself elevated, and all of them write the same files as the same user.
bool runs_elevated() { return win32::process_elevated() && win32::ntdll_functions().wine_get_version == nullptr; }

void keep_private_to_administrators(bool on) { win32::keep_private_to_administrators(on); }

}  // namespace os
