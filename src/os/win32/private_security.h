// The security of a directory that only the user running the process may open, apart so that
// the Windows tests can check what is passed to the system even where the system (Wine) keeps
// no access lists.
#pragma once

#include "os/win32/windows_api.h"

namespace os::win32 {

// The user of a process token, with room for the SID it points to.
struct TokenUserBuffer {
  TOKEN_USER user;
  unsigned char sid[SECURITY_MAX_SID_SIZE];
};

// A descriptor whose one access entry lets this user do everything and is handed down to what
// is made below, and which takes nothing from the directory above. It points into itself, so
// it stays where it was made.
struct PrivateSecurity {
  TokenUserBuffer token_user;
  struct {
    ACL header;
    ACCESS_ALLOWED_ACE entry;
    unsigned char sid[SECURITY_MAX_SID_SIZE];
  } acl;
  unsigned char administrators[SECURITY_MAX_SID_SIZE];
  SECURITY_DESCRIPTOR descriptor;

  PrivateSecurity() = default;
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;
};

// Fills security for the user of the process token; false when that cannot be done.
bool make_private_security(PrivateSecurity& security);

// Whether the object's owner is the user of the process token; false when either cannot be read.
bool owned_by_process_user(HANDLE object);

// Whether a self-relative descriptor of size bytes names user (a SID) as its owner and has an
// access list in which every entry that allows writing, deleting or changing the rights is
// user's. No list at all lets everyone in; an entry of a kind not read here counts against it.
bool descriptor_private_to(const void* descriptor, std::size_t size, const void* user);
// descriptor_private_to for the object's own descriptor and the user of the process token; false
// when either cannot be read.
bool private_to_process_user(HANDLE object);
// Whether the process token is the elevated half of an administrator's split token.
bool process_elevated();
// While on, make_private_security and private_to_process_user stand for the administrators
// (owner, and the only ones to write besides the system) instead of the user.
void keep_private_to_administrators(bool on);

}  // namespace os::win32
