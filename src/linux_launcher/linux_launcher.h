// The Linux launcher: one process that unpacks the attached data, runs the packed program that
// the run record names as its child, passes its end on and removes what it unpacked. It has no
// child role: the program is started directly, with the user's arguments as bytes.
#pragma once

#include <string>

#include "launcher/launcher.h"
#include "payload/attached_data.h"

namespace linux_launcher {

// The whole run; the result is the exit status. A program that dies of a signal takes the
// launcher with it, by the same signal, once the unpack directory is gone.
int launcher_main(payload::AttachedData attached_data, int argument_count, char** argument_vector);

// ---- The folder of the unpack directory ---------------------------------------------------

// Whether programs may run from files below folder (a POSIX path): false for a file system
// mounted noexec; nothing when the folder cannot be looked at.
enum class Execution { allowed, refused, unknown };
Execution execution_below(const std::string& folder);

// Moves state.unpack_directory, a full path below the temporary directory, to a folder from
// which programs may run, under the same name: the temporary directory when it allows that or
// cannot be looked at, else $XDG_RUNTIME_DIR, else the user's cache folder (~/.cache), silently.
// Ends the process with a message that names TMPDIR when none does.
void choose_executable_folder(launcher::RunState& state);

// ---- The program --------------------------------------------------------------------------

// Starts program with arguments (argument 0 first) and the process's environment as the child
// of the calling thread, which must live as long as the program: the program ends when this
// process dies, however it dies. Returns its process id; ends the process with status 2 when it
// cannot start.
int start_program(const std::string& program, char* const* arguments);

// Waits for the program to end and returns its wait status. Meanwhile every signal sent to the
// launcher whose default would end it reaches the program, and after a SIGTERM or SIGHUP the
// program has grace_milliseconds to end before it is killed.
int wait_for_program(int program);

// Blocks those signals in the calling thread, before any other thread starts, and watches
// them on a thread of its own: until a program runs, one of them stops the unpack, removes the
// unpack directory and ends the launcher by that signal.
void watch_signals(launcher::RunState& state);

// Ends the process by the signal as if it had not been caught: no core file, the unpack
// directory already gone.
[[noreturn]] void die_of(int signal_number);

}  // namespace linux_launcher
