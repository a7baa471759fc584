#include "launcher_file.h"

#include <algorithm>
#include <vector>

#include "elf_image.h"
#include "identity/app_identity.h"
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

// Where the Linux image keeps its identity; the image is this packer's own, so a missing one is
// the build's fault.
ElfSection linux_identity_section() {
  const std::optional<ElfSection> section = find_elf_section(embedded_linux_launcher_image(), identity::identity_section_name);
  if (!section) throw ToolError(std::string("the Linux launcher image has no identity section ") + identity::identity_section_name);
  return *section;
}

// The identity section's contents in full: the strings, then zeros.
std::string linux_identity_contents(const ElfSection& section, const std::string& strings) {
  if (strings.size() > section.size) {
    throw InputError("the company, product, version and --unpack-to folder take " + std::to_string(strings.size()) +
                     " bytes; a Linux executable has room for " + std::to_string(section.size));
  }
  return strings + std::string(section.size - strings.size(), '\0');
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

void write_linux_launcher(std::iostream& file, const LauncherIdentity& identity,
                          const std::function<std::uint64_t(std::ostream&)>& write_block, const UnpackPlace& place) {
  const std::span<const std::uint8_t> image = embedded_linux_launcher_image();
  const ElfSection section = linux_identity_section();
  const std::string folder = checked_unpack_folder(place, identity);
  const auto identity_room = [&](const std::string& content_id) {
    return linux_identity_contents(section, identity_section_contents(identity, content_id, folder));
  };
  // Only a place of its own, or an option, reads the identity: otherwise the image stays as
  // built, and the output's name, which names the product, does not change its bytes. Whether it fits is known
  // before anything is compressed: every id takes the room of this one.
  const bool placed = !folder.empty() || !identity.run_options.empty();
  if (placed) identity_room(place.cache ? std::string(payload::content_id_length, '0') : std::string());
  file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  const std::uint64_t offset = (image.size() + linux_block_alignment - 1) / linux_block_alignment * linux_block_alignment;
  const std::string padding(offset - image.size(), '\0');
  file.write(padding.data(), static_cast<std::streamsize>(padding.size()));
  const std::uint64_t length = write_block(file);
  if (placed && file) {
    const std::string contents = identity_room(place.cache ? content_id_written(file, offset, length) : std::string());
    file.seekp(static_cast<std::streamoff>(section.offset));
    file.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    file.seekp(static_cast<std::streamoff>(offset + length));
  }
  const std::string trailer = payload::encode_trailer({offset, length});
  file.write(trailer.data(), static_cast<std::streamsize>(trailer.size()));
}

bool starts_with_linux_launcher(std::span<const std::uint8_t> executable) {
  const std::span<const std::uint8_t> image = embedded_linux_launcher_image();
  const ElfSection section = linux_identity_section();
  const std::uint64_t after = section.offset + section.size;
  return executable.size() >= image.size() && std::equal(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(section.offset), executable.begin()) &&
         std::equal(image.begin() + static_cast<std::ptrdiff_t>(after), image.end(), executable.begin() + static_cast<std::ptrdiff_t>(after));
}

}  // namespace pack
