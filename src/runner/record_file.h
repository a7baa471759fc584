// The run record as a file of the unpack directory: what the stock runner and the Linux launcher
// read before they start the packed program, and their messages when it cannot be read or used.
#pragma once

#include <optional>

#include "runner/run_record.h"

namespace runner {

inline constexpr char read_record_message[] = "Error, couldn't read what to run.";
inline constexpr char start_program_message[] = "Error, couldn't start the packed program";
inline constexpr char escaping_program_message[] = "Error, the program to run lies outside the unpack directory.";

// The record in the file at path; nothing when it cannot be read or is no record.
std::optional<RunRecord> read_record_file(const char16_t* path);

}  // namespace runner
