// The application's identity: the company, product and version strings that its version
// resource carries and that {COMPANY}, {PRODUCT}, {VERSION}, {FILE_VERSION} and
// {PRODUCT_VERSION} expand to. The launcher reads them as UTF-16 strings, back to back, each
// ended by a 0 unit, from a section of their own that the launcher image keeps last, so that the
// packer can rewrite them at any length for each application without moving anything else.
// default_identity.cpp holds the build's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace identity {

// The launcher image's own strings. The packer always writes an application's own in their
// place, so no packed executable carries these. CMakeLists.txt reads these three lines, so each
// stays one plain literal.
inline constexpr char default_company[] = "Caldrevine";
inline constexpr char default_product[] = "Caldrevine";
inline constexpr char default_version[] = "1.22.4.0";

// The section that holds them; cmake/launcher-image.ld and default_identity.cpp spell it too.
inline constexpr char identity_section_name[] = ".zamid";

// After the three, where the copies of the files go: the content id of a cached executable
// (empty for a fresh directory on every run), and the folder template that --unpack-to gave
// (empty for the built-in one). Then the packer's options that change the run, as words
// separated by spaces; executables packed before it have no such string.
enum class IdentityString { company, product, version, content_id, unpack_folder, options };

const char16_t* identity_string(IdentityString which);
// The string as identity_string reads it, from a section of these units; null when it does not
// end within them.
const char16_t* identity_string_in(std::u16string_view section, IdentityString which);
// Whether the options string holds the word.
bool has_option(std::u16string_view options, std::string_view word);

// The word of --no-progress: no indicator of a long unpack, for an application that shows its own.
inline constexpr char no_progress_option[] = "no-progress";
// How long an unpack runs before its indicator appears: longer than the unpack of a small
// application, so that it never flickers anything, and short enough that a user who started a
// large one sees it before wondering whether the start was taken.
inline constexpr std::uint32_t progress_delay_milliseconds = 300;
// The icon group that the packer writes, and the launcher's progress window shows.
inline constexpr unsigned icon_group_id = 1;

}  // namespace identity

extern "C" {
extern const char16_t zamrik_identity[];
// Its size as built, in UTF-16 units: the room that the Linux packer fills, never resizes.
extern const std::size_t zamrik_identity_units;
}
