// A long unpack's window as a user meets it: found among the desktop's windows, named after the
// product, its bar advancing, gone before the application's entry runs; none for a short unpack
// or an executable packed with --no-progress; closing it ends the run as Ctrl+C does. A console
// launcher's line on a console is console_launcher.sh's; here, that a pipe gets none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "e2e_support.h"
#include "os/win32/windows_api.h"

// After windows.h, which it needs.
#include <commctrl.h>

namespace e2e {
namespace {

using testing::IsEmpty;

constexpr wchar_t progress_class[] = L"ZamrikOnefileProgress";

struct Search {
  DWORD process;
  bool shown_only;  // only once it is shown: made, its bar is not there yet
  HWND found;
};

BOOL CALLBACK find_progress(HWND window, LPARAM search) {
  auto& wanted = *reinterpret_cast<Search*>(search);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  wchar_t kind[64] = {};
  GetClassNameW(window, kind, 64);
  if (owner != wanted.process || std::wstring(kind) != progress_class || (wanted.shown_only && !IsWindowVisible(window))) {
    return TRUE;
  }
  wanted.found = window;
  return FALSE;
}

HWND progress_window_of(DWORD process, bool shown_only) {
  Search search{process, shown_only, nullptr};
  EnumWindows(find_progress, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Looks for the launcher's window until it is made (or shown) or the launcher ends.
HWND wait_for_progress_window(const Running& launcher, bool shown_only = true) {
  for (int waited = 0; waited < 60000; waited += 5) {
    if (HWND window = progress_window_of(launcher.id(), shown_only)) return window;
    if (WaitForSingleObject(launcher.handle(), 5) == WAIT_OBJECT_0) return nullptr;
  }
  return nullptr;
}

// The bar's position, in thousandths; -1 once the window is gone.
int bar_position(HWND window) {
  const HWND bar = FindWindowExW(window, nullptr, PROGRESS_CLASSW, nullptr);
  DWORD_PTR position = 0;
  if (bar == nullptr || !SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_ABORTIFHUNG, 2000, &position)) return -1;
  return static_cast<int>(position);
}

using ProgressWindow = LauncherTest;

TEST_F(ProgressWindow, ALongUnpackShowsTheProductAndAnAdvancingBarThenGoesBeforeTheApplicationRuns) {
  const std::unique_ptr<Running> launcher = start({.program = built(L"launcher_many_windowed"), .arguments = L"sleep 500"});
  ASSERT_NE(launcher, nullptr);
  const HWND window = wait_for_progress_window(*launcher);
  ASSERT_NE(window, nullptr) << "no progress window appeared";
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  EXPECT_EQ(std::wstring(title), L"launcher_many_windowed");
  EXPECT_NE(GetForegroundWindow(), window) << "it took the focus";
  const int first = bar_position(window);
  int last = first;
  for (int position = first; position >= 0; position = bar_position(window)) {
    last = position;
    Sleep(20);
  }
  EXPECT_GT(last, first) << "the bar did not advance";
  ASSERT_TRUE(launcher->wait_for_line("report pid=")) << launcher->output_so_far();
  EXPECT_FALSE(IsWindow(window)) << "the window outlived the unpack";
  const Outcome run = launcher->finish();
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_THAT(temporary_entries(), IsEmpty());
}

// Watched until the launcher ends: a window that shows for a moment only is found too.
TEST_F(ProgressWindow, AShortUnpackOrAnExecutablePackedWithoutProgressMakesNone) {
  for (const wchar_t* name : {L"launcher_basic", L"launcher_many_quiet"}) {
    const std::unique_ptr<Running> launcher = start({.program = built(name), .arguments = L""});
    ASSERT_NE(launcher, nullptr);
    EXPECT_EQ(wait_for_progress_window(*launcher, false), nullptr) << narrow(name);
    EXPECT_EQ(launcher->finish().exit_code, 0u) << narrow(name);
  }
  EXPECT_THAT(temporary_entries(), IsEmpty());
}

TEST_F(ProgressWindow, ClosingItEndsTheRunAsCtrlCDoesAndLeavesNothing) {
  const std::unique_ptr<Running> launcher = start({.program = built(L"launcher_many_windowed"), .arguments = L""});
  ASSERT_NE(launcher, nullptr);
  const HWND window = wait_for_progress_window(*launcher);
  ASSERT_NE(window, nullptr) << "no progress window appeared";
  PostMessageW(window, WM_CLOSE, 0, 0);
  const Outcome run = launcher->finish();
  EXPECT_EQ(run.exit_code, static_cast<std::uint32_t>(STATUS_CONTROL_C_EXIT));
  EXPECT_THAT(run.reports, IsEmpty()) << "the application ran";
  EXPECT_THAT(temporary_entries(), IsEmpty());
}

// The line is for a terminal only: into a pipe, however long the unpack, nothing.
TEST_F(ProgressWindow, AConsoleLauncherWritesNoLineIntoAPipe) {
  const Outcome run = this->run({.program = built(L"launcher_many_console"), .arguments = L""});
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  EXPECT_EQ(run.err.find("Unpacking"), std::string::npos) << run.err;
  EXPECT_THAT(temporary_entries(), IsEmpty());
}

}  // namespace
}  // namespace e2e
