/*
 * Reads the file at path into a fixed buffer until end of file or the buffer is full, then decodes
 * it; a file that cannot be opened or read gives nothing.
 */
#include "runner/record_file.h"

#include <cstddef>
#include <cstdint>

#include "os/os.h"

namespace runner {

std::optional<RunRecord> read_record_file(const char16_t* path) {
  const os::Handle file = os::open_file_for_reading(path);
  if (file == os::invalid_handle) return std::nullopt;
  // One byte over the limit, so an oversized file reaches the decoder longer than any record could
  // be.
  static std::uint8_t bytes[max_record_size + 1];
  std::size_t size = 0;
  std::uint32_t got = 0;
  bool ok = true;
  while (size < sizeof bytes && (ok = os::read_file(file, bytes + size, static_cast<std::uint32_t>(sizeof bytes - size), &got)) && got > 0) {
    size += got;
  }
  os::close_handle(file);
  if (!ok) return std::nullopt;
  return decode_run_record({bytes, size});
}

}  // namespace runner
