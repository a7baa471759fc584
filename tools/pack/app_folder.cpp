/*
 * Walks an application folder into a list of entries to pack, with the checks that decide whether
 * it can be packed at all. A Walker goes depth first from the root and collects files, problems
 * and warnings in its public vectors. scan_app_folder then checks every entry path against the
 * target's naming rules, picks the main library and throws one InputError that lists the problems.
 * Otherwise it returns the files with the main library first. Entries use '\' as separator
 * whichever target is chosen; posix_entries selects Linux rules (byte names, kept links, exact
 * case) over Windows ones.
 */
#include "app_folder.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>

#include "entry_path.h"
#include "host_files.h"
#include "mapped_file.h"
#include "pack_error.h"
#include "pe_image.h"
#include "payload/content_id.h"
#include "payload/attached_data.h"
#include "payload/contained_path.h"
#include "payload/unpack.h"
#include "runner/run_record.h"
#include "text/wide_text.h"

namespace pack {
namespace fs = std::filesystem;
namespace {

// Below a usual temporary directory (C:\Users\NAME\AppData\Local\Temp\onefile_..., about 80
// units) a longer path passes the 260-unit limit that Windows keeps unless long paths are on.
constexpr std::size_t classic_limit_path_units = 180;
// scan_app_folder puts at most this many problems into its message and counts the rest as "... and
// N more".
constexpr std::size_t max_problems_shown = 40;

// One walk per Walker: walk() fills files, problems and warnings, which scan_app_folder then moves
// out. shown_root_ is only for messages; real_root_ is canonical, so link targets can be compared
// with it.
class Walker {
 public:
  // open_directories_ is initialised from real_root_, so real_root_ must stay declared above it,
  // because members are initialised in declaration order.
  Walker(const fs::path& shown_root, const fs::path& real_root, bool posix_entries)
      : shown_root_(shown_root), real_root_(real_root), posix_entries_(posix_entries) {}

  // A folder that cannot be listed becomes a problem and its subtree is skipped; the walk goes on
  // with its siblings.
  void walk(const fs::path& directory, const fs::path& relative, const std::u16string& prefix) {
    std::error_code error;
    std::vector<fs::path> children = list_folder(directory, error);
    if (error) {
      problems.push_back(shown(relative) + ": cannot list the folder: " + error.message());
      return;
    }
    // Only below the root: an empty root is reported by scan_app_folder as holding no files.
    if (children.empty() && !prefix.empty()) {
      warnings.push_back(shown(relative) + ": empty folder, left out (only files are packed)");
    }
    // Sorting by the UTF-8 form of each name makes the entry order the same whatever order the
    // file system lists them in.
    std::sort(children.begin(), children.end(),
              [](const fs::path& a, const fs::path& b) { return utf8_of(a.filename()) < utf8_of(b.filename()); });
    for (const fs::path& child : children) visit(child, relative / child.filename(), prefix);
  }

  // Message form of a path: the root as the user gave it, joined with the path below it.
  std::string shown(const fs::path& relative) const { return utf8_of(shown_root_ / relative); }

  std::vector<AppFile> files;
  std::vector<std::string> problems;
  std::vector<std::string> warnings;

 private:
  // Turns one directory entry into an entry path, or records why it cannot. A Linux name is taken
  // byte for byte; a Windows name that name_units cannot convert has no form and is refused.
  void visit(fs::path actual, const fs::path& relative, const std::u16string& prefix) {
    // A Linux name is its bytes, whatever they are; a Windows name must be text.
    const std::optional<std::u16string> name =
        posix_entries_ ? text::from_posix_bytes(utf8_of(actual.filename()), text::PosixText::path) : name_units(actual.filename());
    if (!name) {
      problems.push_back(shown(relative) + ": the name is not valid UTF-8, so it has no Windows form");
      return;
    }
    // Only the Windows target refuses '\', since the entry separator is also '\'.
    if (!posix_entries_ && name->find(u'\\') != std::u16string::npos) {
      problems.push_back(shown(relative) + ": the name holds '\\', which Windows reads as a folder separator");
      return;
    }
    // For example, prefix "data" and name "main.dll" give "data\main.dll"; at the root the prefix
    // is empty and the entry is just "main.dll".
    const std::u16string entry = prefix.empty() ? *name : prefix + u"\\" + *name;
    std::error_code error;
    // symlink_status looks at the link itself, so a link is seen as a link and not as what it
    // points to.
    fs::file_status status = fs::symlink_status(actual, error);
    if (fs::is_symlink(status)) {
      // A link whose target cannot be resolved is broken; read_symlink supplies its text for the
      // message.
      const fs::path target = canonical_path(actual, error);
      if (error) {
        problems.push_back(shown(relative) + ": broken link (to " + utf8_of(fs::read_symlink(actual, error)) + ")");
        return;
      }
      // With real_root_ /app, a target /lib/x gives "../lib/x" and is refused; a result that
      // cannot be expressed is empty and is refused too.
      const fs::path inside = target.lexically_relative(real_root_);
      if (inside.empty() || *inside.begin() == "..") {
        problems.push_back(shown(relative) + ": link to " + utf8_of(target) + ", outside the application folder");
        return;
      }
      // A Linux target keeps the link as a link. A Windows target packs what it leads to under the
      // link's own name, so the status is read again, this time following the link.
      if (posix_entries_) {
        add_link(actual, target, relative, entry);
        return;
      }
      actual = target;
      status = fs::status(actual, error);
    }
    if (fs::is_regular_file(status)) {
      add_file(actual, relative, entry);
    } else if (fs::is_directory(status)) {
      // open_directories_ holds the canonical folders on the current path from the root down. A
      // link back to one of them would recurse forever. Two links to the same folder from separate
      // branches are both walked.
      const fs::path real = canonical_path(actual, error);
      if (std::find(open_directories_.begin(), open_directories_.end(), real) != open_directories_.end()) {
        problems.push_back(shown(relative) + ": link back to " + utf8_of(real) + ", which would make a loop");
        return;
      }
      open_directories_.push_back(real);
      walk(actual, relative, entry);
      open_directories_.pop_back();
    } else {
      problems.push_back(shown(relative) + ": not a regular file, folder or link (a pipe, socket or device?)");
    }
  }

  // The file is opened once here so that an unreadable file is reported at scan time. The
  // executable mark is only looked up for a Linux target.
  void add_file(const fs::path& actual, const fs::path& relative, const std::u16string& entry) {
    std::error_code error;
    const std::uint64_t size = fs::file_size(actual, error);
    if (error || !std::ifstream(actual, std::ios::binary)) {
      problems.push_back(shown(relative) + ": cannot be read" + (error ? ": " + error.message() : ""));
      return;
    }
    files.push_back({entry, actual, size, {}, posix_entries_ && marked_executable(actual)});
  }

  // The link's own text where it stays inside as written ("libfoo.so.1", "../lib/libfoo.so"),
  // else the way from its folder to where it leads.
  void add_link(const fs::path& link, const fs::path& target, const fs::path& relative, const std::u16string& entry) {
    // Only a Linux target keeps links: their text is bytes, as the names are.
    const auto link_units = [](const std::string& bytes) { return text::from_posix_bytes(bytes, text::PosixText::path); };
    std::error_code error;
    // First tries the link's text as written. If that leaves the application folder, it uses the
    // path from the link's canonical folder to the resolved target: a link data/cur pointing to
    // /app/data/v2 becomes "v2".
    std::u16string units = link_units(utf8_of(fs::read_symlink(link, error)));
    if (!payload::link_target_stays_inside(entry, units, payload::NameRules::posix)) {
      const fs::path folder = canonical_path(link.parent_path(), error);
      units = link_units(utf8_of(target.lexically_relative(folder).generic_string()));
    }
    // A read or resolve error, or a rewritten path that still leaves the folder, refuses the link.
    if (error || !payload::link_target_stays_inside(entry, units, payload::NameRules::posix)) {
      problems.push_back(shown(relative) + ": link to " + utf8_of(target) + ", whose way from the link cannot be written");
      return;
    }
    // A link entry has no source and size 0, so it adds nothing to content_size; its target text
    // is counted in table_size_for.
    files.push_back({entry, {}, 0, {}, false, units});
  }

  fs::path shown_root_;
  fs::path real_root_;
  bool posix_entries_;
  // Starts with the root, so a link back to the root itself is caught as a loop.
  std::vector<fs::path> open_directories_{real_root_};
};

// How the user finds an entry on the host: the folder as given, then the path with "/".
std::string shown_path(const std::string& root, const std::u16string& entry) {
  // The entry is turned back into bytes with text::to_posix_bytes, so messages show the path as
  // the host names it.
  return utf8_of(path_from_utf8(root) / path_from_utf8(text::to_posix_bytes(entry, text::PosixText::path)));
}

// Two names that differ only in case are one file on Windows: the second would overwrite the
// first, or a file would take the place of a folder.
void check_case_collisions(const std::string& root, const std::vector<AppFile>& files,
                           std::vector<std::string>& problems) {
  // emplace never replaces, so each map keeps the first path seen for each folded key. The walk's
  // sorted order decides which name counts as the original.
  std::map<std::u16string, std::u16string> folded_files;
  std::map<std::u16string, std::u16string> folded_folders;
  for (const AppFile& file : files) {
    folded_files.emplace(text::fold_case(file.path), file.path);
    // Every folder prefix of a path is registered: "Data\bin\a.dll" adds "Data" and "Data\bin",
    // folded.
    for (std::size_t cut = file.path.find(u'\\'); cut != std::u16string::npos; cut = file.path.find(u'\\', cut + 1)) {
      folded_folders.emplace(text::fold_case(file.path.substr(0, cut)), file.path.substr(0, cut));
    }
  }
  for (const AppFile& file : files) {
    const std::u16string folded = text::fold_case(file.path);
    // at() cannot throw: the first loop inserted every file's folded path.
    const std::u16string& first = folded_files.at(folded);
    if (first != file.path) {
      problems.push_back(shown_path(root, file.path) + ": differs from " + text::to_utf8_replacing(first) +
                         " only in case; Windows would unpack both to one file");
    }
    // A file "data" folds to "DATA" and is found when "Data\a.txt" exists, so one name would be
    // both a file and a folder.
    const auto folder = folded_folders.find(folded);
    if (folder != folded_folders.end()) {
      problems.push_back(shown_path(root, file.path) + ": a file with the name of the folder " + text::to_utf8_replacing(folder->second) +
                         " (names on Windows ignore case)");
    }
  }
}

// Windows' rules for a Windows target; a Linux one keeps every name its file system does, in
// the case it has.
void check_paths(const std::string& root, const std::vector<AppFile>& files, bool posix_entries,
                 std::vector<std::string>& problems, std::vector<std::string>& warnings) {
  std::size_t over_classic_limit = 0;
  const AppFile* longest = nullptr;
  // Reserved names are compared without regard to case only for a Windows target; a Linux target
  // compares them exactly.
  const auto folded_as_host = [&](std::u16string_view path) { return posix_entries ? std::u16string(path) : text::fold_case(path); };
  for (const AppFile& file : files) {
    // An invalid path skips the later checks for that file, so each file gets at most one problem
    // here.
    const std::string problem = posix_entries ? posix_entry_path_problem(file.path) : entry_path_problem(file.path);
    if (!problem.empty()) {
      problems.push_back(shown_path(root, file.path) + ": the path " + problem);
      continue;
    }
    // The runner reads its record beside itself, wherever a folder places it; the parent writes
    // its mark at the top of the unpack directory.
    const std::u16string folded = folded_as_host(file.path);
    // With no '\', rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
    const std::u16string folded_name = folded.substr(folded.rfind(u'\\') + 1);
    // The record name is refused in any folder. The three launcher names below are compared with
    // the whole path, so they are refused only at the top.
    if (folded_name == folded_as_host(runner::record_name)) {
      problems.push_back(shown_path(root, file.path) + ": has the name of the runner's own file; rename it");
      continue;
    }
    if (folded == folded_as_host(payload::child_outside_job_name) || folded == folded_as_host(payload::cache_marker_name) ||
        folded == folded_as_host(payload::cache_use_name)) {
      problems.push_back(shown_path(root, file.path) + ": has the name of the launcher's own file; rename it");
      continue;
    }
    // The warning gives the room left as max_joined_path_units - 1 - the path's length.
    if (file.path.size() > long_entry_path_units) {
      warnings.push_back(shown_path(root, file.path) + ": the path has " + std::to_string(file.path.size()) +
                         " units and leaves only " + std::to_string(max_joined_path_units - 1 - file.path.size()) +
                         " for the temporary directory it is unpacked into");
    }
    // Counted only for Windows. longest keeps the first of equal lengths, since the comparison is
    // strict.
    if (!posix_entries && file.path.size() > classic_limit_path_units) {
      ++over_classic_limit;
      if (!longest || file.path.size() > longest->path.size()) longest = &file;
    }
  }
  // One summary warning for all long paths, naming the longest, rather than one per path.
  if (over_classic_limit > 0) {
    warnings.push_back(std::to_string(over_classic_limit) + " path(s) longer than " +
                       std::to_string(classic_limit_path_units) + " units, the longest " + text::to_utf8_replacing(longest->path) +
                       ": unpacked below a usual temporary directory they pass 260 units, which Windows opens only "
                       "where long paths are enabled");
  }
  if (!posix_entries) check_case_collisions(root, files, problems);
  // Computed over all files, including those refused above, and checked against the launcher's
  // limit.
  const std::uint64_t table = table_size_for(files);
  if (table > payload::max_table_size) {
    problems.push_back("the entry table for " + std::to_string(files.size()) + " files would take " +
                       std::to_string(table) + " bytes; the launcher accepts at most " +
                       std::to_string(payload::max_table_size));
  }
}

// Compares the last four units folded, so ".dll", ".DLL" and ".Dll" all match; the size test keeps
// substr in range.
bool is_dll_name(const std::u16string& path) {
  return path.size() >= 4 && text::fold_case(path.substr(path.size() - 4)) == u".DLL";
}

// Index of the main library in files, or nothing (with problems filled in).
std::optional<std::size_t> choose_main_library(const std::vector<AppFile>& files, const std::optional<std::string>& main,
                                               bool check_main, bool posix_entries, const std::string& shown_root,
                                               std::vector<std::string>& problems) {
  std::optional<std::size_t> chosen;
  if (main) {
    // If the given name cannot be converted, path is empty, the loop does not run, and the name is
    // reported as not found.
    const std::optional<std::u16string> path = entry_path_of(*main, posix_entries);
    for (std::size_t i = 0; path && i < files.size(); ++i) {
      if (files[i].path == *path) chosen = i;
    }
    if (!chosen) {
      problems.push_back("--main " + *main + ": no such file in " + shown_root);
      return std::nullopt;
    }
    // Without check_main, a library the user named is taken unchecked; one found automatically is
    // always checked below.
    if (!check_main) return chosen;
  } else {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!is_dll_name(files[i].path)) continue;
      // Every ".dll" is mapped and parsed; a candidate exports ordinal 1. One that is not a PE
      // image is passed over without a problem.
      const MappedFile dll(files[i].source);
      const std::span<const std::uint8_t> bytes = dll.bytes();
      try {
        if (exports_ordinal(bytes, parse_pe_image(bytes), 1)) candidates.push_back(i);
      } catch (const PeFormatError&) {
        // Not a PE image: not a candidate either.
      }
    }
    // The hint lists the folder's ".EXE" files for --run, or the placeholder PROGRAM.exe when
    // there are none.
    if (candidates.empty()) {
      // A folder of a finished program is packed with --run; name the programs it holds.
      std::string programs;
      for (const AppFile& file : files) {
        if (!text::fold_case(file.path).ends_with(u".EXE")) continue;
        programs += (programs.empty() ? "" : ", ") + text::to_utf8_replacing(file.path);
      }
      problems.push_back(shown_root + ": no DLL exports ordinal 1, so there is no main library; build one that "
                                      "does, or name it with --main; or run a program of the folder with --run" +
                         (programs.empty() ? std::string(" PROGRAM.exe") : " (here: " + programs + ")"));
      return std::nullopt;
    }
    if (candidates.size() > 1) {
      std::string names;
      for (std::size_t i : candidates) names += (names.empty() ? "" : ", ") + text::to_utf8_replacing(files[i].path);
      problems.push_back(shown_root + ": several DLLs export ordinal 1 (" + names + "); name the main library with --main");
      return std::nullopt;
    }
    chosen = candidates.front();
  }
  // Each path that returns nothing pushes a problem first, and scan_app_folder relies on that.
  const MappedFile library(files[*chosen].source);
  const std::string problem = main_library_problem(library.bytes());
  if (!problem.empty()) {
    problems.push_back(shown_path(shown_root, files[*chosen].path) + ": the main library " + problem);
    return std::nullopt;
  }
  return chosen;
}

}  // namespace

// "./bin/main.dll" becomes "bin\main.dll" for Windows. For Windows the name must be valid UTF-8,
// since to_utf16 refuses malformed bytes. For Linux the leading "./" pieces are dropped and the
// rest is converted as path bytes.
std::optional<std::u16string> entry_path_of(std::string given, bool posix_entries) {
  if (posix_entries) {
    while (given.starts_with("./")) given.erase(0, 2);
    return text::from_posix_bytes(given, text::PosixText::path);
  }
  std::replace(given.begin(), given.end(), '/', '\\');
  while (given.starts_with(".\\")) given.erase(0, 2);
  return text::to_utf16(given);
}

// Each entry costs payload::record_size of its path length, and a link also costs two bytes for
// each of link_target.size() + 1 units: a target "v2" adds 6.
std::uint64_t table_size_for(const std::vector<AppFile>& files) {
  std::uint64_t size = 0;
  for (const AppFile& file : files) {
    size += payload::record_size(file.path.size()) + (file.link_target.empty() ? 0 : 2 * (file.link_target.size() + 1));
  }
  return size;
}

// The order is: check the root, canonicalize it, walk, check paths, choose the main library, then
// throw or return.
AppFolder scan_app_folder(const fs::path& root, const std::optional<std::string>& main, bool check_main, bool posix_entries) {
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    throw InputError(utf8_of(root) + (fs::exists(root, error) ? ": not a folder" : ": no such folder"));
  }
  const fs::path real_root = canonical_path(root, error);
  if (error) throw InputError(utf8_of(root) + ": " + error.message());
  Walker walker(root, real_root, posix_entries);
  walker.walk(root, {}, {});
  AppFolder folder;
  folder.warnings = std::move(walker.warnings);
  std::vector<std::string> problems = std::move(walker.problems);
  std::vector<AppFile> files = std::move(walker.files);
  // An empty folder with no other problems still has to fail.
  if (files.empty() && problems.empty()) problems.push_back(utf8_of(root) + ": holds no files to pack");
  check_paths(utf8_of(root), files, posix_entries, problems, folder.warnings);
  std::optional<std::size_t> chosen;
  // If files is empty, problems is not, so the throw below comes before *chosen is read. Reaching
  // the rotate therefore means chosen holds a value.
  if (!files.empty()) chosen = choose_main_library(files, main, check_main, posix_entries, utf8_of(root), problems);
  if (!problems.empty()) {
    std::string message;
    for (std::size_t i = 0; i < problems.size() && i < max_problems_shown; ++i) message += (i ? "\n" : "") + problems[i];
    if (problems.size() > max_problems_shown) {
      message += "\n... and " + std::to_string(problems.size() - max_problems_shown) + " more";
    }
    throw InputError(message);
  }
  // Moves the main library to the front and keeps the rest in walk order: with chosen = 2, [a, b,
  // m, c] becomes [m, a, b, c].
  std::rotate(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(*chosen),
              files.begin() + static_cast<std::ptrdiff_t>(*chosen) + 1);
  // Links have size 0, so content_size counts only regular files' bytes.
  for (const AppFile& file : files) folder.content_size += file.size;
  folder.files = std::move(files);
  return folder;
}

}  // namespace pack
