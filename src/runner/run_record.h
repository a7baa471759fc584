// What the stock runner starts: the record that the packer writes beside the runner in the
// unpack directory, and the names of both, as the packer writes them and the runner reads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

// Packed first, as the main library, and second, at the top of the unpack directory.
inline constexpr char16_t runner_name[] = u"zamrik-runner.dll";
inline constexpr char16_t record_name[] = u"zamrik-runner.run";
// More than a command line can hold.
inline constexpr std::size_t max_record_size = 65536;

struct RunRecord {
  std::u16string program;  // relative to the unpack directory, "\" as separator
  std::vector<std::u16string> arguments;  // given before the user's own
};

// Stands for the unpack directory's full path in an argument of the record, where no argument
// that a user means literally would hold it.
inline constexpr std::string_view unpack_directory_placeholder = "{UNPACK_DIRECTORY}";

// argument with every placeholder replaced by directory, in the text of either system (UTF-16
// on Windows, bytes on Linux).
template <typename Char>
std::basic_string<Char> with_unpack_directory(std::basic_string<Char> argument, std::basic_string_view<Char> directory) {
  const std::basic_string<Char> placeholder(unpack_directory_placeholder.begin(), unpack_directory_placeholder.end());
  for (std::size_t at = argument.find(placeholder); at != std::basic_string<Char>::npos; at = argument.find(placeholder, at)) {
    argument.replace(at, placeholder.size(), directory);
    at += directory.size();
  }
  return argument;
}

// UTF-16LE: the tag "zamrik-run 1", the program, then each argument, every one followed by a
// 0 unit.
std::string encode_run_record(const RunRecord& record);
// Nothing for bytes that encode_run_record cannot have written.
std::optional<RunRecord> decode_run_record(std::span<const std::uint8_t> bytes);

}  // namespace runner
