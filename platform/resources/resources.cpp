// Resource lookup over module bundles, string tables and the dialog template reader.
#include "../modules/module_table.h"

#include "vkr/machine.h"
#include "vkr/resource_access.h"
#include "vkr/resource_bundle.h"
#include "vkr/unicode.h"
#include "vkr/win/codepage.h"
#include "vkr/win/error.h"
#include "vkr/win/resources.h"
#include "vkr/win/system.h"

#include <cstdlib>
#include <cstring>

using vkr::modules::Bundle;

namespace vkr::resources {

bool validBundle(const uint8_t* data, size_t size) {
    if (!data || size < sizeof(VkrResourceBundleHeader))
        return false;
    VkrResourceBundleHeader h;
    std::memcpy(&h, data, sizeof h);
    if (std::memcmp(h.magic, VKR_RESOURCE_MAGIC, 8) != 0 || h.version != VKR_RESOURCE_VERSION ||
        h.size > size || h.entryOffset < sizeof h || h.entryOffset % 4 || h.entryOffset > h.size ||
        h.entryCount > (h.size - h.entryOffset) / sizeof(VkrResourceEntry))
        return false;
    auto nameOk = [&](uint32_t at) {
        if (at == 0)
            return true;
        if (at % 2 || at >= h.size)
            return false;
        for (uint32_t p = at; p + 1 < h.size; p += 2)
            if (data[p] == 0 && data[p + 1] == 0)
                return p > at; // names are never empty
        return false;
    };
    for (uint32_t k = 0; k < h.entryCount; ++k) {
        VkrResourceEntry e;
        std::memcpy(&e, data + h.entryOffset + k * sizeof e, sizeof e);
        if (!nameOk(e.typeName) || !nameOk(e.nameName) || e.dataOffset > h.size ||
            e.dataSize > h.size - e.dataOffset)
            return false;
        if ((!e.typeName && (e.typeId == 0 || e.typeId > 0xFFFF)) || (!e.nameName && e.nameId > 0xFFFF))
            return false;
    }
    return true;
}

namespace {

const VkrResourceEntry* entries(const Bundle& b, uint32_t& count) {
    if (!b.data) {
        count = 0;
        return nullptr;
    }
    VkrResourceBundleHeader h;
    std::memcpy(&h, b.data, sizeof h);
    count = h.entryCount;
    return reinterpret_cast<const VkrResourceEntry*>(b.data + h.entryOffset);
}

std::u16string nameAt(const Bundle& b, uint32_t at) {
    std::u16string s;
    for (uint32_t p = at; p + 1 < b.size; p += 2) {
        char16_t c = static_cast<char16_t>(b.data[p] | (b.data[p + 1] << 8));
        if (!c)
            break;
        s += c;
    }
    return s;
}

// Matches a type or name argument: an id, "#123", or a name without regard to case.
bool matches(const Bundle& b, uint32_t id, uint32_t nameOffset, LPCWSTR want) {
    if (IS_INTRESOURCE(want))
        return nameOffset == 0 && id == LOWORD(want);
    if (want[0] == u'#') {
        uint32_t n = 0;
        const WCHAR* p = want + 1;
        if (!*p)
            return false;
        for (; *p; ++p) {
            if (*p < u'0' || *p > u'9' || n > 0xFFFF)
                return false;
            n = n * 10 + (*p - u'0');
        }
        return nameOffset == 0 && id == n;
    }
    return nameOffset != 0 && equalsNoCase(nameAt(b, nameOffset), view(want));
}

// Language choice among the entries of one type and name.
const VkrResourceEntry* chooseLanguage(const std::vector<const VkrResourceEntry*>& c, WORD lang) {
    if (c.empty())
        return nullptr;
    if (PRIMARYLANGID(lang) == LANG_NEUTRAL)
        lang = uiLanguage();
    auto langOf = [](const VkrResourceEntry* e) { return static_cast<WORD>(e->language & 0xFFFF); };
    for (auto* e : c)
        if (langOf(e) == lang)
            return e;
    for (auto* e : c)
        if (langOf(e) == MAKELANGID(PRIMARYLANGID(lang), SUBLANG_NEUTRAL))
            return e;
    for (auto* e : c)
        if (PRIMARYLANGID(langOf(e)) == PRIMARYLANGID(lang))
            return e;
    for (auto* e : c)
        if (PRIMARYLANGID(langOf(e)) == LANG_NEUTRAL)
            return e;
    for (auto* e : c)
        if (langOf(e) == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US))
            return e;
    for (auto* e : c)
        if (PRIMARYLANGID(langOf(e)) == LANG_ENGLISH)
            return e;
    return c.front();
}

const VkrResourceEntry* findEntry(const Bundle& b, LPCWSTR type, LPCWSTR name, WORD lang, bool anyLanguage) {
    uint32_t count;
    const VkrResourceEntry* e = entries(b, count);
    bool typeSeen = false, nameSeen = false;
    std::vector<const VkrResourceEntry*> candidates;
    for (uint32_t k = 0; k < count; ++k) {
        if (!matches(b, e[k].typeId, e[k].typeName, type))
            continue;
        typeSeen = true;
        if (!matches(b, e[k].nameId, e[k].nameName, name))
            continue;
        nameSeen = true;
        candidates.push_back(&e[k]);
    }
    if (!typeSeen) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    if (!nameSeen) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (!anyLanguage) {
        for (auto* c : candidates)
            if ((c->language & 0xFFFF) == lang)
                return c;
        SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
        return nullptr;
    }
    return chooseLanguage(candidates, lang);
}

bool moduleBundle(HMODULE module, Bundle& b) {
    if (!modules::bundleOf(module, b))
        return false;
    if (!b.data) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    return true;
}

// An HRSRC is the address of its entry; it must be one of the module's entries.
const VkrResourceEntry* entryOf(HMODULE module, HRSRC res, Bundle& b) {
    if (!res || !modules::bundleOf(module, b) || !b.data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    uint32_t count;
    const VkrResourceEntry* e = entries(b, count);
    auto* p = reinterpret_cast<const VkrResourceEntry*>(res);
    if (p < e || p >= e + count) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return p;
}

uint16_t rd16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t rd32(const uint8_t* p) {
    return rd16(p) | (static_cast<uint32_t>(rd16(p + 2)) << 16);
}

} // namespace

// The system area owns the user's languages.
LANGID uiLanguage() {
    return GetUserDefaultUILanguage();
}

bool find(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language, const uint8_t** data, DWORD* size) {
    Bundle b;
    if (!type || !name || !moduleBundle(module, b))
        return false;
    const VkrResourceEntry* e = findEntry(b, type, name, language, true);
    if (!e)
        return false;
    if (data)
        *data = b.data + e->dataOffset;
    if (size)
        *size = e->dataSize;
    return true;
}

namespace {

struct Reader {
    const uint8_t* p;
    size_t size;
    size_t at = 0;
    bool ok = true;
    bool need(size_t n) {
        if (!ok || n > size - at)
            ok = false;
        return ok;
    }
    uint16_t u16() {
        if (!need(2))
            return 0;
        uint16_t v = rd16(p + at);
        at += 2;
        return v;
    }
    uint32_t u32() {
        if (!need(4))
            return 0;
        uint32_t v = rd32(p + at);
        at += 4;
        return v;
    }
    uint8_t u8() {
        if (!need(1))
            return 0;
        return p[at++];
    }
    std::u16string str() {
        std::u16string s;
        for (;;) {
            uint16_t c = u16();
            if (!ok || c == 0)
                return s;
            s += static_cast<char16_t>(c);
        }
    }
    NameOrOrdinal nameOrOrdinal() {
        NameOrOrdinal n;
        if (!need(2))
            return n;
        uint16_t first = rd16(p + at);
        if (first == 0) {
            at += 2;
            return n;
        }
        n.present = true;
        if (first == 0xFFFF) {
            at += 2;
            n.isOrdinal = true;
            n.ordinal = u16();
            return n;
        }
        n.text = str();
        return n;
    }
    void align4() {
        size_t next = (at + 3) & ~size_t(3);
        if (next > size)
            ok = false;
        else
            at = next;
    }
};

} // namespace

bool parseDialogTemplate(const void* data, size_t size, DialogTemplate& out) {
    out = DialogTemplate{};
    if (!data)
        return false;
    Reader r{static_cast<const uint8_t*>(data), size};
    out.extended = size >= 4 && rd16(r.p) == 1 && rd16(r.p + 2) == 0xFFFF;
    if (out.extended) {
        r.at = 4;
        out.helpId = r.u32();
        out.exStyle = r.u32();
        out.style = r.u32();
    } else {
        out.style = r.u32();
        out.exStyle = r.u32();
    }
    uint16_t count = r.u16();
    out.x = static_cast<SHORT>(r.u16());
    out.y = static_cast<SHORT>(r.u16());
    out.cx = static_cast<SHORT>(r.u16());
    out.cy = static_cast<SHORT>(r.u16());
    out.menu = r.nameOrOrdinal();
    out.windowClass = r.nameOrOrdinal();
    out.title = r.str();
    if (out.style & 0x40) { // DS_SETFONT
        out.hasFont = true;
        out.pointSize = r.u16();
        if (out.extended) {
            out.weight = r.u16();
            out.italic = r.u8();
            out.charset = r.u8();
        }
        out.face = r.str();
    }
    for (uint16_t k = 0; k < count && r.ok; ++k) {
        r.align4();
        DialogItem item;
        if (out.extended) {
            item.helpId = r.u32();
            item.exStyle = r.u32();
            item.style = r.u32();
        } else {
            item.style = r.u32();
            item.exStyle = r.u32();
        }
        item.x = static_cast<SHORT>(r.u16());
        item.y = static_cast<SHORT>(r.u16());
        item.cx = static_cast<SHORT>(r.u16());
        item.cy = static_cast<SHORT>(r.u16());
        item.id = out.extended ? r.u32() : r.u16();
        item.windowClass = r.nameOrOrdinal();
        item.title = r.nameOrOrdinal();
        uint16_t extra = r.u16();
        if (extra && r.need(extra)) {
            item.extra.assign(r.p + r.at, r.p + r.at + extra);
            r.at += extra;
        }
        out.items.push_back(std::move(item));
    }
    return r.ok;
}

namespace {

bool menuLevel(Reader& r, bool ex, int depth, std::vector<MenuItem>& out) {
    if (depth > 16)
        return false;
    for (;;) {
        MenuItem item;
        bool last;
        if (ex) {
            r.align4();
            item.type = r.u32();
            item.state = r.u32();
            item.id = r.u32();
            item.flags = r.u16();
            item.text = r.str();
            item.popup = item.flags & 0x01;
            last = item.flags & 0x80;
            if (item.popup) {
                r.align4();
                item.helpId = r.u32();
            }
        } else {
            WORD flags = r.u16();
            item.popup = flags & 0x10; // MF_POPUP
            last = flags & 0x80;       // MF_END
            item.flags = static_cast<WORD>(flags & ~0x80);
            if (!item.popup)
                item.id = r.u16();
            item.text = r.str();
        }
        if (!r.ok)
            return false;
        if (item.popup && !menuLevel(r, ex, depth + 1, item.children))
            return false;
        out.push_back(std::move(item));
        if (last)
            return true;
    }
}

} // namespace

bool parseMenuTemplate(const void* data, size_t size, MenuTemplate& out) {
    out = MenuTemplate{};
    if (!data)
        return false;
    Reader r{static_cast<const uint8_t*>(data), size};
    WORD version = r.u16();
    WORD offset = r.u16();
    if (!r.ok || version > 1)
        return false;
    out.extended = version == 1;
    if (out.extended) {
        if (offset < 4)
            return false;
        out.helpId = r.u32();
        offset = static_cast<WORD>(offset - 4);
    }
    if (!r.need(offset))
        return false;
    r.at += offset;
    return menuLevel(r, out.extended, 0, out.items) && r.ok;
}

WORD bestIconImage(const void* group, size_t size, int cx, int cy) {
    auto* p = static_cast<const uint8_t*>(group);
    if (!p || size < 6 || rd16(p) != 0 || (rd16(p + 2) != 1 && rd16(p + 2) != 2))
        return 0;
    bool cursor = rd16(p + 2) == 2;
    uint16_t count = rd16(p + 4);
    if (count == 0 || 6 + 14ull * count > size)
        return 0;
    WORD best = 0;
    long bestScore = -1;
    for (uint16_t k = 0; k < count; ++k) {
        const uint8_t* e = p + 6 + 14 * k;
        int w = cursor ? rd16(e) : (e[0] ? e[0] : 256);
        int h = cursor ? rd16(e + 2) / 2 : (e[1] ? e[1] : 256);
        int bits = rd16(e + 6);
        long score =
            (cx > 0 || cy > 0) ? 100000 - (std::labs(w - cx) + std::labs(h - cy)) * 100 + bits : bits;
        if (best == 0 || score > bestScore) {
            best = rd16(e + 12);
            bestScore = score;
        }
    }
    return best;
}

} // namespace vkr::resources

using namespace vkr;
using namespace vkr::resources;

VKR_API HRSRC FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
    Bundle b;
    if (!lpType || !lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!moduleBundle(hModule, b))
        return nullptr;
    return reinterpret_cast<HRSRC>(
        const_cast<VkrResourceEntry*>(findEntry(b, lpType, lpName, wLanguage, true)));
}

VKR_API HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    return FindResourceExW(hModule, lpType, lpName, uiLanguage());
}

VKR_API HRSRC FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    if (!lpName || !lpType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto wide = [](LPCSTR text) {
        std::u16string out;
        int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
        if (n > 0) {
            out.resize(static_cast<size_t>(n));
            MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
            out.resize(static_cast<size_t>(n - 1));
        }
        return out;
    };
    std::u16string name = IS_INTRESOURCE(lpName) ? std::u16string() : wide(lpName);
    std::u16string type = IS_INTRESOURCE(lpType) ? std::u16string() : wide(lpType);
    return FindResourceW(hModule, IS_INTRESOURCE(lpName) ? reinterpret_cast<LPCWSTR>(lpName) : name.c_str(),
                         IS_INTRESOURCE(lpType) ? reinterpret_cast<LPCWSTR>(lpType) : type.c_str());
}

VKR_API HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo) {
    Bundle b;
    const VkrResourceEntry* e = entryOf(hModule, hResInfo, b);
    if (!e)
        return nullptr;
    return const_cast<uint8_t*>(b.data + e->dataOffset);
}

VKR_API LPVOID LockResource(HGLOBAL hResData) {
    return hResData;
}

VKR_API DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo) {
    Bundle b;
    const VkrResourceEntry* e = entryOf(hModule, hResInfo, b);
    return e ? e->dataSize : 0;
}

VKR_API BOOL FreeResource(HGLOBAL) {
    return FALSE;
} // resources live as long as their module

namespace {

// Ids stay ids and names are handed out as strings that live while the module is loaded.
LPWSTR idOrName(const Bundle& b, uint32_t id, uint32_t nameOffset) {
    if (!nameOffset)
        return MAKEINTRESOURCEW(id);
    return reinterpret_cast<LPWSTR>(const_cast<uint8_t*>(b.data + nameOffset));
}

} // namespace

VKR_API BOOL EnumResourceTypesW(HMODULE hModule, ENUMRESTYPEPROCW lpEnumFunc, LONG_PTR lParam) {
    Bundle b;
    if (!lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!moduleBundle(hModule, b))
        return FALSE;
    uint32_t count;
    const VkrResourceEntry* e = entries(b, count);
    for (uint32_t k = 0; k < count; ++k) {
        if (k > 0 && e[k].typeId == e[k - 1].typeId && e[k].typeName == e[k - 1].typeName)
            continue; // entries are sorted by type
        if (!lpEnumFunc(hModule, idOrName(b, e[k].typeId, e[k].typeName), lParam))
            return TRUE;
    }
    if (count == 0) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

VKR_API BOOL EnumResourceNamesW(HMODULE hModule, LPCWSTR lpType, ENUMRESNAMEPROCW lpEnumFunc,
                                LONG_PTR lParam) {
    Bundle b;
    if (!lpType || !lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!moduleBundle(hModule, b))
        return FALSE;
    uint32_t count;
    const VkrResourceEntry* e = entries(b, count);
    bool any = false;
    for (uint32_t k = 0; k < count; ++k) {
        if (!matches(b, e[k].typeId, e[k].typeName, lpType))
            continue;
        if (any && e[k].nameId == e[k - 1].nameId && e[k].nameName == e[k - 1].nameName)
            continue; // one call per name, whatever its languages
        any = true;
        if (!lpEnumFunc(hModule, lpType, idOrName(b, e[k].nameId, e[k].nameName), lParam))
            return TRUE;
    }
    if (!any) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

VKR_API BOOL EnumResourceLanguagesW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName,
                                    ENUMRESLANGPROCW lpEnumFunc, LONG_PTR lParam) {
    Bundle b;
    if (!lpType || !lpName || !lpEnumFunc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!moduleBundle(hModule, b))
        return FALSE;
    uint32_t count;
    const VkrResourceEntry* e = entries(b, count);
    bool any = false;
    for (uint32_t k = 0; k < count; ++k) {
        if (!matches(b, e[k].typeId, e[k].typeName, lpType) ||
            !matches(b, e[k].nameId, e[k].nameName, lpName))
            continue;
        any = true;
        if (!lpEnumFunc(hModule, lpType, lpName, static_cast<WORD>(e[k].language & 0xFFFF), lParam))
            return TRUE;
    }
    if (!any) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

namespace {

// The string of a string-table block, or false when the block or the string is missing.
bool findString(HINSTANCE module, UINT id, const char16_t** text, int* length) {
    const uint8_t* data;
    DWORD size;
    if (!find(module, RT_STRING, MAKEINTRESOURCEW((id >> 4) + 1), 0, &data, &size))
        return false;
    size_t at = 0;
    for (UINT k = 0; k < (id & 15); ++k) {
        if (at + 2 > size)
            return false;
        at += 2 + 2 * static_cast<size_t>(rd16(data + at));
    }
    if (at + 2 > size)
        return false;
    size_t len = rd16(data + at);
    if (at + 2 + 2 * len > size || len == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return false;
    }
    *text = reinterpret_cast<const char16_t*>(data + at + 2); // bundle data is 8-byte aligned
    *length = static_cast<int>(len);
    return true;
}

} // namespace

VKR_API int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char16_t* text = nullptr;
    int len = 0;
    bool found = findString(hInstance, uID, &text, &len);
    if (cchBufferMax == 0) {
        *reinterpret_cast<const WCHAR**>(lpBuffer) = found ? text : nullptr;
        return found ? len : 0;
    }
    if (!found) {
        lpBuffer[0] = 0;
        return 0;
    }
    int n = len < cchBufferMax - 1 ? len : cchBufferMax - 1;
    std::memcpy(lpBuffer, text, static_cast<size_t>(n) * sizeof(WCHAR));
    lpBuffer[n] = 0;
    return n;
}

VKR_API int LoadStringA(HINSTANCE hInstance, UINT uID, LPSTR lpBuffer, int cchBufferMax) {
    if (!lpBuffer || cchBufferMax <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char16_t* text = nullptr;
    int len = 0;
    if (!findString(hInstance, uID, &text, &len)) {
        lpBuffer[0] = 0;
        return 0;
    }
    std::string out;
    int need = WideCharToMultiByte(CP_ACP, 0, text, len, nullptr, 0, nullptr, nullptr);
    if (need > 0) {
        out.resize(static_cast<size_t>(need));
        WideCharToMultiByte(CP_ACP, 0, text, len, out.data(), need, nullptr, nullptr);
    }
    size_t n = out.size() < static_cast<size_t>(cchBufferMax - 1) ? out.size()
                                                                  : static_cast<size_t>(cchBufferMax - 1);
    std::memcpy(lpBuffer, out.data(), n);
    lpBuffer[n] = 0;
    return static_cast<int>(n);
}
