// Apart from the strings' definition on purpose: seen together, the compiler could fold the
// build's lengths into the offsets, and the packer's strings would be read at the wrong places.
#include <algorithm>
#include <string>

#include "identity/app_identity.h"

namespace identity {

const char16_t* identity_string(IdentityString which) {
  const char16_t* text = zamrik_identity;
  for (int skip = static_cast<int>(which); skip > 0; --skip) text += std::char_traits<char16_t>::length(text) + 1;
  return text;
}

const char16_t* identity_string_in(std::u16string_view section, IdentityString which) {
  for (int skip = static_cast<int>(which);; --skip) {
    const std::size_t end = section.find(u'\0');
    if (end == std::u16string_view::npos) return nullptr;
    if (skip == 0) return section.data();
    section.remove_prefix(end + 1);
  }
}

bool has_option(std::u16string_view options, std::string_view word) {
  while (!options.empty()) {
    const std::size_t space = options.find(u' ');
    const std::u16string_view candidate = options.substr(0, space);
    if (std::equal(candidate.begin(), candidate.end(), word.begin(), word.end(),
                   [](char16_t unit, char c) { return unit == static_cast<unsigned char>(c); })) {
      return true;
    }
    options.remove_prefix(space == std::u16string_view::npos ? options.size() : space + 1);
  }
  return false;
}

}  // namespace identity
