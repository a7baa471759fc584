/*
 * Builds and checks Windows security descriptors that keep a directory to one principal: the
 * process token's user, or the local administrators while keep_private_to_administrators is on.
 * process_user reads the token user's SID into a caller's buffer, and every builder and checker
 * starts from it. make_private_security fills a PrivateSecurity with one inheritable full-access
 * entry and a protected descriptor owned by that principal. private_to_process_user reads an
 * object's owner and access list back and hands the raw self-relative bytes to
 * descriptor_private_to, which walks them itself. The flag for_administrators is shared state read
 * at each call, so changing it changes which SID later calls build and check against.
 */
#include "os/win32/private_security.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "os/win32/system_functions.h"

namespace os::win32 {

namespace {

// Process-wide switch read at each call of make_private_security and private_to_process_user; only
// keep_private_to_administrators changes it.
bool for_administrators = false;

// S-1-5-32-544, the local administrators.
void administrators_sid(unsigned char* sid) {
  // sid must have room for sizeof text bytes, which both callers give with buffers of
  // SECURITY_MAX_SID_SIZE.
  static constexpr unsigned char text[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
  std::memcpy(sid, text, sizeof text);
}

// Fills buffer with this process's TOKEN_USER, whose Sid points into the same buffer's trailing
// room. Gives false when the security functions are incomplete, the token cannot be opened or the
// query fails; an opened token is closed either way.
bool process_user(TokenUserBuffer& buffer) {
  const SecurityFunctions& call = security_functions();
  if (!call.complete()) return false;
  HANDLE token = nullptr;
  if (!call.open_process_token(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  // The size written back is not used: a buffer too small makes the call fail and the function
  // return false.
  const BOOL known = call.get_token_information(token, TokenUser, &buffer, sizeof buffer, &size);
  CloseHandle(token);
  return known != 0;
}

}  // namespace

void keep_private_to_administrators(bool on) { for_administrators = on; }

// Each step runs only if the one before succeeded, so a false result may leave security partly
// filled. The owner and list entry point into security itself, which is why it may not be copied.
bool make_private_security(PrivateSecurity& security) {
  if (!process_user(security.token_user)) return false;
  const SecurityFunctions& call = security_functions();
  administrators_sid(security.administrators);
  // holder is either the administrators SID copied into security or the SID inside
  // security.token_user, so both stay valid as long as security does.
  PSID holder = for_administrators ? static_cast<PSID>(security.administrators) : security.token_user.user.User.Sid;
  // Without the protection, entries of a shared temporary folder that let others in would be
  // inherited.
  return call.initialize_acl(&security.acl.header, sizeof security.acl, ACL_REVISION) &&
         call.add_access_allowed_ace_ex(&security.acl.header, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                        FILE_ALL_ACCESS, holder) &&
         call.initialize_security_descriptor(&security.descriptor, SECURITY_DESCRIPTOR_REVISION) &&
         // Named, not defaulted: an elevated token (every one under Wine) gives the administrators.
         call.set_security_descriptor_owner(&security.descriptor, holder, FALSE) &&
         call.set_security_descriptor_dacl(&security.descriptor, TRUE, &security.acl.header, FALSE) &&
         call.set_security_descriptor_control(&security.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
}

// Compares with the token user even while for_administrators is on. Only the owner is asked for,
// so the fixed stack buffer suffices; a larger descriptor makes the first call fail and the result
// false, with no second try.
bool owned_by_process_user(HANDLE object) {
  TokenUserBuffer token_user;
  if (!process_user(token_user)) return false;
  const SecurityFunctions& call = security_functions();
  DWORD size = 0;
  // An owner and no access list: a few hundred bytes at most.
  alignas(8) unsigned char descriptor[1024];
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  return call.get_kernel_object_security(object, OWNER_SECURITY_INFORMATION, descriptor, sizeof descriptor, &size) &&
         call.get_security_descriptor_owner(descriptor, &owner, &defaulted) && owner != nullptr &&
         call.equal_sid(owner, token_user.user.User.Sid);
}

namespace {

// Little-endian reads at any alignment, for descriptor bytes that may sit at odd offsets: bytes
// 0x34 0x12 give 0x1234.
std::uint16_t u16_at(const unsigned char* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }
std::uint32_t u32_at(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
}

// The length of the SID at offset at, 0 when it does not fit in size.
std::size_t sid_length(const unsigned char* bytes, std::size_t size, std::size_t at) {
  // A SID has an 8-byte head whose second byte counts 4-byte subauthorities: a count of 2 gives 8
  // + 8 = 16 bytes, accepted at offset 40 only when size is at least 56.
  if (at + 8 > size) return 0;
  const std::size_t length = 8 + 4 * std::size_t{bytes[at + 1]};
  return at + length <= size ? length : 0;
}

// S-1-5-18, the system itself, which may do anything anyway.
constexpr unsigned char system_sid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};

// Equal only when the SID at at fits, has user's length and matches byte for byte; user's length
// is taken from its own count byte, so it must be a well-formed SID.
bool same_sid(const unsigned char* bytes, std::size_t size, std::size_t at, const void* user) {
  const std::size_t length = sid_length(bytes, size, at);
  const auto* other = static_cast<const unsigned char*>(user);
  return length != 0 && length == 8 + 4 * std::size_t{other[1]} && std::memcmp(bytes + at, other, length) == 0;
}

// Everything that lets a holder change what the folder holds or who may.
constexpr std::uint32_t writing_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                                         FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                         GENERIC_ALL | MAXIMUM_ALLOWED;

// Every allowing kind; only the plain kind is parsed below, so any other of these fails the check
// outright. Deny and audit kinds are absent here and are skipped.
constexpr unsigned char allowed_kinds[] = {ACCESS_ALLOWED_ACE_TYPE, ACCESS_ALLOWED_COMPOUND_ACE_TYPE,
                                           ACCESS_ALLOWED_OBJECT_ACE_TYPE, ACCESS_ALLOWED_CALLBACK_ACE_TYPE,
                                           ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE};

}  // namespace

bool descriptor_private_to(const void* descriptor, std::size_t size, const void* user) {
  const auto* bytes = static_cast<const unsigned char*>(descriptor);
  // 20 bytes is the self-relative header: control word at 2, then owner, group, system list and
  // access list offsets at 4, 8, 12 and 16.
  if (size < 20) return false;
  const std::uint16_t control = u16_at(bytes + 2);
  // An absolute descriptor holds pointers, not offsets, and is refused; so is one without an
  // access list, which would let anyone in.
  if ((control & SE_SELF_RELATIVE) == 0 || (control & SE_DACL_PRESENT) == 0) return false;
  const std::size_t owner = u32_at(bytes + 4);
  const std::size_t list = u32_at(bytes + 16);
  if (owner == 0 || !same_sid(bytes, size, owner, user)) return false;
  // A zero list offset fails for the same reason. The list head is 8 bytes: byte size at 2, entry
  // count at 4.
  if (list == 0 || list + 8 > size) return false;
  const std::size_t list_end = list + u16_at(bytes + list + 2);
  const std::uint16_t entries = u16_at(bytes + list + 4);
  if (list_end > size) return false;
  std::size_t at = list + 8;
  for (std::uint16_t i = 0; i < entries; ++i) {
    if (at + 4 > list_end) return false;
    const unsigned char kind = bytes[at];
    const std::size_t entry_size = u16_at(bytes + at + 2);
    // A size of at least 4 keeps the walk moving forward; an entry running past the list's stated
    // end fails the whole check.
    if (entry_size < 4 || at + entry_size > list_end) return false;
    bool allows = false;
    for (unsigned char allowed : allowed_kinds) allows = allows || kind == allowed;
    if (allows) {
      if (kind != ACCESS_ALLOWED_ACE_TYPE || entry_size < 8) return false;
      const std::uint32_t rights = u32_at(bytes + at + 4);
      // The SID sits at offset 8, after 4 header and 4 mask bytes, and is bounded by the entry's
      // end, not the list's. An entry with any writing bit passes only for user or the system SID;
      // read-only entries for others pass.
      if ((rights & writing_rights) != 0 && !same_sid(bytes, at + entry_size, at + 8, user) &&
          !same_sid(bytes, at + entry_size, at + 8, system_sid)) {
        return false;
      }
    }
    at += entry_size;
  }
  return true;
}

// Unlike owned_by_process_user, the expected principal switches with for_administrators.
bool private_to_process_user(HANDLE object) {
  TokenUserBuffer user;
  if (!process_user(user)) return false;
  unsigned char administrators[SECURITY_MAX_SID_SIZE];
  administrators_sid(administrators);
  const void* holder = for_administrators ? static_cast<const void*>(administrators) : user.user.User.Sid;
  const SecurityFunctions& call = security_functions();
  DWORD needed = 0;
  alignas(8) unsigned char small[4096];
  constexpr SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  // A first try with 4096 bytes on the stack; the whole buffer size is passed on, which
  // descriptor_private_to uses only as a bound for its offset checks.
  if (call.get_kernel_object_security(object, wanted, small, sizeof small, &needed)) {
    return descriptor_private_to(small, sizeof small, holder);
  }
  // Only a too-small buffer with a reported size leads to a second read into heap memory of
  // exactly needed bytes; a failed allocation gives false.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return false;
  const std::unique_ptr<unsigned char[]> large(new (std::nothrow) unsigned char[needed]);
  return large && call.get_kernel_object_security(object, wanted, large.get(), needed, &needed) &&
         descriptor_private_to(large.get(), needed, holder);
}

// True only for TokenElevationTypeFull: a default token, a limited one and any failure to read the
// token all give false.
bool process_elevated() {
  const SecurityFunctions& call = security_functions();
  if (!call.complete()) return false;
  HANDLE token = nullptr;
  if (!call.open_process_token(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  const BOOL known = call.get_token_information(token, TokenElevationType, &type, sizeof type, &size);
  CloseHandle(token);
  return known && type == TokenElevationTypeFull;
}

}  // namespace os::win32
