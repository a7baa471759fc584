// Which entry paths name a file below the unpack directory and nothing else. The launcher
// refuses every other path, whatever wrote the table; the packer refuses them too, with a
// reason each, and more besides.
#pragma once

#include <cstddef>
#include <string_view>

#include "payload/attached_data.h"

namespace payload {

// Which system's names the host unpacks to. Windows' rules hold everywhere but in the Linux
// launcher, which takes every name that a Linux file system does; it says so once, before it
// reads any entry.
enum class NameRules { windows, posix };
void set_host_name_rules(NameRules rules);
NameRules host_name_rules();

// True when path, joined behind the unpack directory and "\", stays below it on the host: every
// "\"-separated component is a plain name. Refused are empty components (a leading, doubled or
// trailing "\"), "/" anywhere (the other separator) and, by Windows' rules, names that end in a
// dot or a space (the system strips those, so "." and ".." fall here, as do tricks such as ". ."
// that may become ".."), ":" anywhere (a drive or a stream) and device names; by POSIX rules, "."
// and ".." and a NUL unit, which would end the path early.
bool entry_path_stays_inside(std::u16string_view path, NameRules rules = host_name_rules());

// Writes the unpack directory, "\" and the entry's path into out (path_capacity units): false when
// that does not fit or the path would not stay inside.
bool join_target_path(const char16_t* directory, std::size_t directory_length, const PayloadEntry& entry, char16_t* out);

// True when target, the text of a link at path (both with "\" as separator), names something
// below the unpack directory, read from the link's folder: a relative text of plain names and
// ".", after ".."s that never climb above the top. The link's folder must be no link itself.
bool link_target_stays_inside(std::u16string_view path, std::u16string_view target, NameRules rules = host_name_rules());

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and their superscript-digit forms), CONIN$ and CONOUT$
// name devices whatever extension follows and whatever spaces precede it.
bool is_device_name(std::u16string_view name);

}  // namespace payload
