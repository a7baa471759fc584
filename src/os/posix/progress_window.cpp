// The progress of a long unpack on POSIX: a terminal line only. There are no windows of the
// launcher's own, and no sections that the system maps by name.
#include <signal.h>
#include <unistd.h>

#include "os/os.h"

namespace os {

bool error_stream_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

std::uint32_t own_image_section_size(const char*) { return 0; }

Handle create_progress_window(const char16_t*, const char16_t*, unsigned, const ProgressWindowCalls*) { return nullptr; }
void run_progress_window(Handle) {}
void end_progress_window(Handle) {}

void end_as_interrupted() {
  ::signal(SIGINT, SIG_DFL);
  ::raise(SIGINT);
  ::_exit(128 + SIGINT);
}

}  // namespace os
