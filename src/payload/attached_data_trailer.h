// Where a launcher that the system does not map whole (the Linux one, an ELF program) finds its
// attached data: a trailer in the last trailer_size bytes of its file, right behind the block,
// that holds the block's offset and length and then a tag. strip and its kind rewrite such a file
// without what lies past its sections, the trailer included, so a stripped copy fails with the
// header error instead of reading something else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace payload {

inline constexpr std::size_t trailer_size = 32;
// Sixteen bytes, no terminator.
inline constexpr char trailer_tag[] = "zamrik-attached1";
static_assert(sizeof trailer_tag - 1 == 16);

struct BlockPlace {
  std::uint64_t offset;
  std::uint64_t length;
};

// The block that the trailer (trailer_size bytes, the last of a file of file_size bytes)
// describes; nothing when it carries no tag or describes a block that does not end right before it.
std::optional<BlockPlace> parse_trailer(const std::uint8_t* trailer, std::uint64_t file_size);
std::string encode_trailer(BlockPlace place);

}  // namespace payload
