#include <string>

#include "os/os.h"
#include "os/win32/private_security.h"
#include "os/win32/windows_api.h"

namespace os {

using win32::wide;

namespace {

// Shares no deletion: while it is open, nothing can rename or remove the level, and so nothing
// can put another folder at its path.
HANDLE pin_level(const std::u16string& path) {
  return CreateFileW(wide(path.c_str()), FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool plain_directory(HANDLE level) {
  BY_HANDLE_FILE_INFORMATION information;
  return GetFileInformationByHandle(level, &information) && (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool inside(const std::u16string& path, const char16_t* folder) {
  const std::u16string_view base(folder);
  return path.size() > base.size() + 1 && path[base.size()] == u'\\' &&
         CompareStringOrdinal(wide(path.c_str()), static_cast<int>(base.size()), wide(folder), static_cast<int>(base.size()), TRUE) ==
             CSTR_EQUAL;
}

}  // namespace

// The levels above the folder stay pinned until the process ends: their handles are never
// closed.
Handle open_trusted_folder(const char16_t* path) {
  const std::u16string text(path);
  if (text.size() < 4 || text[1] != u':' || text[2] != u'\\') return invalid_handle;
  char16_t profile[shell_folder_capacity];
  const bool have_profile = shell_folder_path(ShellFolder::profile, profile);
  HANDLE level = INVALID_HANDLE_VALUE;
  for (std::size_t end = text.find(u'\\', 3);; end = text.find(u'\\', end + 1)) {
    const std::u16string prefix = text.substr(0, end);
    const bool last = end == std::u16string::npos;
    level = pin_level(prefix);
    const DWORD error = GetLastError();
    if (level == INVALID_HANDLE_VALUE && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
        (last || (have_profile && inside(prefix, profile)))) {
      if (create_private_directory(prefix.c_str()) != CreateDirectoryResult::failed) level = pin_level(prefix);
    }
    if (level == INVALID_HANDLE_VALUE) return invalid_handle;
    if (!plain_directory(level) || (last && !win32::private_to_process_user(level))) {
      CloseHandle(level);
      return invalid_handle;
    }
    if (last) return level;
  }
}

bool held_directory_path(Handle directory, char16_t* out, std::uint32_t capacity) {
  const std::uint32_t length = final_path(directory, out, capacity);
  if (length == 0 || length >= capacity) return false;
  // "\\?\C:\...": the levels are pinned, so the plain path names the same folder.
  const std::u16string_view text(out, length);
  if (text.size() < 7 || text.substr(0, 4) != u"\\\\?\\" || text[5] != u':') return false;
  std::char_traits<char16_t>::move(out, out + 4, length - 4 + 1);
  return true;
}

}  // namespace os
