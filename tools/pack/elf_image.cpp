/*
 * Reads raw ELF bytes to tell whether they form a 64-bit little-endian x86-64 program, and to find
 * where a named section's contents lie. Each offset taken from the file is checked against the
 * span's length before it is read. A table that does not hold together gives false or none instead
 * of a read past the end.
 */
#include "elf_image.h"

#include <cstring>

#include "bytes/little_endian.h"

namespace pack {
namespace {

constexpr std::size_t header_size = 64;
constexpr std::uint16_t type_executable = 2;
constexpr std::uint16_t type_shared = 3;
constexpr std::uint16_t machine_x86_64 = 62;
constexpr std::uint32_t segment_dynamic = 2;
constexpr std::uint32_t segment_interpreter = 3;
constexpr std::uint64_t tag_flags_1 = 0x6ffffffb;
constexpr std::uint64_t flag_pie = 0x08000000;

// A shared object is a program when the loader is named for it, or its dynamic section says PIE
// (a static PIE has no loader).
bool shared_object_runs(std::span<const std::uint8_t> bytes) {
  // These are the ELF64 header fields for the program header table's offset, entry size and count.
  // This is called only after elf_program_problem has confirmed at least 64 bytes, so these reads
  // stay inside the header.
  const std::uint64_t table = little_endian::load_u64(&bytes[32]);
  const std::uint16_t entry_size = little_endian::load_u16(&bytes[54]);
  const std::uint16_t count = little_endian::load_u16(&bytes[56]);
  if (entry_size < 56) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    // With table 64 and entry size 56, entry 2 starts at 64 + 2*56 = 176, and the check below
    // needs 56 bytes from there.
    const std::uint64_t at = table + i * entry_size;
    if (at > bytes.size() || bytes.size() - at < 56) return false;
    const std::uint32_t type = little_endian::load_u32(&bytes[at]);
    if (type == segment_interpreter) return true;
    if (type != segment_dynamic) continue;
    const std::uint64_t offset = little_endian::load_u64(&bytes[at + 8]);
    const std::uint64_t size = little_endian::load_u64(&bytes[at + 32]);
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    // Walks the 16-byte dynamic entries, each a tag followed by a value; a trailing partial entry
    // is skipped.
    for (std::uint64_t d = offset; d + 16 <= offset + size; d += 16) {
      if (little_endian::load_u64(&bytes[d]) == tag_flags_1 && (little_endian::load_u64(&bytes[d + 8]) & flag_pie) != 0) return true;
    }
  }
  return false;
}

}  // namespace

bool is_elf(std::span<const std::uint8_t> bytes) { return bytes.size() >= 4 && std::memcmp(bytes.data(), "\x7f" "ELF", 4) == 0; }

std::string elf_program_problem(std::span<const std::uint8_t> bytes) {
  if (!is_elf(bytes)) return "is no ELF file, so no Linux program";
  if (bytes.size() < header_size) return "is cut short: its ELF header is incomplete";
  // Byte 4 must mark 64-bit and byte 5 little-endian, and the machine field at offset 18 must be
  // x86-64.
  if (bytes[4] != 2 || bytes[5] != 1 || little_endian::load_u16(&bytes[18]) != machine_x86_64) {
    return "is an ELF file for another machine, not an x86-64 program";
  }
  const std::uint16_t type = little_endian::load_u16(&bytes[16]);
  if (type == type_executable) return {};
  if (type != type_shared) return "is no program (an object file or a core dump?)";
  return shared_object_runs(bytes) ? std::string() : "is a shared library, not a program";
}

std::optional<ElfSection> find_elf_section(std::span<const std::uint8_t> bytes, std::string_view name) {
  constexpr std::uint64_t entry_size = 64;
  constexpr std::uint32_t type_no_bits = 8;
  if (!is_elf(bytes) || bytes.size() < header_size || little_endian::load_u16(&bytes[58]) != entry_size) return std::nullopt;
  const std::uint64_t table = little_endian::load_u64(&bytes[40]);
  const std::uint16_t count = little_endian::load_u16(&bytes[60]);
  const std::uint16_t names_index = little_endian::load_u16(&bytes[62]);
  // Division keeps the size check from overflowing: 200 bytes after the table fit 200/64 = 3
  // entries, so a count of 4 fails. The name table's index must be one of the counted entries.
  if (table > bytes.size() || (bytes.size() - table) / entry_size < count || names_index >= count) return std::nullopt;
  const auto field = [&](std::uint64_t index, std::uint64_t at) { return little_endian::load_u64(&bytes[table + index * entry_size + at]); };
  const std::uint64_t names = field(names_index, 24);
  const std::uint64_t names_size = field(names_index, 32);
  if (names > bytes.size() || names_size > bytes.size() - names) return std::nullopt;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t name_at = little_endian::load_u32(&bytes[table + i * entry_size]);
    // The name must fit with one byte to spare for its terminating NUL. At name_at 10 in a 20-byte
    // table, 10 bytes remain, so a 6-character name passes (10 > 6) and its NUL sits at byte 16.
    if (name_at >= names_size || names_size - name_at <= name.size() ||
        std::memcmp(&bytes[names + name_at], name.data(), name.size()) != 0 || bytes[names + name_at + name.size()] != 0) {
      continue;
    }
    const ElfSection section{field(i, 24), field(i, 32)};
    const bool in_file = little_endian::load_u32(&bytes[table + i * entry_size + 4]) != type_no_bits;
    // The first section with the name decides. A no-bits section, or one lying outside the file,
    // gives none without later sections being looked at.
    if (!in_file || section.offset > bytes.size() || section.size > bytes.size() - section.offset) return std::nullopt;
    return section;
  }
  return std::nullopt;
}

}  // namespace pack
