/*
 * Checks and reads the folder that a packed executable unpacks into. checked_unpack_folder turns
 * "/" into "\", checks how the template starts (a base placeholder, a drive, a share, or "/" for
 * Linux), and then expands every later part with expand_part to make sure that it yields one valid
 * path part. It returns the template unexpanded, so the launcher fills in the placeholders.
 * read_unpack_place splits an ELF or PE executable's identity section into UTF-16 strings and
 * takes the content id and the folder from fixed positions. describe_unpack_place turns that
 * result into text, and content_id_of hashes attached data.
 */
#include "unpack_place.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "elf_image.h"
#include "entry_path.h"
#include "identity/app_identity.h"
#include "pack_error.h"
#include "payload/content_id.h"
#include "pe_image.h"
#include "text/wide_text.h"

namespace pack {
namespace {

// Placeholders that give a folder of their own, and may only stand alone as the first part.
constexpr std::string_view base_placeholders[] = {"TEMP", "HOME", "CACHE_DIR", "PROGRAM_DIR"};
// Placeholders that change from run to run: a kept copy could never be found again, and the
// per-run folders get their own unique name below the folder anyway.
constexpr std::string_view run_placeholders[] = {"PID", "TIME", "TIME_US", "RANDOM", "PROGRAM", "PROGRAM_BASE"};

// Only ASCII letters are changed, so "{cache_dir}" matches "{CACHE_DIR}".
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool one_of(const std::string& name, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Every refusal names the option and the template as it was given.
[[noreturn]] void refuse(const std::string& folder, const std::string& problem) {
  throw UsageError("option '--unpack-to': '" + folder + "' " + problem);
}

// One part between separators with the identity's placeholders filled in, as the launcher
// will expand it.
std::string expand_part(const std::string& folder, std::string_view part, const LauncherIdentity& identity) {
  std::string out;
  for (std::size_t at = 0; at < part.size();) {
    // A '}' met outside a placeholder is refused before any '{' is looked for.
    if (part[at] == '}') refuse(folder, "has a '}' without its '{'");
    if (part[at] != '{') {
      out += part[at++];
      continue;
    }
    // The first '}' after the '{' ends the name, so "{A{B}" reads the name "A{B" and is refused as
    // unknown.
    const std::size_t end = part.find('}', at);
    if (end == std::string_view::npos) refuse(folder, "has a '{' without its '}'");
    const std::string name = upper(part.substr(at + 1, end - at - 1));
    if (name == "COMPANY") {
      out += identity.company();
    } else if (name == "PRODUCT") {
      out += identity.product();
    } else if (name == "VERSION" || name == "FILE_VERSION" || name == "PRODUCT_VERSION") {
      out += identity.version_text();
    } else if (one_of(name, base_placeholders)) {
      refuse(folder, "uses {" + name + "} after its start; it names a whole folder and must come first");
    } else if (one_of(name, run_placeholders)) {
      refuse(folder, "uses {" + name + "}, which changes from run to run");
    } else {
      refuse(folder, "uses the unknown placeholder {" + name + "}");
    }
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string default_cache_folder(const LauncherIdentity& identity) {
  // Without a company its part is dropped, giving "{CACHE_DIR}\{PRODUCT}".
  return identity.company().empty() ? "{CACHE_DIR}\\{PRODUCT}" : default_cache_folder_text;
}

std::string checked_unpack_folder(const UnpackPlace& place, const LauncherIdentity& identity) {
  const bool given = !place.folder.empty();
  // Neither a folder nor --cache: the empty result stands for the fresh-folder default.
  if (!given && !place.cache) return {};
  std::string folder = given ? place.folder : default_cache_folder(identity);
  // "C:/Apps/" becomes "C:\Apps"; the size check keeps a lone "\", the Linux root.
  std::replace(folder.begin(), folder.end(), '/', '\\');
  while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
  if (!text::to_utf16(folder)) refuse(place.folder, "is not valid UTF-8");

  std::size_t first = 0;
  const std::string_view whole(folder);
  const bool linux_target = place.target == Target::linux_x86_64;
  const char* const starts = linux_target ? "must start with a whole folder: {TEMP}, {HOME}, {CACHE_DIR}, {PROGRAM_DIR} or '/'"
                                          : "must start with a whole folder: {TEMP}, {HOME}, {CACHE_DIR}, {PROGRAM_DIR}, a drive (C:\\) or a share";
  // For Linux a leading "/", now "\", is the root; parts are checked from just after it.
  if (linux_target && whole.starts_with("\\")) {
    first = 1;
  } else if (linux_target && !whole.starts_with("{")) {
    refuse(place.folder, starts);
  } else if (whole.starts_with("\\\\")) {
    // \\server\share: both name the start.
    const std::size_t server_end = whole.find('\\', 2);
    const std::size_t share_end = server_end == std::string_view::npos ? server_end : whole.find('\\', server_end + 1);
    // Refuses "\\" with nothing after it, an empty server ("\\\x") and an empty share
    // ("\\srv\\x"); "\\srv" alone has no share and is refused as well.
    if (server_end == std::string_view::npos || server_end == 2 || share_end == server_end + 1) {
      refuse(place.folder, "names no share: write \\\\server\\share\\folder");
    }
    // "\\srv\share" leaves nothing to check; for "\\srv\share\app", checking starts at "app".
    first = share_end == std::string_view::npos ? whole.size() : share_end + 1;
  } else if (whole.size() >= 3 && whole[1] == ':' && whole[2] == '\\' && std::isalpha(static_cast<unsigned char>(whole[0]))) {
    first = 3;
  } else if (whole.starts_with("{")) {
    const std::size_t end = whole.find('}');
    const std::string name = end == std::string_view::npos ? std::string() : upper(whole.substr(1, end - 1));
    // The name must be a base placeholder followed by nothing or "\": "{TEMP}x" is refused. A
    // missing '}' gives an empty name, which is refused first.
    if (!one_of(name, base_placeholders) || (end + 1 < whole.size() && whole[end + 1] != '\\')) refuse(place.folder, starts);
    // end + 2 skips past the "}\"; min keeps "{TEMP}" alone from pointing past the end.
    first = std::min(whole.size(), end + 2);
  } else {
    refuse(place.folder, starts);
  }
  for (std::size_t start = first; start < whole.size();) {
    const std::size_t end = std::min(whole.find('\\', start), whole.size());
    const std::string part = expand_part(place.folder.empty() ? folder : place.folder, whole.substr(start, end - start), identity);
    const std::optional<std::u16string> units = text::to_utf16(part);
    if (!units) throw InputError("the company or product name is not valid UTF-8");
    const std::string problem = entry_path_problem(*units);
    // A part that expands to contain "\" (from a company or product name) would add a folder, so
    // it is refused.
    if (!problem.empty() || units->find(u'\\') != std::u16string::npos) {
      const std::string why = problem.empty() ? "holds '\\'" : problem;
      // The built-in template came from the identity, so the message blames the company or product
      // and points to --unpack-to.
      if (!given) {
        throw InputError("--cache: the folder part '" + part + "' (from the company or product name) " + why +
                         "; name the folder with --unpack-to");
      }
      refuse(place.folder, "has the part '" + part + "', which " + why);
    }
    start = end + 1;
  }
  return folder;
}

StoredPlace read_unpack_place(std::span<const std::uint8_t> executable) {
  StoredPlace place;
  std::span<const std::uint8_t> bytes;
  const bool linux_launcher = is_elf(executable);
  if (linux_launcher) {
    const std::optional<ElfSection> section = find_elf_section(executable, identity::identity_section_name);
    if (section) bytes = executable.subspan(section->offset, section->size);
  } else {
    const PeImage image = parse_pe_image(executable);
    const PeSection* section = find_section(image, identity::identity_section_name);
    if (section != nullptr) bytes = section_contents(executable, *section);
  }
  std::vector<std::u16string> strings(1);
  // The section is read as little-endian UTF-16 units split at each zero unit; the loop stops once
  // a sixth string starts.
  for (std::size_t at = 0; at + 1 < bytes.size() && strings.size() <= 5; at += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
    if (unit == u'\0') {
      strings.emplace_back();
    } else {
      strings.back() += unit;
    }
  }
  // Padding to six strings makes a missing or short section give an empty content id and folder.
  strings.resize(6);
  place.content_id = text::to_utf8_replacing(strings[3]);
  place.folder = text::to_utf8_replacing(strings[4]);
  if (linux_launcher) {
    std::replace(place.folder.begin(), place.folder.end(), '\\', '/');
    // On Linux, when both the content id and the folder are empty, "$TMPDIR" is shown as the
    // folder.
    if (place.folder.empty() && place.content_id.empty()) place.folder = "$TMPDIR";
  }
  return place;
}

std::string describe_unpack_place(const StoredPlace& place) {
  if (place.content_id.empty()) {
    // An empty folder is shown as "{TEMP}".
    return "a fresh folder for every run, in " + (place.folder.empty() ? std::string("{TEMP}") : place.folder);
  }
  return "cached copy, content id " + place.content_id + ", in " + place.folder;
}

std::string content_id_of(std::span<const std::uint8_t> attached_data) {
  payload::ContentIdHash hash;
  // The hash covers the whole attached data in one update.
  hash.update(attached_data);
  return hash.finish();
}

}  // namespace pack
