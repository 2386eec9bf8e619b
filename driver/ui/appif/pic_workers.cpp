/*
 * Runs each instance operation behind one exception barrier: a worker checks the instance,
 * converts a narrow name or path if it has one, and returns the result of the PicInstance method
 * it forwards to. The checks and the conversion report trouble by throwing, and guardWorker turns
 * that, like whatever the instance throws, into a result code. State is checked before a text is
 * converted, so an instance in the wrong state is reported ahead of a bad text. The describing
 * workers ask for a valid version alone, since describing a printer is what binds the instance;
 * the ordinary workers also need the binding, and the preset workers need preset state on top of
 * it.
 */
#include "pic_workers.h"

#include "ox_util.h"
#include "pic_instance.h"
#include "pic_result.h"

#include <new>

namespace {

// Both sizes include the terminator, which the conversion writes too because it is given the
// length -1: a printer name has room for 511 characters and a path for 260.
constexpr int kPrinterNameChars = 512, kPresetPathChars = 261;
constexpr uint32_t kLastExtendedCommand = 4;

// Runs the body once, inside the try, so the lambdas may capture the worker's parameters by
// reference. A CPicException already carries a result code and passes unchanged, while the code of
// an OXUtilException is of another set and is mapped first. The catch-all has to stay last; it
// keeps any other C++ exception from leaving the worker.
template <class F> int32_t guardWorker(F body) {
    try {
        return body();
    } catch (const CPicException& e) {
        return e.code;
    } catch (const OXUtilException& e) {
        return MapPicExceptionCode(e.code);
    } catch (const std::bad_alloc&) {
        return kPicOutOfMemory;
    } catch (...) {
        return kPicUnexpected;
    }
}

// Lets an unbound instance through, so it suits only the workers that describe a printer.
void checkVersion(const PicInstance& in) {
    if (!PicVersionValid(in.version))
        throw CPicException{kPicBadVersion};
}

// Version before binding: an unbound instance with a bad version answers kPicBadVersion, not
// kPicNotReady.
void checkPic(const PicInstance& in) {
    checkVersion(in);
    if (!in.Bound())
        throw CPicException{kPicNotReady};
}

// The order is the reverse of checkPic: missing preset state or a missing binding is reported
// first, even when the version is bad as well. A binding alone is not enough here.
void checkPreset(const PicInstance& in) {
    if (!in.presetState || !in.Bound())
        throw CPicException{kPicNotReady};
    checkVersion(in);
}

// A narrow text in the ANSI code page, as the instance keeps it. A null text is the empty one; a text
// that does not fit the interface's buffer is refused rather than cut into another name.
template <int N> struct WideText {
    explicit WideText(const char* narrow) {
        // The buffer is zeroed on construction, so returning early leaves an empty string rather
        // than a null pointer for the instance.
        if (!narrow || !*narrow)
            return;
        // The call returns 0 when the buffer is too small: 261 single-byte characters need 262
        // places with the terminator and are refused for a path.
        if (MultiByteToWideChar(CP_ACP, 0, narrow, -1, text, N) == 0)
            throw CPicException{kPicBadArgument};
    }
    WCHAR text[N] = {};
};

} // namespace

int32_t WorkDescribePrinter(PicInstance& in, PicPrinterSpecA* desc, const char* printerName) {
    return guardWorker([&] {
        checkVersion(in);
        WideText<kPrinterNameChars> name(printerName);
        return in.DescribePrinterA(desc, name.text, false);
    });
}

// The wide name goes on as it came, so a null pointer reaches DescribePrinter here, where the
// narrow worker hands over an empty string.
int32_t WorkDescribePrinterW(PicInstance& in, PicPrinterSpecW* desc, const WCHAR* printerName) {
    return guardWorker([&] {
        checkVersion(in);
        return in.DescribePrinter(desc, printerName, false);
    });
}

int32_t WorkPresetDescribePrinter(PicInstance& in, PicPrinterSpecA* desc, const char* printerName) {
    return guardWorker([&] {
        checkVersion(in);
        WideText<kPrinterNameChars> name(printerName);
        return in.DescribePrinterA(desc, name.text, true);
    });
}

int32_t WorkPresetDescribePrinterW(PicInstance& in, PicPrinterSpecW* desc, const WCHAR* printerName) {
    return guardWorker([&] {
        checkVersion(in);
        return in.DescribePrinter(desc, printerName, true);
    });
}

// Narrow records and message buffers are handed on as they are; only printer names and preset
// paths are converted in this layer.
int32_t WorkGetData(PicInstance& in, char* message, PicDataA* data) {
    return guardWorker([&] {
        checkPic(in);
        return in.GetDataA(message, data);
    });
}

int32_t WorkGetDataW(PicInstance& in, WCHAR* message, PicDataW* data) {
    return guardWorker([&] {
        checkPic(in);
        return in.GetDataW(message, data);
    });
}

int32_t WorkSetData(PicInstance& in, char* message, const PicDataA* data) {
    return guardWorker([&] {
        checkPic(in);
        return in.SetDataA(message, data);
    });
}

int32_t WorkSetDataW(PicInstance& in, WCHAR* message, const PicDataW* data) {
    return guardWorker([&] {
        checkPic(in);
        return in.SetDataW(message, data);
    });
}

int32_t WorkGetRange(PicInstance& in, PicRangeA* range) {
    return guardWorker([&] {
        checkPic(in);
        return in.GetRangeA(range);
    });
}

int32_t WorkGetRangeW(PicInstance& in, PicRangeW* range) {
    return guardWorker([&] {
        checkPic(in);
        return in.GetRangeW(range);
    });
}

int32_t WorkGetString(PicInstance& in, char* text, int32_t kind, int32_t value) {
    return guardWorker([&] {
        checkPic(in);
        return in.GetStringA(text, kind, value);
    });
}

int32_t WorkGetStringW(PicInstance& in, WCHAR* text, int32_t kind, int32_t value) {
    return guardWorker([&] {
        checkPic(in);
        return in.GetStringW(text, kind, value);
    });
}

int32_t WorkGetDevMode(PicInstance& in, DEVMODEA* devMode, int32_t* size) {
    return guardWorker([&] {
        checkPic(in);
        return in.GetDevModeA(devMode, size);
    });
}

int32_t WorkGetDevModeW(PicInstance& in, DEVMODEW* devMode, int32_t* size) {
    return guardWorker([&] {
        checkPic(in);
        return in.GetDevModeW(devMode, size);
    });
}

int32_t WorkSetDevMode(PicInstance& in, const DEVMODEA* devMode) {
    return guardWorker([&] {
        checkPic(in);
        return in.SetDevModeA(devMode);
    });
}

int32_t WorkSetDevModeW(PicInstance& in, const DEVMODEW* devMode) {
    return guardWorker([&] {
        checkPic(in);
        return in.SetDevModeW(devMode);
    });
}

int32_t WorkSetToDriver(PicInstance& in) {
    return guardWorker([&] {
        checkPic(in);
        return in.SetToDriver();
    });
}

int32_t WorkPrintDialog(PicInstance& in, int32_t* outcome) {
    return guardWorker([&] {
        checkPic(in);
        return in.PrintDialog(outcome);
    });
}

int32_t WorkGetPrintingInfo(PicInstance& in, PicPrintingInfoA* info) {
    return guardWorker([&] {
        checkPic(in);
        return in.GetPrintingInfoA(info);
    });
}

int32_t WorkGetPrintingInfoW(PicInstance& in, PicPrintingInfoW* info) {
    return guardWorker([&] {
        checkPic(in);
        return in.GetPrintingInfoW(info);
    });
}

int32_t WorkExtendedCommand(PicInstance& in, int32_t command, int32_t size, void* record, int32_t passed,
                            void* passedPointer) {
    return guardWorker([&] {
        // The cast folds both bounds into one comparison: -1 becomes 4294967295 and is refused
        // like 5, while 0 to 4 pass. The number is tested before the instance, so a bad command
        // gives kPicBadArgument even on an unbound one.
        if (static_cast<uint32_t>(command) > kLastExtendedCommand)
            throw CPicException{kPicBadArgument};
        checkPic(in);
        return in.ExtendedCommand(command, size, record, passed, passedPointer);
    });
}

int32_t WorkSelectPreset(PicInstance& in, int32_t* count, const char* path, const PicPresetSelect* select) {
    return guardWorker([&] {
        checkPreset(in);
        WideText<kPresetPathChars> widePath(path);
        return in.SelectPreset(count, widePath.text, select);
    });
}

// Unlike the narrow form, a wide path is not measured against kPresetPathChars here, and a null
// one is passed on as null.
int32_t WorkSelectPresetW(PicInstance& in, int32_t* count, const WCHAR* path, const PicPresetSelect* select) {
    return guardWorker([&] {
        checkPreset(in);
        return in.SelectPreset(count, path, select);
    });
}

int32_t WorkGetPresetOfIndex(PicInstance& in, PicPresetA* preset, int32_t index) {
    return guardWorker([&] {
        checkPreset(in);
        return in.GetPresetOfIndex(preset, index);
    });
}

int32_t WorkGetPresetOfIndexW(PicInstance& in, PicPresetW* preset, int32_t index) {
    return guardWorker([&] {
        checkPreset(in);
        return in.GetPresetOfIndexW(preset, index);
    });
}

int32_t WorkSetPresetOfIndex(PicInstance& in, int32_t index, int32_t value) {
    return guardWorker([&] {
        checkPreset(in);
        return in.SetPresetOfIndex(index, value);
    });
}

int32_t WorkGetPresetOfPresetID(PicInstance& in, PicPresetA* preset, int32_t id) {
    return guardWorker([&] {
        checkPreset(in);
        return in.GetPresetOfPresetID(preset, id);
    });
}

int32_t WorkGetPresetOfPresetIDW(PicInstance& in, PicPresetW* preset, int32_t id) {
    return guardWorker([&] {
        checkPreset(in);
        return in.GetPresetOfPresetIDW(preset, id);
    });
}

int32_t WorkSetPresetOfPresetID(PicInstance& in, int32_t id, int32_t value) {
    return guardWorker([&] {
        checkPreset(in);
        return in.SetPresetOfPresetID(id, value);
    });
}
