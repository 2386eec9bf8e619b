// Whole DEVMODEs in and out of the adapter, the start marker of the property sheets and the printer's
// identification values.
#include "c_data_wrapper_for_pic.h"

#include "pic_adapter_guard.h"
#include "pic_result.h"

#include "c_data.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Moves whole DEVMODEs between the caller and the bound settings object, in the wide form or the
// ANSI form. The getters copy the settings' DEVMODE out and convert that copy for an ANSI caller.
// The setters bring the input to the wide form, compare it with the current DEVMODE and only then
// let reload tear the binding down and build it again, since the comparison needs the old settings
// alive. Helpers raise PicAdapterError, so they have to run inside picAdapterGuard, which turns it
// into the returned code.
constexpr size_t kAdapterDevModeWidePublic = 220, kAdapterDevModeAnsiPublic = 156;

// The public bytes copied unchanged between the forms: {ANSI offset, wide offset, length}.
struct CopiedRun {
    size_t ansi, wide, bytes;
};
// Runs and names together cover the public part without a gap. ANSI: name 0 to 32, run to 70, name
// to 102, run to 156. Wide: name 0 to 64, run to 102, name to 166, run to 220.
constexpr CopiedRun kCopiedRuns[] = {{32, 64, 38}, {102, 166, 54}};
// The two names: {ANSI offset, wide offset}, 32 characters each.
constexpr size_t kNames[][2] = {{0, 0}, {70, 102}};
constexpr int kAdapterDevModeNameChars = 32;

// The sheets' start markers: the four letters from the most significant byte down.
constexpr uint32_t marker(const char (&letters)[5]) {
    // Each letter goes through uint8_t first, so a char with its high bit set cannot sign-extend
    // over the other bytes. "OXAD" gives 0x4F584144.
    return uint32_t(uint8_t(letters[0])) << 24 | uint32_t(uint8_t(letters[1])) << 16 |
           uint32_t(uint8_t(letters[2])) << 8 | uint32_t(uint8_t(letters[3]));
}
constexpr uint32_t kStartMarkers[] = {0, marker("OXAD"), marker("OXUT"), marker("OXAW")};

CData& bound(CDataWrapperForPic& a) {
    if (!a.Bound())
        throw PicAdapterError{kPicNotReady};
    return a.Settings();
}

// The settings' own DEVMODE, as many bytes as it announces.
std::vector<uint8_t> currentDevMode(CData& s) {
    // The result is a copy because the settings' own block does not outlive a Detach; reload
    // depends on this.
    const DEVMODEW* dm = s.GetPublicDevMode();
    if (!dm)
        throw PicAdapterError{kPicPrinterFailure};
    const size_t bytes = kAdapterDevModeWidePublic + dm->dmDriverExtra;
    std::vector<uint8_t> copy(bytes);
    std::memcpy(copy.data(), dm, bytes);
    return copy;
}

// Stops after 32 characters, so a name that fills its field without a terminator has length 32.
size_t boundedLength(const BYTE* text) {
    size_t n = 0;
    while (n < kAdapterDevModeNameChars && text[n])
        ++n;
    return n;
}

size_t boundedLength(const WCHAR* text) {
    size_t n = 0;
    while (n < kAdapterDevModeNameChars && text[n])
        ++n;
    return n;
}

} // namespace

// Writes 220 + dmDriverExtra bytes, which the caller must have room for. The result is built aside
// and copied at the end, so a failed name conversion leaves the output untouched.
int32_t CDataWrapperForPic::ConvertDevModeAToW(DEVMODEW* out, const DEVMODEA* ansi) {
    if (!out || !ansi)
        return kPicBadArgument;
    const auto* in = reinterpret_cast<const uint8_t*>(ansi);
    auto* to = reinterpret_cast<uint8_t*>(out);
    std::vector<uint8_t> result(kAdapterDevModeWidePublic + ansi->dmDriverExtra, 0);
    for (const CopiedRun& r : kCopiedRuns)
        std::memcpy(result.data() + r.wide, in + r.ansi, r.bytes);
    for (const auto& name : kNames) {
        // A field without its terminator is read as its 32 bytes and no further.
        const auto* text = reinterpret_cast<const BYTE*>(in + name[0]);
        const int length = static_cast<int>(boundedLength(text));
        WCHAR wide[kAdapterDevModeNameChars] = {};
        // MultiByteToWideChar reports a count of 0 as an error, so an empty name skips the call
        // and stays all zeros.
        if (length > 0 && MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(text), length, wide,
                                              kAdapterDevModeNameChars) == 0)
            return kPicPrinterFailure;
        std::memcpy(result.data() + name[1], wide, sizeof wide);
    }
    // The driver's bytes move from 156 to 220: the two names take 32 bytes more each in the wide
    // form.
    std::memcpy(result.data() + kAdapterDevModeWidePublic, in + kAdapterDevModeAnsiPublic,
                ansi->dmDriverExtra);
    // The first copied run brought the ANSI dmSize along, so it is replaced after the runs.
    // dmDriverExtra came with the same run and stays right.
    reinterpret_cast<DEVMODEW*>(result.data())->dmSize = kAdapterDevModeWidePublic;
    std::memcpy(to, result.data(), result.size());
    return kPicSuccess;
}

// The reverse conversion writes 156 + dmDriverExtra bytes and likewise leaves the output alone
// when it fails.
int32_t CDataWrapperForPic::ConvertDevModeWToA(DEVMODEA* out, const DEVMODEW* wide) {
    if (!out || !wide)
        return kPicBadArgument;
    const auto* in = reinterpret_cast<const uint8_t*>(wide);
    std::vector<uint8_t> result(kAdapterDevModeAnsiPublic + wide->dmDriverExtra, 0);
    for (const CopiedRun& r : kCopiedRuns)
        std::memcpy(result.data() + r.ansi, in + r.wide, r.bytes);
    for (const auto& name : kNames) {
        WCHAR text[kAdapterDevModeNameChars];
        std::memcpy(text, in + name[1], sizeof text);
        const int length = static_cast<int>(boundedLength(text));
        // Double-byte characters may need more than the field; the name is cut between characters.
        char narrow[kAdapterDevModeNameChars * 2] = {};
        const int bytes =
            length > 0 ? WideCharToMultiByte(CP_ACP, 0, text, length, narrow, sizeof narrow, nullptr, nullptr)
                       : 0;
        if (length > 0 && bytes == 0)
            return kPicPrinterFailure;
        int keep = 0;
        // Steps over whole characters while they fit. With 15 double-byte characters and one
        // single-byte one, keep is 31; another double-byte character would need 33, so the loop
        // stops and byte 32 stays zero.
        while (keep < bytes) {
            const int step = IsDBCSLeadByte(static_cast<BYTE>(narrow[keep])) && keep + 1 < bytes ? 2 : 1;
            if (keep + step > kAdapterDevModeNameChars)
                break;
            keep += step;
        }
        std::memcpy(result.data() + name[0], narrow, static_cast<size_t>(keep));
    }
    std::memcpy(result.data() + kAdapterDevModeAnsiPublic, in + kAdapterDevModeWidePublic,
                wide->dmDriverExtra);
    reinterpret_cast<DEVMODEA*>(result.data())->dmSize = kAdapterDevModeAnsiPublic;
    std::memcpy(out, result.data(), result.size());
    return kPicSuccess;
}

// A call with a null buffer only reports the size; a buffer must hold that many bytes.
int32_t CDataWrapperForPic::GetDevModeW(DEVMODEW* buffer, int32_t* size) {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = bound(*this);
        if (!size)
            throw PicAdapterError{kPicBadArgument};
        const std::vector<uint8_t> dm = currentDevMode(s);
        *size = static_cast<int32_t>(dm.size());
        if (buffer)
            std::memcpy(buffer, dm.data(), dm.size());
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::GetDevModeA(DEVMODEA* buffer, int32_t* size) {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = bound(*this);
        if (!size)
            throw PicAdapterError{kPicBadArgument};
        const std::vector<uint8_t> dm = currentDevMode(s);
        const auto* wide = reinterpret_cast<const DEVMODEW*>(dm.data());
        *size = static_cast<int32_t>(kAdapterDevModeAnsiPublic + wide->dmDriverExtra);
        return buffer ? ConvertDevModeWToA(buffer, wide) : kPicSuccess;
    });
}

// Merges the settings' DEVMODE back into themselves from a separate copy, so the source does not
// change while the merge writes. Attach uses this when the caller gave no DEVMODE.
int32_t CDataWrapperForPic::WriteThrough() {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = bound(*this);
        std::vector<uint8_t> dm = currentDevMode(s);
        s.MergeDevMode(dm.data(), s.GetPrinterHandle());
        return kPicSuccess;
    });
}

// Has no guard and no checks of its own: callers must have tested the binding and the pointer, and
// must catch what currentDevMode raises.
int32_t CDataWrapperForPic::CheckDevModeCompatible(const DEVMODEW* devMode, int checkName) {
    const std::vector<uint8_t> current = currentDevMode(Settings());
    const auto* now = reinterpret_cast<const DEVMODEW*>(current.data());
    // Equal totals mean equal dmDriverExtra, as the public part is fixed at 220.
    if (devMode->dmDriverVersion != now->dmDriverVersion ||
        kAdapterDevModeWidePublic + devMode->dmDriverExtra != current.size())
        return kPicBadArgument;
    if (checkName) {
        for (int i = 0; i < kAdapterDevModeNameChars; ++i) {
            if (devMode->dmDeviceName[i] != now->dmDeviceName[i])
                return kPicBadArgument;
            // Both names have the same character here, so a zero ends both and whatever follows it
            // in the fields is ignored.
            if (devMode->dmDeviceName[i] == 0)
                break;
        }
    }
    return kPicSuccess;
}

// Rebuilds the settings from the printer's defaults, merges the caller's DEVMODE into them and binds
// again over the result.
int32_t CDataWrapperForPic::reload(const DEVMODEW* wide) {
    // Name and handle are picked up before the first Detach, as both binds below need them. The
    // DEVMODE passed in must not lie in the settings' own memory, because it is read after that
    // memory is freed.
    const WCHAR* name = printerName_;
    HANDLE printer = printer_;
    Detach();
    // Attach refuses an adapter that still holds settings, hence the Detach before each bind. A
    // failure here returns with the former settings already gone.
    if (const int32_t code = Attach(nullptr, nullptr, name, printer, 0); code != kPicSuccess)
        return code;
    std::vector<uint8_t> incoming(reinterpret_cast<const uint8_t*>(wide),
                                  reinterpret_cast<const uint8_t*>(wide) + kAdapterDevModeWidePublic +
                                      wide->dmDriverExtra);
    settings_->MergeDevMode(incoming.data(), settings_->GetPrinterHandle());
    // Has to be copied before the Detach, which releases the settings it comes from; Attach then
    // makes its own block from it.
    const std::vector<uint8_t> merged = currentDevMode(*settings_);
    Detach();
    return Attach(reinterpret_cast<const DEVMODEW*>(merged.data()), nullptr, name, printer, 0);
}

int32_t CDataWrapperForPic::SetDevModeW(const DEVMODEW* devMode, int checkName) {
    return picAdapterGuard([&]() -> int32_t {
        bound(*this);
        if (!devMode)
            throw PicAdapterError{kPicBadArgument};
        if (const int32_t code = CheckDevModeCompatible(devMode, checkName); code != kPicSuccess)
            return code;
        return reload(devMode);
    });
}

int32_t CDataWrapperForPic::SetDevModeA(const DEVMODEA* devMode, int checkName) {
    return picAdapterGuard([&]() -> int32_t {
        bound(*this);
        if (!devMode)
            throw PicAdapterError{kPicBadArgument};
        // Sized to exactly what the conversion writes.
        std::vector<uint8_t> wide(kAdapterDevModeWidePublic + devMode->dmDriverExtra);
        if (const int32_t code = ConvertDevModeAToW(reinterpret_cast<DEVMODEW*>(wide.data()), devMode);
            code != kPicSuccess)
            return code;
        const auto* w = reinterpret_cast<const DEVMODEW*>(wide.data());
        if (const int32_t code = CheckDevModeCompatible(w, checkName); code != kPicSuccess)
            return code;
        return reload(w);
    });
}

int32_t CDataWrapperForPic::SetDialogStartMarker(int32_t kind) {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = bound(*this);
        if (kind < 1 || kind > 4)
            throw PicAdapterError{kPicBadArgument};
        // Kinds 1 to 4 index entries 0 to 3, so kind 1 clears the marker.
        const uint32_t word = kStartMarkers[kind - 1];
        s.SetStartPage(word);
        // The general page and the advanced page open with the quality chosen by mode again.
        if (kind == 2 || kind == 4)
            s.ChangeQualityMode(0);
        // Read back last, so a marker that the quality change replaced also counts as a failure.
        return s.GetStartPage() == word ? kPicSuccess : kPicPrinterFailure;
    });
}

int32_t CDataWrapperForPic::GetDeviceNameW(WCHAR* out, int32_t chars) {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = bound(*this);
        const WCHAR* name = static_cast<CDevMode&>(s).GetModelName();
        if (!out || chars <= 0)
            throw PicAdapterError{kPicBadArgument};
        if (!name || !*name)
            throw PicAdapterError{kPicPrinterFailure};
        // Leaves room for the terminator and cuts silently: with chars 10 at most 9 characters are
        // copied.
        const size_t n = std::min<size_t>(boundedLength(name), static_cast<size_t>(chars) - 1);
        std::memcpy(out, name, n * sizeof(WCHAR));
        out[n] = 0;
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::GetDeviceNameA(char* out, int32_t bytes) {
    return picAdapterGuard([&]() -> int32_t {
        if (!out || bytes <= 0)
            throw PicAdapterError{kPicBadArgument};
        WCHAR wide[kAdapterDevModeNameChars + 1] = {};
        if (const int32_t code = GetDeviceNameW(wide, kAdapterDevModeNameChars + 1); code != kPicSuccess)
            return code;
        // The length -1 converts the terminator too. Unlike the wide form, a buffer that is too
        // short fails here instead of cutting the name.
        if (WideCharToMultiByte(CP_ACP, 0, wide, -1, out, bytes, nullptr, nullptr) == 0)
            throw PicAdapterError{kPicPrinterFailure};
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::GetModelId(uint32_t* id) {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = bound(*this);
        if (!id)
            throw PicAdapterError{kPicBadArgument};
        if (!s.GetModelId(id))
            throw PicAdapterError{kPicPrinterFailure};
        return kPicSuccess;
    });
}

int32_t CDataWrapperForPic::GetModelKind(int32_t* kind) {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = bound(*this);
        if (!kind)
            throw PicAdapterError{kPicBadArgument};
        // Model kinds 4, 5 and 6 of the settings are the interface's 1, 2 and 3.
        const int word = static_cast<int>(s.GetWord348() & 0x7FFF);
        // Only these kinds are written, 5 becoming 2 for instance. For others the call still
        // succeeds and *kind keeps the caller's value, so it should be preset.
        if (word >= 4 && word <= 6)
            *kind = word - 3;
        return kPicSuccess;
    });
}
