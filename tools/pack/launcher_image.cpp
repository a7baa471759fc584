/*
 * Exposes the launcher images linked into the packer as byte spans, each running from its start
 * symbol up to, but not including, its end symbol.
 */
#include "launcher_image.h"

extern "C" {
extern const std::uint8_t zamrik_launcher_image[];
extern const std::uint8_t zamrik_launcher_image_end[];
extern const std::uint8_t zamrik_linux_launcher_image[];
extern const std::uint8_t zamrik_linux_launcher_image_end[];
}

namespace pack {

std::span<const std::uint8_t> embedded_launcher_image() { return {zamrik_launcher_image, zamrik_launcher_image_end}; }

std::span<const std::uint8_t> embedded_linux_launcher_image() {
  return {zamrik_linux_launcher_image, zamrik_linux_launcher_image_end};
}

}  // namespace pack
