/*
 * Checks an entry path piece by piece against the rules that keep it naming exactly one file
 * inside the unpack directory, on Windows or on Linux. Each check returns the first problem found
 * as the rest of a sentence, or an empty string when the path passes.
 */
#include "entry_path.h"

#include <cstdio>

#include "payload/contained_path.h"
#include "text/wide_text.h"

namespace pack {
namespace {

// Built by appending: GCC 12 misreads a literal prefixed to a temporary string as an overlapping
// copy (-Wrestrict) at -O3.
std::string quoted(std::u16string_view name) {
  std::string text(1, '\'');
  text += text::to_utf8_replacing(name);
  return text += '\'';
}

std::string name_problem(std::u16string_view name) {
  // Reached when a path ends with '\\' or holds two in a row, since the splitter below yields an
  // empty piece there.
  if (name.empty()) return "has an empty component (two separators in a row, or one at the end)";
  if (name == u"..") return "holds '..', which climbs out of the unpack directory";
  if (name == u".") return "holds a '.' component";
  for (char16_t c : name) {
    // Characters below U+0020 are reported by their code because they cannot be shown; a tab gives
    // "U+0009".
    if (c < 0x20) {
      char problem[64];
      std::snprintf(problem, sizeof problem, "holds the control character U+%04X", static_cast<unsigned>(c));
      return problem;
    }
    if (std::u16string_view(u"<>:\"/|?*").find(c) != std::u16string_view::npos) {
      return "holds '" + text::to_utf8_replacing(std::u16string_view(&c, 1)) + "', which Windows does not allow in names";
    }
  }
  if (name.back() == u'.' || name.back() == u' ') {
    return "has the name " + quoted(name) + ", which ends in a " + (name.back() == u'.' ? "dot" : "space") +
           " that Windows strips";
  }
  if (payload::is_device_name(name)) return "has the name " + quoted(name) + ", which Windows reserves for a device";
  if (name.size() > max_name_units) {
    return "has a name of " + std::to_string(name.size()) + " units; Windows allows " + std::to_string(max_name_units);
  }
  return {};
}

}  // namespace

std::string entry_path_problem(std::u16string_view path) {
  if (path.empty()) return "is empty";
  if (path.front() == u'\\') return "starts with '\\', which makes it absolute";
  if (path.size() >= 2 && path[1] == u':' && text::ascii_upper(path[0]) >= u'A' && text::ascii_upper(path[0]) <= u'Z') {
    return "starts with a drive letter";
  }
  // The length limit is checked before the piece walk, so an overlong path is reported by its
  // length alone.
  if (path.size() > max_entry_path_units) {
    return "is " + std::to_string(path.size()) + " units long; behind the shortest unpack directory the launcher takes " +
           std::to_string(max_entry_path_units);
  }
  // Splits on '\\'. For "a\b" the pieces are "a" (start 0, end 1) and "b" (start 2, end npos,
  // where substr takes the rest). The first bad piece ends the walk.
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find(u'\\', start);
    const std::string problem = name_problem(path.substr(start, end - start));
    if (!problem.empty()) return problem;
    if (end == std::u16string_view::npos) return {};
    start = end + 1;
  }
}

std::string posix_entry_path_problem(std::u16string_view path) {
  if (path.empty()) return "is empty";
  if (path.size() > max_entry_path_units) {
    return "is " + std::to_string(path.size()) + " units long; behind the shortest unpack directory the launcher takes " +
           std::to_string(max_entry_path_units);
  }
  // Linux names may hold the characters Windows forbids, so only the component rules of
  // payload::entry_path_stays_inside apply here.
  if (!payload::entry_path_stays_inside(path, payload::NameRules::posix)) {
    return "has an empty, '.' or '..' component, or a NUL";
  }
  return {};
}

}  // namespace pack
