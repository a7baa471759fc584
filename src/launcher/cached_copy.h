// The kept copy of a cached executable's files: the check that every start makes, the mend of
// what the check finds, and the first start's publishing through a private staging folder.
// Plain results throughout: the caller decides between mending, a fresh copy and the per-run
// directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "payload/attached_data.h"
#include "payload/unpack.h"
#include "platform/remove_tree.h"

namespace launcher {

// The entries as a copy holds them: paths relative to it and sizes, in table order; for a link,
// its text (empty for a file), and whether a file is marked executable.
struct CopyTable {
  std::vector<std::u16string> paths;
  std::vector<std::uint64_t> sizes;
  std::vector<std::u16string> links;
  std::vector<bool> executable;
};
// Ends the process with the header error when the table does not hold together.
CopyTable read_copy_table(const payload::AttachedDataHeader& header);

struct CopyCheck {
  enum class Verdict {
    sound,    // as published
    mend,     // files missing, of another size or written at another time: to_mend
    replace,  // no marker of this content id, or something that the copy never held
  };
  Verdict verdict = Verdict::replace;
  std::vector<std::uint64_t> to_mend;  // entry indices
  std::int64_t stamp = 0;              // the time that a mended file gets: the unpack's end
  std::optional<std::int64_t> last_use;  // the use file's write time
};
// One listing per folder and the marker, no file's contents: every file of the table with its
// size, its executable mark and a write time within the unpack's, nothing else but the
// launcher's own two files.
CopyCheck check_copy(std::u16string_view copy, const CopyTable& table, std::u16string_view content_id);

// Writes every entry of check.to_mend again (a file, or a link), through a temporary name beside
// it that is renamed over it, with check.stamp as its write time. False when any of them fails.
bool mend_copy(std::u16string_view copy, const payload::AttachedDataHeader& header, const CopyTable& table, const CopyCheck& check);

// mend_copy while no start holds the copy, which none may take meanwhile: false when one holds it
// or the mend fails.
bool mend_unheld_copy(std::u16string_view copy, const payload::AttachedDataHeader& header, const CopyTable& table,
                      const CopyCheck& check);

enum class Published {
  published,  // staging renamed into place as copy
  lost_race,  // another start published copy first; the staging folder is gone again
  failed,     // nothing published; the staging folder is gone again where it could be removed
};
// Unpacks into "<copy>.partial-<process id>" beside copy, writes the marker (the content id and
// the times around the unpack, which every file's write time must lie within), checks the
// result and renames it to copy without replacing anything, retrying for a few seconds while
// something holds a file open. The unpacker ends the process on its own failures, leaving the
// staging folder to a later start.
Published publish_copy(std::u16string_view copy, std::u16string_view content_id, payload::AttachedData data,
                       const CopyTable& table, payload::Unpacker& unpacker, payload::UnpackResult& result);

// Renames copy aside first, then removes it within the limits, holding it alone throughout: false,
// leaving it whole, when a start holds it or it cannot be renamed (a process holds a file of it
// open, its DLL loaded).
bool remove_copy(std::u16string_view copy, const platform::RemovalLimits& limits = {});

// Beside the copies in folder: removes staging folders whose start has ended and copies that a
// removal renamed but could not finish, within the limits. Never ends the process.
void remove_abandoned_copies(std::u16string_view folder, const platform::RemovalLimits& limits = {});

// Whether folder holds anything that remove_abandoned_copies, or with other_builds
// remove_unused_copies, might remove: a staging or renamed folder, or a copy of another build
// than own_id. One listing, no more.
bool copies_to_clean_up(std::u16string_view folder, std::u16string_view own_id, bool other_builds);

// "<folder>\<name>".
std::u16string joined(std::u16string_view folder, std::u16string_view name);

}  // namespace launcher
