/*
 * Reads and writes the 32-byte trailer: the block's offset and length as little-endian 64-bit
 * values, then the 16-byte tag.
 */
#include "payload/attached_data_trailer.h"

#include <cstring>

#include "bytes/little_endian.h"

namespace payload {

std::optional<BlockPlace> parse_trailer(const std::uint8_t* trailer, std::uint64_t file_size) {
  if (file_size < trailer_size || std::memcmp(trailer + 16, trailer_tag, 16) != 0) return std::nullopt;
  const BlockPlace place{little_endian::load_u64(trailer), little_endian::load_u64(trailer + 8)};
  // The order keeps every subtraction from wrapping.
  const std::uint64_t before_trailer = file_size - trailer_size;
  // Example: in a 1000-byte file, 968 bytes precede the trailer, so a 900-byte block must start at
  // 68.
  if (place.length > before_trailer || place.offset != before_trailer - place.length) return std::nullopt;
  return place;
}

std::string encode_trailer(BlockPlace place) {
  std::string trailer;
  little_endian::append_u64(trailer, place.offset);
  little_endian::append_u64(trailer, place.length);
  trailer.append(trailer_tag, 16);
  return trailer;
}

}  // namespace payload
