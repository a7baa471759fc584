/*
 * Implements the Linux side of the host file layer. Paths are byte strings, so text passes through
 * unchanged, and failures are reported through errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/wide_text.h"
#include "host_files.h"

namespace pack {

std::filesystem::path path_from_utf8(const std::string& text) { return text; }

std::string utf8_of(const std::filesystem::path& path) { return path.native(); }

std::string last_error_text() { return std::strerror(errno); }
void forget_last_error() { errno = 0; }
// This is meaningful only when forget_last_error cleared errno before the call in question.
std::string reason_just_seen() { return errno != 0 ? last_error_text() : std::string(); }

std::filesystem::path canonical_path(const std::filesystem::path& path, std::error_code& error) {
  return std::filesystem::canonical(path, error);
}

std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder, std::error_code& error) {
  std::vector<std::filesystem::path> children;
  // Stops at the first error and returns the entries gathered so far, with error set.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    children.push_back(it->path());
  }
  return children;
}

std::optional<std::u16string> name_units(const std::filesystem::path& name) { return text::to_utf16(name.native()); }

bool marked_executable(const std::filesystem::path& file) {
  struct stat status;
  // stat follows links, and only the owner's execute bit counts.
  return ::stat(file.c_str(), &status) == 0 && (status.st_mode & S_IXUSR) != 0;
}

int create_for_writing(const std::filesystem::path& path) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link. The 0666 mode is
  // narrowed by the umask.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    // A short write advances past the bytes taken and writes the rest; EINTR above retries the
    // same piece.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool close_file(int fd) { return ::close(fd) == 0; }

}  // namespace pack
