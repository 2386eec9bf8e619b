/*
 * Builds an access list in memory and hangs it on a security descriptor and attributes held in the
 * same object. These point into one another, so the object must stay alive while its attributes
 * are in use. Any failing step leaves m_ok false, and the destructor still frees the SIDs gathered
 * so far.
 */
#include "c_everyone_security.h"

CEveryoneSecurity::CEveryoneSecurity() {
    Build({{1, SECURITY_WORLD_RID, kFileAllAccess, CONTAINER_INHERIT_ACE},
           {1, SECURITY_WORLD_RID, kFileAllAccess, OBJECT_INHERIT_ACE}});
}

CEveryoneSecurity::CEveryoneSecurity(std::initializer_list<AccessEntry> entries) {
    Build(entries);
}

CEveryoneSecurity::~CEveryoneSecurity() {
    for (PSID sid : m_sids)
        FreeSid(sid);
}

void CEveryoneSecurity::Build(std::initializer_list<AccessEntry> entries) {
    size_t aclBytes = sizeof(ACL);
    for (const AccessEntry& entry : entries) {
        SID_IDENTIFIER_AUTHORITY authority = {{0, 0, 0, 0, 0, entry.authority}};
        PSID sid = nullptr;
        if (!AllocateAndInitializeSid(&authority, 1, entry.rid, 0, 0, 0, 0, 0, 0, 0, &sid))
            return;
        m_sids.push_back(sid);
        // SidStart already counts the SID's first DWORD, hence the subtraction: a 12-byte SID
        // needs 12 - 4 + 12 = 20 bytes, and two such entries with the 8-byte header 48.
        aclBytes += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    }
    m_acl.resize(aclBytes);
    auto* list = reinterpret_cast<PACL>(m_acl.data());
    if (!InitializeAcl(list, DWORD(m_acl.size()), ACL_REVISION))
        return;
    size_t i = 0;
    for (const AccessEntry& entry : entries)
        if (!AddAccessAllowedAceEx(list, ACL_REVISION, entry.flags, entry.access, m_sids[i++]))
            return;
    m_ok = InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) &&
           SetSecurityDescriptorDacl(&m_descriptor, TRUE, list, FALSE);
    m_attributes.nLength = sizeof m_attributes;
    m_attributes.lpSecurityDescriptor = &m_descriptor;
    m_attributes.bInheritHandle = FALSE;
}
