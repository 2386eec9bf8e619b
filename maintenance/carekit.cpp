// Carekit's exports: the operation families in their ANSI, wide and owner forms, the data exports, the
// fixed answers and the small window, feature and BRS exports. Each is a thin call into the common entry,
// the data entry or the context.
#include "brs_session.h"
#include "aid_flow.h"
#include "cleaning_flow.h"
#include "gap_align_flow.h"
#include "sensor_align_flow.h"
#include "setting_flows.h"
#include "status_check_dialog.h"
#include "ut_context.h"
#include "ut_dispatch.h"
#include "ut_string.h"

#include <windows.h>

#include <initializer_list>

// Operation families with all four forms, and those with only the ANSI and wide forms.
#define CAREKIT_FOUR_FORMS(X)                                                                                \
    X(1, UtPrintNozzleTestPattern)                                                                           \
    X(2, UtCleanHead)                                                                                        \
    X(3, UtAlignGap)                                                                                         \
    X(11, UtAutoCleanHead)                                                                                   \
    X(15, UtCleanRoller)                                                                                     \
    X(17, UtAlignPrintStartPosition)                                                                         \
    X(18, UtSetPaperFeedOperation)                                                                           \
    X(19, UtSetNotification)                                                                                 \
    X(20, UtSetAIDOperation)                                                                                 \
    X(21, UtSetPaperDetectionMode)                                                                           \
    X(22, UtAlignAutoCutterPosition)                                                                         \
    X(23, UtSetPanelSwitch)                                                                                  \
    X(24, UtSetOperatingTime)
// Each row pairs an operation code with an export name. Setup learns only the code, not which
// export was called, so two rows with one code would behave the same. Moving a row to the list
// above adds its owner forms.
#define CAREKIT_TWO_FORMS(X)                                                                                 \
    X(5, UtInkReplacement)                                                                                   \
    X(7, UtAbsInkRep)                                                                                        \
    X(9, UtAlignCutter)                                                                                      \
    X(10, UtCleanCutter)                                                                                     \
    X(13, WndMaintenanceTankReplacement)                                                                     \
    X(16, WndMethodPaperJam)

namespace {

// These codes stay out of the lists because their exports fit neither macro: 28 has wide forms
// only, and 4 takes an extra flag argument.
constexpr int kAlignSensor = 28, kInkReplaceWindow = 4;
constexpr int kGetRange = 25, kGetValue = 26, kSetValue = 27;

// Carekit's own module, which every set-up is handed; the platform knows it by any address inside.
HMODULE self() {
    static const HMODULE module = [] {
        HMODULE m = nullptr;
        // FROM_ADDRESS makes the call read its second argument as an address, not a module name.
        // UNCHANGED_REFCOUNT takes no reference, so no FreeLibrary is owed for this handle.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&self), &m);
        return m;
    }();
    return module;
}

// Runs one interactive operation: the flows are registered, the shared context is set up for the
// code, and the operation loop produces the answer. The ANSI exports arrive here too, through
// ansiEntry.
WORD UtCommonEntry(const WCHAR* printer, const WCHAR* driver, const WCHAR* third, const WCHAR* fourth,
                   int code, HWND owner, WORD flag) {
    // Registration comes first so that an operation can find its flow; UtInstallAidFlow, for one,
    // enters runAid under code 20. It is repeated on each entry, which that installer allows by
    // doing its work only once.
    UtInstallSettingFlows();
    UtInstallAidFlow();
    UtInstallCleaningFlows();
    UtInstallAlignFlows();
    UtInstallSensorFlow();
    CUtContext& c = UtContext();
    const WORD answer = c.Setup(self(), printer, driver, third, fourth, code, owner, flag);
    // Zero means the set-up succeeded. Any other answer goes back to the caller unchanged, after a
    // Release, because the context is shared and outlives this call.
    if (answer != 0) {
        c.Release();
        return answer;
    }
    return RunOperationLoop();
}

// Wide copies of ANSI arguments, freed after the call; null or empty strings stay null.
class WideArgs {
public:
    // Fills the slots in argument order, so index i gives the text at position i. The list may
    // hold at most six texts, the size of texts_, as the loop does not check.
    WideArgs(std::initializer_list<const char*> texts) {
        int i = 0;
        for (const char* t : texts)
            texts_[i++] = UtAnsiToWide(t);
    }
    ~WideArgs() {
        for (WCHAR* t : texts_)
            UtFree(t);
    }
    // A copy would hold the same pointers and free them a second time.
    WideArgs(const WideArgs&) = delete;
    WideArgs& operator=(const WideArgs&) = delete;
    const WCHAR* operator[](int i) const { return texts_[i]; }

private:
    // Must start as nulls, because the destructor passes all six slots to UtFree, including those
    // the constructor did not fill.
    WCHAR* texts_[6] = {};
};

// The copies live in w until UtCommonEntry returns, so they last for the whole operation, dialogs
// included.
WORD ansiEntry(LPCSTR printer, LPCSTR driver, LPCSTR third, LPCSTR fourth, int code, HWND owner, WORD flag) {
    const WideArgs w{printer, driver, third, fourth};
    return UtCommonEntry(w[0], w[1], w[2], w[3], code, owner, flag);
}

// Narrows the answer to WORD for both support exports, so only its low 16 bits reach the caller.
WORD isSupported(const WCHAR* printer, LONG type) { return WORD(UtIsFeatureSupported(self(), printer, type)); }

} // namespace

// Expands a row into the plain and the W export, both with a null owner and flag 0. X(9,
// UtAlignCutter) defines UtAlignCutter, which converts its texts first, and UtAlignCutterW, which
// passes them straight on, both with code 9.
#define CAREKIT_DEFINE_TWO(code, name)                                                                       \
    VKR_API WORD name(LPCSTR printer, LPCSTR driver, LPCSTR third, LPCSTR fourth) {                          \
        return ansiEntry(printer, driver, third, fourth, code, nullptr, 0);                                  \
    }                                                                                                        \
    VKR_API WORD name##W(LPCWSTR printer, LPCWSTR driver, LPCWSTR third, LPCWSTR fourth) {                   \
        return UtCommonEntry(printer, driver, third, fourth, code, nullptr, 0);                              \
    }
// Adds the forms with a 2 in the name, which differ only in passing the caller's window as owner:
// row 2 gives UtCleanHead, UtCleanHeadW, UtCleanHead2 and UtCleanHead2W.
#define CAREKIT_DEFINE_FOUR(code, name)                                                                      \
    CAREKIT_DEFINE_TWO(code, name)                                                                           \
    VKR_API WORD name##2(LPCSTR printer, LPCSTR driver, LPCSTR third, LPCSTR fourth, HWND owner) {           \
        return ansiEntry(printer, driver, third, fourth, code, owner, 0);                                    \
    }                                                                                                        \
    VKR_API WORD name##2W(LPCWSTR printer, LPCWSTR driver, LPCWSTR third, LPCWSTR fourth, HWND owner) {      \
        return UtCommonEntry(printer, driver, third, fourth, code, owner, 0);                                \
    }

CAREKIT_FOUR_FORMS(CAREKIT_DEFINE_FOUR)
CAREKIT_TWO_FORMS(CAREKIT_DEFINE_TWO)

VKR_API WORD WndInkReplacement(LPCSTR printer, LPCSTR driver, LPCSTR third, LPCSTR fourth, WORD flag) {
    // The flag comes from the caller only in this export and its wide form; the other operation
    // exports pass 0.
    return ansiEntry(printer, driver, third, fourth, kInkReplaceWindow, nullptr, flag);
}
VKR_API WORD WndInkReplacementW(LPCWSTR printer, LPCWSTR driver, LPCWSTR third, LPCWSTR fourth, WORD flag) {
    return UtCommonEntry(printer, driver, third, fourth, kInkReplaceWindow, nullptr, flag);
}
VKR_API WORD UtAlignSensorW(LPCWSTR printer, LPCWSTR driver, LPCWSTR third, LPCWSTR fourth) {
    return UtCommonEntry(printer, driver, third, fourth, kAlignSensor, nullptr, 0);
}
VKR_API WORD UtAlignSensor2W(LPCWSTR printer, LPCWSTR driver, LPCWSTR third, LPCWSTR fourth, HWND owner) {
    return UtCommonEntry(printer, driver, third, fourth, kAlignSensor, owner, 0);
}

VKR_API LONG UtGetRangW(LPCWSTR printer, LPCWSTR driver, LPCWSTR third, LPCWSTR fourth, LONG type, UINT_PTR range) {
    return UtDataEntry(self(), printer, driver, third, fourth, kGetRange, type, range);
}
VKR_API LONG UtGetDataW(LPCWSTR printer, LPCWSTR driver, LPCWSTR third, LPCWSTR fourth, LONG type, UINT_PTR value) {
    // The getters must be in place before UtDataEntry needs one; UtInstallAidFlow, for example,
    // puts getAid among the data entries.
    UtInstallSettingFlows();
    UtInstallAidFlow();
    UtInstallCleaningFlows();
    UtInstallAlignFlows();
    UtInstallSensorFlow();
    return UtDataEntry(self(), printer, driver, third, fourth, kGetValue, type, value);
}
VKR_API LONG UtSetDataW(LPCWSTR printer, LPCWSTR driver, LPCWSTR third, LPCWSTR fourth, LONG type, UINT_PTR value) {
    return UtDataEntry(self(), printer, driver, third, fourth, kSetValue, type, value);
}

// The bodies behind the fixed answers; their names map onto them in the export file, and none reads
// an argument.
VKR_API WORD UtAnswerNotSupported() { return 10; }
VKR_API LONG UtAnswerZero() { return 0; }

VKR_API WORD UtIsSupportType(LPCSTR printer, LPCSTR, LONG type) {
    const WideArgs w{printer};
    return isSupported(w[0], type);
}
VKR_API WORD UtIsSupportTypeW(LPCWSTR printer, LPCWSTR, LONG type) { return isSupported(printer, type); }

VKR_API LONG UtSetParentWindow(HWND window) {
    UtSetDefaultOwner(window);
    return 0;
}
VKR_API HWND UtGetTavinWindow() { return UtTavinWindow(); }

// The session takes the texts as printer, fourth, key path, folder, driver, port.
VKR_API WORD UtGetBRSResponseW(LPCWSTR printer, LPCWSTR driver, LPCWSTR port, LPCWSTR fourth, LPCWSTR keyPath,
                               LPCWSTR folder) {
    CBrsSession session(self());
    // The order changes here: driver, second in the export, goes fifth, and port moves from third
    // to sixth. All six have the same type, so the compiler would not notice a swap.
    return session.Run(printer, fourth, keyPath, folder, driver, port);
}
VKR_API WORD UtGetBRSResponse(LPCSTR printer, LPCSTR driver, LPCSTR port, LPCSTR fourth, LPCSTR keyPath,
                              LPCSTR folder) {
    // Uses all six slots. The order must be that of the wide export's parameters, since the
    // indices below match them by position.
    const WideArgs w{printer, driver, port, fourth, keyPath, folder};
    return UtGetBRSResponseW(w[0], w[1], w[2], w[3], w[4], w[5]);
}
