// Accounts and tokens of the machine's one interactive user.
#include "text/codepage.h"
#include "base/handles.h"
#include "vkr/machine.h"
#include "registry/systemdb.h"
#include "vkr/unicode.h"
#include "vkr/win/codepage.h"
#include "vkr/win/error.h"
#include "vkr/win/memory.h"
#include "vkr/win/process.h"
#include "vkr/win/security.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr DWORD kConsoleSession = 1;

class Token : public vkr::KernelObject {
public:
    explicit Token(std::vector<BYTE> sid) : sid(std::move(sid)) {}
    const char* kindName() const override { return "token"; }
    std::vector<BYTE> sid;
};

size_t sidSize(BYTE subAuthorities) {
    return offsetof(SID, SubAuthority) + subAuthorities * sizeof(DWORD);
}

bool validSid(const void* p) {
    auto* sid = static_cast<const SID*>(p);
    return sid && sid->Revision == SID_REVISION && sid->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

// "S-1-<authority>-<sub>..." into its binary form; nothing on any malformed text.
std::optional<std::vector<BYTE>> parseSid(std::u16string_view text) {
    struct Alias {
        const char16_t* name;
        const char16_t* sid;
    };
    static constexpr Alias kAliases[] = {
        {u"WD", u"S-1-1-0"}, {u"SY", u"S-1-5-18"}, {u"BA", u"S-1-5-32-544"}, {u"BU", u"S-1-5-32-545"}};
    for (const auto& a : kAliases)
        if (vkr::equalsNoCase(text, a.name))
            text = a.sid;
    if (text.size() < 4 || (text[0] != u'S' && text[0] != u's') || text[1] != u'-')
        return std::nullopt;
    std::vector<uint64_t> parts;
    size_t i = 2;
    while (true) {
        if (i >= text.size() || text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
        uint64_t v = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
            v = v * 10 + (text[i] - u'0');
            if (v > 0xFFFFFFFFFFFFull)
                return std::nullopt;
            ++i;
        }
        parts.push_back(v);
        if (i == text.size())
            break;
        if (text[i] != u'-')
            return std::nullopt;
        ++i;
    }
    // Revision, authority, then at most 15 sub-authorities of 32 bits.
    if (parts.size() < 2 || parts[0] != SID_REVISION || parts.size() - 2 > SID_MAX_SUB_AUTHORITIES)
        return std::nullopt;
    const BYTE count = static_cast<BYTE>(parts.size() - 2);
    std::vector<BYTE> out(sidSize(count));
    auto* sid = reinterpret_cast<SID*>(out.data());
    sid->Revision = SID_REVISION;
    sid->SubAuthorityCount = count;
    for (int b = 0; b < 6; ++b)
        sid->IdentifierAuthority.Value[5 - b] = static_cast<BYTE>(parts[1] >> (8 * b));
    for (BYTE k = 0; k < count; ++k) {
        if (parts[2 + k] > 0xFFFFFFFFull)
            return std::nullopt;
        DWORD v = static_cast<DWORD>(parts[2 + k]);
        std::memcpy(out.data() + offsetof(SID, SubAuthority) + k * sizeof(DWORD), &v, sizeof v);
    }
    return out;
}

std::string sidText(const void* p) {
    auto* sid = static_cast<const SID*>(p);
    uint64_t authority = 0;
    for (int b = 0; b < 6; ++b)
        authority = (authority << 8) | sid->IdentifierAuthority.Value[b];
    std::string out = "S-1-" + std::to_string(authority);
    const auto* bytes = static_cast<const BYTE*>(p);
    for (BYTE k = 0; k < sid->SubAuthorityCount; ++k) {
        DWORD v;
        std::memcpy(&v, bytes + offsetof(SID, SubAuthority) + k * sizeof(DWORD), sizeof v);
        out += "-" + std::to_string(v);
    }
    return out;
}

std::vector<BYTE> userSidBytes() {
    return *parseSid(vkr::systemdb::userSid());
}

struct Account {
    std::u16string sid, domain;
    SID_NAME_USE use;
};

std::optional<Account> findAccount(std::u16string_view name) {
    const std::u16string computer = vkr::toUtf16(vkr::machine::computerName());
    const std::u16string user = vkr::toUtf16(vkr::machine::userName());
    std::u16string_view domainPart;
    size_t slash = name.find(u'\\');
    if (slash != std::u16string_view::npos) {
        domainPart = name.substr(0, slash);
        name = name.substr(slash + 1);
    }
    struct Known {
        const char16_t* name;
        const char16_t* sid;
        const char16_t* domain;
        SID_NAME_USE use;
    };
    static constexpr Known kKnown[] = {
        {u"Everyone", u"S-1-1-0", u"", SidTypeWellKnownGroup},
        {u"SYSTEM", u"S-1-5-18", u"NT AUTHORITY", SidTypeWellKnownGroup},
        {u"Administrators", u"S-1-5-32-544", u"BUILTIN", SidTypeAlias},
        {u"Users", u"S-1-5-32-545", u"BUILTIN", SidTypeAlias},
    };
    for (const auto& k : kKnown)
        if (vkr::equalsNoCase(name, k.name) &&
            (domainPart.empty() || vkr::equalsNoCase(domainPart, k.domain)))
            return Account{k.sid, k.domain, k.use};
    if (vkr::equalsNoCase(name, user) && (domainPart.empty() || vkr::equalsNoCase(domainPart, computer)))
        return Account{vkr::systemdb::userSid(), computer, SidTypeUser};
    return std::nullopt;
}

template <class Char>
BOOL lookupAccount(std::u16string_view name, PSID sidOut, LPDWORD cbSid, Char* domainOut, LPDWORD cchDomain,
                   PSID_NAME_USE use, std::basic_string<Char> (*convert)(const std::u16string&)) {
    if (!cbSid || !cchDomain) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto account = findAccount(name);
    if (!account) {
        SetLastError(ERROR_NONE_MAPPED);
        return FALSE;
    }
    std::vector<BYTE> sid = *parseSid(account->sid);
    std::basic_string<Char> domain = convert(account->domain);
    const bool sidFits = sidOut && *cbSid >= sid.size();
    const bool domainFits = domainOut && *cchDomain > domain.size();
    if (!sidFits || !domainFits) {
        *cbSid = static_cast<DWORD>(sid.size());
        *cchDomain = static_cast<DWORD>(domain.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(sidOut, sid.data(), sid.size());
    std::copy(domain.begin(), domain.end(), domainOut);
    domainOut[domain.size()] = 0;
    *cbSid = static_cast<DWORD>(sid.size());
    *cchDomain = static_cast<DWORD>(domain.size());
    if (use)
        *use = account->use;
    return TRUE;
}

std::u16string asWide(const std::u16string& s) {
    return s;
}
std::string asAnsi(const std::u16string& s) {
    return vkr::wideToAnsi(s);
}
std::u16string fromAnsi(LPCSTR text) {
    return vkr::ansiToWide(text);
}

// Runs an account call that needs its name, turning a failed allocation into its error.
template <class F> BOOL guarded(const void* name, F call) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    try {
        return call();
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL newToken(PHANDLE out) {
    if (!out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *out = vkr::handles::insert(std::make_shared<Token>(userSidBytes()));
    return TRUE;
}

} // namespace

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD, PHANDLE TokenHandle) {
    if (ProcessHandle != GetCurrentProcess() && !vkr::handles::get(ProcessHandle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return guarded(TokenHandle, [&] { return newToken(TokenHandle); });
}

BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember) {
    if (TokenHandle && !vkr::handles::get<Token>(TokenHandle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!validSid(SidToCheck) || !IsMember) {
        SetLastError(!IsMember ? ERROR_INVALID_PARAMETER : ERROR_INVALID_SID);
        return FALSE;
    }
    const std::string sid = sidText(SidToCheck);
    const bool admin = vkr::machine::setting("user_admin", "1") != "0";
    *IsMember = sid == "S-1-1-0" || sid == "S-1-5-32-545" || (admin && sid == "S-1-5-32-544") ||
                vkr::toUtf16(sid) == vkr::systemdb::userSid();
    return TRUE;
}

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength) {
    auto token = vkr::handles::get<Token>(TokenHandle);
    if (!token) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (TokenInformationClass != TokenUser || !ReturnLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + token->sid.size());
    *ReturnLength = needed;
    if (!TokenInformation || TokenInformationLength < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* tu = static_cast<TOKEN_USER*>(TokenInformation);
    BYTE* sid = static_cast<BYTE*>(TokenInformation) + sizeof(TOKEN_USER);
    std::memcpy(sid, token->sid.data(), token->sid.size());
    tu->User.Sid = sid;
    tu->User.Attributes = 0;
    return TRUE;
}

BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid) {
    if (!validSid(Sid) || !StringSid) {
        SetLastError(!StringSid ? ERROR_INVALID_PARAMETER : ERROR_INVALID_SID);
        return FALSE;
    }
    std::u16string text = vkr::toUtf16(sidText(Sid));
    auto* out = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, (text.size() + 1) * sizeof(WCHAR)));
    if (!out) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = 0;
    *StringSid = out;
    return TRUE;
}

BOOL ConvertSidToStringSidA(PSID Sid, LPSTR* StringSid) {
    if (!validSid(Sid) || !StringSid) {
        SetLastError(!StringSid ? ERROR_INVALID_PARAMETER : ERROR_INVALID_SID);
        return FALSE;
    }
    std::string text = sidText(Sid);
    auto* out = static_cast<LPSTR>(LocalAlloc(LMEM_FIXED, text.size() + 1));
    if (!out) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    *StringSid = out;
    return TRUE;
}

BOOL ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid) {
    if (!StringSid || !Sid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto bytes = parseSid(StringSid);
    if (!bytes) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    void* out = LocalAlloc(LMEM_FIXED, bytes->size());
    if (!out) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    std::memcpy(out, bytes->data(), bytes->size());
    *Sid = out;
    return TRUE;
}

BOOL EqualSid(PSID pSid1, PSID pSid2) {
    if (!validSid(pSid1) || !validSid(pSid2)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    size_t n = sidSize(static_cast<SID*>(pSid1)->SubAuthorityCount);
    SetLastError(ERROR_SUCCESS);
    return n == sidSize(static_cast<SID*>(pSid2)->SubAuthorityCount) && std::memcmp(pSid1, pSid2, n) == 0;
}

BOOL CopySid(DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid) {
    if (!validSid(pSourceSid) || !pDestinationSid) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    size_t n = sidSize(static_cast<SID*>(pSourceSid)->SubAuthorityCount);
    if (nDestinationSidLength < n) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(pDestinationSid, pSourceSid, n);
    return TRUE;
}

BOOL LookupAccountNameW(LPCWSTR, LPCWSTR lpAccountName, PSID Sid, LPDWORD cbSid, LPWSTR ReferencedDomainName,
                        LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse) {
    return guarded(lpAccountName, [&] {
        return lookupAccount<char16_t>(lpAccountName, Sid, cbSid, ReferencedDomainName,
                                       cchReferencedDomainName, peUse, asWide);
    });
}

BOOL LookupAccountNameA(LPCSTR, LPCSTR lpAccountName, PSID Sid, LPDWORD cbSid, LPSTR ReferencedDomainName,
                        LPDWORD cchReferencedDomainName, PSID_NAME_USE peUse) {
    return guarded(lpAccountName, [&] {
        return lookupAccount<char>(fromAnsi(lpAccountName), Sid, cbSid, ReferencedDomainName,
                                   cchReferencedDomainName, peUse, asAnsi);
    });
}

DWORD WTSGetActiveConsoleSessionId(void) {
    return kConsoleSession;
}

BOOL WTSQueryUserToken(ULONG SessionId, PHANDLE phToken) {
    if (SessionId != kConsoleSession) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    return guarded(phToken, [&] { return newToken(phToken); });
}
