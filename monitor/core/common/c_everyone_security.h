// Security attributes whose access list is built from a few access-allowed entries; the object owns its
// SIDs and list. The default form is the status reply log files': Everyone with full file access, once
// inherited by containers and once by objects.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <vector>

struct AccessEntry {
    BYTE authority; // last byte of the SID's identifier authority (1 world, 5 NT)
    DWORD rid;
    DWORD access;
    DWORD flags;
};

class CEveryoneSecurity {
public:
    static constexpr DWORD kFileAllAccess = 0x1F01FF;

    CEveryoneSecurity();
    explicit CEveryoneSecurity(std::initializer_list<AccessEntry> entries);
    CEveryoneSecurity(const CEveryoneSecurity&) = delete;
    CEveryoneSecurity& operator=(const CEveryoneSecurity&) = delete;
    ~CEveryoneSecurity();

    // Null when the list could not be built.
    SECURITY_ATTRIBUTES* attributes() { return m_ok ? &m_attributes : nullptr; }

private:
    void Build(std::initializer_list<AccessEntry> entries);

    std::vector<PSID> m_sids;
    std::vector<BYTE> m_acl;
    SECURITY_DESCRIPTOR m_descriptor = {};
    SECURITY_ATTRIBUTES m_attributes = {};
    bool m_ok = false;
};
