// Where a packed executable puts its files: --cache and --unpack-to, checked at pack time, and
// what list and verify say of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pack_error.h"
#include "pack_test_support.h"
#include "unpack_place.h"

namespace {

namespace fs = std::filesystem;
using pack_test::fixture;
using pack_test::read_file;
using pack_test::run_tool;
using pack_test::TempDir;
using pack_test::write_file;
using testing::HasSubstr;
using testing::MatchesRegex;

// CompanyName is set only when given, so the empty-company case has none at all. The product and
// version are fixed.
pack::LauncherIdentity identity_of(const std::string& company, const std::string& product) {
  pack::LauncherIdentity identity;
  if (!company.empty()) identity.version.set("CompanyName", company);
  identity.version.set("ProductName", product);
  identity.version.file_version = {{1, 2, 3, 4}};
  return identity;
}

TEST(UnpackPlace, StoresFoldersThatExpandToAPathAndRefusesTheRest) {
  struct Case {
    bool cache;
    std::string folder;
    std::string company;
    std::string stored;  // empty: refused, with message
    std::string message;
  };
  // An empty `stored` with an empty message means nothing is stored: a fresh folder per run.
  // Stored folders use backslashes, drop a trailing separator and keep the placeholders' case as
  // written. The default cache folder leaves out `{COMPANY}` when no company is set. `Me: Inc`
  // cannot become a folder name, so the default is refused and `--unpack-to` is asked for.
  const Case cases[] = {
      {false, "", "Me", "", ""},
      {true, "", "Me", "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}", ""},
      {true, "", "", "{CACHE_DIR}\\{PRODUCT}", ""},
      {true, "{program_dir}/apps/{Version}/", "Me", "{program_dir}\\apps\\{Version}", ""},
      {false, "D:\\Runs\\{PRODUCT}", "Me", "D:\\Runs\\{PRODUCT}", ""},
      {true, "\\\\server\\share\\apps", "Me", "\\\\server\\share\\apps", ""},
      {true, "{HOME}", "Me", "{HOME}", ""},
      {true, "apps\\{PRODUCT}", "Me", "", "must start with a whole folder"},
      {true, "{COMPANY}\\x", "Me", "", "must start with a whole folder"},
      {true, "{TEMP}x\\y", "Me", "", "must start with a whole folder"},
      {true, "C:\\apps\\{TEMP}", "Me", "", "uses {TEMP} after its start"},
      {true, "{TEMP}\\{PID}", "Me", "", "uses {PID}, which changes from run to run"},
      {false, "{TEMP}\\{RANDOM}", "Me", "", "changes from run to run"},
      {true, "{TEMP}\\{NOPE}", "Me", "", "unknown placeholder {NOPE}"},
      {true, "{TEMP}\\{PRODUCT", "Me", "", "'{' without its '}'"},
      {true, "{TEMP}\\a\\\\b", "Me", "", "which is empty"},
      {true, "{TEMP}\\..\\b", "Me", "", "'..'"},
      {true, "{TEMP}\\con", "Me", "", "reserves for a device"},
      {true, "{TEMP}\\a?b", "Me", "", "does not allow in names"},
      {true, "\\\\server", "Me", "", "names no share"},
      {true, "", "Me: Inc", "", "name the folder with --unpack-to"},
  };
  for (const Case& c : cases) {
    const pack::LauncherIdentity identity = identity_of(c.company, "App");
    const pack::UnpackPlace place{c.cache, c.folder};
    if (c.message.empty()) {
      EXPECT_EQ(pack::checked_unpack_folder(place, identity), c.stored) << c.folder;
      continue;
    }
    // Any std::exception from the check is matched by its text; returning normally fails the case.
    try {
      pack::checked_unpack_folder(place, identity);
      ADD_FAILURE() << c.folder << " was taken";
    } catch (const std::exception& error) {
      EXPECT_THAT(error.what(), HasSubstr(c.message)) << c.folder;
    }
  }
}

TEST(UnpackPlace, ListAndVerifyShowTheModeAndTheContentIdOfTheData) {
  TempDir dir;
  fs::create_directories(dir / "app");
  fs::copy_file(fixture("main.dll"), dir / "app" / "main.dll");
  write_file(dir / "app" / "data.txt", "one");
  // `build` packs the app folder with company Me plus the given options, and expects success.
  const auto build = [&](const std::string& name, std::vector<std::string> options) {
    std::vector<std::string> arguments{"build", (dir / "app").string(), "-o", (dir / name).string(), "-q", "--company", "Me"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const pack_test::ToolResult result = run_tool(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
  };
  // `shown` returns the `unpack:` line without its newline, or an empty string when the output has
  // none, so the comparisons fail plainly.
  const auto shown = [&](const std::string& command, const std::string& name) {
    const pack_test::ToolResult result = run_tool({command, (dir / name).string()});
    EXPECT_EQ(result.status, 0) << result.err;
    const std::size_t line = result.out.find("unpack: ");
    return line == std::string::npos ? std::string() : result.out.substr(line, result.out.find('\n', line) - line);
  };
  build("per-run.exe", {});
  build("cached.exe", {"--cache"});
  build("again.exe", {"--cache", "--product", "cached"});
  build("runs.exe", {"--unpack-to", "{TEMP}\\runs"});
  // After this change, changed.exe differs from again.exe only in its data, since both use the
  // same product and options.
  write_file(dir / "app" / "data.txt", "two");
  build("changed.exe", {"--cache", "--product", "cached"});

  EXPECT_EQ(shown("list", "per-run.exe"), "unpack: a fresh folder for every run, in {TEMP}");
  EXPECT_EQ(shown("verify", "runs.exe"), "unpack: a fresh folder for every run, in {TEMP}\\runs");
  const std::string cached = shown("list", "cached.exe");
  EXPECT_THAT(cached, MatchesRegex("unpack: cached copy, content id [0-9a-f]{32}, in \\{CACHE_DIR\\}\\\\\\{COMPANY\\}\\\\\\{PRODUCT\\}"));
  EXPECT_EQ(shown("verify", "cached.exe"), cached);
  // The id is the data's: the same for the same files, whatever the name; another for others.
  EXPECT_EQ(shown("list", "again.exe"), cached);
  EXPECT_NE(shown("list", "changed.exe"), cached);
}

}  // namespace
