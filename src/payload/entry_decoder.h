// Decodes single entries of the attached data, for the mending of a cached copy: through the
// frame table only the frames that hold the entry, in a stream without one from its start.
#pragma once

#include <cstdint>
#include <span>

#include "os/os.h"
#include "payload/attached_data.h"

namespace payload {

// Writes entry index (sizes: every entry's size, in table order) into file, from the file's
// current position. False when the stream does not decode to it or a write fails.
bool decode_entry(const AttachedDataHeader& header, std::span<const std::uint64_t> sizes, std::uint64_t index, os::Handle file);

}  // namespace payload
