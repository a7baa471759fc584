/*
 * Finds the temporary, profile and cache folders from the environment (TMPDIR, HOME,
 * XDG_CACHE_HOME, with fallbacks), tidies each POSIX path and stores it as launcher text in the
 * caller's buffer.
 */
#include <algorithm>
#include <cstdlib>
#include <string>

#include "os/os.h"
#include "os/posix/text.h"

namespace os {

namespace {

// Like the system's folder paths: single separators and none at the end (the root aside).
std::string tidy(std::string_view path) {
  // Runs of separators collapse and a trailing one drops: "//home//me/" becomes "/home/me", while
  // "/" stays "/".
  std::string out;
  for (char c : path) {
    if (c != '/' || out.empty() || out.back() != '/') out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

const char* nonempty_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

std::uint32_t temp_path(char16_t* out, std::uint32_t capacity) {
  const char* directory = nonempty_variable("TMPDIR");
  std::u16string text = posix::launcher_path(directory != nullptr ? directory : "/tmp");
  // The returned folder always ends in a backslash, so a file name can be appended directly.
  if (text.back() != u'\\') text += u'\\';
  // When the text and its terminator do not fit, out is emptied if it has room and the size
  // needed, terminator included, is returned; on success the length without it.
  if (text.size() >= capacity) {
    if (capacity > 0) out[0] = u'\0';
    return static_cast<std::uint32_t>(text.size() + 1);
  }
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = u'\0';
  return static_cast<std::uint32_t>(text.size());
}

bool shell_folder_path(ShellFolder folder, char16_t* out) {
  const char* home = nonempty_variable("HOME");
  std::string path;
  if (folder == ShellFolder::profile) {
    if (home == nullptr) return false;
    path = tidy(home);
  } else {
    // XDG asks that a relative cache directory be ignored.
    const char* cache = nonempty_variable("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
      path = tidy(cache);
    } else if (home != nullptr) {
      path = tidy(std::string(home) + "/.cache");
    } else {
      return false;
    }
  }
  const std::u16string text = posix::launcher_path(path);
  if (text.size() >= shell_folder_capacity) return false;
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = u'\0';
  return true;
}

}  // namespace os
