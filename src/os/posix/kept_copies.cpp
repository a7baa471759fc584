/*
 * Carries out the file operations for keeping copies: facts about a listed entry, setting a write
 * time, renaming with or without replacing, owner checks, and non-blocking flock locks that hold a
 * file shared or alone. A lock lives on the descriptor returned as the handle, so it lasts until
 * that handle is closed.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "os/os.h"
#include "os/posix/descriptor.h"
#include "os/posix/file_time.h"
#include "os/posix/text.h"

namespace os {

using posix::native_path;

bool listed_entry_facts(Handle listing, const char16_t* name, FileFacts* facts) {
  struct stat status;
  // The name is looked up relative to the listing's directory without following a link, so a
  // link's own facts are given; executable means the owner's execute bit.
  if (::fstatat(::dirfd(static_cast<DIR*>(listing)), native_path(name).c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  facts->size = static_cast<std::uint64_t>(status.st_size);
  facts->write_time = posix::file_time_of(status.st_mtim.tv_sec, status.st_mtim.tv_nsec);
  facts->executable = (status.st_mode & S_IXUSR) != 0;
  return true;
}

bool set_write_time(const char16_t* path, std::int64_t file_time) {
  // Each interval is 100 nanoseconds; subtracting file_time_epoch_offset seconds makes the count
  // start at the Unix epoch. UTIME_OMIT below leaves the access time alone.
  const std::int64_t since_epoch = file_time - posix::file_time_epoch_offset * posix::intervals_per_second;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = since_epoch / posix::intervals_per_second;
  times[1].tv_nsec = (since_epoch % posix::intervals_per_second) * 100;
  // Division truncates toward zero, so a time before the Unix epoch leaves a negative remainder:
  // -5 intervals gives 0 s and -500 ns, borrowed into -1 s and 999999500 ns.
  if (times[1].tv_nsec < 0) {
    times[1].tv_sec -= 1;
    times[1].tv_nsec += 1'000'000'000;
  }
  return ::utimensat(AT_FDCWD, native_path(path).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

RenameResult rename_no_replace(const char16_t* from, const char16_t* to) {
  const std::string source = native_path(from);
  const std::string target = native_path(to);
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return RenameResult::renamed;
  if (errno == EEXIST || errno == ENOTEMPTY) return RenameResult::target_exists;
  if (errno == EBUSY) return RenameResult::busy;
  return RenameResult::failed;
}

bool rename_replacing(const char16_t* from, const char16_t* to) {
  return ::rename(native_path(from).c_str(), native_path(to).c_str()) == 0;
}

// flock's locks belong to the open file, so they conflict within one process too.
namespace {

Handle locked(const char16_t* path, int lock) {
  const int file = ::open(native_path(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (file < 0) return invalid_handle;
  if (::flock(file, lock | LOCK_NB) != 0) {
    ::close(file);
    return invalid_handle;
  }
  return posix::handle_of(file);
}

}  // namespace

Handle hold_open(const char16_t* path) { return locked(path, LOCK_SH); }

Handle hold_alone(const char16_t* path) { return locked(path, LOCK_EX); }

// A fresh open file's exclusive try fails with EWOULDBLOCK only while another open file holds a
// lock, even one in this process; a lock it does get ends with the close.
bool held_open(const char16_t* path) {
  const int file = ::open(native_path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  const bool held = ::flock(file, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(file);
  return held;
}

bool private_to_current_user(Handle directory) {
  struct stat status;
  return ::fstat(posix::descriptor_of(directory), &status) == 0 && status.st_uid == ::geteuid() &&
         (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool runs_elevated() { return ::geteuid() == 0 && ::getuid() != 0; }

void keep_private_to_administrators(bool /*on*/) {}

}  // namespace os
