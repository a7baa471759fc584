// The content id of a cached executable: a hash of its attached data, fixed when it is packed,
// that names the folder its files are kept in. An updated application has another id and so
// never runs an old copy; the same build always finds its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace payload {

// Changes whenever the launcher keeps its copies differently: every copy made before then is
// left for the removal of unused versions.
inline constexpr std::uint32_t cache_format_version = 1;
// Hexadecimal digits of the id: 128 bits of the hash.
inline constexpr std::size_t content_id_length = 32;

// SHA-256, fed in pieces.
class Sha256 {
 public:
  Sha256();
  void update(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 32> finish();

 private:
  void block(const std::uint8_t* bytes);

  std::uint32_t state_[8];
  std::uint8_t pending_[64] = {};
  std::size_t pending_size_ = 0;
  std::uint64_t total_ = 0;
};

// Feeds the cache format first, then the caller adds the attached data.
class ContentIdHash {
 public:
  ContentIdHash();
  void update(std::span<const std::uint8_t> bytes) { hash_.update(bytes); }
  // content_id_length lower-case hexadecimal digits.
  std::string finish();

 private:
  Sha256 hash_;
};

// The launcher's own files at the top of a cached copy, which the packer refuses there: the mark
// written when the copy was complete (its content id and stamp), and the one whose time tells
// when the copy was last used.
inline constexpr char16_t cache_marker_name[] = u"zamrik-cache.id";
inline constexpr char16_t cache_use_name[] = u"zamrik-cache.used";

// Whether text has the form of a content id.
bool is_content_id(std::u16string_view text);

}  // namespace payload
