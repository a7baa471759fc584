/*
 * Checks the trailer that ends a file carrying attached data. encode_trailer turns a block's
 * offset and length into trailer_size bytes, and parse_trailer, given those bytes and the whole
 * file's size, gives the block's place only when the block ends exactly where the trailer begins.
 */
#include "payload/attached_data_trailer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using payload::BlockPlace;

// A file of file_size bytes whose last bytes are trailer.
std::optional<BlockPlace> parsed(const std::string& trailer, std::uint64_t file_size) {
  return payload::parse_trailer(reinterpret_cast<const std::uint8_t*>(trailer.data()), file_size);
}

TEST(AttachedDataTrailer, DescribesOnlyABlockThatEndsRightBeforeIt) {
  const std::string sound = payload::encode_trailer({4096, 1000});
  ASSERT_EQ(sound.size(), payload::trailer_size);
  const std::optional<BlockPlace> place = parsed(sound, 4096 + 1000 + payload::trailer_size);
  ASSERT_TRUE(place);
  EXPECT_EQ(place->offset, 4096u);
  EXPECT_EQ(place->length, 1000u);

  std::string other_tag = sound;
  other_tag.back() ^= 1;
  struct Case {
    const char* what;
    std::string trailer;
    std::uint64_t file_size;
  };
  // Each case differs from the accepted one in one way. For the wrapping offset, UINT64_MAX - 5
  // plus 10 wraps round to 4, which is exactly the file's 4 bytes before the trailer, so the parse
  // has to catch the overflow rather than compare the sum.
  const Case refused[] = {
      {"a file one byte longer", sound, 4096 + 1000 + payload::trailer_size + 1},
      {"a file one byte shorter", sound, 4096 + 1000 + payload::trailer_size - 1},
      {"another tag", other_tag, 4096 + 1000 + payload::trailer_size},
      {"a block longer than the file", payload::encode_trailer({0, UINT64_MAX}), payload::trailer_size + 10},
      {"an offset that wraps", payload::encode_trailer({UINT64_MAX - 5, 10}), payload::trailer_size + 4},
      {"a file shorter than a trailer", sound, payload::trailer_size - 1},
  };
  for (const Case& c : refused) EXPECT_FALSE(parsed(c.trailer, c.file_size)) << c.what;
}

}  // namespace
