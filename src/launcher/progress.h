// What a long unpack shows, so that a start that takes seconds does not look like one that was
// never taken: nothing for the first moments, then a small window for a windowed executable or
// one line on a terminal for a console one, gone as soon as the unpack ends.
#pragma once

#include <cstdint>
#include <string>

#include "os/os.h"
#include "payload/attached_data.h"
#include "payload/unpack.h"

namespace launcher {

enum class ProgressIndicator { none, window, terminal_line };

// None for an executable packed with --no-progress; else a window for a windowed executable, a
// line for a console one whose standard error is a terminal, and none when it is not.
ProgressIndicator chosen_progress_indicator();

// The line that a terminal shows for the share done, in thousandths: "\rUnpacking... 42%".
std::string terminal_progress_line(std::uint32_t permille);

// Watches one unpack on a thread of its own. Until the delay has passed it costs one timed wait
// on that thread; the unpack never waits for it.
class UnpackProgress {
 public:
  UnpackProgress() = default;
  UnpackProgress(const UnpackProgress&) = delete;
  UnpackProgress& operator=(const UnpackProgress&) = delete;
  ~UnpackProgress() { end(); }

  // Starts watching result's bytes against data's total. closed is what the user's closing of
  // the window does, with closed_context; it must end the process. Nothing for none, or when no
  // thread can be started.
  void start(ProgressIndicator indicator, payload::AttachedData data, const payload::UnpackResult& result,
             void (*closed)(void* context), void* closed_context);
  // Once this returns, the indicator is gone (a terminal line erased) and its thread has ended.
  void end();

 private:
  static void watch(void* self);
  static std::uint32_t permille(void* self);
  static void window_closed(void* self);
  // True when end was called within the time.
  bool ended_within(std::uint32_t milliseconds);
  void show_window();
  void show_terminal_line();

  ProgressIndicator indicator_ = ProgressIndicator::none;
  payload::AttachedData data_{nullptr, 0};
  const payload::UnpackResult* result_ = nullptr;
  std::uint64_t total_ = 0;
  void (*closed_)(void* context) = nullptr;
  void* closed_context_ = nullptr;
  os::ProgressWindowCalls calls_{};
  os::Handle monitor_ = nullptr;
  os::Handle thread_ = nullptr;
  os::Handle window_ = nullptr;  // in the monitor
  bool ended_ = false;           // in the monitor
};

}  // namespace launcher
