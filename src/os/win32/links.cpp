#include "os/os.h"
#include "os/win32/windows_api.h"

namespace os {

// Links need a privilege that users seldom hold, and files carry no executable mark.
bool unpacks_links() { return false; }

bool create_symbolic_link(const char16_t*, const char16_t*) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

bool mark_executable(Handle) { return true; }

}  // namespace os
