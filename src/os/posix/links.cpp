/*
 * Creates symbolic links and grants execute permission to an open file.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "os/os.h"
#include "os/posix/descriptor.h"
#include "os/posix/text.h"

namespace os {

bool unpacks_links() { return true; }

bool create_symbolic_link(const char16_t* path, const char16_t* target) {
  return ::symlink(posix::native_path(target).c_str(), posix::native_path(path).c_str()) == 0;
}

bool mark_executable(Handle file) {
  struct stat status;
  const int descriptor = posix::descriptor_of(file);
  if (::fstat(descriptor, &status) != 0) return false;
  const mode_t readable = status.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
  // Each read bit shifted right by two is that class's execute bit, so 0644 becomes 0755; masking
  // with 07777 drops the file-type bits.
  return ::fchmod(descriptor, (status.st_mode & 07777) | (readable >> 2)) == 0;
}

}  // namespace os
