// Builders of security identifiers, access lists and descriptors. The system builds "Everyone may
// open" descriptors for objects shared between users; here they are well-formed records that objects
// accept, while host permissions stay with the owner.
#include "vkr/win/error.h"
#include "vkr/win/kernel.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kSidHeader = offsetof(SID, SubAuthority);

bool validSid(const SID* sid) {
    return sid && sid->Revision == SID_REVISION && sid->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

DWORD sidLength(const SID* sid) {
    return static_cast<DWORD>(kSidHeader + sid->SubAuthorityCount * sizeof(DWORD));
}

// The first free byte after the ACEs already in the list, or null when the list is malformed.
BYTE* aclEnd(PACL acl) {
    BYTE* p = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
    BYTE* end = reinterpret_cast<BYTE*>(acl) + acl->AclSize;
    for (WORD i = 0; i < acl->AceCount; ++i) {
        if (end - p < static_cast<ptrdiff_t>(sizeof(ACE_HEADER)))
            return nullptr;
        WORD size = reinterpret_cast<ACE_HEADER*>(p)->AceSize;
        if (size < sizeof(ACE_HEADER) || end - p < size)
            return nullptr;
        p += size;
    }
    return p;
}

} // namespace

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                              DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                              DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid) {
    if (!pIdentifierAuthority || !pSid || nSubAuthorityCount > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* sid = static_cast<SID*>(std::calloc(1, kSidHeader + 8 * sizeof(DWORD)));
    if (!sid) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    sid->Revision = SID_REVISION;
    sid->SubAuthorityCount = nSubAuthorityCount;
    sid->IdentifierAuthority = *pIdentifierAuthority;
    const DWORD parts[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                            nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
    std::memcpy(sid->SubAuthority, parts, nSubAuthorityCount * sizeof(DWORD));
    *pSid = sid;
    return TRUE;
}

PVOID FreeSid(PSID pSid) {
    std::free(pSid);
    return nullptr;
}

DWORD GetLengthSid(PSID pSid) {
    auto* sid = static_cast<SID*>(pSid);
    return validSid(sid) ? sidLength(sid) : 0;
}

BOOL IsValidSid(PSID pSid) {
    return validSid(static_cast<SID*>(pSid)) ? TRUE : FALSE;
}

BOOL InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
    if (!pAcl || nAclLength < sizeof(ACL) || nAclLength > 0xFFFC || (nAclLength & 3)) {
        SetLastError(nAclLength < sizeof(ACL) ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwAclRevision != ACL_REVISION && dwAclRevision != ACL_REVISION_DS) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    *pAcl = ACL{static_cast<BYTE>(dwAclRevision), 0, static_cast<WORD>(nAclLength), 0, 0};
    return TRUE;
}

BOOL AddAccessAllowedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask, PSID pSid) {
    auto* sid = static_cast<SID*>(pSid);
    if (!pAcl || !validSid(sid)) {
        SetLastError(!pAcl ? ERROR_INVALID_ACL : ERROR_INVALID_SID);
        return FALSE;
    }
    if (dwAceRevision < ACL_REVISION || dwAceRevision > ACL_REVISION_DS) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    BYTE* p = aclEnd(pAcl);
    if (!p) {
        SetLastError(ERROR_INVALID_ACL);
        return FALSE;
    }
    const size_t size = offsetof(ACCESS_ALLOWED_ACE, SidStart) + sidLength(sid);
    BYTE* end = reinterpret_cast<BYTE*>(pAcl) + pAcl->AclSize;
    if (static_cast<size_t>(end - p) < size) {
        SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
        return FALSE;
    }
    ACE_HEADER header{ACCESS_ALLOWED_ACE_TYPE, static_cast<BYTE>(AceFlags), static_cast<WORD>(size)};
    std::memcpy(p, &header, sizeof header);
    std::memcpy(p + offsetof(ACCESS_ALLOWED_ACE, Mask), &AccessMask, sizeof AccessMask);
    std::memcpy(p + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid, sidLength(sid));
    ++pAcl->AceCount;
    if (dwAceRevision > pAcl->AclRevision)
        pAcl->AclRevision = static_cast<BYTE>(dwAceRevision);
    return TRUE;
}

BOOL AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
    return AddAccessAllowedAceEx(pAcl, dwAceRevision, 0, AccessMask, pSid);
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
    if (!pSecurityDescriptor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    *static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor) = SECURITY_DESCRIPTOR{};
    static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor)->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                               BOOL bDaclDefaulted) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    if (!sd || sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    sd->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    if (bDaclPresent) {
        sd->Control |= SE_DACL_PRESENT;
        sd->Dacl = pDacl;
        if (bDaclDefaulted)
            sd->Control |= SE_DACL_DEFAULTED;
    } else {
        sd->Dacl = nullptr;
    }
    return TRUE;
}

BOOL IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    return sd && sd->Revision == SECURITY_DESCRIPTOR_REVISION ? TRUE : FALSE;
}
