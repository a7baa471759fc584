#include "launcher/progress.h"

#include <algorithm>
#include <string>

#include "identity/app_identity.h"

namespace launcher {
namespace {

constexpr std::uint32_t line_refresh_milliseconds = 100;

// An executable packed before the options string existed ends its section after the unpack
// folder: it reads as no options at all. The Windows packer sizes the section to its strings;
// the Linux one fills a room of the size it was built with.
const char16_t* packed_options() {
  const std::uint32_t section_bytes = os::own_image_section_size(identity::identity_section_name);
  const std::size_t units = section_bytes != 0 ? section_bytes / sizeof(char16_t) : zamrik_identity_units;
  return identity::identity_string_in({zamrik_identity, units}, identity::IdentityString::options);
}

}  // namespace

ProgressIndicator chosen_progress_indicator() {
  const char16_t* options = packed_options();
  if (options != nullptr && identity::has_option(options, identity::no_progress_option)) return ProgressIndicator::none;
  if (os::graphical_program()) return ProgressIndicator::window;
  return os::error_stream_is_terminal() ? ProgressIndicator::terminal_line : ProgressIndicator::none;
}

std::string terminal_progress_line(std::uint32_t permille) {
  return "\rUnpacking... " + std::to_string(std::min<std::uint32_t>(permille, 1000) / 10) + "%";
}

void UnpackProgress::start(ProgressIndicator indicator, payload::AttachedData data, const payload::UnpackResult& result,
                           void (*closed)(void* context), void* closed_context) {
  if (indicator == ProgressIndicator::none) return;
  monitor_ = os::create_monitor();
  if (monitor_ == nullptr) return;
  indicator_ = indicator;
  data_ = data;
  result_ = &result;
  closed_ = closed;
  closed_context_ = closed_context;
  calls_ = {permille, window_closed, this};
  thread_ = os::start_joinable_thread(watch, this);
  if (thread_ == nullptr) {
    os::destroy_monitor(monitor_);
    monitor_ = nullptr;
  }
}

void UnpackProgress::end() {
  if (thread_ == nullptr) return;
  os::enter_monitor(monitor_);
  ended_ = true;
  if (window_ != nullptr) os::end_progress_window(window_);
  os::wake_monitor(monitor_);
  os::leave_monitor(monitor_);
  os::join_thread(thread_);
  thread_ = nullptr;
  os::destroy_monitor(monitor_);
  monitor_ = nullptr;
}

void UnpackProgress::watch(void* self) {
  auto& progress = *static_cast<UnpackProgress*>(self);
  if (progress.ended_within(identity::progress_delay_milliseconds)) return;
  progress.total_ = payload::unpacked_size(progress.data_);
  if (progress.indicator_ == ProgressIndicator::window) {
    progress.show_window();
  } else {
    progress.show_terminal_line();
  }
}

std::uint32_t UnpackProgress::permille(void* self) {
  const auto& progress = *static_cast<const UnpackProgress*>(self);
  if (progress.total_ == 0) return 0;
  const std::uint64_t written = progress.result_->bytes_written.load(std::memory_order_relaxed);
  return static_cast<std::uint32_t>(std::min<double>(1000.0, 1000.0 * static_cast<double>(written) / static_cast<double>(progress.total_)));
}

void UnpackProgress::window_closed(void* self) {
  const auto& progress = *static_cast<const UnpackProgress*>(self);
  progress.closed_(progress.closed_context_);
}

bool UnpackProgress::ended_within(std::uint32_t milliseconds) {
  const std::uint64_t deadline = os::monotonic_milliseconds() + milliseconds;
  os::enter_monitor(monitor_);
  for (std::uint64_t now = os::monotonic_milliseconds(); !ended_ && now < deadline; now = os::monotonic_milliseconds()) {
    os::wait_in_monitor_for(monitor_, static_cast<std::uint32_t>(deadline - now));
  }
  const bool ended = ended_;
  os::leave_monitor(monitor_);
  return ended;
}

// Made inside the monitor, so that end finds either no window and the watch about to stop, or
// the window to ask to go.
void UnpackProgress::show_window() {
  const std::u16string product = identity::identity_string(identity::IdentityString::product);
  const std::u16string text = u"Unpacking " + product + u"\u2026";
  os::enter_monitor(monitor_);
  if (!ended_) window_ = os::create_progress_window(product.c_str(), text.c_str(), identity::icon_group_id, &calls_);
  const os::Handle window = window_;
  os::leave_monitor(monitor_);
  if (window != nullptr) os::run_progress_window(window);
}

// Written again only when the percentage changes; erased with spaces, which every terminal
// understands, so that the application's own output starts on a clean line.
void UnpackProgress::show_terminal_line() {
  std::string shown;
  do {
    const std::string line = terminal_progress_line(permille(this));
    if (line != shown) os::write_error(line);
    shown = line;
  } while (!ended_within(line_refresh_milliseconds));
  os::write_error("\r" + std::string(shown.size() - 1, ' ') + "\r");
}

}  // namespace launcher
