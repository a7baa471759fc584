#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <string>

#include "linux_launcher/linux_launcher.h"
#include "os/os.h"
#include "os/posix/text.h"
#include "platform/diagnostics.h"
#include "text/wide_text.h"

namespace linux_launcher {
namespace {

// An absolute folder without a separator at its end; empty when unset or relative.
std::string absolute_folder(const char* variable) {
  const char* value = std::getenv(variable);
  std::string folder = value != nullptr && value[0] == '/' ? value : "";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The user's cache folder, made when it is missing: a fresh account has none yet.
std::string cache_folder() {
  char16_t folder[os::shell_folder_capacity];
  if (!os::shell_folder_path(os::ShellFolder::local_app_data, folder)) return {};
  const std::string native = os::posix::native_path(folder);
  ::mkdir(native.c_str(), 0700);
  return native;
}

[[noreturn]] void fail_no_folder(const std::string& temporary) {
  os::write_error("Error, programs may not run from the temporary directory '" + temporary +
                  "' (its file system is mounted noexec), nor from $XDG_RUNTIME_DIR or ~/.cache; set TMPDIR to a "
                  "directory that allows them.\n");
  std::exit(2);
}

}  // namespace

Execution execution_below(const std::string& folder) {
  struct statvfs status;
  if (::statvfs(folder.c_str(), &status) != 0) return Execution::unknown;
  return (status.f_flag & ST_NOEXEC) != 0 ? Execution::refused : Execution::allowed;
}

void choose_executable_folder(launcher::RunState& state) {
  char16_t* const directory = state.unpack_directory;
  char16_t name[payload::path_capacity];
  const std::u16string full(directory);
  const std::size_t cut = full.rfind(u'\\');
  const std::string temporary = os::posix::native_path(full.substr(0, cut).c_str());
  // A folder that cannot be looked at fails as it would anyway, when the directory is made.
  if (execution_below(temporary.empty() ? "/" : temporary) != Execution::refused) return;
  full.copy(name, full.size() - cut - 1, cut + 1);
  name[full.size() - cut - 1] = u'\0';
  for (const std::string& folder : {absolute_folder("XDG_RUNTIME_DIR"), cache_folder()}) {
    if (folder.empty() || execution_below(folder) != Execution::allowed) continue;
    const std::u16string moved = os::posix::launcher_path(folder) + u"\\" + name;
    if (moved.size() >= payload::path_capacity) continue;
    moved.copy(directory, moved.size());
    directory[moved.size()] = u'\0';
    return;
  }
  fail_no_folder(temporary);
}

}  // namespace linux_launcher
