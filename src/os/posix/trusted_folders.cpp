#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "os/os.h"
#include "os/posix/descriptor.h"
#include "os/posix/text.h"

namespace os {
namespace {

bool others_may_write(const struct stat& status) { return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// One level below parent, opened as itself: a link or anything but a directory fails.
int open_level(int parent, const std::string& name) {
  return ::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

Handle open_trusted_folder(const char16_t* path) {
  const std::string native = posix::native_path(path);
  if (native.empty() || native[0] != '/') return invalid_handle;
  const uid_t user = ::geteuid();
  int level = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat status;
  if (level < 0 || ::fstat(level, &status) != 0 || status.st_uid != 0 || others_may_write(status)) {
    if (level >= 0) ::close(level);
    return invalid_handle;
  }
  // The user's own level that no one else may write: only there is a missing level above the
  // folder made, so that nothing is made in a shared folder or in another user's home.
  bool users_private = user == 0;
  for (std::size_t start = 1; start < native.size();) {
    std::size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    const std::string name = native.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      ::close(level);
      return invalid_handle;
    }
    const bool last = native.find_first_not_of('/', end) == std::string::npos;
    int next = open_level(level, name);
    if (next < 0 && errno == ENOENT && (last || users_private) && (::mkdirat(level, name.c_str(), 0700) == 0 || errno == EEXIST)) {
      next = open_level(level, name);
    }
    ::close(level);
    level = next;
    // A sticky folder that others may write in lets none of them move the user's or root's
    // entries; what they made there themselves fails as the next level.
    const bool trusted = level >= 0 && ::fstat(level, &status) == 0 && (status.st_uid == user || status.st_uid == 0) &&
                         (!others_may_write(status) || ((status.st_mode & S_ISVTX) != 0 && !last));
    if (!trusted) {
      if (level >= 0) ::close(level);
      return invalid_handle;
    }
    users_private = status.st_uid == user && !others_may_write(status);
  }
  if (!users_private) {
    ::close(level);
    return invalid_handle;
  }
  return posix::handle_of(level);
}

bool held_directory_path(Handle directory, char16_t* out, std::uint32_t capacity) {
  const int descriptor = posix::descriptor_of(directory);
  char text[48];
  std::snprintf(text, sizeof text, "/proc/self/fd/%d", descriptor);
  // Without /proc (a container that lacks it) the path would name something else or nothing.
  struct stat held;
  struct stat named;
  if (::fstat(descriptor, &held) != 0 || ::stat(text, &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    return false;
  }
  const std::u16string launcher = posix::launcher_path(text);
  if (launcher.size() >= capacity) return false;
  launcher.copy(out, launcher.size());
  out[launcher.size()] = u'\0';
  return true;
}

}  // namespace os
