// One application's launcher, written into an open file: the embedded launcher image completed
// with the application's identity, its attached data and its resources.
#pragma once

#include <cstdint>
#include <iostream>
#include <functional>
#include <ostream>
#include <span>
#include <vector>

#include "launcher_identity.h"
#include "pe_image.h"
#include "resources.h"
#include "unpack_place.h"

namespace pack {

// write_block writes the attached data at the stream's position and returns its size. A cached
// place gets the content id of what it wrote. Throws InputError for text or a size that the
// executable cannot hold, UsageError for a place that cannot be.
void write_launcher(std::iostream& file, const LauncherIdentity& identity, Subsystem subsystem,
                    const std::function<std::uint64_t(std::ostream&)>& write_block, const UnpackPlace& place = {});

// The Linux launcher: its image with the identity written into the room that its identity
// section keeps, zeros up to a page boundary (the block is mapped from there), the attached data,
// then the trailer through which the launcher finds it. Throws as write_launcher.
inline constexpr std::uint64_t linux_block_alignment = 4096;
void write_linux_launcher(std::iostream& file, const LauncherIdentity& identity,
                          const std::function<std::uint64_t(std::ostream&)>& write_block, const UnpackPlace& place = {});

// Whether executable begins with the Linux launcher image that this packer carries, apart from
// the identity section that the packer fills.
bool starts_with_linux_launcher(std::span<const std::uint8_t> executable);

}  // namespace pack
