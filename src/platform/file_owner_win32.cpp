/*
 * Decides from an open file's security descriptor whether writing it is left to the process's
 * user, the administrators and the system. The owner is checked first, since a stranger who owns
 * the file could change its access list; then the list is walked entry by entry until one gives a
 * write right to somebody else. The first failed check ends the decision and leaves its reason in
 * the caller's string.
 */
#include "platform/file_owner_win32.h"

#include <aclapi.h>

#include <vector>

namespace xtr::platform {

namespace {

// Rights that change what the file says or who may change it.
constexpr DWORD kWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The token's user, in `buffer`; null when it cannot be read.
PSID ProcessUser(std::vector<BYTE>& buffer) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    DWORD size = 0;
    // This call, made without a buffer, only reports the size needed; the second one fills the
    // buffer.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    PSID user = nullptr;
    if (size >= sizeof(TOKEN_USER)) {
        buffer.resize(size);
        if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            // The SID points into `buffer`, so the caller must keep that vector alive and
            // unchanged while using it.
            user = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        }
    }
    CloseHandle(token);
    return user;
}

// The user, the administrators and the system: who may own and write it.
bool Trusted(PSID sid, PSID user) {
    return EqualSid(sid, user) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           IsWellKnownSid(sid, WinLocalSystemSid);
}

}  // namespace

bool FileClosedToOthers(HANDLE file, std::string& refused) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        refused = "its owner and access list cannot be read";
        return false;
    }
    std::vector<BYTE> userBuffer;
    const PSID user = ProcessUser(userBuffer);
    bool ok = true;
    if (user == nullptr) {
        refused = "the process's user cannot be read";
        ok = false;
    } else if (owner == nullptr || !Trusted(owner, user)) {
        refused = "it belongs to another user";
        ok = false;
    } else if (dacl == nullptr) {
        // A null list grants everyone full access, whereas a list with zero entries grants nobody
        // anything and passes the loop below.
        refused = "anybody may write it (it has no access list)";
        ok = false;
    } else {
        for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
            void* entry = nullptr;
            if (!GetAce(dacl, i, &entry)) continue;
            const auto* header = static_cast<const ACE_HEADER*>(entry);
            // Entries only passed on to files created inside do not apply.
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            const PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
            // One shared bit is enough: an entry for Everyone with FILE_GENERIC_READ passes, but
            // adding FILE_APPEND_DATA refuses the file.
            if ((allowed->Mask & kWriteRights) != 0 && !Trusted(sid, user) && !EqualSid(sid, owner)) {
                refused = "others may write it";
                ok = false;
            }
        }
    }
    // `owner` and `dacl` point into this block, so it is freed only after the last check.
    LocalFree(descriptor);
    return ok;
}

}  // namespace xtr::platform
