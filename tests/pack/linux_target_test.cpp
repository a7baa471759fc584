// Packing for Linux: the options that choose it, the program check, and list, verify and extract
// on the executables it makes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "elf_image.h"
#include "pack_test_support.h"

namespace {

namespace fs = std::filesystem;
using pack_test::fixture;
using pack_test::read_file;
using pack_test::run_tool;
using pack_test::TempDir;
using pack_test::write_file;
using testing::HasSubstr;
using testing::StartsWith;

// A 64-byte ELF header with the fields that the check reads, and no program headers.
std::vector<std::uint8_t> elf_header(std::uint8_t elf_class, std::uint16_t type, std::uint16_t machine) {
  std::vector<std::uint8_t> bytes(64, 0);
  const std::uint8_t start[] = {0x7f, 'E', 'L', 'F', elf_class, 1, 1};
  std::copy(std::begin(start), std::end(start), bytes.begin());
  bytes[16] = static_cast<std::uint8_t>(type);
  bytes[18] = static_cast<std::uint8_t>(machine);
  return bytes;
}

// Each case pairs a header with the text the check returns for it. An empty string means the file
// is accepted; `what` only labels a failure.
TEST(ElfProgram, TakesX86_64ProgramsAndNamesWhatElseItFinds) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::string problem;
  };
  const std::string text = "#!/bin/sh\n";
  // Class 2 is 64-bit and class 1 is 32-bit. Types 2, 3 and 1 are executable, shared object and
  // relocatable, and machine 62 is x86-64, so only the first case passes. The cut-short case stops
  // after six bytes, before the header version.
  const Case cases[] = {
      {"a position-dependent program", elf_header(2, 2, 62), ""},
      {"a shared library", elf_header(2, 3, 62), "is a shared library, not a program"},
      {"an object file", elf_header(2, 1, 62), "is no program (an object file or a core dump?)"},
      {"32 bits", elf_header(1, 2, 3), "is an ELF file for another machine, not an x86-64 program"},
      {"another machine", elf_header(2, 2, 183), "is an ELF file for another machine, not an x86-64 program"},
      {"a script", {text.begin(), text.end()}, "is no ELF file, so no Linux program"},
      {"cut short", {0x7f, 'E', 'L', 'F', 2, 1}, "is cut short: its ELF header is incomplete"},
  };
  // The check gets only the bytes, so each message here is built from the content alone.
  for (const Case& c : cases) EXPECT_EQ(pack::elf_program_problem(c.bytes), c.problem) << c.what;
  // A position-independent program, as compilers make them today: its loader is named.
  const std::string system_program = read_file("/bin/true");
  // The span covers the whole file rather than 64 bytes, so the program headers after the ELF
  // header are there for the check to read.
  EXPECT_EQ(pack::elf_program_problem({reinterpret_cast<const std::uint8_t*>(system_program.data()), system_program.size()}), "");
}

// Every case must exit with status 1, print its message on stderr and leave no output file behind.
TEST(LinuxTarget, RefusesWhatALinuxExecutableCannotBe) {
  TempDir dir;
  fs::create_directories(dir / "app");
  // Each file below fails a different rule. `windows.exe` is a PE image, and `script.sh` names its
  // interpreter by a relative path.
  fs::copy_file("/bin/true", dir / "app" / "program");
  fs::copy_file(fixture("program.exe"), dir / "app" / "windows.exe");
  write_file(dir / "app" / "script.sh", "#!sh\n");
  // `#!/bin/sh ` is 10 bytes, so this line is 310 bytes before its newline, past the 255 bytes the
  // message names.
  write_file(dir / "app" / "long-line.sh", "#!/bin/sh " + std::string(300, 'x') + "\n");
  const std::string app = (dir / "app").string();
  const std::string out = (dir / "out").string();
  std::string deep_folder;
  // 400 levels of `/ab` make a 1200-byte absolute folder that is otherwise well-formed, so only
  // its length is refused; the case matches just the start of that message.
  for (int level = 0; level < 400; ++level) deep_folder += "/ab";
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // The last case has no `--target`, so the build is not for Linux. The ELF program under `--run`
  // is still recognised, and the message points to the Linux target.
  const Case cases[] = {
      {{"build", app, "-o", out, "--target", "linux"}, "option '--target' takes windows-x86_64 or linux-x86_64, not 'linux'"},
      {{"build", app, "-o", out, "--target", "linux-x86_64"}, "--target linux-x86_64 runs a program: name it with --run"},
      {{"build", app, "-o", out, "--target", "linux-x86_64", "--run", "program", "--icon", "x.ico"},
       "option '--icon' describes a Windows executable"},
      {{"build", app, "-o", out, "--target", "linux-x86_64", "--run", "program", "--description", "x"},
       "option '--description' describes a Windows executable"},
      {{"build", app, "-o", out, "--target", "linux-x86_64", "--run", "program", "--cache", "--unpack-to", "C:\\apps"},
       "option '--unpack-to': 'C:\\apps' must start with a whole folder: {TEMP}, {HOME}, {CACHE_DIR}, {PROGRAM_DIR} or '/'"},
      {{"build", app, "-o", out, "--target", "linux-x86_64", "--run", "program", "--cache", "--unpack-to", deep_folder},
       "a Linux executable has room for"},
      {{"build", app, "-o", out, "--target", "linux-x86_64", "--run", "windows.exe"},
       "--run windows.exe: " + (dir / "app" / "windows.exe").string() + " is neither an ELF program nor a script that starts with #!"},
      {{"build", app, "-o", out, "--target", "linux-x86_64", "--run", "script.sh"},
       "--run script.sh: " + (dir / "app" / "script.sh").string() +
           " starts with #! but does not name its interpreter by an absolute path (as #!/bin/sh does)"},
      {{"build", app, "-o", out, "--target", "linux-x86_64", "--run", "long-line.sh"},
       "has a #! line longer than the 255 bytes that Linux reads of it"},
      {{"build", app, "-o", out, "--run", "program"},
       "--run program: " + (dir / "app" / "program").string() + " is a Linux program: pack it with --target linux-x86_64"},
  };
  for (const Case& c : cases) {
    const pack_test::ToolResult result = run_tool(c.arguments);
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_THAT(result.err, HasSubstr(c.message));
    // `out` is shared by all cases, so a single leftover file would also fail the cases after it.
    EXPECT_FALSE(fs::exists(out)) << c.message;
  }
}

TEST(LinuxTarget, ListsVerifiesAndExtractsWhatItPacked) {
  TempDir dir;
  fs::create_directories(dir / "app" / "bin");
  fs::create_directories(dir / "app" / "lib");
  fs::copy_file("/bin/true", dir / "app" / "bin" / "program");
  // `owner_all` gives the copy execute permission, which the extract step is checked to keep.
  fs::permissions(dir / "app" / "bin" / "program", fs::perms::owner_all);
  write_file(dir / "app" / "lib" / "libx.so.1", "library");
  fs::create_symlink("libx.so.1", dir / "app" / "lib" / "libx.so");
  // Both links are relative and one climbs out with `..`, so list and extract must keep the link
  // text as written rather than follow it.
  fs::create_symlink("../lib/libx.so", dir / "app" / "bin" / "libx-link");
  const std::string executable = (dir / "program-onefile").string();
  ASSERT_EQ(run_tool({"build", (dir / "app").string(), "-o", executable, "--target", "linux-x86_64", "--run", "bin/program",
                      "--run-arg", "two words", "-q"})
                .status,
            0);
  // The written file must run as it is, so the build sets owner execute on it.
  EXPECT_TRUE((fs::status(executable).permissions() & fs::perms::owner_exec) != fs::perms::none);

  const pack_test::ToolResult listed = run_tool({"list", executable});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // The run record appears as an entry of its own in the listing.
  EXPECT_THAT(listed.out, HasSubstr("  zamrik-runner.run\n"));
  // Paths as Linux writes them, and the same count as the build's.
  EXPECT_THAT(listed.out, HasSubstr("0  lib/libx.so -> libx.so.1\n"));
  EXPECT_THAT(listed.out, HasSubstr("0  bin/libx-link -> ../lib/libx.so\n"));
  EXPECT_THAT(listed.out, HasSubstr("runs: bin/program \"two words\"\n"));
  // Four files are bin/program, lib/libx.so.1 and the two links, each link counting as one.
  EXPECT_THAT(listed.out, HasSubstr("  4 files and the run record, compressed to"));
  EXPECT_THAT(listed.out, HasSubstr("unpack: a fresh folder for every run, in $TMPDIR\n"));

  const pack_test::ToolResult verified = run_tool({"verify", executable});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_THAT(verified.out, HasSubstr(": OK, 4 files and the run record, "));

  const pack_test::ToolResult extracted = run_tool({"extract", executable, (dir / "out").string()});
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  // Extract prints a build command that packs the folder again, with `OUT` for the output and the
  // run argument quoted because of its space.
  EXPECT_THAT(extracted.out, HasSubstr("-o OUT --target linux-x86_64 --run bin/program --run-arg \"two words\"\n"));
  EXPECT_EQ(fs::read_symlink(dir / "out" / "lib" / "libx.so"), "libx.so.1");
  EXPECT_EQ(fs::read_symlink(dir / "out" / "bin" / "libx-link"), "../lib/libx.so");
  EXPECT_TRUE((fs::status(dir / "out" / "bin" / "program").permissions() & fs::perms::owner_exec) != fs::perms::none);
  // A file packed without execute permission comes back without it, so the mode is kept per file
  // rather than set on everything.
  EXPECT_TRUE((fs::status(dir / "out" / "lib" / "libx.so.1").permissions() & fs::perms::owner_exec) == fs::perms::none);
  // The run record stays out of the extracted folder; otherwise repacking it would add a fifth
  // file and the bytes below would differ.
  EXPECT_FALSE(fs::exists(dir / "out" / "zamrik-runner.run"));
  // The extracted folder packs to the same bytes.
  fs::create_directories(dir / "again");
  ASSERT_EQ(run_tool({"build", (dir / "out").string(), "-o", (dir / "again" / "program-onefile").string(), "--target",
                      "linux-x86_64", "--run", "bin/program", "--run-arg", "two words", "-q"})
                .status,
            0);
  // Equal bytes show that extracting loses nothing the build records, including links, permissions
  // and the run arguments.
  EXPECT_EQ(read_file(executable), read_file(dir / "again" / "program-onefile"));

  // A changed byte in the data or in the launcher's code is found; so is a copy cut short.
  for (const std::size_t from_end : {std::size_t{200}, read_file(executable).size() - 1000}) {
    std::string bytes = read_file(executable);
    bytes[bytes.size() - from_end] ^= 0x40;
    write_file(dir / "changed", bytes);
    EXPECT_EQ(run_tool({"verify", (dir / "changed").string()}).status, 1) << "at " << bytes.size() - from_end;
  }
  const std::string bytes = read_file(executable);
  // Dropping the last 10 bytes damages the trailer, so verify cannot even locate the data, and it
  // says so instead of failing a checksum.
  write_file(dir / "cut", read_file(executable).substr(0, bytes.size() - 10));
  const pack_test::ToolResult cut = run_tool({"verify", (dir / "cut").string()});
  EXPECT_EQ(cut.status, 1);
  EXPECT_THAT(cut.err, HasSubstr("no attached data's trailer at its end"));
}

TEST(LinuxTarget, ACachedExecutableCarriesItsContentIdAndFolder) {
  TempDir dir;
  fs::create_directories(dir / "app");
  fs::copy_file("/bin/true", dir / "app" / "program");
  const std::string executable = (dir / "cached").string();
  // `build` packs the one-program folder with the given extra options and expects success. It
  // records a failure but does not stop the test.
  const auto build = [&](const std::string& output, const std::vector<std::string>& options) {
    std::vector<std::string> arguments{"build", (dir / "app").string(), "-o", output, "--target", "linux-x86_64", "--run", "program", "-q"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const pack_test::ToolResult result = run_tool(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
  };
  build(executable, {"--cache", "--product", "Probe"});
  const pack_test::ToolResult listed = run_tool({"list", executable});
  EXPECT_EQ(listed.status, 0) << listed.err;
  // The id is 32 lowercase hex digits. The folder is shown with its placeholders unexpanded and
  // `/` separators.
  EXPECT_THAT(listed.out, testing::ContainsRegex("unpack: cached copy, content id [0-9a-f]{32}, in \\{CACHE_DIR\\}/\\{PRODUCT\\}\n"));
  const pack_test::ToolResult verified = run_tool({"verify", executable});
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_THAT(verified.out, HasSubstr("unpack: cached copy, content id "));
  // The same folder packs to the same bytes, id included.
  build((dir / "again").string(), {"--cache", "--product", "Probe"});
  // Equal bytes show that the id depends on the packed contents and options only.
  EXPECT_EQ(read_file(executable), read_file(dir / "again"));

  // An id that is not the data's is found.
  const std::string id = listed.out.substr(listed.out.find("content id ") + 11, 32);
  std::string bytes = read_file(executable);
  std::string id_units;
  // The id is stored as UTF-16LE text, each ASCII digit followed by a zero byte; for example, `a3`
  // is searched for as `a`, `\0`, `3`, `\0`.
  for (char c : id) id_units += std::string{c, '\0'};
  const std::size_t at = bytes.find(id_units);
  ASSERT_NE(at, std::string::npos);
  // Swapping `0` and `1` leaves a valid hex digit, so verify must compare the id with the data,
  // not just reject malformed text.
  bytes[at] = bytes[at] == '0' ? '1' : '0';
  write_file(dir / "changed", bytes);
  const pack_test::ToolResult changed = run_tool({"verify", (dir / "changed").string()});
  EXPECT_EQ(changed.status, 1);
  EXPECT_THAT(changed.err, HasSubstr("is not that of its attached data"));

  // Rebuilding over the same path with an absolute `--unpack-to` shows that the folder is stored
  // as given, placeholder included.
  build(executable, {"--cache", "--unpack-to", "/opt/apps/{PRODUCT}"});
  EXPECT_THAT(run_tool({"list", executable}).out, HasSubstr(", in /opt/apps/{PRODUCT}\n"));
}

}  // namespace
