#include "payload/entry_decoder.h"

#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "payload/frame_table.h"

namespace payload {
namespace {

constexpr std::size_t output_chunk = 256 * 1024;

// Where decoding starts: a frame's first byte, and the entry and offset that its bytes begin at.
struct Start {
  const std::uint8_t* at;
  std::uint64_t size;
  std::uint64_t entry;
  std::uint64_t offset;
};

// The last frame that begins at or before the entry's first byte; the stream's start when the
// table is missing or does not cover the entries.
Start start_for(const AttachedDataHeader& header, std::span<const std::uint64_t> sizes, std::uint64_t index) {
  Start start{header.stream, header.stream_size, 0, 0};
  const std::optional<FrameTable> table = parse_frame_table({header.stream, header.stream_size});
  if (!table || !frame_table_covers(*table, sizes.size(), [&](std::uint64_t i) { return sizes[i]; })) return start;
  std::uint64_t position = table->table_size;
  start = {header.stream + position, header.stream_size - position, 0, 0};
  for (std::uint64_t i = 0; i < table->count; ++i) {
    const FrameRecord frame = table->record(i);
    if (frame.entry > index || (frame.entry == index && frame.offset > 0)) break;
    start = {header.stream + position, header.stream_size - position, frame.entry, frame.offset};
    position += frame.compressed_size;
  }
  return start;
}

struct ContextDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
struct BufferDeleter {
  void operator()(std::uint8_t* buffer) const { std::free(buffer); }
};

}  // namespace

bool decode_entry(const AttachedDataHeader& header, std::span<const std::uint64_t> sizes, std::uint64_t index, os::Handle file) {
  if (index >= sizes.size()) return false;
  if (sizes[index] == 0) return true;
  const Start start = start_for(header, sizes, index);
  const std::unique_ptr<ZSTD_DCtx, ContextDeleter> context(ZSTD_createDCtx());
  const std::unique_ptr<std::uint8_t, BufferDeleter> buffer(static_cast<std::uint8_t*>(std::malloc(output_chunk)));
  if (!context || !buffer) return false;

  std::uint64_t entry = start.entry;
  std::uint64_t offset = start.offset;
  ZSTD_inBuffer in{start.at, static_cast<std::size_t>(start.size), 0};
  for (;;) {
    ZSTD_outBuffer out{buffer.get(), output_chunk, 0};
    const std::size_t result = ZSTD_decompressStream(context.get(), &out, &in);
    if (ZSTD_isError(result)) return false;
    const std::uint8_t* bytes = buffer.get();
    std::uint64_t left = out.pos;
    while (left > 0) {
      // Empty entries hold none of the bytes.
      while (entry < sizes.size() && offset == sizes[entry]) {
        ++entry;
        offset = 0;
      }
      if (entry >= sizes.size() || entry > index) return false;  // more bytes than the entries hold
      const std::uint64_t here = std::min(left, sizes[entry] - offset);
      if (entry == index && !os::write_file(file, bytes, static_cast<std::uint32_t>(here))) return false;
      bytes += here;
      left -= here;
      offset += here;
      if (entry == index && offset == sizes[index]) return true;
    }
    if (in.pos == in.size && out.pos < output_chunk) return false;  // the stream ended first
  }
}

}  // namespace payload
