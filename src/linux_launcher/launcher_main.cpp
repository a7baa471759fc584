#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "identity/run_variables.h"
#include "launcher/progress.h"
#include "linux_launcher/linux_launcher.h"
#include "os/posix/text.h"
#include "payload/contained_path.h"
#include "platform/diagnostics.h"
#include "platform/environment.h"
#include "runner/record_file.h"

namespace linux_launcher {
namespace {

launcher::RunState* failed_run = nullptr;

// A failed unpack would otherwise leave a partial copy behind at every try.
void clean_up_after_failure() {
  if (launcher::unpack_directory_removable(*failed_run)) launcher::remove_unpack_directory(*failed_run);
}

// The folder of the launcher's own file and the first argument as given, as bytes: the
// program reads them as the system gives paths and arguments, not as text.
void publish_launcher_variables(const char* first_argument) {
  char own_path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", own_path, sizeof own_path - 1);
  std::string directory = length > 0 ? std::string(own_path, static_cast<std::size_t>(length)) : std::string();
  directory.erase(directory.rfind('/') == std::string::npos ? 0 : directory.rfind('/'));
  ::setenv(identity::directory_variable, directory.c_str(), 1);
  ::setenv(identity::original_argv0_variable, first_argument != nullptr ? first_argument : "", 1);
}

// A kept copy only where programs may run from its files.
bool may_run_from(const std::u16string& folder) {
  return execution_below(os::posix::native_path(folder.c_str())) == Execution::allowed;
}

// Starts the program that the record names, with the record's arguments before the user's; the
// unpack directory is the copy's or the run's own. The program file is taken below reached (the
// checked copy's handle, or the unpack directory), and named by its path in the unpack directory.
int start_recorded_program(launcher::RunState& state, const std::u16string& reached, int argument_count, char** argument_vector) {
  // The record is the first entry; the program is named in it relative to the unpack directory.
  const std::optional<runner::RunRecord> record = runner::read_record_file(state.unpacked.main_library_path);
  if (!record) platform::fatal_exit(runner::read_record_message);
  if (!payload::entry_path_stays_inside(record->program)) platform::fatal_exit(runner::escaping_program_message);

  const std::string directory = os::posix::native_path(state.unpack_directory);
  const std::string program = directory + "/" + os::posix::native_path(record->program.c_str());
  ::setenv(identity::unpack_directory_variable, directory.c_str(), 1);
  const std::string file = os::posix::native_path((reached + u"\\" + record->program).c_str());
  std::vector<std::string> record_arguments;
  for (const std::u16string& argument : record->arguments) {
    record_arguments.push_back(runner::with_unpack_directory(os::posix::to_utf8(argument), std::string_view(directory)));
  }
  std::vector<char*> arguments{const_cast<char*>(program.c_str())};
  for (std::string& argument : record_arguments) arguments.push_back(argument.data());
  for (int i = 1; i < argument_count; ++i) arguments.push_back(argument_vector[i]);
  arguments.push_back(nullptr);
  return start_program(file, arguments.data());
}

// The program's end as the launcher's: its status, or death by its signal.
int pass_on(int status) {
  if (WIFSIGNALED(status)) die_of(WTERMSIG(status));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int launcher_main(payload::AttachedData attached_data, int argument_count, char** argument_vector) {
  // Static for their large fixed buffers, as in the Windows launcher.
  static launcher::RunState state;
  static payload::Unpacker unpacker;

  watch_signals(state);
  payload::set_host_name_rules(payload::NameRules::posix);
  platform::name_paths_as_posix();
  launcher::prepare_parent_environment();
  // Nothing starts this executable as a child: the program must not inherit the mark.
  platform::remove_environment_value(identity::child_marker_variable);
  // Named as for a fresh directory even when the kept copy is used: the run's values are the same.
  launcher::determine_unpack_directory(state);
  failed_run = &state;
  platform::set_failure_cleanup(clean_up_after_failure);
  publish_launcher_variables(argument_count > 0 ? argument_vector[0] : nullptr);

  // The unpack learns the profile directory before it makes anything, and ends without one; a
  // program started without HOME (a service, env -i) runs all the same and finds none added.
  const bool without_home = std::getenv("HOME") == nullptr || *std::getenv("HOME") == '\0';
  if (without_home) ::setenv("HOME", "/", 1);
  // A kept copy has nothing to remove at the end, and no stale directory to sweep beside it.
  if (launcher::cached_executable()) {
    if (const std::optional<launcher::KeptCopy> copy = launcher::open_kept_copy(state, attached_data, may_run_from)) {
      if (without_home) ::unsetenv("HOME");
      return pass_on(launcher::run_beside_clean_up(*copy, [&] {
        return wait_for_program(start_recorded_program(state, copy->copy, argument_count, argument_vector));
      }));
    }
  }
  choose_executable_folder(state);
  launcher::UnpackProgress progress;
  progress.start(launcher::chosen_progress_indicator(), attached_data, state.unpacked, nullptr, nullptr);
  const payload::UnpackOutcome outcome =
      unpacker.unpack_attached_data(attached_data, state.unpack_directory, payload::Role::parent, state.unpacked);
  progress.end();
  if (without_home) ::unsetenv("HOME");
  if (outcome != payload::UnpackOutcome::unpacked) platform::fatal_exit(runner::read_record_message);

  const int program = start_recorded_program(state, state.unpack_directory, argument_count, argument_vector);
  launcher::start_stale_sweep(state);
  const int status = wait_for_program(program);
  if (launcher::unpack_directory_removable(state)) launcher::remove_unpack_directory(state);
  launcher::end_stale_sweep(state, false);
  return pass_on(status);
}

}  // namespace linux_launcher
