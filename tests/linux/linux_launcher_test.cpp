// The Linux launcher end to end: the packer writes real executables around a small probe program,
// and each test runs them on the real system calls and looks at what the probe received.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "payload/attached_data_trailer.h"
#include "payload/attached_data_writer.h"
#include "support/test_directory.h"

// The process's own environment, read by environment_with as the base that each spawned run
// inherits before its changes are applied.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TestDirectory;
using test_support::write_file;
using testing::HasSubstr;
using testing::StartsWith;

// Exact text the launcher prints when it cannot locate its attached data; a truncated file, data
// that escapes its directory and a stripped copy are all expected to produce exactly this.
constexpr char header_error[] = "Error, couldn't find attached data header.\n";

// What a finished run left: status is the raw waitpid value, so tests read it through WIFEXITED,
// WEXITSTATUS, WIFSIGNALED and WTERMSIG rather than comparing it to an exit code, except where 0
// means a normal exit with status 0.
struct Result {
  int status = 0;
  std::string out;
  std::string err;
};

using Changes = std::map<std::string, std::optional<std::string>>;

// Builds a child's environment: every inherited entry whose name appears in changes is dropped,
// then each change with a value is appended. A name mapped to std::nullopt is therefore removed
// outright, as ARunWithoutHomeAddsNone does with HOME.
std::vector<std::string> environment_with(const Changes& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name is the text before the first '='; an entry without '=' is compared as a whole.
    if (changes.count(text.substr(0, text.find('='))) == 0) entries.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    // An empty optional adds nothing, which is how a variable is unset rather than set to an empty
    // string.
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// Turns strings into the NULL-terminated char* array that exec and posix_spawn expect; the
// pointers point into texts, so texts must stay alive and unchanged until the call that uses them
// has returned.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  // The terminating null pointer marks the end of argv or envp.
  result.push_back(nullptr);
  return result;
}

// Starts program with its standard streams on the given descriptors.
pid_t spawn(const fs::path& program, std::vector<std::string> arguments, const Changes& changes, int in, int out, int err) {
  // Held in a named vector because the pointer array built from it must outlive the posix_spawn
  // call.
  std::vector<std::string> environment = environment_with(changes);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Each dup2 action runs in the child before exec, putting the given descriptors on 0, 1 and 2;
  // dup2 clears close-on-exec on the target, so these three survive even though the pipes were
  // made with O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t child = 0;
  // The temporary vector from pointers(arguments) lives until the end of this full expression,
  // which covers the whole posix_spawn call.
  const int failed =
      posix_spawn(&child, program.c_str(), &actions, nullptr, pointers(arguments).data(), pointers(environment).data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn is recorded as a test failure without aborting; child then stays 0, and later
  // reads see end of file at once.
  EXPECT_EQ(failed, 0) << program;
  return child;
}

// A started run whose output is read as it comes.
struct Started {
  // Process id of the started program, reaped by finish through waitpid.
  pid_t pid = 0;
  // Read ends of the child's standard output and error pipes; finish closes each once it reaches
  // end of file.
  int out = -1;
  int err = -1;

  // Reads standard output until it holds a whole line; the line without its end.
  std::string line() {
    // One byte per read so that nothing after the newline is consumed; what follows stays in the
    // pipe for a later line or finish.
    std::string text;
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }
  // Drains both pipes together so the child never blocks on a full pipe that nobody reads, then
  // reaps it; a read of zero or an error closes that stream and lowers open.
  Result finish() {
    Result result;
    // A negative fd in a pollfd is ignored by poll, which is how a closed stream drops out of the
    // set.
    pollfd watched[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open = 2;
    // Each poll waits at most 20 seconds; a timeout or poll error ends the draining early and goes
    // straight to waitpid.
    while (open > 0 && ::poll(watched, 2, 20000) > 0) {
      for (pollfd& w : watched) {
        // Skips closed streams and those poll did not mark this round.
        if (w.fd < 0 || w.revents == 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(w.fd, buffer, sizeof buffer);
        if (got <= 0) {
          ::close(w.fd);
          w.fd = -1;
          // Once both streams are closed the loop ends; this happens only after every process
          // holding the write ends has exited or closed them.
          --open;
          continue;
        }
        (w.fd == out ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
      }
    }
    ::waitpid(pid, &result.status, 0);
    // status is filled by waitpid after all output has been read.
    return result;
  }
};

// Starts program on three fresh pipes, feeds all of input to its standard input and closes it,
// then returns with output still unread.
Started start(const fs::path& program, const std::vector<std::string>& arguments, const Changes& changes,
              const std::string& input = {}) {
  int in[2], out[2], err[2];
  // pipe2 returns 0 or -1, so OR-ing the three results is 0 only when all three pipes were made.
  EXPECT_EQ(::pipe2(in, O_CLOEXEC) | ::pipe2(out, O_CLOEXEC) | ::pipe2(err, O_CLOEXEC), 0);
  Started started;
  // The child gets the read end of in and the write ends of out and err as its standard streams.
  started.pid = spawn(program, arguments, changes, in[0], out[1], err[1]);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The whole input is written before any output is read, then standard input is closed so the
  // program sees end of file.
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  started.out = out[0];
  started.err = err[0];
  return started;
}

// start and finish in one step for runs whose output is only needed once they have ended.
Result run(const fs::path& program, const std::vector<std::string>& arguments, const Changes& changes,
           const std::string& input = {}) {
  return start(program, arguments, changes, input).finish();
}

// Names directly inside folder, not recursive and in no particular order; tests use it mostly to
// assert a folder is empty.
std::vector<std::string> entries_of(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// Fixture shared by the launcher tests: each test gets its own scratch directory with a temporary
// folder, an application folder and a packed executable made from it.
class LinuxLauncherTest : public testing::Test {
 protected:
  // The temporary folder must exist before any run, since every run points TMPDIR at it.
  void SetUp() override {
    fs::create_directories(temporary_);
    fs::create_directories(app_ / "bin");
    // The probe program is copied in and given mode 0700 so the packer records it as executable.
    fs::copy_file(LINUX_PROBE, app_ / "bin" / "probe");
    fs::permissions(app_ / "bin" / "probe", fs::perms::owner_all);
    write_file(app_ / "data" / "plain.txt", "plain");
    write_file(app_ / "lib" / "libdata.so.1", "library");
    // A relative link beside its target, so tests can check that links travel as links with their
    // text unchanged.
    fs::create_symlink("libdata.so.1", app_ / "lib" / "libdata.so");
    // Every test starts with executable_ packed from this folder with the default options.
    pack(app_, executable_, {});
  }

  // Packs folder, with bin/probe as the program, into output; the packer's result.
  static Result pack(const fs::path& folder, const fs::path& output, const std::vector<std::string>& options) {
    std::vector<std::string> arguments{ZAMRIK_PACK_TOOL, "build", folder.string(), "-o", output.string(), "--target",
                                       "linux-x86_64", "--run", "bin/probe", "-q"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const Result result = run(ZAMRIK_PACK_TOOL, arguments, {});
    // A non-fatal check; the caller still receives the result even when packing failed.
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  }

  // The probe in mode, with the temporary directory of this test unless more names another.
  Changes probe(const std::string& mode, Changes more = {}) const {
    // PROBE_MODE is always overwritten, while TMPDIR is set only if more does not name it, so a
    // test can point TMPDIR elsewhere; run_probe("env", {}, {{"TMPDIR", folder}}) keeps folder.
    more["PROBE_MODE"] = mode;
    more.emplace("TMPDIR", temporary_.string());
    return more;
  }

  // Runs executable_ with its own path as argv[0], then the given arguments, so the probe sees
  // exactly those arguments after argv[0].
  Result run_probe(const std::string& mode, const std::vector<std::string>& arguments = {}, Changes more = {},
                   const std::string& input = {}) const {
    std::vector<std::string> argv{executable_.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(executable_, argv, probe(mode, std::move(more)), input);
  }

  // Declared before the paths below it because members are initialised in declaration order and
  // each of them is built from scratch_.path().
  TestDirectory scratch_;
  fs::path temporary_ = scratch_.path() / "tmp";
  fs::path app_ = scratch_.path() / "app";
  // Where SetUp writes the packed executable.
  fs::path executable_ = scratch_.path() / "probe-onefile";
};

// Each argument followed by a NUL byte, the form in which the probe's args mode is expected to
// report them; {} gives "" while {""} gives a single NUL, so an empty list and one empty argument
// differ.
std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& argument : arguments) text += argument + std::string(1, '\0');
  return text;
}

// Fixed cases cover empty arguments, shell metacharacters, quotes, backslashes, control characters
// and non-ASCII bytes, including bytes that are not UTF-8.
TEST_F(LinuxLauncherTest, ArgumentsArriveByteForByte) {
  std::vector<std::vector<std::string>> vectors = {
      {},
      {""},
      {"", "", ""},
      {"two words", "\"quoted\"", "back\\slash", "tab\there", "new\nline", "'single'", "*", "$HOME"},
      {"gr\xc3\xbc\xc3\x9f", "\xe6\x97\xa5\xe6\x9c\xac", "\xf0\x9f\x98\x80", "not UTF-8: \xff\xfe\xc0"},
  };
  // A fixed seed makes the twenty random argument lists the same on every run, so a failure can be
  // reproduced.
  std::mt19937 random(20261211);
  for (int v = 0; v < 20; ++v) {
    // Each random list has 0 to 5 arguments.
    std::vector<std::string> vector(random() % 6);
    for (std::string& argument : vector) {
      argument.resize(random() % 12);
      // Bytes 1 to 255 only: an argument cannot hold a NUL, because exec passes arguments as
      // NUL-terminated strings.
      for (char& c : argument) c = static_cast<char>(1 + random() % 255);
    }
    vectors.push_back(vector);
  }
  for (const std::vector<std::string>& arguments : vectors) {
    const Result result = run_probe("args", arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    // Every argument after argv[0] must come back byte for byte and in order.
    EXPECT_EQ(result.out, joined(arguments));
  }
  // The launcher must remove its unpack directory after every one of these runs.
  EXPECT_TRUE(entries_of(temporary_).empty());
}

TEST_F(LinuxLauncherTest, RunArgumentsComeFirst) {
  // A second executable with packed run arguments, one of them empty.
  const fs::path with_arguments = scratch_.path() / "with-arguments";
  pack(app_, with_arguments, {"--run-arg", "--flag", "--run-arg", "two words", "--run-arg", ""});
  // "x" is argv[0] and is not passed on; the packed arguments precede the user's "user".
  const Result result = run(with_arguments, {"x", "user"}, probe("args"));
  EXPECT_EQ(result.out, joined({"--flag", "two words", "", "user"}));
}

// Entries as the probe's "tree" mode shows them: path, then "link" and its text, or the
// executable mark and the FNV-1a hash of the contents.
using Tree = std::set<std::tuple<std::string, std::string, std::string>>;

// Splits the probe's output at NUL bytes into fields and groups them three at a time; trailing
// fields that do not make a full group are dropped.
Tree tree_of_output(const std::string& output) {
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < output.size();) {
    const std::size_t end = output.find('\0', start);
    fields.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  Tree tree;
  // i + 2 < size guarantees all three fields of a group exist.
  for (std::size_t i = 0; i + 2 < fields.size(); i += 3) tree.emplace(fields[i], fields[i + 1], fields[i + 2]);
  return tree;
}

// Builds the same tuples from a real folder so the two can be compared as sets; directories
// themselves produce no entry, only links and regular files do.
Tree tree_of_folder(const fs::path& folder) {
  Tree tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    const std::string relative = entry.path().lexically_relative(folder).string();
    // Checked before is_regular_file, which follows links and would report a link to a file as
    // that file.
    if (entry.is_symlink()) {
      tree.emplace(relative, "link", fs::read_symlink(entry.path()).string());
    } else if (entry.is_regular_file()) {
      // Only the owner's execute bit counts as the mark, shown as "x"; a file without it shows
      // "-".
      const bool executable = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
      // 64-bit FNV-1a over the file's bytes: xor each byte in, then multiply; the hash is written
      // as 16 hex digits.
      std::uint64_t hash = 14695981039346656037ull;
      for (const char c : read_file(entry.path())) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
      // 16 digits plus the terminating NUL.
      char hex[17];
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
      tree.emplace(relative, executable ? "x" : "-", hex);
    }
  }
  return tree;
}

// Linux names are bytes: what Windows refuses or folds lands as it was, and so does a name that
// is no UTF-8. The same folder for Windows is refused as before.
TEST_F(LinuxLauncherTest, NamesArriveByteForByte) {
  // Names that Windows refuses, reserves or folds by letter case, plus a byte that is not UTF-8,
  // all made under app/names so they are packed along with the probe.
  const fs::path names = app_ / "names";
  for (const std::string name : {"back\\slash", "a:b", "what?", "star*", "q\"uote", "<lt>", "pipe|", "trail.", "CON", "makefile",
                                 "Makefile", "caf\xe9", "sp ace "}) {
    write_file(names / name, "contents of " + name);
  }
  // A folder whose own name holds a backslash, with a file inside it.
  write_file(names / "dir\\x" / "inner", "inner");
  // Gives one of the odd names an executable mark so the mark's passage is checked too.
  fs::permissions(names / "what?", fs::perms::owner_all);
  // A link whose name holds a backslash and whose text holds a colon.
  fs::create_symlink("a:b", names / "link\\to");
  const fs::path packed = scratch_.path() / "names-onefile";
  pack(app_, packed, {});
  const Result result = run(packed, {"x"}, probe("tree"));
  ASSERT_EQ(result.status, 0) << result.err;
  // Everything in the application folder, odd names included, must arrive with the same names,
  // link texts, executable marks and contents.
  EXPECT_EQ(tree_of_output(result.out), tree_of_folder(app_));
  EXPECT_TRUE(entries_of(temporary_).empty());

  // The same folder, with the probe and lib removed, is then packed without a Linux target.
  fs::remove(app_ / "bin" / "probe");
  fs::remove_all(app_ / "lib");
  // --main names a plain file and --no-main-check accepts it as the main entry.
  const Result windows = run(ZAMRIK_PACK_TOOL, {ZAMRIK_PACK_TOOL, "build", app_.string(), "-o", (scratch_.path() / "w.exe").string(),
                                                "--main", "data/plain.txt", "--no-main-check", "-q"}, {});
  // The packer is expected to refuse with exit status 1.
  EXPECT_EQ(WEXITSTATUS(windows.status), 1);
  // One message per kind of refusal; "only in case" matches the pair of names makefile and
  // Makefile written above, which differ only in letter case.
  for (const std::string message : {"back\\slash: the name holds '\\', which Windows reads as a folder separator",
                                    "a:b: the path holds ':', which Windows does not allow in names",
                                    "CON: the path has the name 'CON', which Windows reserves for a device",
                                    "the name is not valid UTF-8, so it has no Windows form", "only in case"}) {
    EXPECT_THAT(windows.err, HasSubstr(message));
  }
  // A refused build must not leave a partial output file behind.
  EXPECT_FALSE(fs::exists(scratch_.path() / "w.exe"));
}

// The temporary folder is bytes as well: the directory lies in that very folder, and nothing
// else is made.
TEST_F(LinuxLauncherTest, ATemporaryFolderWithABackslashOrANonUtf8ByteIsUsedAsItIs) {
  // One name with a backslash and one that is a single non-UTF-8 byte.
  for (const std::string name : {"a\\b", "\xff"}) {
    const fs::path folder = temporary_ / name;
    fs::create_directories(folder);
    const Result result = run_probe("env", {}, {{"TMPDIR", folder.string()}});
    ASSERT_EQ(result.status, 0) << result.err;
    // The unpack directory must lie directly in the given folder, with its name starting
    // "onefile_".
    EXPECT_THAT(result.out, HasSubstr("ZAMRIK_ONEFILE_UNPACK_DIRECTORY=" + (folder / "onefile_").string())) << name;
    // Nothing beside the folder is made in the temporary directory.
    EXPECT_THAT(entries_of(temporary_), testing::ElementsAre(name));
    EXPECT_TRUE(entries_of(folder).empty()) << name;
    // Removed so that the next name's check of temporary_ sees only that name.
    fs::remove(folder);
  }
}

// A failure names its path as Linux writes it, and the system's reason.
TEST_F(LinuxLauncherTest, AnUnpackThatCannotWriteSaysWhereAndWhy) {
  // A regular file used as TMPDIR, so creating anything below it fails.
  const fs::path not_a_folder = scratch_.path() / "file";
  write_file(not_a_folder, "");
  const Result result = run_probe("args", {}, {{"TMPDIR", not_a_folder.string()}});
  // 2 is the launcher's own failure status, distinct from anything the program returns.
  EXPECT_EQ(WEXITSTATUS(result.status), 2);
  EXPECT_THAT(result.err, StartsWith("Error, failed to open '" + not_a_folder.string() + "/onefile_"));
  // The message ends with the system's error number and text; 20 is ENOTDIR on Linux.
  EXPECT_THAT(result.err, HasSubstr("' for writing ([Error 20] Not a directory).\n"));
}

TEST_F(LinuxLauncherTest, ExitStatusesPassOn) {
  // All 256 exit statuses, each of which must be passed on unchanged.
  for (int status = 0; status <= 255; ++status) {
    const Result result = run_probe("exit", {}, {{"PROBE_STATUS", std::to_string(status)}});
    // An ASSERT, so the loop stops at the first status the launcher did not pass on.
    ASSERT_TRUE(WIFEXITED(result.status)) << status;
    EXPECT_EQ(WEXITSTATUS(result.status), status);
  }
  EXPECT_TRUE(entries_of(temporary_).empty());
}

TEST_F(LinuxLauncherTest, DeathBySignalPassesOnAfterTheDirectoryIsGone) {
  // The launcher must die from the same signal as the program did, and only after removing its
  // directory.
  for (int signal_number : {SIGTERM, SIGKILL, SIGINT, SIGSEGV, SIGABRT, SIGQUIT}) {
    const Result result = run_probe("signal", {}, {{"PROBE_SIGNAL", std::to_string(signal_number)}});
    ASSERT_TRUE(WIFSIGNALED(result.status)) << strsignal(signal_number) << ": " << result.status;
    EXPECT_EQ(WTERMSIG(result.status), signal_number);
    // SIGSEGV, SIGABRT and SIGQUIT would dump core by default; the run is expected to end by the
    // signal with no core marked.
    EXPECT_FALSE(WCOREDUMP(result.status)) << strsignal(signal_number);
    EXPECT_TRUE(entries_of(temporary_).empty()) << strsignal(signal_number);
  }
}

TEST_F(LinuxLauncherTest, EnvironmentCarriesTheRunVariables) {
  // ZAMRIK_ONEFILE_TIME_US is set to "1" by the caller, yet the check below expects a
  // six-character value, so the launcher's own value replaces it.
  Started started = start(executable_, {"given-name", "x"}, probe("env", {{"PROBE_EXTRA", "kept"}, {"ZAMRIK_ONEFILE_TIME_US", "1"}}));
  // Kept before finish so that ZAMRIK_ONEFILE_PARENT can be compared with the launcher's process
  // id.
  const pid_t launcher = started.pid;
  const Result result = started.finish();
  ASSERT_EQ(result.status, 0) << result.err;
  std::map<std::string, std::string> seen;
  std::istringstream lines(result.out);
  // Each "name=value" line of the probe's env output is split at its first '='.
  for (std::string line; std::getline(lines, line);) seen[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
  EXPECT_EQ(seen["ZAMRIK_ONEFILE_PARENT"], std::to_string(launcher));
  // "(unset)" is what the probe reports for a variable that is absent.
  EXPECT_EQ(seen["ZAMRIK_ONEFILE_START"], "(unset)");
  EXPECT_EQ(seen["ZAMRIK_ONEFILE_CHILD"], "(unset)");
  EXPECT_EQ(seen["ZAMRIK_ONEFILE_TIME_US"].size(), 6u);
  EXPECT_EQ(seen["ZAMRIK_ONEFILE_RANDOM"].size(), 11u);
  // The folder the packed executable lies in.
  EXPECT_EQ(seen["ZAMRIK_ONEFILE_DIRECTORY"], scratch_.path().string());
  // argv[0] as the caller gave it, not the executable's path.
  EXPECT_EQ(seen["ZAMRIK_ORIGINAL_ARGV0"], "given-name");
  EXPECT_EQ(seen["PROBE_EXTRA"], "kept");
  // The same name as on Windows, so that the sweep works the same.
  const fs::path unpack_directory = temporary_ / ("onefile_" + seen["ZAMRIK_ONEFILE_PARENT"] + "_" + seen["ZAMRIK_ONEFILE_TIME_US"] +
                                                  "_" + seen["ZAMRIK_ONEFILE_RANDOM"]);
  // The probe's own folder, bin inside the unpack directory.
  EXPECT_EQ(seen["folder"], (unpack_directory / "bin").string());
  // The name is parent id, time and random value joined by underscores, matching the directory the
  // probe ran in.
  EXPECT_EQ(seen["ZAMRIK_ONEFILE_UNPACK_DIRECTORY"], unpack_directory.string());
}

// Many applications start through a script; it finds its files through the variable, and an
// argument packed with the placeholder names them too. The packer marks it executable.
TEST_F(LinuxLauncherTest, AScriptRunsAsTheProgramAndFindsTheUnpackDirectory) {
  // The script prints the unpack directory, prints the file named by its first argument, then
  // execs the probe with all of its arguments.
  write_file(app_ / "bin" / "start.sh",
             "#!/bin/sh\n"
             "printf '%s\\n' \"$ZAMRIK_ONEFILE_UNPACK_DIRECTORY\"\n"
             "cat \"$1\"; echo\n"
             "exec \"$ZAMRIK_ONEFILE_UNPACK_DIRECTORY/bin/probe\" \"$@\"\n");
  // Written without an execute bit: the packer must mark it executable for the run to work.
  fs::permissions(app_ / "bin" / "start.sh", fs::perms::owner_read | fs::perms::owner_write);
  const fs::path scripted = scratch_.path() / "scripted";
  // The placeholder {UNPACK_DIRECTORY} in a run argument is expected to be replaced by the actual
  // unpack directory at run time.
  const Result packed = run(ZAMRIK_PACK_TOOL,
                            {ZAMRIK_PACK_TOOL, "build", app_.string(), "-o", scripted.string(), "--target", "linux-x86_64", "--run",
                             "bin/start.sh", "--run-arg", "{UNPACK_DIRECTORY}/data/plain.txt", "-q"},
                            {});
  ASSERT_EQ(packed.status, 0) << packed.err;
  const Result result = run(scripted, {"x", "user"}, probe("args"));
  ASSERT_EQ(result.status, 0) << result.err;
  // The script's first output line is the unpack directory, used below to build the expected
  // output.
  const std::string directory = result.out.substr(0, result.out.find('\n'));
  EXPECT_THAT(directory, StartsWith((temporary_ / "onefile_").string()));
  // Expected: the directory, the file's text "plain" plus echo's newline, then the args output
  // with the expanded placeholder before "user".
  EXPECT_EQ(result.out, directory + "\nplain\n" + joined({directory + "/data/plain.txt", "user"}));
  EXPECT_TRUE(entries_of(temporary_).empty());

  // One that cannot start is named, with the system's reason.
  write_file(app_ / "bin" / "start.sh", "#!/no/such/interpreter\n");
  // Repacked with a script whose interpreter does not exist, so the exec fails.
  ASSERT_EQ(run(ZAMRIK_PACK_TOOL, {ZAMRIK_PACK_TOOL, "build", app_.string(), "-o", scripted.string(), "--target", "linux-x86_64", "--run",
                                   "bin/start.sh", "-q"}, {}).status, 0);
  const Result failed = run(scripted, {"x"}, probe("args"));
  // Starting the program fails, so the launcher reports with its status 2.
  EXPECT_EQ(WEXITSTATUS(failed.status), 2);
  EXPECT_THAT(failed.err, StartsWith("Error, couldn't start the packed program '" + (temporary_ / "onefile_").string()));
  // 2 is ENOENT, reported for the missing interpreter under the script's own path.
  EXPECT_THAT(failed.err, HasSubstr("/bin/start.sh' ([Error 2] No such file or directory)\n"));
  // The directory is removed even when the program never started.
  EXPECT_TRUE(entries_of(temporary_).empty());
}

TEST_F(LinuxLauncherTest, ARunWithoutHomeAddsNone) {
  // std::nullopt removes HOME from the launcher's environment altogether.
  const Result result = run_probe("env", {}, {{"HOME", std::nullopt}});
  EXPECT_EQ(result.status, 0) << result.err;
  // The launcher must not invent a HOME for the program.
  EXPECT_THAT(result.out, HasSubstr("HOME=(unset)\n"));
}

TEST_F(LinuxLauncherTest, StandardStreamsPassThrough) {
  // The explicit length keeps the embedded NUL byte, which a plain C string would end at; 100000
  // 'x' bytes follow the binary prefix.
  const std::string input = std::string("line one\nbinary \0\xff bytes\n", 22) + std::string(100000, 'x');
  const Result result = run_probe("echo", {}, {}, input);
  EXPECT_EQ(result.status, 0);
  // Standard input must come back unchanged on standard output, binary bytes and all.
  EXPECT_EQ(result.out, input);
  EXPECT_EQ(result.err, "to standard error\n");
}

// Runs the launcher on a new pseudo-terminal, as a shell runs a foreground job there.
struct OnTerminal {
  // The child's process id, for waitpid in wait.
  pid_t pid = 0;
  // The master side of the pseudo-terminal; what the program writes is read from it, and writing
  // to it is typing.
  int master = -1;

  // Collects output until wanted appears, the 10-second deadline passes, or the master reports end
  // of file or an error; it returns what was read even without wanted.
  std::string read_until(const std::string& wanted) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd watched{master, POLLIN, 0};
      // 100 ms polls, so the deadline is checked regularly.
      if (::poll(&watched, 1, 100) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      // On Linux, reading the master fails once the terminal's last user has closed it.
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }
  // Reaps the launcher and only then closes the master, so no output is lost before the program
  // ends.
  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    return status;
  }
};

// Starts program with the pseudo-terminal as its controlling terminal and standard streams, in a
// new session, with only argv[0].
OnTerminal start_on_terminal(const fs::path& program, const Changes& changes) {
  std::vector<std::string> environment = environment_with(changes);
  std::vector<std::string> arguments{program.string()};
  // Built before forkpty so the child does nothing but execve and _exit.
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);
  OnTerminal terminal;
  // forkpty returns 0 in the child, the child's id in the parent and -1 on failure.
  terminal.pid = ::forkpty(&terminal.master, nullptr, nullptr, nullptr);
  if (terminal.pid == 0) {
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // The parent gets the child's id and the master descriptor.
  return terminal;
}

TEST_F(LinuxLauncherTest, ThePseudoTerminalIsTheProgramsAndCtrlCReachesItOnce) {
  // The probe's tty mode reports, on one line ending with "foreground" and a number, what it finds
  // about its terminal.
  OnTerminal tty = start_on_terminal(executable_, probe("tty"));
  // The whole expected report line of the probe's tty mode.
  EXPECT_THAT(tty.read_until("foreground"), HasSubstr("tty 1 1 1 foreground 1"));
  EXPECT_EQ(WEXITSTATUS(tty.wait()), 0);

  // The terminal sends SIGINT to the whole foreground group, the program included: the launcher
  // passes nothing on a second time. One sent twice may merge with the first while both are
  // pending, so several presses, apart, show it.
  OnTerminal interrupted = start_on_terminal(executable_, probe("interrupts"));
  // The probe announces it is ready once its signal handling is in place, so no press arrives
  // before it.
  ASSERT_THAT(interrupted.read_until("ready"), HasSubstr("ready"));
  constexpr int presses = 8;
  for (int press = 0; press < presses; ++press) {
    // 0x03 typed on the master is Ctrl+C; the line discipline sends SIGINT to the foreground
    // process group.
    ASSERT_EQ(::write(interrupted.master, "\x03", 1), 1);
    // 100 ms between presses so that each SIGINT is delivered before the next is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The probe must count all eight presses and none forwarded by the launcher.
  EXPECT_THAT(interrupted.read_until("from launcher"), HasSubstr("count " + std::to_string(presses) + " from launcher 0"));
  const int status = interrupted.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // 42 is the status the probe's interrupts mode ends with, passed on by the launcher.
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

// An unpack as long as a slow disk makes it: the launcher is held still from the moment its unpack
// directory appears until well past the indicator's delay.
void hold_while_unpacking(pid_t launcher, const fs::path& temporary) {
  // Spins until the folder exists and holds an entry, giving up after 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((!fs::exists(temporary) || entries_of(temporary).empty()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ::kill(launcher, SIGSTOP);
  // 600 ms held, the stretch that makes the unpack last well past the indicator's delay.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  ::kill(launcher, SIGCONT);
}

// On a terminal, one line rewritten in place and erased before the program writes; into a pipe,
// or packed with --no-progress, nothing.
TEST_F(LinuxLauncherTest, ALongUnpackShowsOneLineOnATerminalOnly) {
  // 96 MiB of pseudo-random bytes, which do not compress, so unpacking takes long enough to be
  // slowed down.
  std::string large(96 << 20, '\0');
  std::mt19937 random(7);
  for (char& byte : large) byte = static_cast<char>(random());
  write_file(app_ / "data" / "large.bin", large);
  // Two executables from the same folder: one with the indicator and one packed with
  // --no-progress.
  const fs::path shown = scratch_.path() / "large-onefile", quiet = scratch_.path() / "quiet-onefile";
  // Level 1 keeps packing the large file quick.
  pack(app_, shown, {"--level", "1"});
  pack(app_, quiet, {"--level", "1", "--no-progress"});

  OnTerminal terminal = start_on_terminal(shown, probe("tty"));
  hold_while_unpacking(terminal.pid, temporary_);
  const std::string text = terminal.read_until("foreground");
  EXPECT_EQ(WEXITSTATUS(terminal.wait()), 0);
  // The last time the line was drawn, each drawing starting with a carriage return.
  const std::size_t line = text.rfind("\rUnpacking... ");
  ASSERT_NE(line, std::string::npos) << text;
  // One past the percent sign that ends the line.
  const std::size_t end = text.find('%', line) + 1;
  // The line must be erased by a carriage return, spaces as many as it had characters, another
  // carriage return, then the program's output. For "\rUnpacking... 50%", end minus line minus 1
  // is 16 spaces.
  EXPECT_THAT(text.substr(end), StartsWith("\r" + std::string(end - line - 1, ' ') + "\rtty 1 1 1 foreground")) << text;
  EXPECT_TRUE(entries_of(temporary_).empty());

  // The same executable with standard error on a pipe: no line may appear there.
  Started piped = start(shown, {shown.string()}, probe("echo"));
  hold_while_unpacking(piped.pid, temporary_);
  const Result result = piped.finish();
  EXPECT_EQ(result.status, 0);
  // Only the probe's own text reaches standard error.
  EXPECT_EQ(result.err, "to standard error\n");

  OnTerminal without = start_on_terminal(quiet, probe("tty"));
  hold_while_unpacking(without.pid, temporary_);
  // Without progress the first thing on the terminal is the probe's line.
  EXPECT_THAT(without.read_until("foreground"), StartsWith("tty 1 1 1 foreground"));
  EXPECT_EQ(WEXITSTATUS(without.wait()), 0);
}

// Each would end the launcher by default; the program outlives them all, and so does the launcher.
TEST_F(LinuxLauncherTest, SignalsSentToTheLauncherReachTheProgram) {
  // SIGRTMIN is read at run time, so it is built into the list like the others.
  for (int signal_number : {SIGINT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGRTMIN}) {
    Started started = start(executable_, {executable_.string()}, probe("wait-signal"));
    // Sent only after the probe says it is ready to catch the signal.
    ASSERT_EQ(started.line(), "ready");
    ::kill(started.pid, signal_number);
    const Result result = started.finish();
    // The probe reports the signal it caught and that it caught it once.
    EXPECT_THAT(result.out, HasSubstr("got " + std::to_string(signal_number) + " count 1")) << strsignal(signal_number);
    // 42 is what the probe returns after catching, passed on by the launcher, which shows the
    // launcher was not ended by the signal.
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 42) << strsignal(signal_number) << " " << result.status;
    EXPECT_TRUE(entries_of(temporary_).empty()) << strsignal(signal_number);
  }
}

TEST_F(LinuxLauncherTest, AProgramThatIgnoresSigtermIsEndedAfterItsGrace) {
  // The probe's ignore-term mode ignores SIGTERM, so only a later kill can end it.
  Started started = start(executable_, {executable_.string()}, probe("ignore-term"));
  ASSERT_EQ(started.line(), "ready");
  const auto sent = std::chrono::steady_clock::now();
  ::kill(started.pid, SIGTERM);
  const Result result = started.finish();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  // The run must end between 4.5 and 10 seconds after SIGTERM was sent, bracketing the grace
  // before the program is ended by force.
  EXPECT_GT(seconds, 4.5);
  EXPECT_LT(seconds, 10.0);
  // Ended by a signal, not by an exit of its own.
  EXPECT_TRUE(WIFSIGNALED(result.status));
  EXPECT_TRUE(entries_of(temporary_).empty());
}

// Reads the process's status line from /proc; an empty read counts as a process that no longer
// exists.
bool process_gone(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // An ended process that nobody has reaped yet counts as gone.
  return stat.empty() || stat.find(") Z ") != std::string::npos;
}

// The probe's sleep mode prints a line starting with the program's process id followed by a path
// inside the unpack directory.
TEST_F(LinuxLauncherTest, AKilledLauncherTakesTheProgramAlongAndTheNextStartSweepsItsDirectory) {
  Started started = start(executable_, {executable_.string()}, probe("sleep"));
  const std::string line = started.line();
  const pid_t program = std::stoi(line);
  // The path's parent is the unpack directory the run leaves behind.
  const fs::path left = fs::path(line.substr(line.find(' ') + 1)).parent_path();
  ASSERT_TRUE(fs::is_directory(left)) << line;
  ::kill(started.pid, SIGKILL);
  const Result killed = started.finish();
  EXPECT_EQ(WTERMSIG(killed.status), SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!process_gone(program) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(process_gone(program));
  // The directory is still there, since nothing removed it.
  EXPECT_TRUE(fs::is_directory(left));

  // A new start in the same temporary folder is expected to sweep the dead run's directory.
  const Result next = run_probe("exit", {}, {{"PROBE_STATUS", "0"}});
  EXPECT_EQ(next.status, 0);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(entries_of(temporary_).empty());
}

TEST_F(LinuxLauncherTest, TwentyConcurrentRunsKeepApart) {
  std::vector<Started> runs;
  // All twenty are started before any is finished, so they run at the same time.
  for (int i = 0; i < 20; ++i) runs.push_back(start(executable_, {executable_.string()}, probe("env")));
  std::vector<std::string> folders;
  for (Started& started : runs) {
    const Result result = started.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    // From "folder=" to the end of the output, which includes the unpack directory.
    folders.push_back(result.out.substr(result.out.find("folder=")));
  }
  std::sort(folders.begin(), folders.end());
  // After sorting, unique returns end only when no two runs shared a folder.
  EXPECT_EQ(std::unique(folders.begin(), folders.end()), folders.end());
  EXPECT_TRUE(entries_of(temporary_).empty());
}

TEST_F(LinuxLauncherTest, LinksAndExecutableMarksAreKept) {
  // Paths are given relative to bin, where the probe runs from.
  const Result result = run_probe("files", {"probe", "../data/plain.txt", "../lib/libdata.so", "../lib/libdata.so.1"});
  // The program keeps its execute mark, the link keeps its relative text and leads to a readable
  // file, and both files hold their content.
  EXPECT_EQ(result.out,
            "probe file executable\n"
            "../data/plain.txt file plain\n"
            "../lib/libdata.so link libdata.so.1 readable 1\n"
            "../lib/libdata.so.1 file plain\n");
}

// Runs the launcher in a mount namespace of its own, where TMPDIR is a fresh tmpfs mounted
// noexec; 77 from the child when the namespace or the mount cannot be had.
Result run_with_noexec_tmpdir(const fs::path& program, const fs::path& noexec, const Changes& changes) {
  // Plain pipes: the child's ends are moved onto 1 and 2 with dup2 before exec.
  int out[2], err[2];
  EXPECT_EQ(::pipe(out) | ::pipe(err), 0);
  std::vector<std::string> environment = environment_with(changes);
  std::vector<std::string> arguments{program.string()};
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);
  // fork rather than posix_spawn, because the child must change its own mount namespace before
  // exec.
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // A private mount namespace, with / recursively private so the new mount does not propagate
    // outside; then a 4 MiB tmpfs mounted noexec over the given folder.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", noexec.c_str(), "tmpfs", MS_NOEXEC, "size=4m") != 0) {
      ::_exit(77);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // Reuses Started's draining and reaping for this child.
  Started started{child, out[0], err[0]};
  return started.finish();
}

// True only when the child itself exited with 77, its mark for having no namespace or mount.
bool could_not_mount(const Result& result) { return WIFEXITED(result.status) && WEXITSTATUS(result.status) == 77; }
// Why a noexec test is skipped where mounting is not allowed.
constexpr char no_mount_right[] = "no right to mount a file system here (needs root, or CAP_SYS_ADMIN, in a mount namespace)";

TEST_F(LinuxLauncherTest, ANoexecTemporaryDirectoryFallsBackSilently) {
  const fs::path noexec = scratch_.path() / "noexec";
  const fs::path runtime = scratch_.path() / "runtime";
  fs::create_directories(noexec);
  fs::create_directories(runtime);
  // TMPDIR lies on the noexec mount, and XDG_RUNTIME_DIR points at a normal folder.
  Changes changes = probe("env", {{"TMPDIR", noexec.string()}, {"XDG_RUNTIME_DIR", runtime.string()}});
  const Result fallen_back = run_with_noexec_tmpdir(executable_, noexec, changes);
  if (could_not_mount(fallen_back)) GTEST_SKIP() << no_mount_right;
  EXPECT_EQ(fallen_back.status, 0) << fallen_back.err;
  // The fallback must print nothing.
  EXPECT_EQ(fallen_back.err, "");
  // The probe ran from below the runtime folder.
  EXPECT_THAT(fallen_back.out, HasSubstr("folder=" + runtime.string() + "/onefile_"));
  EXPECT_TRUE(entries_of(runtime).empty());

  // With no runtime folder and a home on the same noexec file system, nothing allows programs.
  changes["XDG_RUNTIME_DIR"] = std::nullopt;
  changes["XDG_CACHE_HOME"] = std::nullopt;
  changes["HOME"] = noexec.string();
  const Result refused = run_with_noexec_tmpdir(executable_, noexec, changes);
  // With no folder that allows programs, the launcher fails with its status 2.
  EXPECT_EQ(WEXITSTATUS(refused.status), 2);
  // The message tells the user how to fix it.
  EXPECT_THAT(refused.err, HasSubstr("set TMPDIR to a directory that allows them"));
  EXPECT_EQ(refused.out, "");
}

// An executable made by hand: the launcher image that the packer wrote, then block and trailer.
void write_launcher(const fs::path& packed, const fs::path& output, const std::vector<std::uint8_t>& block) {
  // The packed file's bytes; parse_trailer reads the trailer at the end to locate the attached
  // data.
  const std::string bytes = read_file(packed);
  const auto place = payload::parse_trailer(reinterpret_cast<const std::uint8_t*>(bytes.data()) + bytes.size() - payload::trailer_size,
                                            bytes.size());
  ASSERT_TRUE(place);
  // The launcher image up to the data's offset, then the given block, then a trailer with the same
  // offset and the block's size.
  std::string made = bytes.substr(0, place->offset) + std::string(block.begin(), block.end()) +
                     payload::encode_trailer({place->offset, block.size()});
  write_file(output, made);
  // Mode 0700 so the hand-made file can be run.
  fs::permissions(output, fs::perms::owner_all);
}

TEST_F(LinuxLauncherTest, DamagedAndEscapingDataAreRefused) {
  // The executable packed by SetUp, used as a base for damaged copies.
  const std::string packed = read_file(executable_);
  const auto place = payload::parse_trailer(reinterpret_cast<const std::uint8_t*>(packed.data()) + packed.size() - payload::trailer_size,
                                            packed.size());
  ASSERT_TRUE(place);
  std::string flipped = packed;
  // xor with 0x55 changes one byte in the middle of the attached data.
  flipped[place->offset + place->length / 2] ^= 0x55;
  const std::string decode_error = "Error, couldn't decode attached data.\n";

  // Builds an attached-data block at level 1 from a list of entries; the paths use backslash
  // separators.
  const auto escaping = [](std::vector<payload::AttachedFile> files) {
    payload::AttachedDataOptions options;
    options.level = 1;
    return payload::build_attached_data(files, options);
  };
  struct Case {
    const char* what;
    // The whole executable; when empty, the file is made from block instead.
    std::string bytes;  // the whole executable; empty: made from block
    std::vector<std::uint8_t> block;
    std::string message;
  };
  // A changed byte must fail at decoding; the other cases fail with the header error.
  std::vector<Case> cases = {
      {"a byte of the stream changed", flipped, {}, decode_error},
      {"cut short", packed.substr(0, packed.size() - 100), {}, header_error},
      {"a path that climbs out", {}, escaping({{u"..\\escaped.txt", "x", {}}}), header_error},
      {"a link that leads out", {}, escaping({{u"x", "x", {}}, {u"out", "", {}, false, u"..\\escaped.txt"}}), header_error},
      {"a link whose text climbs below a name", {}, escaping({{u"x", "x", {}}, {u"sub\\out", "", {}, false, u"..\\d\\..\\..\\e"}}),
       header_error},
      {"a link below a link", {}, escaping({{u"x", "x", {}}, {u"a", "", {}, false, u"x"}, {u"a\\b", "", {}, false, u"x"}}),
       header_error},
  };
  // Each case overwrites the same damaged file.
  for (Case& c : cases) {
    const fs::path damaged = scratch_.path() / "damaged";
    if (c.bytes.empty()) {
      write_launcher(executable_, damaged, c.block);
    } else {
      write_file(damaged, c.bytes);
      fs::permissions(damaged, fs::perms::owner_all);
    }
    const Result result = run(damaged, {damaged.string()}, probe("args"));
    EXPECT_EQ(WEXITSTATUS(result.status), 2) << c.what << ": " << result.err;
    // Out and err are joined so each case states its single expected message exactly, whichever
    // stream it goes to.
    EXPECT_EQ(result.out + result.err, c.message) << c.what;
    EXPECT_TRUE(entries_of(temporary_).empty()) << c.what;
    // No file may have been written outside the temporary folder.
    EXPECT_FALSE(fs::exists(temporary_.parent_path() / "escaped.txt")) << c.what;
  }
}

TEST_F(LinuxLauncherTest, AStrippedCopyFailsWithTheHeaderError) {
  const fs::path stripped = scratch_.path() / "stripped";
  // strip writes its result to a separate file, leaving executable_ as it was.
  const Result strip = run("/usr/bin/strip", {"strip", "-o", stripped.string(), executable_.string()}, {});
  // Skipped where strip is missing or fails.
  if (strip.status != 0) GTEST_SKIP() << "strip cannot be run here: " << strip.err;
  const Result result = run(stripped, {stripped.string()}, probe("args"));
  EXPECT_EQ(WEXITSTATUS(result.status), 2);
  // The header error is expected on standard output, and nothing else.
  EXPECT_EQ(result.out, header_error);
}

// ---- The kept copy (--cache) -------------------------------------------------------------

// Every entry below a folder, links not followed: size, write time and inode.
using Snapshot = std::map<std::string, std::tuple<std::uintmax_t, std::int64_t, ino_t>>;

// Records each entry below folder through lstat, so links are described as links.
Snapshot snapshot(const fs::path& folder) {
  Snapshot entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    struct stat status {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &status), 0) << entry.path();
    // Write time in nanoseconds from st_mtim; with size and inode, any rewrite or replacement of
    // an entry shows as a difference.
    entries[fs::relative(entry.path(), folder).string()] = {static_cast<std::uintmax_t>(status.st_size),
                                                            status.st_mtim.tv_sec * 1'000'000'000 + status.st_mtim.tv_nsec, status.st_ino};
  }
  return entries;
}

// Sizes alone, for comparing copies whose files were rewritten with the same content.
std::map<std::string, std::uintmax_t> sizes(const Snapshot& entries) {
  std::map<std::string, std::uintmax_t> out;
  for (const auto& [name, facts] : entries) out[name] = std::get<0>(facts);
  return out;
}

// Moves a file's write time back by the given amount from now.
void make_older(const fs::path& file, std::chrono::hours by) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - by);
}

// A number of days as hours.
constexpr std::chrono::hours days(int count) { return std::chrono::hours(24 * count); }

class LinuxKeptCopyTest : public LinuxLauncherTest {
 protected:
  // On top of the base fixture, packs cached_ with a kept copy under the product name Probe.
  void SetUp() override {
    LinuxLauncherTest::SetUp();
    // The kept copy is expected under cache_/Probe, which is product_.
    pack(app_, cached_, {"--cache", "--product", "Probe"});
  }

  // The probe in mode with the cache of this test.
  Changes cached(const std::string& mode, Changes more = {}) const {
    // emplace, so a caller's own XDG_CACHE_HOME wins over the test's cache.
    more.emplace("XDG_CACHE_HOME", cache_.string());
    return probe(mode, std::move(more));
  }
  // Runs cached_, or another executable when given, with its own path as argv[0] and the given
  // arguments.
  Result run_cached(const std::string& mode, const std::vector<std::string>& arguments = {}, Changes more = {},
                    const fs::path& executable = {}) const {
    const fs::path& program = executable.empty() ? cached_ : executable;
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(program, argv, cached(mode, std::move(more)));
  }
  // The one copy that the product's folder holds.
  fs::path only_copy() const {
    // Expects exactly one entry; with none it returns an empty path after recording the failure.
    const std::vector<std::string> copies = entries_of(product_);
    EXPECT_EQ(copies.size(), 1u);
    return copies.empty() ? fs::path() : product_ / copies[0];
  }

  // Packs the application again with 48 MiB that do not compress, so that a first start's unpack
  // takes long enough to be met in the middle; returns them.
  std::string pack_with_a_large_file() {
    // 48 << 20 is a multiple of 8, so the loop below fills every byte.
    std::string big(48 << 20, '\0');
    std::mt19937_64 random(20261213);
    for (std::size_t at = 0; at + 8 <= big.size(); at += 8) {
      const std::uint64_t value = random();
      std::memcpy(&big[at], &value, 8);
    }
    write_file(app_ / "data" / "big.bin", big);
    // The same product name, so the copy goes to the same product folder.
    pack(app_, cached_, {"--cache", "--product", "Probe", "--level", "1"});
    return big;
  }

  // The cache root given to each run as XDG_CACHE_HOME.
  fs::path cache_ = scratch_.path() / "cache";
  // Kept copies live here, one folder per content id.
  fs::path product_ = cache_ / "Probe";
  // Where SetUp writes the executable with a kept copy.
  fs::path cached_ = scratch_.path() / "probe-cached";
};

TEST_F(LinuxKeptCopyTest, TheFirstStartPublishesAndEveryLaterStartWritesNothing) {
  // The first start unpacks into the cache and runs from there.
  const Result first = run_cached("env");
  ASSERT_EQ(first.status, 0) << first.err;
  const fs::path copy = only_copy();
  // The copy's folder name is 32 characters long.
  EXPECT_EQ(copy.filename().string().size(), 32u) << copy;
  EXPECT_THAT(first.out, HasSubstr("folder=" + (copy / "bin").string() + "\n"));
  // A run that publishes a copy makes no fresh directory.
  EXPECT_TRUE(entries_of(temporary_).empty()) << "no fresh directory beside it";
  for (const fs::path& folder : {cache_, product_, copy}) {
    // Neither group nor others may have any permission on the cache, the product folder or the
    // copy.
    EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none) << folder;
  }
  // Sizes, times and inodes of the published copy, compared after the later starts.
  const Snapshot published = snapshot(copy);

  Started later = start(cached_, {"given-name", "x"}, cached("env"));
  const pid_t launcher = later.pid;
  const Result again = later.finish();
  EXPECT_EQ(again.status, 0) << again.err;
  // A later start still sets the run variables for its own launcher.
  EXPECT_THAT(again.out, HasSubstr("ZAMRIK_ONEFILE_PARENT=" + std::to_string(launcher) + "\n"));
  EXPECT_THAT(again.out, HasSubstr("ZAMRIK_ORIGINAL_ARGV0=given-name\n"));
  EXPECT_THAT(again.out, HasSubstr("ZAMRIK_ONEFILE_DIRECTORY=" + scratch_.path().string() + "\n"));
  EXPECT_THAT(again.out, HasSubstr("ZAMRIK_ONEFILE_CHILD=(unset)\n"));
  EXPECT_THAT(again.out, HasSubstr("folder=" + (copy / "bin").string() + "\n"));
  EXPECT_EQ(run_cached("args", {"two words", ""}).out, joined({"two words", ""}));
  const Result status = run_cached("exit", {}, {{"PROBE_STATUS", "7"}});
  EXPECT_EQ(WEXITSTATUS(status.status), 7);
  const Result files = run_cached("files", {"probe", "../lib/libdata.so"});
  EXPECT_EQ(files.out, "probe file executable\n../lib/libdata.so link libdata.so.1 readable 1\n");
  // None of the later starts may write anything in the copy.
  EXPECT_EQ(snapshot(copy), published) << "a later start changed the copy";
  EXPECT_TRUE(entries_of(temporary_).empty());
}

TEST_F(LinuxKeptCopyTest, TwentySimultaneousFirstStartsLeaveOneCopy) {
  std::vector<Started> runs;
  // All twenty start before any ends, racing to publish the same copy.
  for (int i = 0; i < 20; ++i) runs.push_back(start(cached_, {cached_.string()}, cached("exit", {{"PROBE_STATUS", "3"}})));
  for (Started& started : runs) {
    const Result result = started.finish();
    ASSERT_TRUE(WIFEXITED(result.status)) << result.status;
    EXPECT_EQ(WEXITSTATUS(result.status), 3) << result.err;
  }
  // One entry means one copy and no leftover staging folder.
  EXPECT_EQ(entries_of(product_).size(), 1u) << "one copy, no staging folder";
  EXPECT_TRUE(entries_of(temporary_).empty());
}

TEST_F(LinuxKeptCopyTest, FirstStartsKilledAnywhereLeaveNothingThatIsUsed) {
  const std::string big = pack_with_a_large_file();
  // Kill delays from 0 to 100 ms, meeting first starts at different stages of their unpack.
  for (const int delay : {0, 1, 3, 10, 30, 100}) {
    Started killed = start(cached_, {cached_.string()}, cached("exit", {{"PROBE_STATUS", "0"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(killed.pid, SIGKILL);
    killed.finish();
  }
  // The clean-up of what killed starts left runs beside the program.
  const Result normal = run_cached("pause", {}, {{"PROBE_MILLISECONDS", "1000"}});
  // The probe pauses one second, giving that clean-up time.
  EXPECT_EQ(normal.status, 0) << normal.err;
  const fs::path copy = only_copy();
  // The copy in use must be whole, the large file included.
  EXPECT_EQ(read_file(copy / "data" / "big.bin"), big);
  EXPECT_EQ(read_file(copy / "data" / "plain.txt"), "plain");
}

TEST_F(LinuxKeptCopyTest, AFirstStartThatCannotPublishRunsFromAFreshDirectory) {
  pack_with_a_large_file();
  // The packer's list command prints the content id, which is the copy's folder name.
  const Result listed = run(ZAMRIK_PACK_TOOL, {ZAMRIK_PACK_TOOL, "list", cached_.string()}, {});
  const std::size_t id_at = listed.out.find("content id ");
  ASSERT_NE(id_at, std::string::npos) << listed.out;
  // 11 is the length of "content id "; the 32 characters after it name the copy.
  const fs::path copy = product_ / listed.out.substr(id_at + 11, 32);
  bool fell_back = false;
  // Up to five tries, since a start may publish before the name can be taken.
  for (int attempt = 0; attempt < 5 && !fell_back; ++attempt) {
    // Each try begins with no copy at all.
    fs::remove_all(product_);
    Started first = start(cached_, {cached_.string()}, cached("sleep"));
    // A file takes the copy's name while the start unpacks beside it: its copy can never go there.
    bool staging = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!staging && std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      for (const fs::directory_entry& entry : fs::directory_iterator(product_, error)) {
        // A ".partial-" entry means the start is unpacking beside the copy's final place.
        staging = staging || entry.path().filename().string().find(".partial-") != std::string::npos;
      }
      if (!staging) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // O_EXCL succeeds only if the copy's name is still free; the file then blocks publishing.
    const int taken = ::open(copy.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (taken >= 0) ::close(taken);
    // The probe's sleep line, with the path it runs from.
    const std::string line = first.line();
    fell_back = taken >= 0;
    if (fell_back) {
      // A fresh directory of the run's own, made as every run makes it: new and owner-only.
      const fs::path directory = fs::path(line.substr(line.find(' ') + 1)).parent_path();
      EXPECT_EQ(directory.parent_path(), temporary_) << line;
      struct stat status {};
      EXPECT_EQ(::stat(directory.c_str(), &status), 0) << directory;
      // The fresh directory holds no permission beyond 0700.
      EXPECT_EQ(status.st_mode & 07777, 0700u) << directory;
    }
    ::kill(first.pid, SIGTERM);
    const Result result = first.finish();
    // SIGTERM reaches the sleeping program and the launcher dies from it too.
    EXPECT_EQ(WTERMSIG(result.status), SIGTERM) << result.err;
    EXPECT_TRUE(entries_of(temporary_).empty()) << "the fresh directory is removed as always";
  }
  // At least one of the tries must have taken the name before publishing.
  EXPECT_TRUE(fell_back) << "each of five first starts published before the name was taken";
}

TEST_F(LinuxKeptCopyTest, MendsWhatIsMissingOrCutShortAndReplacesACopyWithAPlantedLibrary) {
  // A first start creates the copy.
  ASSERT_EQ(run_cached("exit", {}, {{"PROBE_STATUS", "0"}}).status, 0);
  const fs::path copy = only_copy();
  const Snapshot published = snapshot(copy);

  fs::remove(copy / "data" / "plain.txt");
  fs::remove(copy / "lib" / "libdata.so");
  // The program itself: it could not start unmended.
  fs::resize_file(copy / "bin" / "probe", 100);
  const Result mended = run_cached("files", {"probe", "../data/plain.txt", "../lib/libdata.so"});
  EXPECT_EQ(mended.status, 0) << mended.err;
  EXPECT_EQ(mended.out, "probe file executable\n../data/plain.txt file plain\n../lib/libdata.so link libdata.so.1 readable 1\n");
  const Snapshot mended_entries = snapshot(copy);
  // After mending, every entry has its published size again.
  EXPECT_EQ(sizes(mended_entries), sizes(published));

  // Mended for good: the next start finds nothing to do.
  EXPECT_EQ(run_cached("exit", {}, {{"PROBE_STATUS", "0"}}).status, 0);
  // A second start changes nothing, time and inode included.
  EXPECT_EQ(snapshot(copy), mended_entries);

  // A program that lost its executable mark runs again; a file that gained one loses it.
  fs::permissions(copy / "bin" / "probe", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::remove);
  fs::permissions(copy / "data" / "plain.txt", fs::perms::owner_exec, fs::perm_options::add);
  const Result marked = run_cached("exit", {}, {{"PROBE_STATUS", "7"}});
  // The program runs again, so its mark was restored.
  EXPECT_EQ(WEXITSTATUS(marked.status), 7) << marked.err;
  // "file plain" and not "executable": the added mark was removed.
  EXPECT_EQ(run_cached("files", {"../data/plain.txt"}).out, "../data/plain.txt file plain\n");

  // A file that no build put there.
  write_file(copy / "lib" / "libplanted.so", "planted");
  const Result replaced = run_cached("files", {"../lib/libplanted.so"});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  // The planted file is gone, so the copy was replaced.
  EXPECT_EQ(replaced.out, "../lib/libplanted.so missing\n");
  // The replacement keeps the same name, still the only copy.
  EXPECT_EQ(only_copy(), copy);
  EXPECT_EQ(sizes(snapshot(copy)), sizes(published));
}

// A first start unpacks as much as a fresh run does and shows it the same way; a later one has
// nothing to show.
TEST_F(LinuxKeptCopyTest, AFirstStartShowsItsUnpackOnATerminal) {
  // A large file so the first start's unpack can be caught in the middle.
  pack_with_a_large_file();
  OnTerminal first = start_on_terminal(cached_, cached("tty"));
  // Waits for the first entry in the product folder rather than the temporary one.
  hold_while_unpacking(first.pid, product_);
  // The indicator appears on the terminal during a first start.
  EXPECT_THAT(first.read_until("foreground"), HasSubstr("\rUnpacking... "));
  EXPECT_EQ(WEXITSTATUS(first.wait()), 0);
  OnTerminal later = start_on_terminal(cached_, cached("tty"));
  // A later start unpacks nothing, so the program's line comes first.
  EXPECT_THAT(later.read_until("foreground"), StartsWith("tty 1 1 1 foreground"));
  EXPECT_EQ(WEXITSTATUS(later.wait()), 0);
}

TEST_F(LinuxKeptCopyTest, AFolderThatOthersMayWriteInOrOwnIsNotUsed) {
  fs::create_directories(product_);
  // Mode 0777 on the product folder.
  fs::permissions(product_, fs::perms::all);
  // The run must fall back silently, create nothing in the product folder, and remove its fresh
  // directory.
  const auto expect_fresh_directory = [&](const char* what) {
    const Result fallback = run_cached("env");
    EXPECT_EQ(fallback.status, 0) << what << ": " << fallback.err;
    EXPECT_EQ(fallback.err, "") << what;
    EXPECT_THAT(fallback.out, HasSubstr("folder=" + temporary_.string() + "/onefile_")) << what;
    EXPECT_TRUE(entries_of(product_).empty()) << what;
    EXPECT_TRUE(entries_of(temporary_).empty()) << what << ": the fresh directory is removed as always";
  };
  expect_fresh_directory("writable by everyone");

  fs::permissions(product_, fs::perms::owner_all);
  // Giving the folder to another account needs root; the rest is skipped without it.
  if (::geteuid() != 0) GTEST_SKIP() << "no second account to give the folder to (needs root)";
  // Another account's id, given as both owner and group.
  ASSERT_EQ(::chown(product_.c_str(), 65534, 65534), 0);
  expect_fresh_directory("owned by another account");
}

TEST_F(LinuxKeptCopyTest, ACopyThatOthersMayWriteInIsNeitherUsedNorRemoved) {
  ASSERT_EQ(run_cached("exit", {}, {{"PROBE_STATUS", "0"}}).status, 0);
  const fs::path copy = only_copy();
  // Mode 0777 on the copy itself.
  fs::permissions(copy, fs::perms::all);
  const Result fallback = run_cached("env");
  EXPECT_EQ(fallback.status, 0) << fallback.err;
  EXPECT_THAT(fallback.out, HasSubstr("folder=" + temporary_.string() + "/onefile_"));
  // The copy is neither used nor removed.
  EXPECT_TRUE(fs::exists(copy / "bin" / "probe"));
}

// Every level from the root down: one that another account owns or may write in, or a link,
// makes the run take a fresh directory, and nothing is made below it.
TEST_F(LinuxKeptCopyTest, AChainWithALevelOfAnotherAccountOrALinkIsNotUsed) {
  const fs::path elsewhere = scratch_.path() / "elsewhere";
  const fs::path home = scratch_.path() / "home";
  const bool root = ::geteuid() == 0;
  // kept: the run is expected to use a kept copy; needs_root: only run as root; cache:
  // XDG_CACHE_HOME for the case, or cache_ when empty.
  struct Case {
    const char* what;
    std::function<void()> prepare;
    bool kept;
    bool needs_root;
    fs::path cache;
  };
  const Case cases[] = {
      {"a level that others may write in", [&] { fs::create_directory(cache_); fs::permissions(cache_, fs::perms::all); }, false, false, {}},
      {"a link", [&] { fs::create_directory(elsewhere); fs::create_directory_symlink(elsewhere, cache_); }, false, false, {}},
      {"a sticky level, the product folder made by the user",
       [&] { fs::create_directory(cache_); fs::permissions(cache_, fs::perms::all | fs::perms::sticky_bit); }, true, false, {}},
      {"a sticky level, the product folder another account's",
       [&] {
         fs::create_directories(product_);
         fs::permissions(cache_, fs::perms::all | fs::perms::sticky_bit);
         // ASSERT inside the lambda ends only the lambda, not the test.
         ASSERT_EQ(::chown(product_.c_str(), 65534, 65534), 0);
       },
       false, true, {}},
      {"another account's home",
       [&] {
         fs::create_directory(home);
         ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
       },
       false, true, home / ".cache"},
  };
  for (const Case& c : cases) {
    // Root-only cases are skipped for other users.
    if (c.needs_root && !root) continue;
    // Each case starts from nothing at these paths.
    for (const fs::path& path : {cache_, elsewhere, home}) fs::remove_all(path);
    c.prepare();
    const fs::path cache = c.cache.empty() ? cache_ : c.cache;
    const Result result = run_cached("env", {}, {{"XDG_CACHE_HOME", cache.string()}});
    EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
    const std::string fresh = "folder=" + temporary_.string() + "/onefile_";
    // A kept copy means no fresh directory in the temporary folder.
    EXPECT_EQ(result.out.find(fresh) == std::string::npos, c.kept) << c.what << ": " << result.out;
    if (!c.kept) {
      // Nothing was made through the link.
      EXPECT_FALSE(fs::exists(elsewhere / "Probe")) << c.what;
      // Nothing was made under the other account's home.
      EXPECT_TRUE(!fs::exists(home) || fs::is_empty(home)) << c.what;
    }
  }
}

// A program that writes beside its data in its own copy, as many do: the copy it runs from stays
// whole while it runs, and another start meanwhile takes a fresh directory.
TEST_F(LinuxKeptCopyTest, ARunningCopyThatItsProgramAddedAFileToStaysWhole) {
  ASSERT_EQ(run_cached("exit", {}, {{"PROBE_STATUS", "0"}}).status, 0);
  const fs::path copy = only_copy();
  Started running = start(cached_, {cached_.string()}, cached("sleep"));
  // The sleeping program's line gives its id and a path inside the copy.
  const std::string line = running.line();
  ASSERT_THAT(line, HasSubstr(copy.string()));
  // The running program's executable, which must stay the same while other starts run.
  const fs::path exe = "/proc/" + line.substr(0, line.find(' ')) + "/exe";
  const fs::path program = fs::read_symlink(exe);
  // Another file in the copy, as a program that writes its own data would add.
  write_file(copy / "data" / "cache.tmp", "the program's own");
  struct stat before {};
  // The copy's inode, to show it was not replaced.
  ASSERT_EQ(::stat(copy.c_str(), &before), 0);

  const Result beside = run_cached("env");
  EXPECT_EQ(beside.status, 0) << beside.err;
  // While the copy is in use and changed, another start takes a fresh directory.
  EXPECT_THAT(beside.out, HasSubstr("folder=" + temporary_.string() + "/onefile_"));
  struct stat after {};
  ASSERT_EQ(::stat(copy.c_str(), &after), 0);
  // Same inode: the copy was left in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  // The running program's executable was not replaced under it.
  EXPECT_EQ(fs::read_symlink(exe), program);
  EXPECT_TRUE(fs::exists(copy / "data" / "cache.tmp"));
  // No second copy was made.
  EXPECT_EQ(entries_of(product_).size(), 1u);

  ::kill(running.pid, SIGTERM);
  running.finish();
  // Held by no start now: the next one replaces it.
  const Result later = run_cached("env");
  // With no one using it, the next start replaces the changed copy and runs from the same path.
  EXPECT_THAT(later.out, HasSubstr("folder=" + (copy / "bin").string() + "\n"));
  // The added file is gone with the replacement.
  EXPECT_FALSE(fs::exists(copy / "data" / "cache.tmp"));
}

TEST_F(LinuxKeptCopyTest, ANoexecCacheFallsBackToAFreshDirectory) {
  fs::create_directories(cache_);
  // The noexec mount covers the cache this time, and TMPDIR stays usable.
  const Result fallen_back = run_with_noexec_tmpdir(cached_, cache_, cached("env"));
  if (could_not_mount(fallen_back)) GTEST_SKIP() << no_mount_right;
  EXPECT_EQ(fallen_back.status, 0) << fallen_back.err;
  EXPECT_EQ(fallen_back.err, "");
  EXPECT_THAT(fallen_back.out, HasSubstr("folder=" + temporary_.string() + "/onefile_"));
  // The fresh directory was removed after the run.
  EXPECT_TRUE(entries_of(temporary_).empty());
}

TEST_F(LinuxKeptCopyTest, ANewBuildGetsItsOwnCopyAndTheOldOneGoesOnceUnusedButNotWhileInUse) {
  ASSERT_EQ(run_cached("exit", {}, {{"PROBE_STATUS", "0"}}).status, 0);
  // The old build's copy name.
  const std::string old_id = only_copy().filename().string();
  // The old build still runs from its copy.
  Started still_running = start(cached_, {cached_.string()}, cached("sleep"));
  ASSERT_THAT(still_running.line(), HasSubstr(old_id));
  // The old copy's use marker is made 31 days old while it still runs.
  make_older(product_ / old_id / "zamrik-cache.used", days(31));

  write_file(app_ / "data" / "new.txt", "a new build");
  const fs::path update = scratch_.path() / "probe-update";
  // A different content, so a different copy folder.
  pack(app_, update, {"--cache", "--product", "Probe"});
  // One-second pause, giving the clean-up started by the new build time to run.
  const Result new_build = run_cached("pause", {}, {{"PROBE_MILLISECONDS", "1000"}}, update);
  EXPECT_EQ(new_build.status, 0) << new_build.err;
  std::vector<std::string> copies = entries_of(product_);
  ASSERT_EQ(copies.size(), 2u);
  // The copy that is not the old one.
  const std::string new_id = copies[0] == old_id ? copies[1] : copies[0];
  // The old copy is kept while its build still runs.
  EXPECT_TRUE(fs::exists(product_ / old_id / "bin" / "probe")) << "removed while in use";

  ::kill(still_running.pid, SIGTERM);
  still_running.finish();
  // Its own use is recorded once a day: a day later, the next start looks again.
  make_older(product_ / new_id / "zamrik-cache.used", days(2));
  const Result day_later = run_cached("pause", {}, {{"PROBE_MILLISECONDS", "1000"}}, update);
  EXPECT_EQ(day_later.status, 0) << day_later.err;
  // Only the new copy is left once the old one is unused.
  EXPECT_EQ(entries_of(product_), std::vector<std::string>{new_id});
}

TEST(LinuxLauncherImage, NeedsNoSharedLibraryAndStaysSmall) {
  const Result ldd = run("/usr/bin/ldd", {"ldd", ZAMRIK_LINUX_LAUNCHER_IMAGE}, {});
  // ldd reports a statically linked program as "not a dynamic executable".
  EXPECT_THAT(ldd.out + ldd.err, HasSubstr("not a dynamic executable"));
  // About a megabyte: the C library and the decoder are most of it.
  EXPECT_LE(fs::file_size(ZAMRIK_LINUX_LAUNCHER_IMAGE), 1'100'000u);
}

}  // namespace
