// The launcher's UTF-16 <-> the system's bytes at the POSIX boundary, with the launcher's "\" separator mapped to "/".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text/wide_text.h"

namespace os::posix {

// Text crosses the boundary whatever it holds, and comes back as it was: bytes that are no
// UTF-8 travel as lone surrogates (text::from_posix_bytes has the rule).
inline std::string to_utf8(std::u16string_view text) { return text::to_posix_bytes(text, text::PosixText::text); }
inline std::u16string from_utf8(std::string_view text) { return text::from_posix_bytes(text, text::PosixText::text); }
// A launcher path in the POSIX spelling, its bytes exactly: every "\" turned into "/".
inline std::string native_path(const char16_t* path) { return text::to_posix_bytes(path, text::PosixText::path); }
// The reverse: a POSIX path as the launcher spells it, every "/" turned into "\".
inline std::u16string launcher_path(std::string_view path) { return text::from_posix_bytes(path, text::PosixText::path); }
// A text result as os.h gives it (full_path_name and the calls that answer as it does): stores
// text and its terminator and returns the length when they fit capacity; otherwise stores
// nothing and returns the size needed.
std::uint32_t store_text(std::u16string_view text, char16_t* out, std::uint32_t capacity);

}  // namespace os::posix
