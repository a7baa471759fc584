// Packing an existing program: the stock runner goes in as the main library, with a record of
// the program to start and the arguments to give it first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app_folder.h"
#include "attached_data_reader.h"
#include "runner/run_record.h"

namespace pack {

// What the executable runs on, and its name on the command line.
enum class Target { windows_x86_64, linux_x86_64 };
inline constexpr char windows_target_name[] = "windows-x86_64";
inline constexpr char linux_target_name[] = "linux-x86_64";
inline constexpr Target default_target = Target::windows_x86_64;
inline constexpr const char* target_name(Target target) {
  return target == Target::linux_x86_64 ? linux_target_name : windows_target_name;
}

struct RunTarget {
  std::string program;  // relative to the application folder, "/" or "\" as separator
  std::vector<std::string> arguments;
};

// The stock runner that the packer carries.
std::span<const std::uint8_t> embedded_runner_library();

// The files of root after the runner and its record, the program first among them. Throws
// InputError naming the program when it is no x86-64 program inside root, and for anything that
// scan_app_folder refuses. For Linux the program is an ELF one or a #! script, the record comes first and alone
// (the Linux launcher starts the program itself), and links and executable marks are kept.
AppFolder scan_run_folder(const std::filesystem::path& root, const RunTarget& target, Target platform = default_target);

// How many entries at the start of the table are the packer's own (the runner, the record):
// 2 for Windows, 1 for Linux, 0 when the executable runs a main library.
std::size_t packer_entries(const AttachedDataContents& contents);

// Every command counts the user's files ("3 files", "1 file") and names the packer's own entries
// after them: " and the runner", " and the run record", or nothing.
std::string counted_files(std::size_t user_files);
std::string packer_entries_named(std::size_t packer_entries);

// An entry's path as the target's system writes it: "\" for Windows, "/" for Linux.
std::string shown_entry_path(std::u16string path, bool linux_target);

// What an executable runs, as a command line to show ("MyApp.exe --flag "two words""), when its
// main library is the runner; nothing otherwise. Decodes only as far as the record. Throws
// InputError when the record is damaged or names a program that the executable does not carry.
std::optional<std::string> what_runs(const AttachedDataContents& contents, bool linux_target = false);

// The record itself, on the same terms.
std::optional<runner::RunRecord> run_record_of(const AttachedDataContents& contents);

// The build options that pack the same run again: --run PROGRAM and a --run-arg for each argument.
std::string run_options(const runner::RunRecord& record);

}  // namespace pack
