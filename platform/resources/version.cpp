// Version information of module files: the VS_VERSIONINFO resource read from the file without loading it.
#include "../modules/module_table.h"

#include "vkr/resource_bundle.h"
#include "vkr/resource_access.h"
#include "vkr/unicode.h"
#include "vkr/win/error.h"
#include "vkr/win/resources.h"

#include <cstring>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The version resource of a module file, in the UI language where it has several.
bool versionResource(LPCWSTR file, const void* caller, std::vector<uint8_t>& out) {
    if (!file || !*file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The export passes its own return address as caller, so the lookup knows which code asked for
    // the file.
    fs::path path = vkr::modules::findModuleFile(vkr::view(file), caller);
    if (path.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    // The bundle the process keeps for the file, read without a copy of it.
    std::shared_ptr<const std::vector<uint8_t>> shared;
    DWORD error = 0;
    if (!vkr::modules::sharedBundleFromFile(path, shared, error)) {
        SetLastError(error);
        return false;
    }
    const std::vector<uint8_t>& bundle = *shared;
    if (bundle.empty()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    VkrResourceBundleHeader h;
    std::memcpy(&h, bundle.data(), sizeof h);
    // The entry is kept as a pointer into the bundle, which shared holds for the whole function.
    const VkrResourceEntry* best = nullptr;
    for (uint32_t k = 0; k < h.entryCount; ++k) {
        VkrResourceEntry e;
        std::memcpy(&e, bundle.data() + h.entryOffset + k * sizeof e, sizeof e);
        // An entry counts only when both its type and its name are numbers: 16 is RT_VERSION, and
        // 1 is the name a version resource carries.
        if (e.typeName || e.typeId != 16 || e.nameName || e.nameId != 1)
            continue;
        auto* p = reinterpret_cast<const VkrResourceEntry*>(bundle.data() + h.entryOffset + k * sizeof e);
        // The first version entry is the fallback; a later one replaces it only when its language,
        // the low 16 bits, is the UI language.
        if (!best || (e.language & 0xFFFF) == vkr::resources::uiLanguage())
            best = p;
    }
    if (!best) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    out.assign(bundle.begin() + best->dataOffset, bundle.begin() + best->dataOffset + best->dataSize);
    return true;
}

uint16_t rd16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// One block of the version tree. All positions are byte offsets from the start of the resource,
// not pointers. valueLength is as stored: characters when type is 1, bytes otherwise; valueBytes
// is that length in bytes.
struct Node {
    size_t start = 0, length = 0;
    uint16_t valueLength = 0, type = 0;
    std::u16string key;
    size_t value = 0, valueBytes = 0, children = 0;
};

// Reads the node at start within limit; false when it does not fit.
bool readNode(const uint8_t* p, size_t start, size_t limit, Node& n) {
    if (start + 6 > limit)
        return false;
    n.start = start;
    n.length = rd16(p + start);
    n.valueLength = rd16(p + start + 2);
    n.type = rd16(p + start + 4);
    // A length below the six-byte header is refused, which also keeps a walk over siblings moving
    // forward. The subtraction cannot wrap, because start + 6 was checked against limit above.
    if (n.length < 6 || n.length > limit - start)
        return false;
    size_t end = start + n.length;
    size_t at = start + 6;
    n.key.clear();
    for (;;) {
        if (at + 2 > end)
            return false;
        uint16_t c = rd16(p + at);
        at += 2;
        if (!c)
            break;
        n.key += static_cast<char16_t>(c);
    }
    // The value starts on a four-byte boundary. For the root key VS_VERSION_INFO the header and
    // the key with its null take 6 + 32 = 38 bytes, so the value is at 40; with 52 bytes of value
    // the children begin at 92.
    at = (at + 3) & ~size_t(3);
    n.value = at;
    n.valueBytes = n.type == 1 ? size_t(n.valueLength) * 2 : n.valueLength;
    // A node without a value may end before the aligned position, so the bounds are checked only
    // when there is a value.
    if (n.valueLength && (at > end || n.valueBytes > end - at))
        return false;
    n.children = (at + n.valueBytes + 3) & ~size_t(3);
    return true;
}

} // namespace

VKR_API DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle)
        *lpdwHandle = 0;
    std::vector<uint8_t> data;
    if (!versionResource(lptstrFilename, __builtin_return_address(0), data))
        return 0;
    return static_cast<DWORD>(data.size());
}

VKR_API BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    if (!lpData || dwLen == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<uint8_t> data;
    if (!versionResource(lptstrFilename, __builtin_return_address(0), data))
        return FALSE;
    // A buffer that is too small gets the first dwLen bytes and the call still succeeds.
    size_t n = data.size() < dwLen ? data.size() : dwLen;
    std::memcpy(lpData, data.data(), n);
    // A cut copy says so in its length, so that VerQueryValueW stays inside what was copied.
    if (n < data.size() && n >= 2) {
        // The first word of the resource is its total length, low byte first. When 900 bytes are
        // cut to 256, it becomes 00 01.
        auto* p = static_cast<uint8_t*>(lpData);
        p[0] = static_cast<uint8_t>(n & 0xFF);
        p[1] = static_cast<uint8_t>((n >> 8) & 0xFF);
    }
    return TRUE;
}

VKR_API BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* p = static_cast<const uint8_t*>(pBlock);
    // The caller passes no size, so the length word at the front of the block is the bound for
    // every read below.
    size_t limit = rd16(p);
    Node node;
    if (!readNode(p, 0, limit, node)) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    std::u16string_view path = vkr::view(lpSubBlock);
    size_t i = 0;
    while (i < path.size()) {
        // Leading and doubled backslashes are skipped, so a lone backslash leaves the root node as
        // the answer.
        while (i < path.size() && path[i] == u'\\')
            ++i;
        if (i >= path.size())
            break;
        size_t j = path.find(u'\\', i);
        std::u16string_view part =
            path.substr(i, j == std::u16string_view::npos ? std::u16string_view::npos : j - i);
        i = j == std::u16string_view::npos ? path.size() : j;
        bool found = false;
        size_t at = node.children;
        size_t end = node.start + node.length;
        while (at < end) {
            Node child;
            if (!readNode(p, at, end, child))
                break;
            if (vkr::equalsNoCase(child.key, part)) {
                // The next part of the path is searched inside this child only, with the child's
                // own length as the bound.
                node = child;
                found = true;
                break;
            }
            // Siblings are aligned to four bytes too: a child at 92 of length 30 ends at 122, and
            // the next one starts at 124.
            at = (at + child.length + 3) & ~size_t(3);
        }
        if (!found) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
    }
    *lplpBuffer = const_cast<uint8_t*>(p + node.value);
    if (puLen)
        *puLen = node.valueLength;
    // A child found without a value is a success with length 0; the root without one gives FALSE.
    return node.valueLength != 0 || node.start != 0 ? TRUE : FALSE;
}
