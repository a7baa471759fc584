#include "launcher/launcher.h"
#include "launcher/progress.h"
#include "platform/diagnostics.h"

namespace launcher {
namespace {

// Closing the progress window ends the run as Ctrl+C does: the unpack stops, the directory goes.
void interrupt_run(void* state) {
  console_event_handler(*static_cast<RunState*>(state), os::ConsoleEvent::ctrl_c);
  os::end_as_interrupted();
}

}  // namespace

int launcher_main(payload::AttachedData attached_data) {
  // Static for their large fixed buffers, and reached from nowhere else: the console handler
  // finds the state only through watch_console_events.
  static RunState state;
  static payload::Unpacker unpacker;

  os::remove_current_directory_from_library_search();
  const bool child = detect_child_role(state);
  // A child that a parent started runs from the parent's fresh directory, as always; an instance
  // that the application started again finds the kept copy as its first start did.
  if (cached_executable() && !state.started_by_parent) {
    if (const std::optional<int> exit_code = run_from_kept_copy(state, attached_data, child)) return *exit_code;
  }
  if (!child) prepare_parent_environment();
  determine_unpack_directory(state);
  bool line_fits = false;
  UnpackProgress progress;
  if (!child) {
    if (!watch_console_events(state)) platform::fatal_exit(platform::message::signal_handler);
    publish_launcher_variables(state);
    // From before the child is made ahead: that is part of the wait the user sees.
    progress.start(chosen_progress_indicator(), attached_data, state.unpacked, interrupt_run, &state);
    // The system starts the child while the files are written; it runs once they all are.
    line_fits = build_child_command_line(state);
    if (line_fits) make_child_ahead(state);
  }

  const payload::UnpackOutcome outcome = unpacker.unpack_attached_data(
      attached_data, state.unpack_directory, child ? payload::Role::child : payload::Role::parent, state.unpacked);
  progress.end();
  if (child) {
    if (outcome != payload::UnpackOutcome::main_library_known) platform::fatal_exit(platform::message::no_main_library);
    return hand_off_to_main_library(state);
  }

  // A failure of the child's start comes after any of the unpack, and its clean-up removes the
  // unpack directory.
  if (!line_fits) platform::fail_with_system_error(platform::message::launch_child, os::error_code(os::Failure::command_line_too_long));
  const os::Handle child_process = start_child(state);
  start_stale_sweep(state);
  const std::uint32_t exit_code = supervise_child(state, child_process);
  if (unpack_directory_removable(state)) remove_unpack_directory(state);
  end_stale_sweep(state, false);
  return static_cast<int>(exit_code);
}

}  // namespace launcher
