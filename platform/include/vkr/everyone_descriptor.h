// A security descriptor whose one access-allowed entry grants Everyone the given rights and inheritance,
// for the objects that processes of different users share (files, keys, mutexes). `ok` tells whether it
// was built; `attributes` carries it to a create call. Header-only: the deliverables that share objects
// build it the same way without a helper library between them.
#pragma once
#ifndef VKR_INCLUDE_VKR_EVERYONE_DESCRIPTOR_H
#define VKR_INCLUDE_VKR_EVERYONE_DESCRIPTOR_H

#include "vkr/win/kernel.h"
#include "vkr/win/types.h"

#include <vector>

namespace vkr {

struct EveryoneDescriptor {
    explicit EveryoneDescriptor(DWORD access, DWORD inheritance = 0) {
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid))
            return;
        acl.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid));
        auto* list = reinterpret_cast<PACL>(acl.data());
        ok = InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION) &&
             AddAccessAllowedAceEx(list, ACL_REVISION, inheritance, access, sid) &&
             InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) &&
             SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE);
        attributes.nLength = sizeof(attributes);
        attributes.lpSecurityDescriptor = &descriptor;
        attributes.bInheritHandle = FALSE;
    }
    ~EveryoneDescriptor() {
        if (sid)
            FreeSid(sid);
    }
    EveryoneDescriptor(const EveryoneDescriptor&) = delete;
    EveryoneDescriptor& operator=(const EveryoneDescriptor&) = delete;

    PSID sid = nullptr;
    std::vector<BYTE> acl;
    SECURITY_DESCRIPTOR descriptor = {};
    SECURITY_ATTRIBUTES attributes = {};
    bool ok = false;
};

} // namespace vkr
#endif // VKR_INCLUDE_VKR_EVERYONE_DESCRIPTOR_H
