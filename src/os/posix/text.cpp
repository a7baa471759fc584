/*
 * Copies UTF-16 text and a terminator into the caller's buffer, or returns the size needed.
 */
#include "os/posix/text.h"

namespace os::posix {

std::uint32_t store_text(std::u16string_view text, char16_t* out, std::uint32_t capacity) {
  const auto needed = static_cast<std::uint32_t>(text.size() + 1);
  if (out == nullptr || needed > capacity) return needed;
  text.copy(out, text.size());
  out[text.size()] = u'\0';
  // Five characters need capacity 6 and return 5.
  return needed - 1;
}

}  // namespace os::posix
