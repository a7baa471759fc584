/*
 * Builds and reads the form of a pack that runs an existing program. scan_run_folder checks the
 * folder and the named program: it must be an entry path inside root, a regular file, and runnable
 * on the target. It then encodes the program and its arguments as a run record and puts the
 * packer's own entries before the user's files: the runner library and the record for Windows, the
 * record alone for Linux. When reading a packed executable, packer_entries finds those leading
 * entries by path. run_record_of decodes only as far as the record, and what_runs and run_options
 * turn the record back into text.
 */
#include "run_target.h"

#include <algorithm>

#include "elf_image.h"
#include "entry_path.h"
#include "host_files.h"
#include "mapped_file.h"
#include "pack_error.h"
#include "pe_image.h"
#include "runner/run_record.h"
#include "text/wide_text.h"

extern "C" {
// Start and one-past-end of the runner library linked into the packer; embedded_runner_library
// spans the bytes between them.
extern const std::uint8_t zamrik_runner_library[];
extern const std::uint8_t zamrik_runner_library_end[];
}

namespace pack {
namespace fs = std::filesystem;
namespace {

// The system reads this much of a script's first line, the interpreter's path within it.
constexpr std::size_t script_line_limit = 256;

// A script runs where its first line names the interpreter absolutely ("#!/bin/sh -e"): the
// system looks for no interpreter on PATH, and one named relatively would be looked for in the
// folder that the user started the program from.
std::string script_problem(std::span<const std::uint8_t> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), script_line_limit));
  // Index 2 skips the "#!" that the caller already matched; blanks after it are allowed, so "#!
  // /bin/sh" passes as well as "#!/bin/sh".
  const std::size_t interpreter = text.find_first_not_of(" \t", 2);
  if (interpreter == std::string_view::npos || text[interpreter] != '/') {
    return "starts with #! but does not name its interpreter by an absolute path (as #!/bin/sh does)";
  }
  // Only a file at least 256 bytes long with no newline in its first 256 bytes is refused; a
  // shorter file with no newline is a one-line script and passes. The message names 255, the limit
  // less one.
  if (bytes.size() >= script_line_limit && text.find('\n') == std::string_view::npos) {
    return "has a #! line longer than the " + std::to_string(script_line_limit - 1) + " bytes that Linux reads of it";
  }
  return {};
}

std::string linux_program_problem(std::span<const std::uint8_t> bytes) {
  // Scripts are tested first, since a script would fail the ELF test below.
  if (bytes.size() >= 2 && bytes[0] == '#' && bytes[1] == '!') return script_problem(bytes);
  if (!is_elf(bytes)) return "is neither an ELF program nor a script that starts with #!";
  return elf_program_problem(bytes);
}

std::string windows_program_problem(std::span<const std::uint8_t> bytes) {
  // An ELF file packed for Windows gets a hint to use the Linux target instead of the generic
  // complaint from program_problem.
  if (is_elf(bytes)) return "is a Linux program: pack it with --target linux-x86_64";
  return program_problem(bytes);
}

// The program as an entry path, after every check that it can run; throws InputError.
std::u16string check_program(const fs::path& root, const std::string& program, Target platform) {
  const std::string shown = "--run " + program;
  const bool linux_program = platform == Target::linux_x86_64;
  // A path that entry_path_of cannot place inside root yields nothing, which value_or folds into
  // the empty check below.
  const std::u16string entry = entry_path_of(program, linux_program).value_or(u"");
  if (entry.empty()) throw InputError(shown + ": not a path inside " + utf8_of(root));
  const std::string problem = linux_program ? posix_entry_path_problem(entry) : entry_path_problem(entry);
  if (!problem.empty()) throw InputError(shown + ": the path " + problem);
  // The checked entry is turned back into host path bytes to find the file under root.
  const fs::path file = root / path_from_utf8(text::to_posix_bytes(entry, text::PosixText::path));
  std::error_code error;
  // The error_code overloads make a failed status count as absent rather than throw; exists then
  // tells "not a file" (a folder, say) from "no such file".
  if (!fs::is_regular_file(file, error)) {
    throw InputError(shown + ": " + (fs::exists(file, error) ? "not a file" : "no such file") + " in " + utf8_of(root));
  }
  const MappedFile bytes(file);
  const std::string not_runnable = linux_program ? linux_program_problem(bytes.bytes()) : windows_program_problem(bytes.bytes());
  if (!not_runnable.empty()) throw InputError(shown + ": " + utf8_of(file) + " " + not_runnable);
  return entry;
}

// A blank, a quote or nothing at all would make the shown line ambiguous.
std::string shown_argument(const std::string& shown) {
  // "my app" becomes "\"my app\"", say "hi" becomes "\"say \\\"hi\\\"\"", and an empty argument
  // becomes "\"\""; backslashes are kept as they are.
  if (!shown.empty() && shown.find_first_of(" \t\"") == std::string::npos) return shown;
  std::string quoted = "\"";
  for (char c : shown) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
  return quoted + "\"";
}

// Thrown from the decode callback once the record's last piece is in, to stop decoding early;
// run_record_of catches it at once.
struct RecordRead {};

}  // namespace

std::span<const std::uint8_t> embedded_runner_library() { return {zamrik_runner_library, zamrik_runner_library_end}; }

AppFolder scan_run_folder(const fs::path& root, const RunTarget& target, Target platform) {
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    throw InputError(utf8_of(root) + (fs::exists(root, error) ? ": not a folder" : ": no such folder"));
  }
  runner::RunRecord record;
  record.program = check_program(root, target.program, platform);
  for (const std::string& argument : target.arguments) {
    const std::optional<std::u16string> units = text::to_utf16(argument);
    // Arguments are stored as UTF-16, so any that is not UTF-8 is refused here rather than at run
    // time.
    if (!units) throw InputError("--run-arg: not UTF-8 text");
    record.arguments.push_back(*units);
  }

  // The program goes where a main library would, so that it is checked only as a program here.
  const bool linux_program = platform == Target::linux_x86_64;
  AppFolder folder = scan_app_folder(root, target.program, false, linux_program);
  // The system runs the program only when it is marked executable; the user named it to run.
  for (AppFile& file : folder.files) {
    // Only the program's own entry is marked, and not when that entry is a link.
    if (linux_program && file.path == record.program && file.link_target.empty()) file.executable = true;
  }
  for (const AppFile& file : folder.files) {
    const std::u16string folded = text::fold_case(file.path);
    // Names are compared case-folded, so a user file that differs from the runner's or the
    // record's name only in case is refused too.
    if (folded == text::fold_case(runner::runner_name) || folded == text::fold_case(runner::record_name)) {
      throw InputError(utf8_of(root / path_from_utf8(text::to_utf8_replacing(file.path))) + ": has the name of the runner's own file; rename it");
    }
  }
  const std::string record_bytes = runner::encode_run_record(record);
  AppFile record_file{runner::record_name, {}, record_bytes.size(), record_bytes};
  folder.content_size += record_file.size;
  if (linux_program) {
    // Linux layout: the record alone at index 0, where packer_entries looks for it.
    folder.files.insert(folder.files.begin(), record_file);
    return folder;
  }
  const std::span<const std::uint8_t> runner = embedded_runner_library();
  AppFile runner_file{runner::runner_name, {}, runner.size(), {runner.begin(), runner.end()}};
  // Windows layout: runner first, then record, the order packer_entries checks.
  folder.files.insert(folder.files.begin(), {runner_file, record_file});
  folder.content_size += runner_file.size;
  return folder;
}

std::size_t packer_entries(const AttachedDataContents& contents) {
  const std::vector<ListedEntry>& entries = contents.entries;
  // Decided by path only: runner then record gives 2, the record first gives 1, anything else 0.
  // The record is thus always the last of the packer's entries, which run_record_of relies on.
  if (entries.size() >= 2 && entries[0].path == runner::runner_name && entries[1].path == runner::record_name) return 2;
  if (!entries.empty() && entries[0].path == runner::record_name) return 1;
  return 0;
}

std::optional<runner::RunRecord> run_record_of(const AttachedDataContents& contents) {
  const std::size_t own = packer_entries(contents);
  if (own == 0) return std::nullopt;
  const std::size_t record_entry = own - 1;
  std::vector<std::uint8_t> bytes;
  try {
    // Pieces of the record's entry are gathered in order; throwing after its last piece ends
    // decode_entries before any user file is decoded.
    decode_entries(contents, [&](std::size_t entry, std::span<const std::uint8_t> piece, bool last_piece) {
      if (entry == record_entry) bytes.insert(bytes.end(), piece.begin(), piece.end());
      if (entry == record_entry && last_piece) throw RecordRead{};
    });
  } catch (const RecordRead&) {
  }
  const std::optional<runner::RunRecord> record = runner::decode_run_record(bytes);
  if (!record) throw InputError(text::to_utf8_replacing(runner::record_name) + ": the runner's record is damaged");
  // The program must equal an entry path exactly; no case folding is done here.
  const bool carried = std::any_of(contents.entries.begin(), contents.entries.end(),
                                   [&](const ListedEntry& entry) { return entry.path == record->program; });
  if (!carried) throw InputError(text::to_utf8_replacing(record->program) + ": the runner's record names a program that is not packed");
  return record;
}

// 1 gives "1 file", 0 and 3 give "0 files" and "3 files".
std::string counted_files(std::size_t user_files) { return std::to_string(user_files) + (user_files == 1 ? " file" : " files"); }

std::string packer_entries_named(std::size_t packer_entries) {
  // The counts are those that packer_entries returns.
  return packer_entries == 2 ? " and the runner" : packer_entries == 1 ? " and the run record" : "";
}

std::string shown_entry_path(std::u16string path, bool linux_target) {
  return linux_target ? text::to_posix_bytes(path, text::PosixText::path) : text::to_utf8_replacing(path);
}

std::optional<std::string> what_runs(const AttachedDataContents& contents, bool linux_target) {
  const std::optional<runner::RunRecord> record = run_record_of(contents);
  if (!record) return std::nullopt;
  // Each part is quoted on its own: program "My App.exe" with argument "--flag" gives "\"My
  // App.exe\" --flag".
  std::string line = shown_argument(shown_entry_path(record->program, linux_target));
  for (const std::u16string& argument : record->arguments) {
    line += ' ';
    line += shown_argument(text::to_utf8_replacing(argument));
  }
  return line;
}

std::string run_options(const runner::RunRecord& record) {
  // "/" reads the same in every shell, and the packer takes it on Windows too.
  std::string options = "--run " + shown_argument(text::to_posix_bytes(record.program, text::PosixText::path));
  for (const std::u16string& argument : record.arguments) {
    // Each argument gets its own --run-arg, so the arguments keep their order when packed again.
    options += " --run-arg ";
    options += shown_argument(text::to_utf8_replacing(argument));
  }
  return options;
}

}  // namespace pack
