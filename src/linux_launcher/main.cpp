// The entry of the Linux launcher executable: the attached data lies at the end of its own file,
// found through the trailer there and mapped, not read.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "linux_launcher/linux_launcher.h"
#include "payload/attached_data_trailer.h"
#include "platform/diagnostics.h"

namespace {

// Nothing when the file carries no trailer: the header test then fails with its own message.
payload::AttachedData map_attached_data() {
  const int file = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (file < 0) return {nullptr, 0};
  struct stat status;
  std::uint8_t trailer[payload::trailer_size];
  std::optional<payload::BlockPlace> place;
  if (::fstat(file, &status) == 0 && static_cast<std::uint64_t>(status.st_size) >= payload::trailer_size &&
      ::pread(file, trailer, sizeof trailer, status.st_size - static_cast<off_t>(payload::trailer_size)) ==
          static_cast<ssize_t>(sizeof trailer)) {
    place = payload::parse_trailer(trailer, static_cast<std::uint64_t>(status.st_size));
  }
  if (!place || place->length == 0) {
    ::close(file);
    return {nullptr, 0};
  }
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const std::uint64_t mapped_from = place->offset / page * page;
  void* mapped = ::mmap(nullptr, place->offset - mapped_from + place->length, PROT_READ, MAP_PRIVATE, file,
                        static_cast<off_t>(mapped_from));
  ::close(file);
  if (mapped == MAP_FAILED) platform::fatal_exit(platform::message::memory);
  return {static_cast<const std::uint8_t*>(mapped) + (place->offset - mapped_from), place->length};
}

}  // namespace

// Only the run-time's last words before an abort would demangle a name; the demangler would take
// a twentieth of the launcher. Such a message names the type as the compiler spells it.
extern "C" char* __cxa_demangle(const char*, char*, std::size_t*, int* status) {
  if (status != nullptr) *status = -2;
  return nullptr;
}

int main(int argc, char** argv) { return linux_launcher::launcher_main(map_attached_data(), argc, argv); }
