/*
 * Builds the names and the security attributes through which a job and its preview find each
 * other's kernel objects. Both sides derive every name from the job id with these functions, so a
 * change to one affects both. PreviewUserSecurity supplies the attributes used when those objects
 * are created.
 */
#include "preview_job.h"

#include <string_view>

namespace {

// The multi-string names Terminal Server among the product suites.
bool terminalServerSuite() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\ProductOptions", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return false;
    std::vector<WCHAR> value(1024, 0);
    // Leaves 1022 characters (2044 bytes) for the data. A longer value makes the query fail, and
    // the suite counts as absent.
    DWORD type = 0, size = DWORD((value.size() - 2) * sizeof(WCHAR));
    bool found = false;
    if (RegQueryValueExW(key, u"ProductSuite", nullptr, &type, reinterpret_cast<LPBYTE>(value.data()),
                         &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ) {
        // The buffer keeps two terminators past what was read, so the walk ends inside it.
        for (const WCHAR* p = value.data(); *p; p += std::u16string_view(p).size() + 1)
            found = found || std::u16string_view(p) == u"Terminal Server";
    }
    RegCloseKey(key);
    return found;
}

std::u16string number(uint32_t n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

} // namespace

bool PreviewUsesGlobalNames() {
    OSVERSIONINFOW v{};
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExW(&v) || v.dwPlatformId != VER_PLATFORM_WIN32_NT)
        return false;
    if (v.dwMajorVersion > 4)
        return true;
    return v.dwMajorVersion == 4 && terminalServerSuite();
}

std::u16string PreviewJobName(uint32_t jobId) {
    return std::u16string(kPreviewJobBase) + number(jobId);
}

// For job 42 this gives "Global\ORVEXPPEXESMNAME42", or the name without its prefix when plain is
// set.
std::u16string PreviewFullName(const std::u16string& jobName, bool plain) {
    return !plain && PreviewUsesGlobalNames() ? kPreviewGlobalPrefix + jobName : jobName;
}

std::u16string PreviewHeaderName(const std::u16string& job, uint32_t n) {
    return job + kHeaderFormat + number(n);
}

std::u16string PreviewItemName(const std::u16string& job, uint32_t n) {
    return job + kItemFormat + number(n);
}

PreviewUserSecurity::PreviewUserSecurity() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return;
    DWORD needed = 0;
    // This first call only asks for the size; it fails by design and fills in needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
    user_.assign(needed ? needed : 1, 0);
    bool got = needed && GetTokenInformation(token, TokenUser, user_.data(), needed, &needed);
    CloseHandle(token);
    if (!got)
        return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    // ACCESS_ALLOWED_ACE already contains the first four bytes of the SID, so this is slightly
    // more than the list needs.
    DWORD aclSize = DWORD(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    acl_.assign(aclSize, 0);
    PACL acl = reinterpret_cast<PACL>(acl_.data());
    // The descriptor keeps a pointer to acl_'s bytes, and sa_ one to sd_, so the object must stay
    // in place while its attributes are in use. If a step fails, get() returns null and the
    // objects get default security.
    ok_ = InitializeAcl(acl, aclSize, ACL_REVISION) &&
          AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) &&
          InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) &&
          SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE);
    sa_ = {sizeof sa_, &sd_, TRUE};
}
