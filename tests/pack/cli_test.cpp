// The tool as a user meets it: its exit statuses and the messages it prints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/file.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "pack_test_support.h"
#include "progress.h"

namespace {

namespace fs = std::filesystem;
using pack_test::fixture;
using pack_test::read_file;
using pack_test::run_tool;
using pack_test::TempDir;
using pack_test::write_file;
using testing::AllOf;
using testing::HasSubstr;
using testing::StartsWith;

TEST(Cli, ShowsHelpAndVersion) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--help"}, {"-h"}, {"help"}}) {
    const pack_test::ToolResult result = run_tool(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, AllOf(StartsWith("usage: zamrik-pack COMMAND"), HasSubstr("extract EXE DIR")));
  }
  for (const char* command : {"build", "list", "verify", "extract"}) {
    const pack_test::ToolResult result = run_tool({command, "--help"});
    EXPECT_EQ(result.status, 0) << command;
    EXPECT_THAT(result.out, StartsWith(std::string("usage: zamrik-pack ") + command)) << command;
    const pack_test::ToolResult asked = run_tool({"help", command});
    EXPECT_EQ(asked.status, 0) << command;
    EXPECT_EQ(asked.out, result.out) << "help " << command;
  }
  const pack_test::ToolResult version = run_tool({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, StartsWith("zamrik-pack "));
  // Alone after build, --version is the tool's; with a value, the application's.
  const pack_test::ToolResult build_version = run_tool({"build", "--version"});
  EXPECT_EQ(build_version.status, 0);
  EXPECT_EQ(build_version.out, version.out);
  EXPECT_EQ(build_version.err, "");
}

// The level that build --help names, as the number after "default " on its --level line.
std::string level_named_by_help(const std::string& help) {
  const std::size_t line = help.find("--level N");
  const std::size_t at = help.find("(default ", line);
  if (line == std::string::npos || at == std::string::npos) return {};
  return help.substr(at + 9, help.find(')', at) - at - 9);
}

// The level is read from build --help rather than written here, so the test follows whatever
// default the tool prints, and the same value must then appear in README.md and BENCHMARKS.md.
TEST(Cli, BuildsAtTheLevelThatHelpAndTheDocumentsName) {
  const pack_test::ToolResult help = run_tool({"build", "--help"});
  const std::string level = level_named_by_help(help.out);
  ASSERT_FALSE(level.empty()) << help.out;
  TempDir dir;
  fs::create_directories(dir / "app");
  fs::copy_file(fixture("main.dll"), dir / "app" / "main.dll");
  std::string text;
  // The text grows to at least 1 << 20 = 1048576 bytes. Numbers taken as i * 7919 % 100003 vary
  // from line to line, which leaves work for the compressor at each level.
  for (int i = 0; text.size() < (1 << 20); ++i) text += "line " + std::to_string(i * 7919 % 100003) + " of some text\n";
  write_file(dir / "app" / "text.txt", text);
  // Each under the same file name, which names the product, in a folder of its own.
  const auto packed = [&](const std::string& name, std::vector<std::string> options) {
    fs::create_directories(dir / name);
    std::vector<std::string> arguments{"build", (dir / "app").string(), "-o", (dir / name / "app.exe").string(), "-q"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    EXPECT_EQ(run_tool(arguments).status, 0) << name;
    return read_file(dir / name / "app.exe");
  };
  const std::string bare = packed("bare", {});
  // Packing with no --level must give the same bytes as packing with the level that help names.
  EXPECT_EQ(bare, packed("named", {"--level", level})) << "a bare build is not at level " << level;
  // Picks level 1, or level 2 when the default is itself 1, so the compared level always differs
  // from the default.
  EXPECT_NE(bare, packed("other", {"--level", level == "1" ? "2" : "1"})) << "the level changes nothing";

  // What the documents say, for a reader without the tool at hand.
  const std::string readme = read_file(fs::path(ZAMRIK_SOURCE_DIR) / "README.md");
  // The README must state both the range 1 to 22 and the same default that help prints.
  EXPECT_THAT(readme, HasSubstr("`--level N` (1 to 22, default " + level + ")"));
  const std::string benchmarks = read_file(fs::path(ZAMRIK_SOURCE_DIR) / "docs" / "BENCHMARKS.md");
  EXPECT_THAT(benchmarks, HasSubstr("The packer's default is level " + level + "**"));
}

// Every executable carries the launcher's license and the notices of what is linked into it.
TEST(Cli, WritesExecutablesThatCarryTheLicenseAndNotices) {
  TempDir dir;
  fs::create_directories(dir / "app");
  fs::copy_file(fixture("main.dll"), dir / "app" / "main.dll");
  fs::copy_file("/bin/true", dir / "app" / "program");
  const std::vector<std::string> builds[] = {
      {"build", (dir / "app").string(), "-o", (dir / "a.exe").string(), "-q"},
      {"build", (dir / "app").string(), "-o", (dir / "a").string(), "--target", "linux-x86_64", "--run", "program", "-q"},
  };
  for (const std::vector<std::string>& build : builds) {
    // build[3] is the path after -o. It serves both as the file to read back and as the label on
    // failures.
    ASSERT_EQ(run_tool(build).status, 0) << build[3];
    const std::string executable = read_file(build[3]);
    // Each sample proves the source file is the expected text before the whole file is looked for,
    // byte for byte, inside the executable.
    for (const auto& [name, sample] : {std::pair{"LICENSE", "Permission is granted to anyone"},
                                        std::pair{"THIRD-PARTY-NOTICES.txt", "For Zstandard software"}}) {
      const std::string text = read_file(fs::path(ZAMRIK_SOURCE_DIR) / name);
      // ASSERT stops here if a source file lacks its sample. Otherwise a missing or altered file
      // would make the search below meaningless.
      ASSERT_THAT(text, HasSubstr(sample)) << name;
      EXPECT_NE(executable.find(text), std::string::npos) << name << " is not inside " << build[3];
    }
  }
}

// Every row must end with status 1 and nothing on stdout. Stderr must start with the error prefix
// and contain both the message and a hint naming the help page to read.
TEST(Cli, EndsUsageErrorsWithStatusOneAndAHint) {
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
    const char* hint;
  };
  // Rows for bad option values match the hint only as "build --help", a part of the full hint. The
  // --version row fails because it follows other arguments; alone after build, --version prints
  // the tool's version.
  const Case cases[] = {
      {{}, "no command given", "zamrik-pack --help"},
      {{"pack"}, "unknown command 'pack'", "zamrik-pack --help"},
      {{"--frobnicate"}, "unknown option '--frobnicate'", "zamrik-pack --help"},
      {{"build", "app"}, "build needs an output: -o OUT.exe", "zamrik-pack build --help"},
      {{"build", "-o", "a.exe"}, "build needs the application folder: zamrik-pack build APP_DIR", "zamrik-pack build --help"},
      {{"build", "app", "-o", "a.exe", "--version"}, "option '--version' needs a value: the application's version",
       "zamrik-pack build --help"},
      {{"help", "pack"}, "unknown command 'pack'", "zamrik-pack --help"},
      {{"build", "app", "-o", "a.exe", "--level", "0"}, "'--level' takes a whole number from 1 to 22", "build --help"},
      {{"build", "app", "-o", "a.exe", "--threads", "many"}, "'--threads' takes a whole number", "build --help"},
      {{"build", "app", "-o", "a.exe", "--version", "1.2.3"}, "is not of the form A.B.C.D", "build --help"},
      {{"build", "app", "-o", "a.exe", "--company", "\xff"}, "'--company' takes UTF-8 text", "build --help"},
      {{"build", "app", "-o", "a.exe", "--no-main-check"}, "--no-main-check needs --main", "build --help"},
      {{"build", "app", "-o", "a.exe", "--windowed", "--console"}, "--console and --windowed contradict each other",
       "build --help"},
      {{"list"}, "list needs the executable: zamrik-pack list EXE", "zamrik-pack list --help"},
      {{"verify", "a.exe", "b.exe"}, "verify takes one argument, not 2", "zamrik-pack verify --help"},
      {{"extract", "a.exe"}, "extract needs the folder to write into", "zamrik-pack extract --help"},
      {{"extract", "a.exe", "b", "c"}, "extract takes two arguments, not 3", "zamrik-pack extract --help"},
      {{"list", "--quiet", "a.exe"}, "unknown option '--quiet'", "zamrik-pack list --help"},
  };
  for (const Case& c : cases) {
    const pack_test::ToolResult result = run_tool(c.arguments);
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_THAT(result.err, AllOf(StartsWith("zamrik-pack: error: "), HasSubstr(c.message), HasSubstr(c.hint)))
        << c.message;
    EXPECT_EQ(result.out, "") << c.message;
  }
}

// Windows starts a program only under a name that ends in .exe: another name is written as
// asked, with a warning.
TEST(Cli, WarnsOfAWindowsExecutableNamedWithoutExe) {
  TempDir dir;
  fs::create_directories(dir / "app");
  fs::copy_file(fixture("main.dll"), dir / "app" / "main.dll");
  const struct {
    const char* output;
    bool warned;
  } cases[] = {{"noext", true}, {"a.exe.bak", true}, {"a.exe", false}, {"B.EXE", false}};
  for (const auto& c : cases) {
    const pack_test::ToolResult result = run_tool({"build", (dir / "app").string(), "-o", (dir / c.output).string(), "-q"});
    EXPECT_EQ(result.status, 0) << c.output << ": " << result.err;
    EXPECT_TRUE(fs::exists(dir / c.output)) << c.output;
    if (c.warned) {
      // With -q, the warning is the whole of stderr, and the output is still written.
      EXPECT_EQ(result.err, "zamrik-pack: warning: " + (dir / c.output).string() +
                                " has no .exe ending: Windows starts it only under a name that has one\n");
    } else {
      EXPECT_EQ(result.err, "") << c.output;
    }
  }
}

// Every case names a folder that does not exist. A command line that parses therefore fails later
// with "no such folder", and every case ends with status 1 either way.
TEST(Cli, TakesTheApplicationsVersionAsAppVersionAndStillAsVersion) {
  struct Case {
    std::vector<std::string> options;
    const char* message;
    bool deprecated;
  };
  const Case cases[] = {
      {{"--app-version", "1.2.3"}, "option '--app-version': version '1.2.3' is not of the form A.B.C.D", false},
      // A usage error stands alone; the warning comes with a command line that is taken.
      {{"--version", "1.2.3"}, "option '--version': version '1.2.3' is not of the form A.B.C.D", false},
      {{"--version", "1.2.3.4"}, "no-such-folder: no such folder", true},
      // The one given last counts, as for every option.
      {{"--app-version", "1.2.3.4", "--version", "1.2"}, "option '--version': version '1.2' is not", false},
      {{"--version", "1.2", "--app-version=1.2.3.4"}, "no-such-folder: no such folder", true},
  };
  const std::string warning = "zamrik-pack: warning: build --version is deprecated; use --app-version\n";
  // The deprecated flag of each case says whether the warning must appear. It appears whenever
  // --version with a value is on a command line that parses, even when a later --app-version
  // overrides it.
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"build", "no-such-folder", "-o", "a.exe"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const pack_test::ToolResult result = run_tool(arguments);
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_THAT(result.err, HasSubstr(c.message));
    EXPECT_EQ(result.err.find(warning) != std::string::npos, c.deprecated) << result.err;
  }
  const pack_test::ToolResult help = run_tool({"build", "--help"});
  // Help must list --app-version and also keep --version, marked as deprecated.
  EXPECT_THAT(help.out, AllOf(HasSubstr("--app-version A.B.C.D\n"), HasSubstr("--version A.B.C.D   the same; deprecated")));
}

// Both bad names must be reported, each on its own line, rather than stopping at the first. No
// output is written.
TEST(Cli, EndsRefusedInputWithStatusOneAndOneLinePerProblem) {
  TempDir dir;
  fs::create_directories(dir / "app");
  fs::copy_file(fixture("main.dll"), dir / "app" / "main.dll");
  // The name is refused even with an extension, so the check looks at the part before the dot.
  write_file(dir / "app" / "NUL.txt", "x");
  write_file(dir / "app" / "bad.", "x");
  const pack_test::ToolResult result = run_tool({"build", (dir / "app").string(), "-o", (dir / "a.exe").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("zamrik-pack: error: " + (dir / "app" / "NUL.txt").string() +
                                    ": the path has the name 'NUL.txt', which Windows reserves for a device\n"));
  EXPECT_THAT(result.err, HasSubstr("zamrik-pack: error: " + (dir / "app" / "bad.").string() +
                                    ": the path has the name 'bad.', which ends in a dot that Windows strips\n"));
  EXPECT_FALSE(fs::exists(dir / "a.exe"));
  // Only "app" remains in the folder, so a refused build leaves no scratch files behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "no leftovers";
}

// The outputs are refused in these cases: a missing parent folder, a path that is a folder, an
// output inside the packed folder, an icon source without an icon group, and an icon file that
// cannot be opened.
TEST(Cli, RefusesOutputsThatCannotBeWrittenOrWouldBePacked) {
  TempDir dir;
  fs::create_directories(dir / "app");
  fs::copy_file(fixture("main.dll"), dir / "app" / "main.dll");
  struct Case {
    std::vector<std::string> extra;
    const char* message;
  };
  const Case cases[] = {
      {{"-o", (dir / "missing" / "a.exe").string()}, "does not exist"},
      {{"-o", (dir / "app").string()}, "is a folder"},
      {{"-o", (dir / "app" / "a.exe").string()}, "the output lies inside"},
      {{"-o", (dir / "a.exe").string(), "--icon", (dir / "app" / "main.dll").string()}, "main.dll: holds no icon group"},
      {{"-o", (dir / "a.exe").string(), "--icon", (dir / "no.ico").string()}, "no.ico: cannot open the icon"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"build", (dir / "app").string()};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const pack_test::ToolResult result = run_tool(arguments);
    EXPECT_EQ(result.status, 1) << c.message;
    EXPECT_THAT(result.err, HasSubstr(c.message));
  }
}

// list and verify are checked alike against each input. The inputs are a missing file (the
// system's reason is printed), a file that is not PE, and a PE without the packer's section.
TEST(Cli, RefusesFilesThatAreNoLaunchers) {
  TempDir dir;
  write_file(dir / "notes.txt", "plain text, not an executable");
  struct Case {
    fs::path file;
    const char* message;
  };
  const Case cases[] = {
      {dir / "missing.exe", "missing.exe: cannot open: No such file or directory"},
      {dir / "notes.txt", "notes.txt: not a launcher: not a PE image"},
      {fixture("main.dll"), "main.dll: not a launcher built by zamrik-pack: it has no section .zamrik"},
  };
  for (const Case& c : cases) {
    // Both commands must report the same reason for the same file.
    for (const char* command : {"list", "verify"}) {
      const pack_test::ToolResult result = run_tool({command, c.file.string()});
      EXPECT_EQ(result.status, 1) << command << " " << c.message;
      EXPECT_THAT(result.err, HasSubstr(c.message)) << command;
    }
  }
}

}  // namespace

namespace {

// Nothing but the folder and the input may remain: no executable, no scratch files.
void expect_only(const fs::path& dir, const std::vector<std::string>& names) {
  // directory_iterator lists dot files too, so hidden partial files left behind would show up here
  // and fail the comparison.
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename().string());
  // Order does not matter, since directory_iterator gives no fixed order.
  EXPECT_THAT(found, testing::UnorderedElementsAreArray(names));
}

// Writing fails at its last step (the resources after the data, or the checksum) when the file
// may not grow to its full size: a failure of the system, named with the output and its reason.
TEST(Cli, LeavesNothingBehindWhenWritingFails) {
  TempDir dir;
  fs::create_directories(dir / "app");
  fs::copy_file(fixture("main.dll"), dir / "app" / "main.dll");
  const std::vector<std::string> build = {"build", (dir / "app").string(), "-o", (dir / "a.exe").string()};
  ASSERT_EQ(run_tool(build).status, 0);
  const std::uint64_t size = fs::file_size(dir / "a.exe");
  // The file is removed so that the second run starts from the same folder and expect_only can
  // show that nothing was left.
  fs::remove(dir / "a.exe");
  // The extra argument, size - 1, keeps the file one byte short of its full size. Writing
  // therefore fails at its last step with EFBIG.
  const pack_test::ToolResult result = run_tool(build, size - 1);
  // Status 2 marks a failure of the system, apart from status 1 for usage errors and refused
  // input.
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err, HasSubstr("zamrik-pack: error: " + (dir / "a.exe").string() + ": cannot write the executable: " +
                                    std::strerror(EFBIG)));
  expect_only(dir.path(), {"app"});
}

TEST(Cli, RemovesItsScratchFilesWhenInterrupted) {
  TempDir dir;
  fs::create_directories(dir / "app");
  fs::copy_file(fixture("main.dll"), dir / "app" / "main.dll");
  // Random bytes keep the compressor busy for seconds at level 19.
  std::string noise(32 << 20, '\0');
  // A 64-bit xorshift with shifts 13, 7 and 17. Each step keeps the low byte, giving bytes that
  // hardly compress.
  std::uint64_t x = 88172645463325252u;
  for (char& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  write_file(dir / "app" / "noise.bin", noise);
  // The child runs the tool directly rather than through run_tool, so the test holds its pid to
  // signal. _exit(127) ends the child if execl fails.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(ZAMRIK_PACK_TOOL, ZAMRIK_PACK_TOOL, "build", (dir / "app").c_str(), "-o", (dir / "a.exe").c_str(), "--level",
            "19", "-q", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto scratch_exists = [&] {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      // Scratch files are hidden, named after the output with ".partial-" and a suffix.
      if (entry.path().filename().string().starts_with(".a.exe.partial-")) return true;
    }
    return false;
  };
  // Polls every 10 ms, up to 1000 times (about 10 s), until the build has made its scratch file.
  for (int i = 0; i < 1000 && !scratch_exists(); ++i) ::usleep(10000);
  ASSERT_TRUE(scratch_exists());
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The tool must end by SIGTERM itself after removing its files, not by exiting with a status.
  // Otherwise WIFSIGNALED is false.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  // Neither the partial file nor a.exe may remain.
  expect_only(dir.path(), {"app"});
}

// The summary counts the user's files, one file as one; the runner is named, not counted.
TEST(Cli, SummarisesTheFilesOfTheFolder) {
  TempDir dir;
  fs::create_directories(dir / "one");
  fs::copy_file(fixture("main.dll"), dir / "one" / "main.dll");
  fs::create_directories(dir / "program");
  fs::copy_file(fixture("program.exe"), dir / "program" / "MyApp.exe");
  write_file(dir / "program" / "data.txt", "data");
  const pack_test::ToolResult one = run_tool({"build", (dir / "one").string(), "-o", (dir / "one.exe").string()});
  // One file is counted in the singular, "1 file".
  EXPECT_THAT(one.out, StartsWith("packed 1 file ("));
  const pack_test::ToolResult runs =
      run_tool({"build", (dir / "program").string(), "-o", (dir / "program.exe").string(), "--run", "MyApp.exe"});
  // The two files are MyApp.exe and data.txt, so the size is program.exe's size plus the 4 bytes
  // of "data".
  const std::uint64_t size = fs::file_size(fixture("program.exe")) + 4;
  EXPECT_THAT(runs.out, StartsWith("packed 2 files (" + pack::format_size(size) + ") and the runner into ")) << runs.out;
}

// What extract writes packs again into the same executable, with the options it prints.
TEST(Cli, ExtractsARunExecutableAsTheFolderThatBuildsItAgain) {
  TempDir dir;
  fs::create_directories(dir / "app" / "bin");
  fs::copy_file(fixture("program.exe"), dir / "app" / "bin" / "MyApp.exe");
  write_file(dir / "app" / "data.txt", "data");
  // The second --run-arg holds a space, to check how extract quotes it.
  ASSERT_EQ(run_tool({"build", (dir / "app").string(), "-o", (dir / "first.exe").string(), "-q", "--run", "bin/MyApp.exe",
                      "--run-arg", "two words", "--run-arg", "-x"})
                .status,
            0);
  const pack_test::ToolResult extracted = run_tool({"extract", (dir / "first.exe").string(), (dir / "out").string()});
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  // The runner's files are not counted or written. Only the two user files come out.
  EXPECT_THAT(extracted.out, StartsWith("extracted 2 files ("));
  EXPECT_FALSE(fs::exists(dir / "out" / "zamrik-runner.dll"));
  EXPECT_FALSE(fs::exists(dir / "out" / "zamrik-runner.run"));
  EXPECT_EQ(read_file(dir / "out" / "bin" / "MyApp.exe"), read_file(fixture("program.exe")));
  const std::string options = "--run bin/MyApp.exe --run-arg \"two words\" --run-arg -x";
  // The printed run path uses a backslash, while the options use the forward slash of --run. The
  // argument with a space is printed in double quotes so it can be pasted back.
  EXPECT_THAT(extracted.out, HasSubstr("it runs bin\\MyApp.exe; to pack it again: zamrik-pack build " + (dir / "out").string() +
                                       " -o OUT.exe " + options + "\n"));
  // Under the same file name, which names the product where the program has no version resource.
  fs::create_directories(dir / "again");
  // The same options again, under the same file name first.exe in another folder, since the file
  // name names the product.
  ASSERT_EQ(run_tool({"build", (dir / "out").string(), "-o", (dir / "again" / "first.exe").string(), "-q", "--run",
                      "bin/MyApp.exe", "--run-arg", "two words", "--run-arg", "-x"})
                .status,
            0);
  // Byte-identical output shows that extract and build lose nothing between them.
  EXPECT_EQ(read_file(dir / "first.exe"), read_file(dir / "again" / "first.exe"));
}

// A build killed outright leaves its partial file; the next build of that output removes it at
// once, but never one that a running build holds or may be about to lock.
TEST(Cli, RemovesThePartialFilesOfKilledBuilds) {
  TempDir dir;
  fs::create_directories(dir / "app");
  fs::copy_file(fixture("main.dll"), dir / "app" / "main.dll");
  // 8 MiB at level 22 keeps the child busy long enough to be killed while its partial file is
  // open.
  write_file(dir / "app" / "noise.bin", std::string(8 << 20, 'x'));
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(ZAMRIK_PACK_TOOL, ZAMRIK_PACK_TOOL, "build", (dir / "app").c_str(), "-o", (dir / "a.exe").c_str(), "--level",
            "22", "-q", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto partials = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with(".a.exe.partial-")) found.push_back(entry.path());
    }
    return found;
  };
  for (int i = 0; i < 1000 && partials().empty(); ++i) ::usleep(10000);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The polling loop does not assert. A build that finished or failed before the kill is caught
  // here instead.
  ASSERT_EQ(partials().size(), 1u) << "the killed build left no partial file";
  const fs::path killed = partials().front();
  // One that a live build holds: this process, with the writer's lock.
  const fs::path held = dir / ".a.exe.partial-held";
  write_file(held, "");
  const int held_fd = ::open(held.c_str(), O_RDONLY);
  // This test process takes the exclusive lock, as a running writer would. The new build must then
  // keep the file even though it is old.
  ASSERT_EQ(::flock(held_fd, LOCK_EX), 0);
  const fs::path other = dir / ".b.exe.partial-other";
  write_file(other, "");
  // Both files are backdated one hour, so age cannot protect them. Only the lock keeps held, and
  // only the other output name keeps other.
  for (const fs::path& file : {held, other}) fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Just made and not locked yet: by a process that still runs (this one), or by a packer that
  // named no process; either may be about to take its lock.
  const fs::path starting = dir / (".a.exe.partial-" + std::to_string(::getpid()) + "-abcdef");
  const fs::path unnamed = dir / ".a.exe.partial-abcdef";
  write_file(starting, "");
  write_file(unnamed, "");

  // A build of the same output at level 1 runs the cleanup.
  ASSERT_EQ(run_tool({"build", (dir / "app").string(), "-o", (dir / "a.exe").string(), "-q", "--level", "1"}).status, 0);
  // The killed file is as young as starting and unnamed, yet must go. Its process no longer runs
  // and holds no lock.
  EXPECT_FALSE(fs::exists(killed)) << "kept the file of a build killed a moment ago";
  EXPECT_TRUE(fs::exists(held)) << "removed the file of a running build";
  EXPECT_TRUE(fs::exists(other)) << "removed a file of another output";
  EXPECT_TRUE(fs::exists(starting)) << "removed the file of a build that may not have locked it yet";
  EXPECT_TRUE(fs::exists(unnamed)) << "removed a young file whose writer is unknown";
  ::close(held_fd);
}

}  // namespace
