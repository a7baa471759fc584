// Where a packed executable puts its files: a fresh folder for every run (the default) or, with
// --cache, one kept copy per build; --unpack-to names the folder that either goes below. Checked
// here, at pack time, so that the launcher only expands what is known to make a path.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "launcher_identity.h"
#include "run_target.h"

namespace pack {

struct UnpackPlace {
  bool cache = false;
  std::string folder;  // the template, UTF-8; empty: the built-in one
  Target target = default_target;  // whose paths the folder names
};

// The folder template that a cached executable uses without --unpack-to, as help shows it.
inline constexpr char default_cache_folder_text[] = "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}";
// The folder template that a cached executable uses without --unpack-to: without a company,
// its part is left out.
std::string default_cache_folder(const LauncherIdentity& identity);
// The template to store, "/" written as "\" and no separator at its end. A Windows folder starts
// with a placeholder, a drive or a share, a Linux one with a placeholder or "/". Throws UsageError
// naming --unpack-to, or InputError for a company or product that cannot name a folder.
std::string checked_unpack_folder(const UnpackPlace& place, const LauncherIdentity& identity);

// What an executable's identity section says of its unpack place, a Windows or a Linux one.
struct StoredPlace {
  std::string content_id;  // empty: a fresh folder for every run
  std::string folder;      // empty: the built-in one
};
StoredPlace read_unpack_place(std::span<const std::uint8_t> executable);
// "cached copy, content id ..., in ..." or "a fresh folder for every run, in ...".
std::string describe_unpack_place(const StoredPlace& place);

// The content id of the attached data as the launcher reads it.
std::string content_id_of(std::span<const std::uint8_t> attached_data);

}  // namespace pack
