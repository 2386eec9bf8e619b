/*
 * Loads the tone curve, calibration and data files and assembles them, with the page's table sets
 * and adjustment values, into the tagged list that halftoning reads. ExtensionLists::Build calls
 * CTUNA for the registry files and ReadWholeFile for the data file, keeps the bytes, and then lays
 * out the entries. The list holds addresses rather than copies, so the ExtensionLists object and
 * the page's tables must outlive its use. A returned list lasts until the next Build for the same
 * source, and the extension, adjustment and plane values are shared by both sources.
 */
#include "tone_curves.h"

#include "vkr/win/files.h"
#include "vkr/win/handle.h"
#include "vkr/win/memory.h"
#include "vkr/win/registry.h"

#include <cstring>

namespace bandout {

namespace {

constexpr DWORD kNameBytes = 260;

// Zero is not used as a tag because it marks the end of a list.
enum Tag : int32_t {
    kTagExtension = 1,
    kTagToneCurve = 256,
    kTagTableSet = 512,
    kTagTableSet2 = 513,
    kTagTableSet3 = 514,
    kTagCalibration = 544,
    kTagDataFile = 560,
    kTagAdjustment = 768,
    kTagPlaneValues = 769,
    kTagSourceParameter = 1024,
};

constexpr bool bit(uint32_t word, int n) {
    return (word >> n) & 1u;
}

} // namespace

// GPTR memory is fixed, so the pointer is also the handle that GlobalFree expects.
void GlobalFileDeleter::operator()(uint8_t* bytes) const {
    GlobalFree(bytes);
}

FileBytes ReadWholeFile(const char* path) {
    FileBytes file;
    if (!path)
        return file;
    HANDLE h = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return file;
    DWORD high = 0;
    const DWORD size = GetFileSize(h, &high);
    // The high half must be zero, or a file of 4 GB and 10 bytes would pass as one of 10 bytes.
    if (size == INVALID_FILE_SIZE || high != 0 || size == 0) {
        CloseHandle(h);
        return file;
    }
    std::unique_ptr<uint8_t, GlobalFileDeleter> bytes(static_cast<uint8_t*>(GlobalAlloc(GPTR, size)));
    DWORD read = 0;
    // A short read counts as a failure, so a holder that has bytes has the whole file.
    const bool ok = bytes && ReadFile(h, bytes.get(), size, &read, nullptr) && read == size;
    CloseHandle(h);
    if (ok) {
        file.bytes = std::move(bytes);
        file.size = size;
    }
    return file;
}

FileBytes CTUNA::GetToneCurvePointer(const char* keyPath, int kind,
                                     const std::function<void(int)>& showMessage) {
    if ((kind != 1 && kind != 2) || !keyPath)
        return {};
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    DWORD flag = 0, size = sizeof flag, type = 0;
    // The kind doubles as a bit mask: 1 tests bit 0 and 2 tests bit 1, so a Flag of 3 enables both
    // files. A key or Flag that does not ask for the file ends quietly; messages start only after
    // this point.
    if (RegQueryValueExA(key, "Flag", nullptr, &type, reinterpret_cast<BYTE*>(&flag), &size) !=
            ERROR_SUCCESS ||
        size != sizeof flag || !(flag & static_cast<DWORD>(kind))) {
        RegCloseKey(key);
        return {};
    }
    const int message = kind == 1 ? 101 : 1;
    char name[kNameBytes] = {};
    size = kNameBytes;
    const LSTATUS rc = RegQueryValueExA(key, kind == 1 ? "TonFN" : "CalFN", nullptr, &type,
                                        reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        if (showMessage)
            showMessage(message);
        return {};
    }
    // A registry string may be stored without its terminator. The zero-filled buffer supplies one
    // unless the value takes all 260 bytes, which is refused here.
    if (!std::memchr(name, 0, kNameBytes))
        return {};
    FileBytes file = ReadWholeFile(name);
    if (!file && showMessage)
        showMessage(message);
    return file;
}

const halftone::HalftoneExtensionList* ExtensionLists::Build(int source, const ExtensionInputs& in,
                                                             int32_t sourceParameter,
                                                             const std::function<void(int)>& message) {
    // The page must not be null, and source must be 0 or 1 because it indexes lists_.
    const BandPageRecord& p = *in.page;
    const BandAdjustmentRecord* a = in.adjustment;
    List& list = lists_[source];
    list.parameter = sourceParameter;
    const bool adjust0 = a && bit(a->flags, 0);
    const bool planeValues = a && bit(a->flags, 11) && in.inkConfigOne;
    // Only this page's record and inputs are tested, so files kept from an earlier build do not
    // produce a list by themselves.
    if (p.extension == 0 && !p.tableSet48 && !p.registryKey && !p.tableSet64 && !p.tableSet72 &&
        !p.dataFile && !adjust0 && !in.split && !planeValues)
        return nullptr;

    if (!registryTried_) {
        // Set before the key is looked at, so a failed file is not read again and its message is
        // not repeated.
        registryTried_ = true;
        if (p.registryKey) {
            tone_ = CTUNA::GetToneCurvePointer(p.registryKey, 1, message);
            calibration_ = CTUNA::GetToneCurvePointer(p.registryKey, 2, message);
        }
    }
    if (!dataFile_ && p.dataFile) {
        FileBytes file = ReadWholeFile(p.dataFile);
        // The set names its own size; it is passed only when the bytes read hold it.
        uint32_t declared = 0;
        if (file && file.size >= 4)
            std::memcpy(&declared, file.bytes.get(), 4);
        if (file && file.size >= 4 && declared <= file.size)
            dataFile_ = std::move(file);
    }

    // The unused word keeps the pointer at offset 8.
    struct Entry {
        int32_t tag, unused;
        const void* value;
    };
    std::vector<Entry> entries;
    extension_ = p.extension;
    if (p.extension != 0)
        entries.push_back({kTagExtension, 0, &extension_});
    if (tone_)
        entries.push_back({kTagToneCurve, 0, tone_.bytes.get()});
    // A calibration file takes the place of the page's own table sets 48 and 64: the table set tag
    // then goes in with a null value.
    if (calibration_) {
        entries.push_back({kTagCalibration, 0, calibration_.bytes.get()});
        entries.push_back({kTagTableSet, 0, nullptr});
    } else if (p.tableSet48) {
        entries.push_back({kTagTableSet, 0, p.tableSet48});
        if (p.tableSet64)
            entries.push_back({kTagTableSet2, 0, p.tableSet64});
    }
    if (p.tableSet72)
        entries.push_back({kTagTableSet3, 0, p.tableSet72});
    if (dataFile_)
        entries.push_back({kTagDataFile, 0, dataFile_.bytes.get()});
    if (adjust0) {
        // The product is formed in 64 bits before dividing; an offset of 100 at scale 512 gives
        // 50, and scale 1024 leaves it unchanged.
        adjustmentValue_ = static_cast<int32_t>(int64_t{a->startOffset} * in.adjustmentScale / 1024);
        entries.push_back({kTagAdjustment, 0, &adjustmentValue_});
    }
    // The entry points at the source's own copy, so building the other source does not change it.
    if (in.split && sourceParameter != -1)
        entries.push_back({kTagSourceParameter, 0, &list.parameter});
    if (planeValues) {
        record769_[0] = 4;
        record769_[1] = record769_[2] = record769_[3] = a->pageValue12;
        record769_[4] = a->pageValue16;
        entries.push_back({kTagPlaneValues, 0, record769_});
    }
    entries.push_back({0, 0, nullptr});

    // The count sits at offset 0 and the entries start at offset 8. The closing entry is stored
    // but not counted: three extensions with 8-byte pointers take 8 + 4 * 16 = 72 bytes and a
    // count of 3.
    list.storage.assign(8 + entries.size() * sizeof(Entry), 0);
    const int32_t count = static_cast<int32_t>(entries.size() - 1);
    std::memcpy(list.storage.data(), &count, 4);
    std::memcpy(list.storage.data() + 8, entries.data(), entries.size() * sizeof(Entry));
    return reinterpret_cast<const halftone::HalftoneExtensionList*>(list.storage.data());
}

} // namespace bandout
