// Executables packed with --cache: one kept copy per user and build, published once, checked
// and mended at every start, started in one process, and removed once another build replaced it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>

#include "e2e_support.h"
#include "os/win32/windows_api.h"

namespace e2e {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;
using testing::StartsWith;

// One day in file-time ticks of 100 ns: 24 × 60 × 60 seconds × 10,000,000 ticks per second gives
// 864,000,000,000, which tests subtract from now() to back-date a copy's use record.
constexpr std::uint64_t day = 24ull * 60 * 60 * 10'000'000;

// Every file below a folder: its size and last write time.
using Snapshot = std::map<std::wstring, std::pair<std::uint64_t, std::uint64_t>>;

// Joins the two 32-bit halves of a FILETIME into one tick count, high word shifted up 32 bits; for
// example high 1 and low 5 give 4,294,967,301.
std::uint64_t ticks(const FILETIME& time) { return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

// Fixture for launchers that keep a copy; each start's cache root lies inside the test's fresh
// temporary directory, so every test begins with no copy and never touches the user's own folder.
class KeptCopyRun : public LauncherTest {
 protected:
  // The root that ZAMRIK_ONEFILE_CACHE_ROOT names for each cached start; since it lies inside
  // temporary_, temporary_entries() shows it as the single name "cache".
  std::wstring root() const { return temporary_ + L"\\cache"; }
  // Where launcher_cached and launcher_cached_update keep their copies.
  std::wstring product() const { return root() + L"\\Zamrik tests\\Cached"; }
  // True only when this process's token reports full elevation; a token that cannot be opened
  // counts as not elevated, and a failed query leaves the default type, which also gives false.
  static bool elevated() {
    HANDLE token = nullptr;
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size);
    CloseHandle(token);
    return type == TokenElevationTypeFull;
  }
  // An ntdll that exports wine_get_version marks a process running under Wine.
  static bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
  // A user's start as the user makes it: under Wine, elevated as every process that it starts.
  Start cached(const std::wstring& arguments, const std::wstring& program = L"launcher_cached") const {
    // Only the cache root is set; the first word, directory and other fields keep their defaults,
    // so the command line begins with the quoted program, as a user's start would.
    return {.program = built(program), .arguments = arguments, .variables = {{L"ZAMRIK_ONEFILE_CACHE_ROOT", root()}}};
  }
  // Keys are paths relative to folder; comparing two snapshots shows any file added, removed,
  // resized or rewritten in between.
  Snapshot snapshot(const std::wstring& folder) const {
    Snapshot files;
    for (const std::wstring& name : files_below(folder)) {
      WIN32_FILE_ATTRIBUTE_DATA data;
      EXPECT_TRUE(GetFileAttributesExW((folder + L"\\" + name).c_str(), GetFileExInfoStandard, &data));
      // Size joined from its halves as ticks does for times, paired with the last write time so
      // that a rewrite of the same size still shows.
      files[name] = {(std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow, ticks(data.ftLastWriteTime)};
    }
    return files;
  }
  // The copy that a run used.
  static std::wstring copy_of(const Outcome& run) { return run.reports.at(0).directory(); }
  // Drops the write times, for checks where mending rewrites files but must restore their sizes.
  static std::map<std::wstring, std::uint64_t> sizes(const Snapshot& files) {
    std::map<std::wstring, std::uint64_t> out;
    for (const auto& [name, facts] : files) out[name] = facts.first;
    return out;
  }
  static void set_write_time(const std::wstring& path, std::uint64_t time) {
    // Opened only to change attributes and sharing every access, so files that a running copy
    // holds open do not block it; creation and access times are passed as null and stay.
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // FILETIME takes the low word first: the truncating cast keeps the low 32 bits, the shift
    // gives the high ones.
    const FILETIME value{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &value));
    CloseHandle(file);
  }
  // System time in the same 100 ns units as file times, so now() - 31 * day is a write time 31
  // days back.
  static std::uint64_t now() {
    FILETIME time;
    GetSystemTimeAsFileTime(&time);
    return ticks(time);
  }
};

TEST_F(KeptCopyRun, StartsInOneProcessAndEveryLaterStartWritesNothing) {
  const Outcome first = run(cached(L"echo"));
  ASSERT_EQ(first.exit_code, 0u) << first.err;
  ASSERT_THAT(first.reports, SizeIs(1)) << first.out << first.err;
  const std::wstring copy = copy_of(first);
  EXPECT_THAT(copy, StartsWith(product() + L"\\"));
  // The copy's folder name is 32 characters directly under the product folder: product path, one
  // backslash, then the name.
  EXPECT_EQ(copy.size(), product().size() + 1 + 32) << narrow(copy);
  EXPECT_THAT(temporary_entries(), ElementsAre(L"cache")) << "no fresh directory beside it";
  const Snapshot published = snapshot(product());

  const Outcome later = run(cached(L"exit 7", L"launcher_cached"));
  EXPECT_EQ(later.exit_code, 7u) << later.err;
  ASSERT_THAT(later.reports, SizeIs(1)) << later.out << later.err;
  const Report& app = later.reports[0];
  EXPECT_EQ(app["library"], copy + L"\\main.dll");
  // The reported pid equals the launcher's own, so the application ran inside the launcher's
  // process.
  EXPECT_EQ(app["pid"], std::to_wstring(later.process_id)) << "no second process";
  EXPECT_EQ(app["argv[0]"], built(L"launcher_cached"));
  EXPECT_EQ(app["env ZAMRIK_ONEFILE_PARENT"], std::to_wstring(later.process_id));
  // Only lengths are checked, since these values differ from run to run.
  EXPECT_EQ(app["env ZAMRIK_ONEFILE_TIME_US"].size(), 6u);
  EXPECT_EQ(app["env ZAMRIK_ONEFILE_RANDOM"].size(), 11u);
  EXPECT_FALSE(app.has("env ZAMRIK_ONEFILE_START"));
  EXPECT_FALSE(app.has("env ZAMRIK_ONEFILE_CHILD"));
  EXPECT_EQ(app["env ZAMRIK_ONEFILE_DIRECTORY"], here());
  // Whole snapshots compared, sizes and write times both, so any rewrite by the later start fails.
  EXPECT_EQ(snapshot(product()), published) << "a later start changed the copy";
}

TEST_F(KeptCopyRun, TwentySimultaneousFirstStartsLeaveOneCopy) {
  std::vector<std::unique_ptr<Running>> starts;
  // All twenty start before any is waited on, so their first starts race to publish the copy.
  for (int i = 0; i < 20; ++i) starts.push_back(start(cached(L"exit 3")));
  for (std::unique_ptr<Running>& running : starts) {
    ASSERT_NE(running, nullptr);
    const Outcome outcome = running->finish();
    EXPECT_EQ(outcome.exit_code, 3u) << outcome.err;
    EXPECT_THAT(outcome.reports, SizeIs(1)) << outcome.out << outcome.err;
  }
  // Exactly one entry shows that one racer published and the others left nothing behind.
  EXPECT_THAT(entries_of(product()), SizeIs(1)) << "one copy, no staging folder";
}

TEST_F(KeptCopyRun, FirstStartsKilledAnywhereLeaveNothingThatIsUsed) {
  // Delays of 0 to 30 ms spread the kills across different points of a first start; finish() waits
  // for each end before the next attempt.
  for (DWORD delay : {0, 1, 3, 10, 30}) {
    const std::unique_ptr<Running> killed = start(cached(L"echo"));
    ASSERT_NE(killed, nullptr);
    Sleep(delay);
    TerminateProcess(killed->handle(), 9);
    killed->finish();
  }
  // The run's own cleanup of what killed starts left runs beside the application.
  const Outcome normal = run(cached(L"exists data.txt exists sub\\deeper\\data.txt sleep 500"));
  EXPECT_EQ(normal.exit_code, 0u) << normal.err;
  ASSERT_THAT(normal.reports, SizeIs(1)) << normal.out << normal.err;
  EXPECT_EQ(normal.reports[0]["exists data.txt"], L"yes");
  EXPECT_EQ(normal.reports[0]["exists sub\\deeper\\data.txt"], L"yes");
  // With the leftovers cleared, the product folder holds only the published copy.
  EXPECT_THAT(entries_of(product()), SizeIs(1)) << "staging folders stayed";
}

TEST_F(KeptCopyRun, MendsRemovedAndShortenedFilesAndReplacesACopyWithAPlantedLibrary) {
  const Outcome first = run(cached(L"echo"));
  ASSERT_THAT(first.reports, SizeIs(1)) << first.out << first.err;
  const std::wstring copy = copy_of(first);
  const Snapshot published = snapshot(copy);

  ASSERT_TRUE(DeleteFileW((copy + L"\\data.txt").c_str()));
  // TRUNCATE_EXISTING cuts the file to zero length, so the next start faces one missing and one
  // shortened file.
  HANDLE shortened = CreateFileW((copy + L"\\sub\\deeper\\data.txt").c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
  ASSERT_NE(shortened, INVALID_HANDLE_VALUE);
  CloseHandle(shortened);
  const Outcome mended = run(cached(L"exists data.txt"));
  EXPECT_EQ(mended.exit_code, 0u) << mended.err;
  ASSERT_THAT(mended.reports, SizeIs(1)) << mended.out << mended.err;
  EXPECT_EQ(mended.reports[0]["exists data.txt"], L"yes");
  const Snapshot mended_files = snapshot(copy);
  // Only sizes compared: mending rewrites files, so their write times differ from the published
  // ones.
  EXPECT_EQ(sizes(mended_files), sizes(published));
  // Mended for good: the next start finds nothing to do.
  EXPECT_EQ(run(cached(L"echo")).exit_code, 0u);
  // Equal including write times, so the start after mending wrote nothing.
  EXPECT_EQ(snapshot(copy), mended_files);

  // A library planted in the copy; the start reports it gone, uses the same path, and sizes match
  // the published set again.
  write_small_file(copy + L"\\version.dll");
  const Outcome replaced = run(cached(L"exists version.dll"));
  EXPECT_EQ(replaced.exit_code, 0u) << replaced.err;
  ASSERT_THAT(replaced.reports, SizeIs(1)) << replaced.out << replaced.err;
  EXPECT_EQ(replaced.reports[0]["exists version.dll"], L"no");
  EXPECT_EQ(copy_of(replaced), copy);
  EXPECT_EQ(sizes(snapshot(copy)), sizes(published));
}

TEST_F(KeptCopyRun, AFolderOthersMayWriteInIsNotUsed) {
  // Everyone may do anything in the product's folder.
  ASSERT_TRUE(CreateDirectoryW(root().c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root() + L"\\Zamrik tests").c_str(), nullptr));
  SECURITY_DESCRIPTOR anyone;
  ASSERT_TRUE(InitializeSecurityDescriptor(&anyone, SECURITY_DESCRIPTOR_REVISION));
  // Present flag TRUE with a null list sets a null DACL, which grants everyone every access.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&anyone, TRUE, nullptr, FALSE));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, &anyone, FALSE};
  ASSERT_TRUE(CreateDirectoryW(product().c_str(), &attributes));
  // READ_CONTROL with FILE_FLAG_BACKUP_SEMANTICS opens the directory itself to read its security.
  HANDLE folder = CreateFileW(product().c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  // Room for the self-relative descriptor; one larger than 4096 bytes fails the read and skips the
  // test.
  alignas(8) unsigned char descriptor[4096];
  DWORD size = 0;
  BOOL present = FALSE, defaulted = FALSE;
  PACL list = nullptr;
  const bool read = GetKernelObjectSecurity(folder, DACL_SECURITY_INFORMATION, descriptor, sizeof descriptor, &size) &&
                    GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted);
  CloseHandle(folder);
  // Goes on only when the folder came back with no DACL or a null one, open to everyone; a system
  // that stored a real list cannot show the refusal.
  if (!read || (present && list != nullptr)) GTEST_SKIP() << "this system does not keep a folder's empty access list";

  const Outcome fallback = run(cached(L"echo"));
  EXPECT_EQ(fallback.exit_code, 0u) << fallback.err;
  ASSERT_THAT(fallback.reports, SizeIs(1)) << fallback.out << fallback.err;
  // The launcher fell back to an onefile_ directory in the temporary directory, left the product
  // folder empty and removed that directory at its end.
  EXPECT_THAT(copy_of(fallback), StartsWith(temporary_ + L"\\onefile_")) << "a fresh directory of the run's own";
  EXPECT_THAT(entries_of(product()), IsEmpty());
  EXPECT_THAT(temporary_entries(), ElementsAre(L"cache")) << "the fresh directory is removed as always";
}

TEST_F(KeptCopyRun, ANewBuildGetsItsOwnCopyAndTheOldOneGoesOnceUnusedButNotWhileInUse) {
  const Outcome old_build = run(cached(L"echo"));
  ASSERT_THAT(old_build.reports, SizeIs(1)) << old_build.out << old_build.err;
  const std::wstring old_copy = copy_of(old_build);
  // The old build still runs, its main library loaded from its copy.
  const std::unique_ptr<Running> still_running = start(cached(L"sleep 20000"));
  ASSERT_NE(still_running, nullptr);
  // Once the application's "cwd=" line appears, the old copy's main library is loaded and in use.
  ASSERT_TRUE(still_running->wait_for_line("cwd="));
  // Back-dated 31 days, the old copy looks long unused, yet a process still runs from it.
  set_write_time(old_copy + L"\\zamrik-cache.used", now() - 31 * day);

  const Outcome new_build = run(cached(L"sleep 1000", L"launcher_cached_update"));
  ASSERT_THAT(new_build.reports, SizeIs(1)) << new_build.out << new_build.err;
  const std::wstring new_copy = copy_of(new_build);
  EXPECT_NE(new_copy, old_copy);
  // The old copy's library stays while its process runs, despite the old use record.
  EXPECT_TRUE(exists(old_copy + L"\\main.dll")) << "removed while in use";

  TerminateProcess(still_running->handle(), 0);
  still_running->finish();
  // Its own use is recorded once a day: a day later, the next start looks again.
  set_write_time(new_copy + L"\\zamrik-cache.used", now() - 2 * day);
  const Outcome day_later = run(cached(L"sleep 1000", L"launcher_cached_update"));
  EXPECT_EQ(day_later.exit_code, 0u) << day_later.err;
  // The new copy's folder name: its path after the product folder and one backslash.
  EXPECT_THAT(entries_of(product()), ElementsAre(new_copy.substr(product().size() + 1)));
}

// Wine draws no line between a user's elevated and unelevated processes.
TEST_F(KeptCopyRun, UnderWineElevatedAndUnelevatedStartsShareTheUsersCopy) {
  if (!elevated() || !under_wine()) GTEST_SKIP() << "not an elevated process under Wine";
  const Outcome elevated_start = run(cached(L"exit 5"));
  EXPECT_EQ(elevated_start.exit_code, 5u) << elevated_start.err;
  ASSERT_THAT(elevated_start.reports, SizeIs(1)) << elevated_start.out << elevated_start.err;
  EXPECT_THAT(copy_of(elevated_start), StartsWith(product() + L"\\"));
  Start start = cached(L"echo");
  // Same user and same product; the checks require the same copy and no second folder under
  // "Zamrik tests".
  start.unelevated = true;
  const Outcome unelevated_start = run(start);
  ASSERT_THAT(unelevated_start.reports, SizeIs(1)) << unelevated_start.out << unelevated_start.err;
  EXPECT_EQ(copy_of(unelevated_start), copy_of(elevated_start));
  EXPECT_THAT(entries_of(root() + L"\\Zamrik tests"), ElementsAre(L"Cached")) << "no (elevated) folder";
  EXPECT_THAT(temporary_entries(), ElementsAre(L"cache"));
}

TEST_F(KeptCopyRun, WithoutCacheTheFolderGivenTakesTheFreshDirectories) {
  // The local named run hides the member, hence this->run; without caching, a fresh onefile_
  // directory lies under runs, the application runs in a child, and runs ends empty.
  const Outcome run = this->run({built(L"launcher_unpack_to"), L"echo"});
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  ASSERT_THAT(run.reports, SizeIs(1)) << run.out << run.err;
  EXPECT_THAT(copy_of(run), StartsWith(temporary_ + L"\\runs\\onefile_"));
  EXPECT_NE(run.reports[0]["pid"], std::to_wstring(run.process_id)) << "the application runs in the child";
  EXPECT_THAT(entries_of(temporary_ + L"\\runs"), IsEmpty());
}

}  // namespace
}  // namespace e2e
