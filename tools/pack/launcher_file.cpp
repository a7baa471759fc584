#include "launcher_file.h"

#include <algorithm>
#include <vector>

#include "launcher_image.h"
#include "pack_error.h"
#include "payload/attached_data_trailer.h"
#include "payload/content_id.h"
#include "pe_writer.h"

namespace pack {
namespace {

// The attached data read back from the file, as the launcher will see it.
std::string content_id_written(std::iostream& file, std::uint64_t offset, std::uint64_t size) {
  payload::ContentIdHash hash;
  std::vector<char> buffer(1 << 20);
  file.seekg(static_cast<std::streamoff>(offset));
  while (size > 0 && file) {
    const auto chunk = static_cast<std::streamsize>(std::min<std::uint64_t>(size, buffer.size()));
    file.read(buffer.data(), chunk);
    hash.update({reinterpret_cast<const std::uint8_t*>(buffer.data()), static_cast<std::size_t>(file.gcount())});
    size -= static_cast<std::uint64_t>(file.gcount());
  }
  if (size != 0) throw ToolError("cannot read back the attached data just written");
  file.clear();
  return hash.finish();
}

}  // namespace

void write_launcher(std::iostream& file, const LauncherIdentity& identity, Subsystem subsystem,
                    const std::function<std::uint64_t(std::ostream&)>& write_block, const UnpackPlace& place) {
  const std::vector<Resource> resources = launcher_resources(identity);
  const std::string folder = checked_unpack_folder(place, identity);
  // The id's digits take their place now, so that the attached data's offset stays.
  const std::string unknown_id = place.cache ? std::string(payload::content_id_length, '0') : std::string();
  ExecutableWriter writer(embedded_launcher_image(), identity_section_contents(identity, unknown_id, folder), subsystem);
  file.seekp(static_cast<std::streamoff>(writer.block_offset()));
  const std::uint64_t block_size = write_block(file);
  if (place.cache && file) {
    const std::string id = content_id_written(file, writer.block_offset(), block_size);
    writer.replace_identity(identity_section_contents(identity, id, folder));
  }
  writer.finish(file, block_size, [&](std::uint32_t rva) { return resource_section(resources, rva); });
}

void write_linux_launcher(std::ostream& file, const std::function<std::uint64_t(std::ostream&)>& write_block) {
  const std::span<const std::uint8_t> image = embedded_linux_launcher_image();
  file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  const std::uint64_t offset = (image.size() + linux_block_alignment - 1) / linux_block_alignment * linux_block_alignment;
  const std::string padding(offset - image.size(), '\0');
  file.write(padding.data(), static_cast<std::streamsize>(padding.size()));
  const std::uint64_t length = write_block(file);
  const std::string trailer = payload::encode_trailer({offset, length});
  file.write(trailer.data(), static_cast<std::streamsize>(trailer.size()));
}

}  // namespace pack
