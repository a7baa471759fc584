#include "launcher/cached_copy.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "bytes/little_endian.h"
#include "launcher/launcher.h"
#include "os/os.h"
#include "path_template/run_identity.h"
#include "payload/content_id.h"
#include "payload/entry_decoder.h"
#include "platform/remove_tree.h"
#include "text/wide_text.h"

namespace launcher {
namespace {

constexpr std::u16string_view partial_infix = u".partial-";
constexpr std::u16string_view removing_infix = u".removing-";
// How long a rename into place waits for whoever holds a file open (an antivirus scanning what
// was just written), in steps.
constexpr int rename_attempts = 50;
constexpr std::uint32_t rename_pause_milliseconds = 100;
// A file's write time may lie this much outside the span that the clock gave around the
// unpack: file systems that keep times in steps of two seconds (FAT), and clocks that stamp
// files coarser than they tell the time (Linux under Wine, by a few milliseconds).
constexpr std::int64_t time_margin = 2 * 10'000'000;

std::u16string ascii(std::string_view text) { return {text.begin(), text.end()}; }

std::u16string decimal(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
  return ascii(text);
}

struct Span {
  std::int64_t first;
  std::int64_t last;
};

std::optional<std::int64_t> parse_time(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > (INT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The marker: "<content id> <first> <last>\n", the times before the unpack began and after its
// last file was closed.
std::optional<Span> read_marker(std::u16string_view copy, std::u16string_view content_id) {
  const os::Handle file = os::open_file_for_reading(joined(copy, payload::cache_marker_name).c_str());
  if (file == os::invalid_handle) return std::nullopt;
  char text[128];
  std::uint32_t got = 0;
  const bool read = os::read_file(file, text, sizeof text - 1, &got);
  os::close_handle(file);
  if (!read) return std::nullopt;
  const std::string_view marker(text, got);
  if (marker.size() < payload::content_id_length + 3 || ascii(marker.substr(0, payload::content_id_length)) != content_id ||
      marker[payload::content_id_length] != ' ' || marker.back() != '\n') {
    return std::nullopt;
  }
  const std::string_view times = marker.substr(payload::content_id_length + 1, marker.size() - payload::content_id_length - 2);
  const std::size_t space = times.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<std::int64_t> first = parse_time(times.substr(0, space));
  const std::optional<std::int64_t> last = parse_time(times.substr(space + 1));
  if (!first || !last || *first > *last) return std::nullopt;
  return Span{*first, *last};
}

// What an entry of a product's folder is, by its name: a copy ("<content id>"), a first start's
// staging folder ("<content id>.partial-<process id>", rest: the process id) or a copy renamed
// for removal ("<content id>.removing-<process id>").
enum class Beside { unrelated, copy, staging, removing };
Beside beside_kind(os::FileKind kind, std::u16string_view entry, std::u16string_view* rest = nullptr) {
  if (kind != os::FileKind::directory || entry.size() < payload::content_id_length ||
      !payload::is_content_id(entry.substr(0, payload::content_id_length))) {
    return Beside::unrelated;
  }
  const std::u16string_view after = entry.substr(payload::content_id_length);
  if (after.empty()) return Beside::copy;
  for (const auto& [infix, kind_of] : {std::pair{partial_infix, Beside::staging}, std::pair{removing_infix, Beside::removing}}) {
    if (after.starts_with(infix)) {
      if (rest != nullptr) *rest = after.substr(infix.size());
      return kind_of;
    }
  }
  return Beside::unrelated;
}

// When the copy was last used: its use file's time, else when its marker or the copy itself was
// last written. None when nothing can be read.
std::optional<std::int64_t> last_use_of(const std::u16string& copy) {
  char16_t name[os::entry_name_capacity];
  os::FileKind kind = os::FileKind::none;
  const os::Handle listing = os::list_directory(copy.c_str(), name, &kind);
  if (listing == os::invalid_handle) return std::nullopt;
  std::optional<std::int64_t> use;
  std::optional<std::int64_t> marker;
  do {
    os::FileFacts facts;
    const std::u16string_view entry(name);
    if (kind != os::FileKind::file || !os::listed_entry_facts(listing, name, &facts)) continue;
    if (entry == payload::cache_use_name) use = facts.write_time;
    if (entry == payload::cache_marker_name) marker = facts.write_time;
  } while (os::next_entry(listing, name, &kind));
  os::close_listing(listing);
  if (use) return use;
  if (marker) return marker;
  std::int64_t created = 0;
  if (os::creation_time(copy.c_str(), &created)) return created;
  return std::nullopt;
}

bool write_small_file(const std::u16string& path, std::string_view contents) {
  const os::Handle file = os::create_file_for_writing(path.c_str());
  if (file == os::invalid_handle) return false;
  const bool written = os::write_file(file, contents.data(), static_cast<std::uint32_t>(contents.size()));
  return os::close_handle(file) && written;
}

// The entry at path as the unpack makes it: a link with its text, or a file with its contents
// and its executable mark.
bool write_entry(const std::u16string& path, const payload::AttachedDataHeader& header, const CopyTable& table, std::uint64_t index) {
  if (!table.links[index].empty()) return os::create_symbolic_link(path.c_str(), table.links[index].c_str());
  const os::Handle file = os::create_file_for_writing(path.c_str());
  if (file == os::invalid_handle) return false;
  const bool written = (!table.executable[index] || os::mark_executable(file)) && payload::decode_entry(header, table.sizes, index, file);
  return os::close_handle(file) && written;
}

bool make_parent_directories(std::u16string_view copy, std::u16string_view relative) {
  for (std::size_t separator = relative.find(u'\\'); separator != std::u16string_view::npos;
       separator = relative.find(u'\\', separator + 1)) {
    if (os::create_directory(joined(copy, relative.substr(0, separator)).c_str()) == os::CreateDirectoryResult::failed) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::u16string joined(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  path += u'\\';
  path += name;
  return path;
}

CopyTable read_copy_table(const payload::AttachedDataHeader& header) {
  CopyTable table;
  const std::uint8_t* position = header.table;
  const std::uint8_t* const end = header.table + header.table_size;
  while (position != end) {
    const payload::PayloadEntry entry = payload::next_payload_entry(position, end);
    std::u16string path(entry.path_length, u'\0');
    for (std::uint32_t i = 0; i < entry.path_length; ++i) path[i] = little_endian::load_u16(entry.path + 2 * i);
    std::u16string link(entry.has_second_string ? entry.second_length : 0, u'\0');
    for (std::size_t i = 0; i < link.size(); ++i) link[i] = little_endian::load_u16(entry.second + 2 * i);
    table.paths.push_back(std::move(path));
    table.sizes.push_back(entry.size);
    table.links.push_back(std::move(link));
    table.executable.push_back((entry.flags & payload::flag_executable) != 0);
    position = entry.end;
    if ((entry.flags & payload::flag_last) != 0) break;
  }
  return table;
}

CopyCheck check_copy(std::u16string_view copy, const CopyTable& table, std::u16string_view content_id) {
  CopyCheck check;
  const std::optional<Span> span = read_marker(copy, content_id);
  if (!span) return check;
  check.stamp = span->last;

  std::map<std::u16string_view, std::uint64_t> files;
  std::set<std::u16string> directories;
  for (std::uint64_t i = 0; i < table.paths.size(); ++i) {
    files.emplace(table.paths[i], i);
    for (std::size_t s = table.paths[i].find(u'\\'); s != std::u16string::npos; s = table.paths[i].find(u'\\', s + 1)) {
      directories.insert(table.paths[i].substr(0, s));
    }
  }
  std::vector<bool> seen(table.paths.size(), false);
  std::vector<std::u16string> pending{u""};
  char16_t name[os::entry_name_capacity];
  while (!pending.empty()) {
    const std::u16string relative = std::move(pending.back());
    pending.pop_back();
    const std::u16string folder = relative.empty() ? std::u16string(copy) : joined(copy, relative);
    os::FileKind kind = os::FileKind::none;
    const os::Handle listing = os::list_directory(folder.c_str(), name, &kind);
    if (listing == os::invalid_handle) continue;  // its files count as missing
    do {
      const std::u16string_view entry(name);
      if (entry == u"." || entry == u"..") continue;
      const std::u16string path = relative.empty() ? std::u16string(entry) : joined(relative, entry);
      if (kind == os::FileKind::directory && directories.count(path) != 0) {
        pending.push_back(path);
        continue;
      }
      if (kind == os::FileKind::file && relative.empty() && entry == payload::cache_marker_name) continue;
      os::FileFacts facts;
      if (kind == os::FileKind::file && relative.empty() && entry == payload::cache_use_name) {
        if (os::listed_entry_facts(listing, name, &facts)) check.last_use = facts.write_time;
        continue;
      }
      const auto found = files.find(path);
      const bool link = found != files.end() && !table.links[found->second].empty();
      if (found == files.end() || !(kind == os::FileKind::file || (link && kind == os::FileKind::directory_link))) {
        // Something the copy never held: planted beside the application, it could be loaded.
        os::close_listing(listing);
        check.verdict = CopyCheck::Verdict::replace;
        check.to_mend.clear();
        return check;
      }
      seen[found->second] = true;
      // A link's size is its text's, in the system's bytes.
      const std::uint64_t size =
          link ? text::to_posix_bytes(table.links[found->second], text::PosixText::path).size() : table.sizes[found->second];
      // A program that lost its mark cannot start; a file that gained one was changed too.
      if (!os::listed_entry_facts(listing, name, &facts) || facts.size != size ||
          facts.write_time < span->first - time_margin || facts.write_time > span->last + time_margin ||
          (!link && facts.executable != table.executable[found->second])) {
        check.to_mend.push_back(found->second);
      }
    } while (os::next_entry(listing, name, &kind));
    os::close_listing(listing);
  }
  for (std::uint64_t i = 0; i < seen.size(); ++i) {
    if (!seen[i]) check.to_mend.push_back(i);
  }
  check.verdict = check.to_mend.empty() ? CopyCheck::Verdict::sound : CopyCheck::Verdict::mend;
  return check;
}

bool mend_copy(std::u16string_view copy, const payload::AttachedDataHeader& header, const CopyTable& table, const CopyCheck& check) {
  const std::u16string suffix = u".mend-" + decimal(os::current_process_id());
  for (const std::uint64_t index : check.to_mend) {
    const std::u16string target = joined(copy, table.paths[index]);
    const std::u16string temporary = target + suffix;
    if (!make_parent_directories(copy, table.paths[index])) return false;
    if (!write_entry(temporary, header, table, index) || !os::set_write_time(temporary.c_str(), check.stamp) ||
        !os::rename_replacing(temporary.c_str(), target.c_str())) {
      os::delete_file(temporary.c_str());
      return false;
    }
  }
  return true;
}

Published publish_copy(std::u16string_view copy, std::u16string_view content_id, payload::AttachedData data,
                       const CopyTable& table, payload::Unpacker& unpacker, payload::UnpackResult& result) {
  const std::u16string staging = std::u16string(copy) + std::u16string(partial_infix) + decimal(os::current_process_id());
  // A folder of this name is a staging folder of an earlier process with the same id, whose start
  // is over.
  platform::remove_tree(staging.c_str());
  // The files keep the times they were written at: stamping each afterwards would cost an open
  // per file, and an antivirus' scan of each.
  const std::int64_t first = os::system_time_as_file_time();
  unpacker.unpack_attached_data(data, staging.c_str(), payload::Role::parent, result);
  const std::int64_t last = os::system_time_as_file_time();
  std::string marker;
  for (char16_t c : content_id) marker += static_cast<char>(c);
  char text[64];
  std::snprintf(text, sizeof text, " %lld %lld\n", static_cast<long long>(first), static_cast<long long>(last));
  marker += text;
  bool complete = write_small_file(joined(staging, payload::cache_use_name), {}) &&
                  write_small_file(joined(staging, payload::cache_marker_name), marker);
  complete = complete && check_copy(staging, table, content_id).verdict == CopyCheck::Verdict::sound;
  for (int attempt = 0; complete; ++attempt) {
    switch (os::rename_no_replace(staging.c_str(), std::u16string(copy).c_str())) {
      case os::RenameResult::renamed: return Published::published;
      case os::RenameResult::target_exists:
        platform::remove_tree(staging.c_str());
        return Published::lost_race;
      case os::RenameResult::busy:
        if (attempt + 1 < rename_attempts) {
          os::sleep_milliseconds(rename_pause_milliseconds);
          continue;
        }
        complete = false;
        break;
      case os::RenameResult::failed: complete = false; break;
    }
  }
  platform::remove_tree(staging.c_str());
  return Published::failed;
}

namespace {

// Held alone while it is renamed aside and removed: no start takes it meanwhile, and none that
// holds it loses it. A copy without a marker is held by no start. Null with *free false when a
// start holds it.
os::Handle hold_copy_alone(std::u16string_view copy, bool* free) {
  const std::u16string marker = joined(copy, payload::cache_marker_name);
  const os::Handle alone = os::hold_alone(marker.c_str());
  *free = alone != os::invalid_handle || os::file_kind(marker.c_str()) == os::FileKind::none;
  return alone;
}

}  // namespace

bool mend_unheld_copy(std::u16string_view copy, const payload::AttachedDataHeader& header, const CopyTable& table,
                      const CopyCheck& check) {
  bool free = false;
  const os::Handle alone = hold_copy_alone(copy, &free);
  const bool mended = free && alone != os::invalid_handle && mend_copy(copy, header, table, check);
  if (alone != os::invalid_handle) os::close_handle(alone);
  return mended;
}

bool remove_copy(std::u16string_view copy, const platform::RemovalLimits& limits) {
  bool free = false;
  os::Handle alone = hold_copy_alone(copy, &free);
  const std::u16string aside = std::u16string(copy) + std::u16string(removing_infix) + decimal(os::current_process_id());
  os::RenameResult renamed = free ? os::rename_no_replace(std::u16string(copy).c_str(), aside.c_str()) : os::RenameResult::failed;
  if (renamed == os::RenameResult::busy && alone != os::invalid_handle) {
    // Where an open file keeps its folder from being renamed (Windows), that rename refuses a copy
    // that a start holds by itself, once this start's own handle is gone.
    os::close_handle(alone);
    alone = os::invalid_handle;
    renamed = os::rename_no_replace(std::u16string(copy).c_str(), aside.c_str());
  }
  // The marker goes first, while still held alone: a start that opened the copy before the rename
  // finds none to hold afterwards, and the removal no file that this start holds open.
  if (renamed == os::RenameResult::renamed) os::delete_file(joined(aside, payload::cache_marker_name).c_str());
  if (alone != os::invalid_handle) os::close_handle(alone);
  if (renamed == os::RenameResult::renamed) platform::remove_tree(aside.c_str(), limits);
  return renamed == os::RenameResult::renamed;
}

void remove_abandoned_copies(std::u16string_view folder, const platform::RemovalLimits& limits) {
  char16_t name[os::entry_name_capacity];
  os::FileKind kind = os::FileKind::none;
  const std::u16string folder_path(folder);
  const os::Handle listing = os::list_directory(folder_path.c_str(), name, &kind);
  if (listing == os::invalid_handle) return;
  std::vector<std::u16string> abandoned;
  do {
    std::u16string_view owner_text;
    const Beside beside = beside_kind(kind, name, &owner_text);
    if (beside == Beside::removing) {
      abandoned.push_back(joined(folder, name));
    } else if (beside == Beside::staging) {
      const std::u16string path = joined(folder, name);
      const std::optional<std::uint32_t> owner = path_template::parse_process_id_text(std::u16string(owner_text).c_str());
      std::int64_t started = 0;
      std::int64_t created = 0;
      if (!owner || !os::creation_time(path.c_str(), &created)) continue;
      // This start's own staging is gone by now: an id of its own names an earlier start that
      // the system gave the same id (Wine gives ids out again at once).
      const os::ProcessStatus status = os::process_status(*owner, &started);
      if (*owner == os::current_process_id() || owner_is_gone(status, started, created)) abandoned.push_back(path);
    }
  } while (os::next_entry(listing, name, &kind));
  os::close_listing(listing);
  for (const std::u16string& path : abandoned) {
    if (limits.reached()) return;
    platform::remove_tree(path.c_str(), limits);
  }
}

bool copies_to_clean_up(std::u16string_view folder, std::u16string_view own_id, bool other_builds) {
  char16_t name[os::entry_name_capacity];
  os::FileKind kind = os::FileKind::none;
  const os::Handle listing = os::list_directory(std::u16string(folder).c_str(), name, &kind);
  if (listing == os::invalid_handle) return false;
  bool found = false;
  do {
    const Beside beside = beside_kind(kind, name);
    found = beside == Beside::staging || beside == Beside::removing ||
            (other_builds && beside == Beside::copy && std::u16string_view(name) != own_id);
  } while (!found && os::next_entry(listing, name, &kind));
  os::close_listing(listing);
  return found;
}

void remove_unused_copies(std::u16string_view folder, std::u16string_view own_id, std::int64_t now,
                          const platform::RemovalLimits& limits) {
  char16_t name[os::entry_name_capacity];
  os::FileKind kind = os::FileKind::none;
  const os::Handle listing = os::list_directory(std::u16string(folder).c_str(), name, &kind);
  if (listing == os::invalid_handle) return;
  std::vector<std::u16string> others;
  do {
    if (beside_kind(kind, name) == Beside::copy && std::u16string_view(name) != own_id) others.push_back(joined(folder, name));
  } while (os::next_entry(listing, name, &kind));
  os::close_listing(listing);
  for (const std::u16string& copy : others) {
    if (limits.reached()) return;
    // Only a copy: a folder of the same kind of name whose marker names it (a user's folder where
    // the product's folder is an ordinary one is none).
    const std::u16string_view name = std::u16string_view(copy).substr(copy.size() - payload::content_id_length);
    if (!read_marker(copy, name)) continue;
    const std::optional<std::int64_t> last_use = last_use_of(copy);
    if (!last_use || now - *last_use <= unused_copy_lifetime) continue;
    remove_copy(copy, limits);
  }
}

}  // namespace launcher
