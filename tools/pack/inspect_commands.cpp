
/*
 * Implements the list, verify and extract commands over a packed executable's attached data. Each
 * command opens the file through OpenedAttachedData, which maps it and parses the data up to its
 * entry table. verify and extract first run check_sound, which rejects tables the launcher would
 * refuse and frames it cannot decode. decode_with_progress then streams each entry's bytes to a
 * sink. Each InputError raised below is rethrown with the executable's path in front, so messages
 * name the file.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "attached_data_reader.h"
#include "commands.h"
#include "elf_image.h"
#include "host_files.h"
#include "launcher_file.h"
#include "launcher_image.h"
#include "mapped_file.h"
#include "pack_error.h"
#include "payload/frame_table.h"
#include "progress.h"
#include "run_target.h"
#include "terminal.h"
#include "unpack_place.h"
#include "text/wide_text.h"
#include "whole_file_check.h"

namespace pack {
namespace fs = std::filesystem;
namespace {

// The executable's attached data, read and checked as far as the table; every message names the
// file. whole: the file must also have the length that its headers describe.
struct OpenedAttachedData {
  explicit OpenedAttachedData(const fs::path& executable, bool whole = false) : file(executable) {
    try {
      // A Linux launcher's trailer itself says where the block ends: the file's end.
      if (whole && !is_elf(file.bytes())) check_file_length(file.bytes());
      contents = read_attached_data(find_attached_data(file.bytes()));
    } catch (const InputError& error) {
      throw InputError(utf8_of(executable) + ": " + error.what());
    }
  }
  // Declared before contents, so it is built first from the initialiser list and holds the bytes
  // that the constructor body parses.
  MappedFile file;
  AttachedDataContents contents;
};

// The stricter checks of verify and extract: what the launcher would refuse or what would leave
// the unpack directory, and a frame that the launcher can decode.
FrameInfo check_sound(const fs::path& executable, const AttachedDataContents& contents, bool linux_launcher) {
  // Collects every problem, not just the first: two problems give two lines, each starting with
  // the executable's path.
  const std::vector<std::string> problems = table_problems(contents, linux_launcher);
  if (!problems.empty()) {
    std::string message;
    for (const std::string& problem : problems) {
      if (!message.empty()) message += '\n';
      message += utf8_of(executable) + ": " + problem;
    }
    throw InputError(message);
  }
  try {
    return check_frame(contents.stream, &contents.entries);
  } catch (const InputError& error) {
    throw InputError(utf8_of(executable) + ": " + error.what());
  }
}

void decode_with_progress(const fs::path& executable, const AttachedDataContents& contents, bool quiet, const char* label,
                          const EntryBytes& sink) {
  // The bar draws only when not quiet and stderr is a terminal, so redirected output carries no
  // progress lines.
  ProgressBar bar(!quiet && stderr_is_terminal(), stderr, label);
  std::uint64_t done = 0;
  try {
    decode_entries(contents, [&](std::size_t entry, std::span<const std::uint8_t> bytes, bool last_piece) {
      sink(entry, bytes, last_piece);
      // done counts decoded bytes across all entries and is measured against the total content
      // size.
      done += bytes.size();
      bar.update(done, contents.content_size);
    });
  } catch (const InputError& error) {
    bar.finish();
    throw InputError(utf8_of(executable) + ": " + error.what());
  }
}

// Decodes the whole stream quietly; throws InputError naming the file when it is damaged.
void check_stream(const fs::path& executable, const AttachedDataContents& contents) {
  // The sink is empty: the decode runs only for the errors it raises.
  decode_with_progress(executable, contents, true, "verifying", [](std::size_t, auto, bool) {});
}

std::string ratio_text(std::uint64_t part, std::uint64_t whole) {
  // An empty whole shows "-" instead of dividing by zero; 250 of 1000 shows "25.0%".
  if (whole == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// Writes decoded entries into a folder one file at a time. The first piece of an entry opens its
// file and the piece marked last closes it, so the pieces of one entry must arrive together. Link
// entries are held back until make_links.
class FileWriter {
 public:
  // A Linux executable's names are bytes, written back as they were packed.
  FileWriter(fs::path directory, bool linux_target) : directory_(std::move(directory)), linux_target_(linux_target) {}
  // Closes a file left open when an error stopped decoding midway.
  ~FileWriter() {
    if (fd_ >= 0) close_file(fd_);
  }

  void write(const ListedEntry& entry, std::span<const std::uint8_t> bytes, bool last_piece) {
    // Links come last, as the launcher makes them: no file is written through one.
    if (entry.flags & payload::flag_second_string) {
      links_.push_back(&entry);
      return;
    }
    // fd_ is -1 between entries, so only an entry's first piece opens a file.
    if (fd_ < 0) open(entry);
    if (!write_all(fd_, bytes)) throw ToolError(utf8_of(current_) + ": cannot write: " + std::strerror(errno));
    if (last_piece) {
      if (!close_file(fd_)) throw ToolError(utf8_of(current_) + ": cannot write: " + std::strerror(errno));
      // Reset so that the next entry opens its own file and the destructor does not close this one
      // again.
      fd_ = -1;
      std::error_code error;
      if (entry.flags & payload::flag_executable) {
        // Adds execute rights for owner, group and others to what the file already has. error
        // stays empty when this branch is not taken.
        fs::permissions(current_, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add, error);
      }
      if (error) throw ToolError(utf8_of(current_) + ": cannot mark it executable: " + error.message());
    }
  }

  void make_links() {
    for (const ListedEntry* entry : links_) {
      // current_ is set before any failure, so the message names the link being made.
      current_ = host_path(entry->path);
      const std::string text = text::to_posix_bytes(entry->link_target, text::PosixText::path);
      std::error_code error;
      fs::create_directories(current_.parent_path(), error);
      // The target is used as stored, not joined to the folder, and the link is created only once
      // its parent folder exists.
      if (!error) fs::create_symlink(path_from_utf8(text), current_, error);
      if (error) throw ToolError(utf8_of(current_) + ": cannot make the link: " + error.message());
    }
  }

 private:
  fs::path host_path(const std::u16string& path) const {
    if (linux_target_) return directory_ / path_from_utf8(text::to_posix_bytes(path, text::PosixText::path));
    const std::optional<std::string> utf8 = text::to_utf8(path);
    // A Windows-target path must be valid UTF-16 to become host text; a lone surrogate stops
    // extraction.
    if (!utf8) throw InputError(text::to_utf8_replacing(path) + ": the path holds an unpaired surrogate, which has no form here");
    std::string host = *utf8;
    // Stored paths use '\\' as their separator, while '/' is taken as a separator on both hosts.
    std::replace(host.begin(), host.end(), '\\', '/');
    return directory_ / path_from_utf8(host);
  }

  // Entry paths have passed the path rules: relative, no "..", no empty component. The folder
  // started empty and links come only after every file, so every path stays inside it.
  void open(const ListedEntry& entry) {
    current_ = host_path(entry.path);
    std::error_code error;
    fs::create_directories(current_.parent_path(), error);
    if (error) throw InputError(utf8_of(current_.parent_path()) + ": cannot create the folder: " + error.message());
    fd_ = create_for_writing(current_);
    // create_for_writing does not follow a link where the system has them, so an existing link at
    // this path makes the open fail.
    if (fd_ < 0) throw InputError(utf8_of(current_) + ": cannot create: " + std::strerror(errno));
  }

  fs::path directory_;
  bool linux_target_;
  // Holds the file being written or the link being made, for messages.
  fs::path current_;
  // -1 while no file is open.
  int fd_ = -1;
  // Points into the entries of the contents being decoded, which must outlive the writer until
  // make_links.
  std::vector<const ListedEntry*> links_;
};

std::optional<std::string> runs_of(const fs::path& executable, const AttachedDataContents& contents, bool linux_target) {
  try {
    return what_runs(contents, linux_target);
  } catch (const InputError& error) {
    throw InputError(utf8_of(executable) + ": " + error.what());
  }
}

void show_what_runs(const fs::path& executable, const AttachedDataContents& contents, bool linux_target) {
  // Prints nothing when runs_of gives none.
  if (const std::optional<std::string> line = runs_of(executable, contents, linux_target)) std::printf("runs: %s\n", line->c_str());
}

StoredPlace place_of(const fs::path& executable, std::span<const std::uint8_t> bytes) {
  try {
    // Format errors from reading the unpack place become InputError naming the file.
    return read_unpack_place(bytes);
  } catch (const PeFormatError& error) {
    throw InputError(utf8_of(executable) + ": " + error.what());
  }
}

void show_place(const StoredPlace& place) { std::printf("unpack: %s\n", describe_unpack_place(place).c_str()); }

}  // namespace

void list_executable(const fs::path& executable) {
  const OpenedAttachedData opened(executable);
  const AttachedDataContents& contents = opened.contents;
  const bool linux_launcher = is_elf(opened.file.bytes());
  std::printf("%12s  %s\n", "size", "path");
  for (const ListedEntry& entry : contents.entries) {
    const std::string link = entry.link_target.empty() ? "" : " -> " + shown_entry_path(entry.link_target, linux_launcher);
    std::printf("%12llu  %s%s\n", static_cast<unsigned long long>(entry.size), shown_entry_path(entry.path, linux_launcher).c_str(),
                link.c_str());
  }
  // When no frame table parses, the stream counts as one frame: a count of 1 prints "1 frame", and
  // 3 prints "3 frames".
  const std::optional<payload::FrameTable> frames = payload::parse_frame_table(contents.stream);
  // Packer entries are counted apart from the application's files in the summary.
  const std::size_t own = packer_entries(contents);
  std::printf("%12llu  %s, compressed to %llu bytes (%s) in %llu frame%s\n", static_cast<unsigned long long>(contents.content_size),
              (counted_files(contents.entries.size() - own) + packer_entries_named(own)).c_str(),
              static_cast<unsigned long long>(contents.stream_size),
              ratio_text(contents.stream_size, contents.content_size).c_str(),
              static_cast<unsigned long long>(frames ? frames->count : 1), frames && frames->count != 1 ? "s" : "");
  show_what_runs(executable, contents, linux_launcher);
  show_place(place_of(executable, opened.file.bytes()));
}

void verify_executable(const fs::path& executable, bool quiet) {
  // true: verify also checks the file's length against what its headers describe.
  const OpenedAttachedData opened(executable, true);
  const std::span<const std::uint8_t> bytes = opened.file.bytes();
  const bool linux_launcher = is_elf(bytes);
  // A Linux launcher carries no checksum of its own (its data's frames do): its code is compared
  // with the one this packer carries.
  if (linux_launcher) {
    if (!starts_with_linux_launcher(bytes)) {
      throw InputError(utf8_of(executable) + ": changed after packing, in the launcher's code: it is not the Linux launcher "
                                             "that this zamrik-pack carries");
    }
  }
  // A Linux launcher has no header checksum, so only a Windows launcher can be found changed here.
  const bool unchanged = linux_launcher || checksum_matches(bytes);
  // When the checksum fails, place_change is asked to name the change against the launcher image
  // this packer carries. A result of none leaves the cause open.
  std::optional<std::string> change = unchanged ? std::nullopt : place_change(bytes, embedded_launcher_image());
  // A change in the data shows as the data's own damage, named by the decoder; what then
  // remains unchecked byte for byte is the identity and the resources.
  const FrameInfo frame = check_sound(executable, opened.contents, linux_launcher);
  // With the cause still open, the stream is decoded in full first. Damaged data is then reported
  // by the decoder's own message before the identity or resources are blamed.
  if (!unchanged && !change) check_stream(executable, opened.contents);
  if (!unchanged && !change) {
    change = frame.checksum ? "in its identity strings or resources (sections .zamid, .rsrc)"
                            : "in its identity strings, its resources (sections .zamid, .rsrc) or its attached data, "
                              "which was packed without a checksum";
  }
  if (change) {
    throw InputError(utf8_of(executable) + ": changed after packing, " + *change +
                     ": the checksum in its headers does not match the file");
  }
  // Files that get this far were not decoded above, since the branch that decodes always ends in
  // the throw. This is their one full decode, shown with progress.
  decode_with_progress(executable, opened.contents, quiet, "verifying", [](std::size_t, auto, bool) {});
  // The checksum in the headers covers the id too; this finds an id that the packer got wrong.
  const StoredPlace place = place_of(executable, bytes);
  if (!place.content_id.empty() && place.content_id != content_id_of(find_attached_data(bytes))) {
    throw InputError(utf8_of(executable) + ": its content id " + place.content_id + " is not that of its attached data");
  }
  if (quiet) {
    // Still called when quiet, so that an unreadable run record fails the verify; only the
    // printing is skipped.
    runs_of(executable, opened.contents, linux_launcher);
    return;
  }
  const std::size_t own = packer_entries(opened.contents);
  std::printf("%s: OK, %s, %llu bytes, %s\n", utf8_of(executable).c_str(), (counted_files(opened.contents.entries.size() - own) + packer_entries_named(own)).c_str(),
              static_cast<unsigned long long>(opened.contents.content_size),
              frame.checksum ? "checksum matches" : "no checksum stored (decoded completely)");
  show_what_runs(executable, opened.contents, linux_launcher);
  show_place(place);
}

void extract_executable(const fs::path& executable, const fs::path& directory, bool quiet) {
  const OpenedAttachedData opened(executable);
  const bool linux_launcher = is_elf(opened.file.bytes());
  // Only its throws matter here; the frame information is not needed.
  check_sound(executable, opened.contents, linux_launcher);
  // The runner and its record are the packer's, not the application's: left out, the folder
  // builds again with the --run options shown.
  std::optional<runner::RunRecord> record;
  try {
    record = run_record_of(opened.contents);
  } catch (const InputError& error) {
    throw InputError(utf8_of(executable) + ": " + error.what());
  }
  // Entries below this index are the packer's own, and the sink below skips them.
  const std::size_t first = packer_entries(opened.contents);
  std::error_code error;
  // The target must be an empty folder or must not exist, so extraction starts from an empty
  // folder.
  if (fs::exists(directory, error)) {
    if (!fs::is_directory(directory, error)) throw InputError(utf8_of(directory) + ": exists and is not a folder");
    if (!fs::is_empty(directory, error)) {
      throw InputError(utf8_of(directory) + ": the folder is not empty; extract into a new or empty folder");
    }
  } else {
    fs::create_directories(directory, error);
    if (error) throw InputError(utf8_of(directory) + ": cannot create the folder: " + error.message());
  }
  FileWriter writer(directory, linux_launcher);
  std::uint64_t written = 0;
  decode_with_progress(executable, opened.contents, quiet, "extracting",
                       [&](std::size_t entry, std::span<const std::uint8_t> bytes, bool last_piece) {
                         if (entry < first) return;
                         writer.write(opened.contents.entries[entry], bytes, last_piece);
                         written += bytes.size();
                       });
  // Must come after the decode, because links_ is filled only while the decode runs.
  writer.make_links();
  if (quiet) return;
  std::printf("extracted %s (%llu bytes) into %s\n", counted_files(opened.contents.entries.size() - first).c_str(),
              static_cast<unsigned long long>(written), utf8_of(directory).c_str());
  if (record) {
    // The rebuild hint adds --target for a Linux launcher and names the output OUT or OUT.exe to
    // match.
    std::printf("it runs %s; to pack it again: zamrik-pack build %s -o %s %s%s\n", shown_entry_path(record->program, linux_launcher).c_str(),
                utf8_of(directory).c_str(), linux_launcher ? "OUT" : "OUT.exe",
                linux_launcher ? ("--target " + std::string(linux_target_name) + " ").c_str() : "", run_options(*record).c_str());
  }
}

}  // namespace pack
