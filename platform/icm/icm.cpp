// Colour management over LittleCMS 2. A profile handle holds the whole profile and its checked tag
// table; the raw tag reads never leave that table's bounds. LittleCMS sees a profile only once the
// structure has been checked.
#include "vkr/icm.h"
#include "vkr/machine.h"
#include "vkr/unicode.h"
#include "vkr/win/icm.h"

#include <unistd.h>

#include "icm/lcms.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vkr::lcms;

namespace {

// The fixed ICC header; the tag count follows at byte 128 and the tag table at byte 132.
constexpr size_t kHeaderSize = 128;
// 64 MiB, applied to both files and memory buffers. It bounds what one open can allocate and keeps
// every profile size within the 32-bit counts LittleCMS takes.
constexpr size_t kMaxProfileSize = size_t(64) << 20;
constexpr const char16_t* kColorFolder = u"C:\\Windows\\System32\\spool\\drivers\\color";
constexpr const char16_t* kSrgbName = u"sRGB Color Space Profile.icm";

// ICC data is big-endian, so the value is built byte by byte. That works at any alignment and on
// any host byte order. The caller must ensure that four bytes are readable.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// One entry of the tag table, already in host byte order. Offset counts from the start of the
// profile, not from the end of the table.
struct Tag {
    uint32_t signature;
    uint32_t offset;
    uint32_t size;
};

// What an HPROFILE points to. The bytes are filled in once, before the handle is handed out, and
// must not change afterwards: the tag offsets and the cached verdict both describe exactly these
// bytes.
struct Profile {
    std::vector<uint8_t> data;
    // Gates all use of the tag list. A profile can be open with this false; its header is still
    // readable, but the tag calls answer ERROR_INVALID_PROFILE.
    bool structureOk = false;
    std::vector<Tag> tags;
    int validity = -1; // unknown until asked: LittleCMS parses the profile once
};

// Checks the header and tag table; every tag must lie inside the profile after the table.
bool checkStructure(Profile& p) {
    const auto& d = p.data;
    // The four extra bytes are the tag count, read below before anything else vouches for it.
    if (d.size() < kHeaderSize + 4)
        return false;
    // The size the profile states for itself may be smaller than the buffer. Tags are then held to
    // the stated size, so trailing bytes are tolerated but never belong to a tag.
    uint32_t declared = be32(d.data());
    if (declared < kHeaderSize + 4 || declared > d.size())
        return false;
    if (be32(d.data() + 36) != PROFILE_SIGNATURE)
        return false;
    // Held in 64 bits because the count comes from the file: a huge 32-bit count times 12 would
    // wrap and slip past the check below. With two tags the table ends at 128 + 4 + 24 = 156, the
    // lowest offset a tag may have.
    uint64_t count = be32(d.data() + kHeaderSize);
    uint64_t tableEnd = kHeaderSize + 4 + count * 12;
    if (tableEnd > declared)
        return false;
    p.tags.clear();
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* e = d.data() + kHeaderSize + 4 + i * 12;
        Tag t{be32(e), be32(e + 4), be32(e + 8)};
        // The sum is widened first, so an offset near the 32-bit limit cannot wrap round to a
        // small number. Eight bytes is the least a tag can hold: its type signature and the
        // reserved word after it.
        if (t.offset < tableEnd || uint64_t(t.offset) + t.size > declared || t.size < 8)
            return false;
        p.tags.push_back(t);
    }
    // Set only once every entry has passed. A failure halfway leaves some tags in the list, which
    // is why readers must test this flag and not whether the list is empty.
    p.structureOk = true;
    return true;
}

// Guards both handle sets, gProfiles and gTransforms. It is not recursive, so profileOf and
// transformOf must not be called while it is held.
std::mutex gLock;
std::set<Profile*> gProfiles;

// Turns a handle into a profile by looking the pointer up in the set of open ones. The pointer is
// not dereferenced before it is found, so a stale or made-up value gives ERROR_INVALID_HANDLE
// rather than a read through it. The lock covers the lookup only.
Profile* profileOf(HPROFILE h) {
    auto* p = static_cast<Profile*>(h);
    std::lock_guard g(gLock);
    if (!gProfiles.count(p)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return p;
}

// Picks one pixel layout that suits a colour space, for building trial transforms: 8-bit for
// device colours, doubles for Lab and XYZ. Zero means the space is not handled, and both callers
// treat that as failure.
cmsUInt32Number naturalLayout(cmsColorSpaceSignature s) {
    switch (s) {
    case cmsSigRgbData:
        return TYPE_RGB_8;
    case cmsSigCmykData:
        return TYPE_CMYK_8;
    case cmsSigGrayData:
        return TYPE_GRAY_8;
    case cmsSigLabData:
        return TYPE_Lab_DBL;
    case cmsSigXYZData:
        return TYPE_XYZ_DBL;
    default:
        return 0;
    }
}

// Decides whether LittleCMS can really use the profile and keeps the answer in validity, so later
// calls cost nothing. A profile that failed the structure check is refused without LittleCMS ever
// seeing it.
bool validProfile(Profile& p) {
    if (p.validity < 0) {
        bool ok = p.structureOk;
        if (ok) {
            // LittleCMS reads tags on demand; a description and a working path to the connection
            // space are what every usable profile needs, so both are read here.
            cmsHPROFILE h = lcms().cmsOpenProfileFromMem(p.data.data(), cmsUInt32Number(p.data.size()));
            // The tag pointer belongs to the open profile, so it is only compared with null and
            // not freed.
            ok = h && lcms().cmsReadTag(h, cmsSigProfileDescriptionTag) != nullptr;
            // A device link joins two device spaces directly and has no path to the connection
            // space, so for it the description alone decides.
            if (ok && lcms().cmsGetDeviceClass(h) != cmsSigLinkClass) {
                cmsUInt32Number in = naturalLayout(lcms().cmsGetColorSpace(h));
                cmsHPROFILE lab = lcms().cmsCreateLab4Profile(nullptr);
                // A trial transform to Lab makes LittleCMS read the curves, matrix or tables
                // behind the profile's own intent. No pixel goes through it, so optimising it or
                // giving it a cache would be wasted work.
                cmsHTRANSFORM x = in && lab
                                      ? lcms().cmsCreateTransform(h, in, lab, TYPE_Lab_DBL,
                                                                  lcms().cmsGetHeaderRenderingIntent(h),
                                                                  cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE)
                                      : nullptr;
                ok = x != nullptr;
                if (x)
                    lcms().cmsDeleteTransform(x);
                if (lab)
                    lcms().cmsCloseProfile(lab);
            }
            if (h)
                lcms().cmsCloseProfile(h);
        }
        p.validity = ok ? 1 : 0;
    }
    return p.validity == 1;
}

// Returns the first entry with the signature, so if a table repeats one, the earlier entry wins.
// The pointer leads into the profile's tag list and lasts only as long as the profile is open.
const Tag* findTag(const Profile& p, TAGTYPE sig) {
    for (const Tag& t : p.tags)
        if (t.signature == sig)
            return &t;
    return nullptr;
}

// The host's path to the colour folder, for reading files; colourFolderWindows gives the form that
// callers see.
bool colourFolder(fs::path& out) {
    out = vkr::machine::hostPath(kColorFolder);
    return true;
}

std::u16string colourFolderWindows() {
    return kColorFolder;
}

// Copies a wide string into a caller's buffer by the byte-size protocol.
BOOL answerPath(const std::u16string& path, PWSTR buffer, PDWORD size) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The size counts bytes and includes the terminating zero. The colour folder has 39
    // characters, so it needs (39 + 1) * 2 = 80 bytes. A null buffer takes the same failing path
    // as a short one, and both leave the needed size behind, so callers can ask first and allocate
    // after.
    DWORD need = DWORD((path.size() + 1) * sizeof(WCHAR));
    if (!buffer || *size < need) {
        *size = need;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, path.c_str(), need);
    *size = need;
    return TRUE;
}

// Pixel layouts in LittleCMS terms, with the bytes one pixel takes.
struct Layout {
    // The Windows format names do not follow byte order in memory: BM_RGBTRIPLETS stores B, G, R
    // and so pairs with TYPE_BGR_8.
    BMFORMAT format;
    cmsUInt32Number type;
    DWORD bytes;
    cmsColorSpaceSignature space;
};
// The order of the rows matters: copyPixels uses a row's position here as its index into kOrder. A
// row added or moved in one table must be added or moved in the other.
constexpr Layout kLayouts[] = {
    {BM_RGBTRIPLETS, TYPE_BGR_8, 3, cmsSigRgbData}, {BM_BGRTRIPLETS, TYPE_RGB_8, 3, cmsSigRgbData},
    {BM_xRGBQUADS, TYPE_BGRA_8, 4, cmsSigRgbData},  {BM_xBGRQUADS, TYPE_RGBA_8, 4, cmsSigRgbData},
    {BM_CMYKQUADS, TYPE_CMYK_8, 4, cmsSigCmykData}, {BM_KYMCQUADS, TYPE_KYMC_8, 4, cmsSigCmykData},
    {BM_GRAY, TYPE_GRAY_8, 1, cmsSigGrayData},
};
const Layout* layoutOf(BMFORMAT f) {
    for (const Layout& l : kLayouts)
        if (l.format == f)
            return &l;
    return nullptr;
}

// What an HTRANSFORM points to. It owns its own LittleCMS profile handles and every transform
// built from them. Apart from byLayout, its fields are settled before the handle is given out.
struct Transform {
    std::vector<cmsHPROFILE> profiles;
    // Runs parallel to profiles, one intent for each.
    std::vector<cmsUInt32Number> intents;
    cmsUInt32Number flags = 0;
    // When true, no LittleCMS transform is ever built, and the translate calls copy values
    // instead.
    bool identity = false;
    // Best mode on matrix-shaper chains works on 16-bit channels inside: the 8-bit paths of LittleCMS
    // lose up to two steps near black, where gamma curves are steep.
    bool wide = false;
    cmsColorSpaceSignature input{}, output{};
    std::mutex lock;
    // LittleCMS fixes the pixel layouts at creation; one transform per pair of layouts in use.
    std::map<std::pair<cmsUInt32Number, cmsUInt32Number>, cmsHTRANSFORM> byLayout;
    // Also runs when creation gives up partway, so the handles gathered up to that point are
    // closed.
    ~Transform() {
        for (auto& [k, t] : byLayout)
            lcms().cmsDeleteTransform(t);
        for (cmsHPROFILE p : profiles)
            lcms().cmsCloseProfile(p);
    }
    // Returns the transform for a pair of layouts, building it on first use. The lock is held
    // while building, so two threads asking for the same pair cannot both create it and lose one.
    // The result stays owned by this object.
    cmsHTRANSFORM get(cmsUInt32Number in, cmsUInt32Number out) {
        std::lock_guard g(lock);
        auto key = std::make_pair(in, out);
        if (auto it = byLayout.find(key); it != byLayout.end())
            return it->second;
        // No black point compensation for any profile, and full adaptation to the white point,
        // which has an effect only under the absolute intent.
        std::vector<cmsBool> bpc(profiles.size(), FALSE);
        std::vector<cmsFloat64Number> adaptation(profiles.size(), 1.0);
        cmsUInt32Number f = flags;
        // Without this flag LittleCMS leaves the fourth byte of the output alone. It is copied
        // only when both layouts have such a byte to copy.
        if (T_EXTRA(in) && T_EXTRA(out))
            f |= cmsFLAGS_COPY_ALPHA;
        cmsHTRANSFORM t = lcms().cmsCreateExtendedTransform(nullptr, cmsUInt32Number(profiles.size()),
                                                            profiles.data(), bpc.data(), intents.data(),
                                                            adaptation.data(), nullptr, 0, in, out, f);
        // A failure is not remembered: the next call with the same layouts tries again.
        if (t)
            byLayout.emplace(key, t);
        return t;
    }
};
std::set<Transform*> gTransforms;

// The counterpart of profileOf for transforms, under the same lock and with the same error for an
// unknown handle.
Transform* transformOf(HTRANSFORM h) {
    auto* t = static_cast<Transform*>(h);
    std::lock_guard g(gLock);
    if (!gTransforms.count(t)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return t;
}

// Reads a whole file and reports failure as a Windows error code through error, which is left
// alone on success. An empty file succeeds with no bytes, so callers must check the content
// themselves.
bool readFile(const fs::path& path, std::vector<uint8_t>& out, DWORD& error) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || fs::is_directory(path, ec)) {
        error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    // Checked before the resize, so an oversized file costs no memory.
    if (size > kMaxProfileSize) {
        error = ERROR_INVALID_PROFILE;
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = ERROR_ACCESS_DENIED;
        return false;
    }
    out.resize(size_t(size));
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(size));
    // A file that shrank after its size was taken gives fewer bytes than expected and is refused,
    // not padded with zeros.
    if (size_t(in.gcount()) != size) {
        error = ERROR_READ_FAULT;
        return false;
    }
    return true;
}

} // namespace

namespace vkr::icm {

// Copies every .icc and .icm file from sourceDir into the colour folder below root, replacing
// files of the same name. One failed file does not stop the others, but it makes the result false.
bool installProfiles(const fs::path& root, const fs::path& sourceDir) {
    std::error_code ec;
    fs::path target = root / "c" / "Windows" / "System32" / "spool" / "drivers" / "color";
    fs::create_directories(target, ec);
    if (ec)
        return false;
    bool ok = true;
    for (const auto& e : fs::directory_iterator(sourceDir, ec)) {
        auto ext = e.path().extension().string();
        // Lower-cased so that .ICM counts too. The character goes through unsigned char because
        // tolower is undefined for negative values.
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (!e.is_regular_file() || (ext != ".icc" && ext != ".icm"))
            continue;
        // Copied beside the target and renamed, so a reader never sees half a profile; the name is
        // the process's own, so installs running side by side never share one copy.
        fs::path temp = target / (e.path().filename().string() + ".part." + std::to_string(::getpid()));
        fs::copy_file(e.path(), temp, fs::copy_options::overwrite_existing, ec);
        if (!ec)
            fs::rename(temp, target / e.path().filename(), ec);
        if (ec) {
            // Removing the leftover overwrites ec, so the failure has to be kept in ok.
            fs::remove(temp, ec);
            ok = false;
        }
    }
    // ec is tested as well because a source folder that cannot be opened gives an empty loop and
    // leaves ok true.
    return ok && !ec;
}

} // namespace vkr::icm

VKR_API BOOL GetColorDirectoryW(PCWSTR pMachineName, PWSTR pBuffer, PDWORD pdwSize) {
    if (pMachineName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    return answerPath(colourFolderWindows(), pBuffer, pdwSize);
}

// Loads a profile from a file or from memory into a Profile of its own and registers it as a
// handle. The caller's buffer is copied, so it may be freed after the call. The handle must be
// released with CloseColorProfile.
VKR_API HPROFILE OpenColorProfileW(PPROFILE pProfile, DWORD dwDesiredAccess, DWORD, DWORD dwCreationMode) {
    if (!pProfile || !pProfile->pProfileData ||
        (dwDesiredAccess != PROFILE_READ && dwDesiredAccess != PROFILE_READWRITE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto p = std::make_unique<Profile>();
    if (pProfile->dwType == PROFILE_FILENAME) {
        // Only existing profiles are opened; nothing here creates or writes profile files.
        if (dwCreationMode != 3 /* OPEN_EXISTING */ && dwCreationMode != 4 /* OPEN_ALWAYS */) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        std::u16string name(static_cast<const WCHAR*>(pProfile->pProfileData));
        if (name.empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        // A name with no separator or drive colon is looked up in the colour folder: "a.icm"
        // becomes that folder, a backslash and "a.icm". Any other name is used as it was given.
        if (name.find(u'\\') == std::u16string::npos && name.find(u'/') == std::u16string::npos &&
            name.find(u':') == std::u16string::npos)
            name = colourFolderWindows() + u"\\" + name;
        DWORD error = 0;
        if (!readFile(vkr::machine::hostPath(name), p->data, error)) {
            SetLastError(error);
            return nullptr;
        }
    } else if (pProfile->dwType == PROFILE_MEMBUFFER) {
        if (pProfile->cbDataSize > kMaxProfileSize) {
            SetLastError(ERROR_INVALID_PROFILE);
            return nullptr;
        }
        auto* b = static_cast<const uint8_t*>(pProfile->pProfileData);
        p->data.assign(b, b + pProfile->cbDataSize);
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A looser test than checkStructure: a full header and a stated size that fits the data. It
    // guarantees the 128 bytes that GetColorProfileHeader reads without further checks.
    if (p->data.size() < kHeaderSize || be32(p->data.data()) > p->data.size() ||
        be32(p->data.data()) < kHeaderSize) {
        SetLastError(ERROR_INVALID_PROFILE);
        return nullptr;
    }
    // The result is deliberately not an error here. It stays in structureOk, so a profile with a
    // damaged tag table still opens and IsColorProfileValid can report on it.
    checkStructure(*p);
    std::lock_guard g(gLock);
    Profile* raw = p.release();
    gProfiles.insert(raw);
    return raw;
}

// Transforms made from this profile stay usable, since they hold LittleCMS handles of their own
// rather than this object.
VKR_API BOOL CloseColorProfile(HPROFILE hProfile) {
    Profile* p = profileOf(hProfile);
    if (!p)
        return FALSE;
    {
        // The lock is taken only now because profileOf has already taken and released it; holding
        // it around that call would deadlock.
        std::lock_guard g(gLock);
        gProfiles.erase(p);
    }
    delete p;
    return TRUE;
}

VKR_API BOOL IsColorProfileValid(HPROFILE hProfile, PBOOL pbValid) {
    Profile* p = profileOf(hProfile);
    // When both arguments are bad, the invalid-handle error set by profileOf is replaced by the
    // parameter error.
    if (!p || !pbValid) {
        if (!pbValid)
            SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pbValid = validProfile(*p) ? TRUE : FALSE;
    // An invalid profile is reported twice over: pbValid is set to FALSE and the call itself
    // fails.
    if (!*pbValid) {
        SetLastError(ERROR_INVALID_PROFILE);
        return FALSE;
    }
    return TRUE;
}

VKR_API BOOL GetColorProfileHeader(HPROFILE hProfile, PPROFILEHEADER pHeader) {
    Profile* p = profileOf(hProfile);
    if (!p)
        return FALSE;
    if (!pHeader) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Needs no structureOk test, as only header bytes are read. The 21 numbers fill bytes 0 to 83,
    // and the reserved bytes start at 84.
    const uint8_t* d = p->data.data();
    auto* out = reinterpret_cast<DWORD*>(pHeader);
    // Every field up to the creator is a 32-bit big-endian number; the reserved bytes stay as they are.
    for (size_t i = 0; i < 21; ++i)
        out[i] = be32(d + i * 4);
    std::memcpy(pHeader->phReserved, d + 84, sizeof pHeader->phReserved);
    return TRUE;
}

VKR_API BOOL GetCountColorProfileElements(HPROFILE hProfile, PDWORD pnElementCount) {
    Profile* p = profileOf(hProfile);
    if (!p)
        return FALSE;
    if (!pnElementCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!p->structureOk) {
        SetLastError(ERROR_INVALID_PROFILE);
        return FALSE;
    }
    *pnElementCount = DWORD(p->tags.size());
    return TRUE;
}

VKR_API BOOL GetColorProfileElementTag(HPROFILE hProfile, DWORD dwIndex, PTAGTYPE pTagType) {
    Profile* p = profileOf(hProfile);
    if (!p)
        return FALSE;
    if (!p->structureOk) {
        SetLastError(ERROR_INVALID_PROFILE);
        return FALSE;
    }
    // Indexes start at 1 in table order: with nine tags, 1 to 9 are accepted, and 0 or 10 fail.
    if (!pTagType || dwIndex == 0 || dwIndex > p->tags.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *pTagType = p->tags[dwIndex - 1].signature;
    return TRUE;
}

// Copies part of a tag, or tells its size when pElement is null; that size is of the whole tag,
// whatever dwOffset says. The bytes come out as stored, still big-endian.
VKR_API BOOL GetColorProfileElement(HPROFILE hProfile, TAGTYPE tag, DWORD dwOffset, PDWORD pcbElement,
                                    PVOID pElement, PBOOL pbReference) {
    Profile* p = profileOf(hProfile);
    if (!p)
        return FALSE;
    if (!pcbElement) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!p->structureOk) {
        SetLastError(ERROR_INVALID_PROFILE);
        return FALSE;
    }
    const Tag* t = findTag(*p, tag);
    if (!t) {
        SetLastError(ERROR_TAG_NOT_FOUND);
        return FALSE;
    }
    if (pbReference) {
        // A tag whose data another tag shares.
        BOOL shared = FALSE;
        // Compares offsets and leaves out the tag itself, so every tag of a sharing group is
        // reported as shared, the first one included.
        for (const Tag& o : p->tags)
            if (&o != t && o.offset == t->offset)
                shared = TRUE;
        *pbReference = shared;
    }
    if (!pElement) {
        *pcbElement = t->size;
        return TRUE;
    }
    // Must come before the subtraction below, which is unsigned and would wrap. An offset equal to
    // the size is allowed and copies nothing.
    if (dwOffset > t->size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A short buffer is not an error: the caller gets what fits and learns the count. For a
    // 100-byte tag read from offset 90 into 32 bytes, n is 10.
    DWORD n = std::min<DWORD>(*pcbElement, t->size - dwOffset);
    std::memcpy(pElement, p->data.data() + t->offset + dwOffset, n);
    *pcbElement = n;
    return TRUE;
}

VKR_API BOOL IsColorProfileTagPresent(HPROFILE hProfile, TAGTYPE tag, PBOOL pbPresent) {
    Profile* p = profileOf(hProfile);
    if (!p)
        return FALSE;
    if (!pbPresent) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!p->structureOk) {
        SetLastError(ERROR_INVALID_PROFILE);
        return FALSE;
    }
    *pbPresent = findTag(*p, tag) ? TRUE : FALSE;
    return TRUE;
}

// Builds a transform through a chain of 1 to 16 profiles. Each profile is validated and opened
// afresh in LittleCMS, the mode flags are chosen, and the chain is tried once before the handle is
// registered.
VKR_API HTRANSFORM CreateMultiProfileTransform(PHPROFILE pahProfiles, DWORD nProfiles, PDWORD padwIntent,
                                               DWORD nIntents, DWORD dwFlags, DWORD) {
    if (!pahProfiles || nProfiles == 0 || nProfiles > 16 || !padwIntent ||
        (nIntents != 1 && nIntents != nProfiles)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto t = std::make_unique<Transform>();
    bool allSame = nProfiles > 1;
    for (DWORD i = 0; i < nProfiles; ++i) {
        // A single intent serves the whole chain; otherwise there must be one for each profile.
        DWORD intent = padwIntent[nIntents == 1 ? 0 : i];
        if (intent > INTENT_ABSOLUTE_COLORIMETRIC) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        Profile* p = profileOf(pahProfiles[i]);
        if (!p)
            return nullptr;
        if (!validProfile(*p)) {
            SetLastError(ERROR_INVALID_PROFILE);
            return nullptr;
        }
        Profile* first = profileOf(pahProfiles[0]);
        // Compares the bytes, not the handles, so one file opened twice still counts as the same
        // profile. A lone profile never does, as allSame then starts out false.
        if (p->data != first->data)
            allSame = false;
        cmsHPROFILE h = lcms().cmsOpenProfileFromMem(p->data.data(), cmsUInt32Number(p->data.size()));
        if (!h) {
            SetLastError(ERROR_INVALID_PROFILE);
            return nullptr;
        }
        // Stored at once, so that any later return closes it through the destructor.
        t->profiles.push_back(h);
        t->intents.push_back(intent);
    }
    t->input = lcms().cmsGetColorSpace(t->profiles.front());
    t->output = lcms().cmsGetColorSpace(t->profiles.back());
    // A single device link carries its output space in the connection-space field of its header,
    // so that is where it is read from.
    if (nProfiles > 1 || lcms().cmsGetDeviceClass(t->profiles.back()) == cmsSigLinkClass)
        t->output = nProfiles > 1 ? lcms().cmsGetColorSpace(t->profiles.back())
                                  : lcms().cmsGetPCS(t->profiles.back());
    // The same profile at both ends changes nothing; the round trip through its tables would.
    t->identity = allSame;
    // Only the low 16 bits select the mode; other flags may be set above them.
    switch (dwFlags & 0xFFFF) {
    case BEST_MODE: {
        // Tables are interpolated from a precalculated grid, which drifts by more than a step on steep
        // gamut edges: chains with tables are evaluated in full for every pixel. Matrix-shaper chains
        // keep their speed through the 16-bit path.
        bool tables = false;
        // One profile that is not a plain matrix-shaper is enough to put the whole chain on the
        // full evaluation.
        for (cmsHPROFILE p : t->profiles)
            tables = tables || !lcms().cmsIsMatrixShaper(p);
        t->flags = tables ? cmsFLAGS_NOOPTIMIZE : cmsFLAGS_HIGHRESPRECALC;
        t->wide = !tables;
        break;
    }
    case PROOF_MODE:
        t->flags = cmsFLAGS_LOWRESPRECALC;
        break;
    default:
        t->flags = 0;
        break;
    }
    // Gamut checking only matters to gamut queries; translations are the same with or without it.
    if (!t->identity) {
        // Built once in the natural layouts so that an impossible chain fails here, not at first use.
        cmsUInt32Number in = naturalLayout(t->input), out = naturalLayout(t->output);
        // The transform built here stays in byLayout, so a later call with the same layouts finds
        // it ready.
        if (!in || !out || !t->get(in, out)) {
            SetLastError(ERROR_INVALID_TRANSFORM);
            return nullptr;
        }
    }
    // Taken only after the last profileOf call, which needs the same lock.
    std::lock_guard g(gLock);
    Transform* raw = t.release();
    gTransforms.insert(raw);
    return raw;
}

VKR_API BOOL DeleteColorTransform(HTRANSFORM hxform) {
    Transform* t = transformOf(hxform);
    if (!t)
        return FALSE;
    {
        std::lock_guard g(gLock);
        gTransforms.erase(t);
    }
    delete t;
    return TRUE;
}

namespace {

// The identity between two layouts of one colour space: bytes rearranged, values unchanged.
void copyPixels(const Layout& in, const uint8_t* src, const Layout& out, uint8_t* dst, DWORD width) {
    static constexpr int kOrder[][4] = {
        // channel index (in R,G,B or C,M,Y,K order) at each byte position
        {2, 1, 0, -1}, // BM_RGBTRIPLETS: B G R
        {0, 1, 2, -1}, // BM_BGRTRIPLETS: R G B
        {2, 1, 0, 3},  // BM_xRGBQUADS: B G R x
        {0, 1, 2, 3},  // BM_xBGRQUADS: R G B x
        {0, 1, 2, 3},  // BM_CMYKQUADS
        {3, 2, 1, 0},  // BM_KYMCQUADS
        {0, -1, -1, -1},
    };
    // Only valid for layouts that came from layoutOf: the subtraction gives the row number just
    // for references into kLayouts itself.
    const int* io = kOrder[&in - kLayouts];
    const int* oo = kOrder[&out - kLayouts];
    for (DWORD x = 0; x < width; ++x) {
        // A pixel is gathered whole before any of it is written. From BM_RGBTRIPLETS, bytes 10 20
        // 30 give R=30, G=20, B=10, and BM_xBGRQUADS then receives 30 20 10. Its fourth byte is
        // left as it was, because the source had no such channel.
        uint8_t ch[4] = {0, 0, 0, 0};
        bool have[4] = {false, false, false, false};
        for (DWORD b = 0; b < in.bytes; ++b)
            if (io[b] >= 0) {
                ch[io[b]] = src[b];
                have[io[b]] = true;
            }
        for (DWORD b = 0; b < out.bytes; ++b)
            if (oo[b] >= 0 && have[oo[b]])
                dst[b] = ch[oo[b]];
        src += in.bytes;
        dst += out.bytes;
    }
}

} // namespace

// Converts a bitmap row by row from one layout to another. Both layouts must match the colour
// spaces at the ends of the transform, which also means the identity copy only ever meets layouts
// of one space.
VKR_API BOOL TranslateBitmapBits(HTRANSFORM hColorTransform, PVOID pSrcBits, BMFORMAT bmInput, DWORD dwWidth,
                                 DWORD dwHeight, DWORD dwInputStride, PVOID pDestBits, BMFORMAT bmOutput,
                                 DWORD dwOutputStride, PBMCALLBACKFN pfnCallBack, LPARAM ulCallbackData) {
    Transform* t = transformOf(hColorTransform);
    if (!t)
        return FALSE;
    const Layout* in = layoutOf(bmInput);
    const Layout* out = layoutOf(bmOutput);
    if (!pSrcBits || !pDestBits || !in || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (in->space != t->input || out->space != t->output) {
        SetLastError(ERROR_COLORSPACE_MISMATCH);
        return FALSE;
    }
    // A stride of zero means rows padded to four bytes: five 3-byte pixels take 15 bytes and so
    // 16. The arithmetic is 64-bit because a large width times the pixel size would overflow a
    // DWORD.
    const uint64_t inRow = (uint64_t(dwWidth) * in->bytes + 3) / 4 * 4;
    const uint64_t outRow = (uint64_t(dwWidth) * out->bytes + 3) / 4 * 4;
    const uint64_t inStride = dwInputStride ? dwInputStride : inRow;
    const uint64_t outStride = dwOutputStride ? dwOutputStride : outRow;
    // A given stride need not be a multiple of four, but it must hold a full row of pixels, or
    // rows would overlap.
    if (inStride < uint64_t(dwWidth) * in->bytes || outStride < uint64_t(dwWidth) * out->bytes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    cmsHTRANSFORM x = nullptr;
    // 16-bit forms of the 8-bit layouts: the same channels, two bytes each.
    auto wideType = [](cmsUInt32Number type) { return (type & ~cmsUInt32Number(7)) | 2; };
    if (!t->identity &&
        !(x = t->wide ? t->get(wideType(in->type), wideType(out->type)) : t->get(in->type, out->type))) {
        SetLastError(ERROR_INVALID_TRANSFORM);
        return FALSE;
    }
    std::vector<uint16_t> wideIn, wideOut;
    if (t->wide && !t->identity) {
        // Sized for one row and reused for each. Every byte of a pixel is one channel here, so the
        // byte count is also the number of 16-bit values.
        wideIn.resize(size_t(dwWidth) * in->bytes);
        wideOut.resize(size_t(dwWidth) * out->bytes);
    }
    auto* src = static_cast<const uint8_t*>(pSrcBits);
    auto* dst = static_cast<uint8_t*>(pDestBits);
    for (DWORD y = 0; y < dwHeight; ++y) {
        const uint8_t* s = src + y * inStride;
        uint8_t* d = dst + y * outStride;
        if (t->identity) {
            copyPixels(*in, s, *out, d, dwWidth);
        } else if (t->wide) {
            // Multiplying by 257 maps 0 to 0 and 255 to 65535 exactly. The way back below rounds
            // to the nearest step: 128 becomes 32896 and returns as 128.
            for (size_t i = 0; i < wideIn.size(); ++i)
                wideIn[i] = uint16_t(s[i] * 257);
            lcms().cmsDoTransform(x, wideIn.data(), wideOut.data(), dwWidth);
            for (size_t i = 0; i < wideOut.size(); ++i) {
                // The x byte of a quad that has no source stays as it was.
                if (T_EXTRA(out->type) && !T_EXTRA(in->type) && i % 4 == 3)
                    continue;
                d[i] = uint8_t((uint32_t(wideOut[i]) * 255 + 32767) / 65535);
            }
        } else {
            lcms().cmsDoTransform(x, s, d, dwWidth);
        }
        // Called after each finished row with the total and the number done. A zero answer cancels
        // the call, and the rows converted so far stay in the destination.
        if (pfnCallBack && !pfnCallBack(dwHeight, y + 1, ulCallbackData)) {
            SetLastError(ERROR_CANCELLED);
            return FALSE;
        }
    }
    return TRUE;
}

// Translates single colours with 16-bit channels. The wide flag plays no part, because these
// layouts are already 16-bit.
VKR_API BOOL TranslateColors(HTRANSFORM hColorTransform, PCOLOR paInputColors, DWORD nColors,
                             COLORTYPE ctInput, PCOLOR paOutputColors, COLORTYPE ctOutput) {
    Transform* t = transformOf(hColorTransform);
    if (!t)
        return FALSE;
    struct Kind {
        COLORTYPE type;
        cmsUInt32Number lcms;
        int channels;
        cmsColorSpaceSignature space;
    };
    static constexpr Kind kKinds[] = {
        {COLOR_GRAY, TYPE_GRAY_16, 1, cmsSigGrayData},
        {COLOR_RGB, TYPE_RGB_16, 3, cmsSigRgbData},
        {COLOR_CMYK, TYPE_CMYK_16, 4, cmsSigCmykData},
    };
    const Kind *in = nullptr, *out = nullptr;
    // Unknown colour types leave in or out null and are refused as bad parameters.
    for (const Kind& k : kKinds) {
        if (k.type == ctInput)
            in = &k;
        if (k.type == ctOutput)
            out = &k;
    }
    if (!paInputColors || !paOutputColors || !in || !out) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (in->space != t->input || out->space != t->output) {
        SetLastError(ERROR_COLORSPACE_MISMATCH);
        return FALSE;
    }
    cmsHTRANSFORM x = nullptr;
    if (!t->identity && !(x = t->get(in->lcms, out->lcms))) {
        SetLastError(ERROR_INVALID_TRANSFORM);
        return FALSE;
    }
    // COLOR entries are 16 bytes apart: translated through packed copies.
    std::vector<WORD> src(size_t(nColors) * 4), dst(size_t(nColors) * 4);
    // Packed tightly by channel count: the RGB entry with index 2 starts at src[6] and takes 6
    // bytes. Four WORDs for each colour are enough for the widest kind, CMYK.
    for (DWORD i = 0; i < nColors; ++i)
        std::memcpy(&src[size_t(i) * size_t(in->channels)], &paInputColors[i], size_t(in->channels) * 2);
    if (t->identity)
        dst = src;
    else
        lcms().cmsDoTransform(x, src.data(), dst.data(), nColors);
    // Only the channels in use are written; the rest of each output entry keeps its content. Since
    // src and dst are separate copies, the input and output arrays may be the same.
    for (DWORD i = 0; i < nColors; ++i)
        std::memcpy(&paOutputColors[i], &dst[size_t(i) * size_t(out->channels)], size_t(out->channels) * 2);
    return TRUE;
}

// Lists the file names of usable profiles in the colour folder that match the record. Each call
// reads and validates every file anew, and files that fail are skipped without an error.
VKR_API BOOL EnumColorProfilesW(PCWSTR pMachineName, PENUMTYPEW pEnumRecord, PBYTE pEnumerationBuffer,
                                PDWORD pdwSizeOfEnumerationBuffer, PDWORD pnProfiles) {
    if (pMachineName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!pEnumRecord || !pdwSizeOfEnumerationBuffer || pEnumRecord->dwSize < sizeof(ENUMTYPEW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    fs::path folder;
    colourFolder(folder);
    std::vector<std::u16string> names;
    std::error_code ec;
    const DWORD fields = pEnumRecord->dwFields;
    // Profiles are associated with no device here, so a device query matches nothing.
    const bool deviceQuery = fields & (ET_DEVICENAME | ET_MEDIATYPE | ET_DITHERMODE | ET_RESOLUTION);
    std::vector<fs::path> files;
    if (!deviceQuery)
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.is_regular_file())
                files.push_back(e.path());
    // Directory iteration has no fixed order; sorting makes a sizing call and the call that
    // follows it list names alike.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        Profile p;
        DWORD error = 0;
        if (!readFile(f, p.data, error) || !checkStructure(p) || !validProfile(p))
            continue;
        const uint8_t* d = p.data.data();
        struct Field {
            DWORD flag;
            DWORD want;
            size_t at;
        };
        // Pairs each flag with the value wanted and the byte offset of the field in the header.
        // ET_ATTRIBUTES has two rows because the field is 64 bits wide, so both halves must match.
        // Fields whose flag is not set are ignored, and no flags at all matches every profile.
        const Field checks[] = {
            {ET_CMMTYPE, pEnumRecord->dwCMMType, 4},
            {ET_CLASS, pEnumRecord->dwClass, 12},
            {ET_DATACOLORSPACE, pEnumRecord->dwDataColorSpace, 16},
            {ET_CONNECTIONSPACE, pEnumRecord->dwConnectionSpace, 20},
            {ET_SIGNATURE, pEnumRecord->dwSignature, 36},
            {ET_PLATFORM, pEnumRecord->dwPlatform, 40},
            {ET_PROFILEFLAGS, pEnumRecord->dwProfileFlags, 44},
            {ET_MANUFACTURER, pEnumRecord->dwManufacturer, 48},
            {ET_MODEL, pEnumRecord->dwModel, 52},
            {ET_ATTRIBUTES, pEnumRecord->dwAttributes[0], 56},
            {ET_ATTRIBUTES, pEnumRecord->dwAttributes[1], 60},
            {ET_RENDERINGINTENT, pEnumRecord->dwRenderingIntent, 64},
            {ET_CREATOR, pEnumRecord->dwCreator, 80},
            {ET_DEVICECLASS, pEnumRecord->dwDeviceClass, 12},
        };
        bool match = true;
        for (const Field& c : checks)
            if ((fields & c.flag) && be32(d + c.at) != c.want)
                match = false;
        if (match)
            names.push_back(vkr::toUtf16(f.filename().string()));
    }
    // Starts with the extra zero that ends the list, then adds each name with its own terminator.
    // A single name of 5 characters needs 2 + 12 = 14 bytes.
    DWORD need = sizeof(WCHAR);
    for (const auto& n : names)
        need += DWORD((n.size() + 1) * sizeof(WCHAR));
    // Set before the buffer is checked, so a call that only asks for the size learns the count as
    // well.
    if (pnProfiles)
        *pnProfiles = DWORD(names.size());
    if (names.empty()) {
        *pdwSizeOfEnumerationBuffer = 0;
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    if (!pEnumerationBuffer || *pdwSizeOfEnumerationBuffer < need) {
        *pdwSizeOfEnumerationBuffer = need;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* w = reinterpret_cast<WCHAR*>(pEnumerationBuffer);
    for (const auto& n : names) {
        std::memcpy(w, n.c_str(), (n.size() + 1) * sizeof(WCHAR));
        w += n.size() + 1;
    }
    *w = 0;
    *pdwSizeOfEnumerationBuffer = need;
    return TRUE;
}

VKR_API BOOL GetStandardColorSpaceProfileW(PCWSTR pMachineName, DWORD dwProfileID, PWSTR pProfilename,
                                           PDWORD pdwSize) {
    if (pMachineName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // Both accepted identifiers lead to the same sRGB file. The path is built from constants
    // without looking at the disk, so success does not show that the file exists.
    if (dwProfileID != LCS_sRGB && dwProfileID != LCS_WINDOWS_COLOR_SPACE) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    return answerPath(colourFolderWindows() + u"\\" + kSrgbName, pProfilename, pdwSize);
}
