// The one result type of the application printing interface, the feature bits of an instance's version
// and the exceptions that travel inside it.
#pragma once

#include <cstdint>
#include <new>

enum PicResult : int32_t {
    kPicSuccess = 0,
    kPicFileNotOpened = 1,
    kPicUnknownName = 2,
    kPicFileNotRead = 3,
    kPicOutOfMemory = 4,
    kPicBadArgument = 5,
    kPicProfileSyntax = 6,
    kPicBufferTooSmall = 7,
    kPicNotReady = 8,
    kPicModuleMissing = 9,
    kPicPrinterFailure = 10,
    kPicWrongHandleKind = 11,
    kPicNoSuchPreset = 12,
    kPicStatusUnavailable = 13,
    kPicBadVersion = 14,
    kPicAdjusted = 15,
    kPicNameTaken = 18, // the settings adapter's answer, passed on unchanged
    kPicStatusModuleFailure = 21,
    kPicStatusModuleFailure2 = 22,
    kPicBadPresetList = 90,
    kPicUnexpected = 100,
};

// Bits of the feature word, the version divided by 100.
enum PicVersionFlags : uint32_t {
    kPicVersionBasic = 0x01,
    kPicVersionAlternativeItems = 0x02,
    kPicVersionQueryItem50 = 0x04,
    kPicVersionFunctionTable = 0x08,
    kPicVersionExtendedItems = 0x10,
    kPicVersionResetToDefaults = 0x20,
    kPicVersionOptionOne = 0x40,
    kPicVersionOptionTwo = 0x80,
};

// Bits a caller may set in the version that take no part in any later check.
inline constexpr uint32_t kPicVersionIgnoredBits = 0x02000000u | 0x10000000u | 0x20000000u;

constexpr uint32_t PicKeptVersion(uint32_t version) {
    return version & ~kPicVersionIgnoredBits;
}
// A basic version turns every other feature off.
constexpr uint32_t PicFeatureWord(uint32_t version) {
    const uint32_t quotient = version / 100;
    return quotient & kPicVersionBasic ? uint32_t{kPicVersionBasic} : quotient;
}
constexpr bool PicVersionValid(uint32_t keptVersion) {
    return keptVersion != 0 && keptVersion % 100 == 0;
}

// A settings adapter's failure as the DEVMODE and dialog operations answer it.
constexpr int32_t PicAdapterFailure(int32_t code) {
    return code == kPicOutOfMemory ? kPicOutOfMemory : kPicPrinterFailure;
}

// Carries a PicResult out of an instance operation or a worker.
struct CPicException {
    int32_t code;
};

// A body's PicResult, with a raised code as its result, memory exhaustion 4 and anything else 100.
template <class F> int32_t PicGuarded(F body) {
    try {
        return body();
    } catch (const CPicException& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return kPicOutOfMemory;
    } catch (...) {
        return kPicUnexpected;
    }
}

// The utility family's codes as interface results; by position, 0 to 10.
inline constexpr int32_t kPicExceptionCodeMap[] = {
    kPicSuccess,        kPicOutOfMemory,    kPicBadArgument,     kPicProfileSyntax,
    kPicBufferTooSmall, kPicFileNotOpened,  kPicFileNotRead,     kPicUnknownName,
    kPicModuleMissing,  kPicPrinterFailure, kPicWrongHandleKind,
};

constexpr int32_t MapPicExceptionCode(int32_t code) {
    constexpr int32_t count = sizeof(kPicExceptionCodeMap) / sizeof(kPicExceptionCodeMap[0]);
    return code >= 0 && code < count ? kPicExceptionCodeMap[code] : kPicUnexpected;
}
