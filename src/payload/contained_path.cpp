/*
 * Checks entry paths and link texts name by name against the host's name rules, so that nothing
 * unpacked lands outside the unpack directory. The rules are one process-wide setting, Windows
 * unless set_host_name_rules says otherwise, and the default arguments of both checks read it.
 * Each name goes through is_plain_name, which under Windows rules also asks is_device_name.
 */
#include "payload/contained_path.h"

#include <algorithm>

#include "bytes/little_endian.h"
#include "text/wide_text.h"

namespace payload {
namespace {

// Read as each check's default, so it must be set before any entry is checked.
NameRules rules_of_host = NameRules::windows;

bool is_plain_name(std::u16string_view name, NameRules rules) {
  if (rules == NameRules::posix) {
    // The explicit length of 2 keeps the NUL unit in the set; without it the literal would end at
    // the NUL.
    return !name.empty() && name != u"." && name != u".." && name.find_first_of(std::u16string_view(u"/\0", 2)) == std::u16string_view::npos;
  }
  if (name.empty() || name.back() == u'.' || name.back() == u' ') return false;
  if (name.find_first_of(u"/:") != std::u16string_view::npos) return false;
  return !is_device_name(name);
}

}  // namespace

void set_host_name_rules(NameRules rules) { rules_of_host = rules; }
NameRules host_name_rules() { return rules_of_host; }

bool entry_path_stays_inside(std::u16string_view path, NameRules rules) {
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find(u'\\', start);
    // For the last name end is npos, so end - start wraps and substr takes the rest: "a\b" checks
    // "a", then "b".
    if (!is_plain_name(path.substr(start, end - start), rules)) return false;
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

// ".." only before the first name: below a name that is itself a link, ".." climbs from where
// that link leads, which reading the text alone cannot tell.
bool link_target_stays_inside(std::u16string_view path, std::u16string_view target, NameRules rules) {
  std::size_t depth = 0;
  // One level per separator: a link at "a\b\l" has depth 2, so its text may start with at most two
  // "..".
  for (char16_t unit : path) depth += unit == u'\\' ? 1 : 0;
  bool descended = false;
  for (std::size_t start = 0;;) {
    const std::size_t end = target.find(u'\\', start);
    const std::u16string_view name = target.substr(start, end - start);
    if (name == u"..") {
      // A ".." after any plain name is refused, even where it would not climb above the top.
      if (depth == 0 || descended) return false;
      --depth;
    } else if (name != u".") {
      if (!is_plain_name(name, rules)) return false;
      descended = true;
    }
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

bool is_device_name(std::u16string_view name) {
  // Trailing spaces are dropped from the part before the first dot, so "NUL .txt" counts as a
  // device.
  std::u16string_view stem = name.substr(0, name.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
    if (text::equal_ignoring_case(stem, device)) return true;
  }
  if (stem.size() != 4) return false;
  const bool numbered = text::equal_ignoring_case(stem.substr(0, 3), u"COM") || text::equal_ignoring_case(stem.substr(0, 3), u"LPT");
  const char16_t digit = stem[3];
  return numbered && ((digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3');
}

bool join_target_path(const char16_t* directory, std::size_t directory_length, const PayloadEntry& entry, char16_t* out) {
  // One unit for the joining "\" and one for the closing NUL.
  if (directory_length + 1 + entry.path_length + 1 > path_capacity) return false;
  std::copy(directory, directory + directory_length, out);
  out[directory_length] = u'\\';
  char16_t* const path = out + directory_length + 1;
  for (std::uint32_t i = 0; i < entry.path_length; ++i) path[i] = static_cast<char16_t>(little_endian::load_u16(entry.path + 2 * i));
  path[entry.path_length] = u'\0';
  return entry_path_stays_inside({path, entry.path_length});
}

}  // namespace payload
