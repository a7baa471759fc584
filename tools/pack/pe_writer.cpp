/*
 * Rewrites a launcher PE32+ image into an executable: it keeps every byte before the identity
 * section, the last section, and appends the identity strings, the attached data block and a
 * resource section. The constructor checks the image once and records its offsets, alignments and
 * the block's offset. The caller writes the block at block_offset() itself and may swap the
 * identity strings for ones of the same size before calling finish. finish derives the new
 * sections' addresses from the block size, rewrites the headers and writes everything around the
 * block. It then patches in a checksum computed over the file it wrote.
 */
#include "pe_writer.h"

#include <algorithm>
#include <istream>
#include <vector>

#include "pack_error.h"
#include "pe_image.h"
#include "payload/linked_attached_data.h"
#include "identity/app_identity.h"

namespace pack {
namespace {

// Rounds up to a multiple of alignment, which must be nonzero: align_up(0x130, 0x200) is 0x200,
// and align_up(0x200, 0x200) stays 0x200.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

struct NewSection {
  const char* name;
  std::uint32_t rva;
  std::uint32_t virtual_size;
  std::uint64_t offset;
  std::uint64_t raw_size;
};

// Zeroes the whole header first, so fields it does not set end up zero; each section it writes is
// marked as readable initialized data.
void put_section_header(std::string& head, std::uint64_t at, const NewSection& section) {
  std::fill(head.begin() + static_cast<std::ptrdiff_t>(at), head.begin() + static_cast<std::ptrdiff_t>(at + section_header_size), '\0');
  for (std::size_t i = 0; section.name[i] != '\0'; ++i) head[at + i] = section.name[i];
  little_endian::store_u32(&head[at + section_virtual_size_at], section.virtual_size);
  little_endian::store_u32(&head[at + section_address_at], section.rva);
  little_endian::store_u32(&head[at + section_raw_size_at], static_cast<std::uint32_t>(section.raw_size));
  little_endian::store_u32(&head[at + section_raw_offset_at], static_cast<std::uint32_t>(section.offset));
  little_endian::store_u32(&head[at + section_characteristics_at], section_initialized_data | section_readable);
}

// Writes zeros in chunks of at most 4096 bytes, so large padding needs no buffer of its size; a
// count of zero writes nothing.
void write_zeros(std::ostream& out, std::uint64_t count) {
  static const char zeros[4096] = {};
  for (; count > 0; count -= std::min<std::uint64_t>(count, sizeof zeros)) {
    out.write(zeros, static_cast<std::streamsize>(std::min<std::uint64_t>(count, sizeof zeros)));
  }
}

}  // namespace

ExecutableWriter::ExecutableWriter(std::span<const std::uint8_t> launcher_image, std::string identity_strings,
                                   Subsystem subsystem)
    : image_(launcher_image), identity_(std::move(identity_strings)), subsystem_(subsystem) {
  // The image is the build's own, so anything amiss in it is a failure of the tool.
  PeImage image;
  try {
    image = parse_pe_image(image_);
  } catch (const PeFormatError& error) {
    throw ToolError(std::string("the launcher image: ") + error.what());
  }
  if (image.machine != machine_x86_64 || !image.pe32_plus) throw ToolError("the launcher image is no PE32+ x86-64 image");
  const std::uint64_t pe = u32_at(image_, pe_header_offset_at);
  optional_ = pe + optional_header_at;
  const std::uint32_t optional_size = u16_at(image_, pe + optional_header_size_at);
  table_ = optional_ + optional_size;
  section_count_ = static_cast<std::uint32_t>(image.sections.size());
  // The 8-byte data directories must reach the certificate entry both in the header's bytes and in
  // the declared count, or the reads and writes of those entries below would fall outside them.
  if (optional_size < directories_at + 8 * (certificate_directory + 1) ||
      u32_at(image_, optional_ + directory_count_at) <= certificate_directory) {
    throw ToolError("the launcher image has too few data directories");
  }
  section_alignment_ = u32_at(image_, optional_ + section_alignment_at);
  file_alignment_ = u32_at(image_, optional_ + file_alignment_at);
  // A zero file alignment would divide by zero in align_up.
  if (file_alignment_ == 0 || section_alignment_ < file_alignment_) throw ToolError("the launcher image has odd alignments");
  // Both entries must be empty: finish sets only the resource entry, so the certificate entry
  // stays zero.
  for (std::uint32_t directory : {resource_directory, certificate_directory}) {
    if (u32_at(image_, optional_ + directories_at + 8 * directory) != 0) {
      throw ToolError("the launcher image already has resources or a certificate");
    }
  }
  // The identity section is cut off and written anew, with the two new sections after it, so it
  // must come last.
  if (image.sections.empty() || image.sections.back().name != identity::identity_section_name) {
    throw ToolError(std::string("the launcher image does not end with its identity section ") + identity::identity_section_name);
  }
  for (const PeSection& section : image.sections) {
    if (section.name == attached_data_section_name || section.name == ".rsrc") {
      throw ToolError("the launcher image already has a section " + section.name);
    }
  }
  const PeSection& last = image.sections.back();
  // Cutting at the identity's offset must drop nothing but that section.
  if (std::uint64_t{last.raw_offset} + last.raw_size != image_.size()) {
    throw ToolError("the launcher image has data after its last section");
  }
  // Two more section headers take the place of zeros between the table and the first section.
  const std::uint64_t table_end = table_ + section_header_size * section_count_;
  const std::uint64_t room = u32_at(image_, optional_ + headers_size_at);
  // The identity keeps its header slot and two headers follow it, in bytes that must lie within
  // the declared header size and still be zero.
  if (table_end + 2 * section_header_size > room ||
      !std::all_of(image_.begin() + static_cast<std::ptrdiff_t>(table_end),
                   image_.begin() + static_cast<std::ptrdiff_t>(table_end + 2 * section_header_size),
                   [](std::uint8_t byte) { return byte == 0; })) {
    throw ToolError("the launcher image's headers leave no room for two more sections");
  }
  identity_rva_ = last.virtual_address;
  identity_offset_ = last.raw_offset;
  // With the identity at 0x5000, 0x130 bytes of strings and a file alignment of 0x200, the block
  // starts at 0x5200.
  block_offset_ = identity_offset_ + align_up(identity_.size(), file_alignment_);
}

void ExecutableWriter::replace_identity(std::string identity_strings) {
  // The size must stay the same, since block_offset_ was derived from it and the attached data may
  // already sit there.
  if (identity_strings.size() != identity_.size()) throw ToolError("the identity strings changed their size");
  identity_ = std::move(identity_strings);
}

void ExecutableWriter::finish(std::iostream& file, std::uint64_t block_size,
                              const std::function<std::string(std::uint32_t)>& resources) const {
  const NewSection strings{identity::identity_section_name, identity_rva_, static_cast<std::uint32_t>(identity_.size()), identity_offset_,
                            block_offset_ - identity_offset_};
  // Identity at 0x9000 holding 0x130 bytes, with section alignment 0x1000, puts the block at
  // 0xA000. A block of 0x2345 bytes then puts the resources at 0xD000 in memory and at 0x5200 +
  // 0x2400 = 0x7600 in the file.
  const std::uint64_t block_rva = align_up(strings.rva + strings.virtual_size, section_alignment_);
  const std::uint64_t resources_offset = block_offset_ + align_up(block_size, file_alignment_);
  const std::uint64_t resources_rva = align_up(block_rva + block_size, section_alignment_);
  // Checked before resources is called, because the section is built for a 32-bit address.
  if (resources_rva >= 0xFFFF0000 || resources_offset >= 0xFFFF0000) {
    throw InputError("the executable would pass the 4 GiB that the format allows; pack less or compress more");
  }
  const std::string resource_bytes = resources(static_cast<std::uint32_t>(resources_rva));
  const NewSection block{attached_data_section_name, static_cast<std::uint32_t>(block_rva), static_cast<std::uint32_t>(block_size),
                         block_offset_, resources_offset - block_offset_};
  const NewSection resource{".rsrc", static_cast<std::uint32_t>(resources_rva), static_cast<std::uint32_t>(resource_bytes.size()),
                            resources_offset, align_up(resource_bytes.size(), file_alignment_)};
  const std::uint64_t image_size = align_up(resources_rva + resource_bytes.size(), section_alignment_);
  // Checked again once the resource size is known: the image size and the file's end must fit
  // 32-bit fields.
  if (image_size > 0xFFFFFFFF || resources_offset + resource.raw_size > 0xFFFFFFFF) {
    throw InputError("the executable would pass the 4 GiB that the format allows; pack less or compress more");
  }

  // The head holds the headers and all earlier sections, unchanged apart from the fields patched
  // below.
  std::string head(image_.begin(), image_.begin() + static_cast<std::ptrdiff_t>(identity_offset_));
  // The last existing header, the identity's, gets its new sizes; the two new headers go into the
  // zeroed room checked by the constructor.
  const std::uint64_t last = table_ + section_header_size * (section_count_ - 1);
  put_section_header(head, last, strings);
  put_section_header(head, last + section_header_size, block);
  put_section_header(head, last + 2 * section_header_size, resource);
  const std::uint64_t pe = optional_ - optional_header_at;
  little_endian::store_u16(&head[pe + section_count_at], static_cast<std::uint16_t>(section_count_ + 2));
  // The sum of the raw sizes of the sections that hold initialized data, as the linker counts it.
  const std::span<const std::uint8_t> head_bytes(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  // Reading the headers back from head counts the three rewritten ones with their new raw sizes.
  std::uint64_t initialized = 0;
  for (std::uint32_t i = 0; i < section_count_ + 2; ++i) {
    const std::uint64_t at = table_ + section_header_size * i;
    if (u32_at(head_bytes, at + section_characteristics_at) & section_initialized_data) initialized += u32_at(head_bytes, at + section_raw_size_at);
  }
  const auto set_u32 = [&](std::uint64_t at, std::uint32_t value) { little_endian::store_u32(&head[at], value); };
  set_u32(optional_ + initialized_data_size_at, static_cast<std::uint32_t>(std::min<std::uint64_t>(initialized, 0xFFFFFFFF)));
  set_u32(optional_ + image_size_at, static_cast<std::uint32_t>(image_size));
  set_u32(optional_ + directories_at + 8 * resource_directory, resource.rva);
  set_u32(optional_ + directories_at + 8 * resource_directory + 4, resource.virtual_size);
  little_endian::store_u16(&head[optional_ + subsystem_at], static_cast<std::uint16_t>(subsystem_));
  set_u32(optional_ + checksum_at, 0);

  // The writes skip over the attached data already in the file: head plus the padded identity end
  // at block_offset_, and writing resumes block_size bytes later.
  file.seekp(0);
  file.write(head.data(), static_cast<std::streamsize>(head.size()));
  file.write(identity_.data(), static_cast<std::streamsize>(identity_.size()));
  write_zeros(file, strings.raw_size - identity_.size());
  file.seekp(static_cast<std::streamoff>(block_offset_ + block_size));
  write_zeros(file, block.raw_size - block_size);
  file.write(resource_bytes.data(), static_cast<std::streamsize>(resource_bytes.size()));
  write_zeros(file, resource.raw_size - resource_bytes.size());
  file.flush();
  // The owner of the file reports a failed write: it knows the file's name and the reason.
  if (!file) return;

  // The file is read back whole, so its length enters the sum.
  file.seekg(0);
  const std::uint32_t checksum = pe_checksum(file, optional_ + checksum_at);
  std::string field(4, '\0');
  little_endian::store_u32(field.data(), checksum);
  // Reading to the end set the eof and fail flags; clearing them lets the seek and the write of
  // the field succeed.
  file.clear();
  file.seekp(static_cast<std::streamoff>(optional_ + checksum_at));
  file.write(field.data(), 4);
  file.flush();
}

std::uint32_t pe_checksum(std::istream& file, std::uint64_t checksum_offset) {
  std::vector<char> buffer(1 << 20);
  std::uint64_t sum = 0;
  std::uint64_t position = 0;
  int pending = -1;  // a byte left over from an odd-sized read
  // Skips the checksum field's two words by their starting offsets, and folds the carry back so
  // sum stays near 16 bits.
  const auto add = [&](std::uint32_t word, std::uint64_t at) {
    if (at == checksum_offset || at == checksum_offset + 2) return;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  };
  while (file) {
    file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::size_t got = static_cast<std::size_t>(file.gcount());
    for (std::size_t i = 0; i < got; ++i, ++position) {
      const std::uint32_t byte = static_cast<std::uint8_t>(buffer[i]);
      if (pending < 0) {
        pending = static_cast<int>(byte);
      } else {
        // The pending byte is the low half: bytes 0x34, 0x12 at offsets 0 and 1 add 0x1234 as the
        // word at offset 0.
        add(static_cast<std::uint32_t>(pending) | byte << 8, position - 1);
        pending = -1;
      }
    }
  }
  // An odd last byte counts as a word whose high half is zero.
  if (pending >= 0) add(static_cast<std::uint32_t>(pending), position - 1);
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + position);
}

}  // namespace pack
