// What the packer asks of an ELF file: is it an x86-64 Linux program that the system can start.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pack {

bool is_elf(std::span<const std::uint8_t> bytes);

// Why the bytes are no x86-64 Linux program, as a phrase after the file's name ("is a shared
// library, not a program"); empty when they are one: a 64-bit little-endian x86-64 executable,
// position-dependent or position-independent (with an interpreter, or marked PIE).
std::string elf_program_problem(std::span<const std::uint8_t> bytes);

// Where the contents of the section of that name lie in the file: none when the file has no
// such section, or its section table does not hold together.
struct ElfSection {
  std::uint64_t offset;
  std::uint64_t size;
};
std::optional<ElfSection> find_elf_section(std::span<const std::uint8_t> bytes, std::string_view name);

}  // namespace pack
