#include "launcher_file.h"

#include "launcher_image.h"
#include "payload/attached_data_trailer.h"
#include "pe_writer.h"

namespace pack {

void write_launcher(std::iostream& file, const LauncherIdentity& identity, Subsystem subsystem,
                    const std::function<std::uint64_t(std::ostream&)>& write_block) {
  const std::vector<Resource> resources = launcher_resources(identity);
  const ExecutableWriter writer(embedded_launcher_image(), identity_section_contents(identity), subsystem);
  file.seekp(static_cast<std::streamoff>(writer.block_offset()));
  const std::uint64_t block_size = write_block(file);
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
