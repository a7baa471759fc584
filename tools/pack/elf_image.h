// What the packer asks of an ELF file: is it an x86-64 Linux program that the system can start.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pack {

bool is_elf(std::span<const std::uint8_t> bytes);

// Why the bytes are no x86-64 Linux program, as a phrase after the file's name ("is a shared
// library, not a program"); empty when they are one: a 64-bit little-endian x86-64 executable,
// position-dependent or position-independent (with an interpreter, or marked PIE).
std::string elf_program_problem(std::span<const std::uint8_t> bytes);

}  // namespace pack
