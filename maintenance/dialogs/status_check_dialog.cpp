#include "status_check_dialog.h"

#include "bd_library.h"
#include "device_query.h"
#include "ut_dispatch.h"
#include "ut_system.h"

int g_utCleaningCount = 0;
BYTE g_utCartridgeCodes[16] = {};
int g_utCartridgeCodesLoaded = 0;
int g_utOriginResult = -1;

namespace {

struct Cell {
    BYTE kind;
    WORD templateId, message, second;
};
constexpr Cell kNone = {0, 0, 0, 0};
constexpr Cell kFault = {7, 298, 1027, 1033};
constexpr Cell kBusy = {8, 0, 0, 0};
constexpr Cell kModeBusy = {7, 298, 1053, 1054};
// Class 1 to 12 by operation group 0 to 11.
constexpr Cell kMessages[12][12] = {
    {kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault},
    {{2, 271, 1024, 0}, {2, 271, 1025, 0}, {2, 271, 1026, 0}, {2, 271, 10101, 0}, kNone, kNone, {2, 271, 10105, 0},
     kNone, kNone, kNone, kNone, kModeBusy},
    {kNone, {2, 271, 1031, 0}, {2, 271, 1026, 0}, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kModeBusy},
    {kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault},
    {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    {kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault, kFault},
    {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
    {kFault, kFault, kFault, kFault, kFault, kFault, kFault, kBusy, kFault, kFault, kFault, kNone},
    {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, {7, 298, 1050, 1051}, kNone},
    {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, {7, 298, 1052, 1051}},
    {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kModeBusy},
    {kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone},
};

int groupOf(int operation) {
    switch (operation) {
    case 1: return 0;
    case 2: case 11: case 12: case 15: return 1;
    case 3: case 9: case 10: case 29: case 32: return 2;
    case 28: return 11;
    default: return operation >= 17 && operation <= 24 ? operation - 14 : -1;
    }
}

constexpr UINT kWaitTemplate = 201;
constexpr DWORD kWorkerDone = WM_USER + 24;

} // namespace

UtMessageDescriptor UtStatusMessage(int messageClass, int operation) {
    UtMessageDescriptor d;
    const int group = groupOf(operation);
    if (messageClass < 1 || messageClass > 12 || group < 0)
        return d;
    const Cell& c = kMessages[messageClass - 1][group];
    d.kind = c.kind, d.templateId = c.templateId, d.messageId = c.message, d.secondMessageId = c.second;
    return d;
}

int UtClassifyStatus(int s, int e, int tp, int operation, bool error16Known, int* status7) {
    int cls = 0;
    if (s == 0) {
        switch (e) {
        case 5: cls = 6; break;
        case 8: cls = 4; break;
        case 16: cls = error16Known ? 6 : 1; break;
        case 23: cls = 8; break;
        default: cls = 1; break;
        }
    } else if (s == 1) {
        cls = 2;
    } else {
        if (tp != -1) {
            cls = 2;
        } else if (s == 7) {
            cls = 3;
            if (status7)
                *status7 = 1;
        }
        if (operation == 28 && s != 4)
            cls = 11;
    }
    return cls ? cls : 12;
}

void CStatusCheckDialog::SetMessageClass(int messageClass) {
    descriptor = context ? UtStatusMessage(messageClass, context->operation) : UtMessageDescriptor{};
}

bool CStatusCheckDialog::hasResourceString(UINT id) const {
    CUtResString s;
    return context && context->resourceModule && s.LoadString(context->resourceModule, id) > 0;
}

int CStatusCheckDialog::showNoDevice() {
    CUtMessageDialog message;
    UtMessageDescriptor d;
    d.kind = 2, d.templateId = 271, d.messageId = 1403;
    if (message.Setup(context, d))
        message.DoModalDescriptor(context, ownerWindow);
    context->previousOperation = context->operation;
    context->operation = 0;
    return 2;
}

int CStatusCheckDialog::noDeviceCheck() {
    if (!context)
        return 2;
    CUtResString text;
    if (hasResourceString(5056) && context->lastDeviceRead == 0 && text.LoadString(context->languageModule, 1403))
        return showNoDevice();
    return 1;
}

int CStatusCheckDialog::automaticCleaningCheck() {
    if (!context)
        return 2;
    CUtResString text;
    if (context->operation == 11 && context->lastDeviceRead == 0 && text.LoadString(context->languageModule, 1403))
        return showNoDevice();
    return 1;
}

int CStatusCheckDialog::Run(HWND owner) {
    if (!context)
        return 399;
    ownerWindow = owner;
    context->cartridgeCheckRequest = 0;
    if (!context->deviceLibraryPresent)
        return noDeviceCheck() == 2 || automaticCleaningCheck() == 2 ? 2 : 1;
    CUtResString name;
    UtEventName(u"WaitEvent", name);
    workerEvent = CreateEventW(nullptr, FALSE, FALSE, name.Get());
    if (!workerEvent)
        return 399;
    workerThread = CreateThread(
        nullptr, 0, [](LPVOID self) -> DWORD { return static_cast<CStatusCheckDialog*>(self)->WorkerMain(); }, this, 0,
        nullptr);
    if (!workerThread) {
        CloseHandle(workerEvent);
        workerEvent = nullptr;
        return 399;
    }
    context->dialogX = context->dialogY = -1;
    if (DialogBoxParamW(context->languageModule, MAKEINTRESOURCEW(kWaitTemplate), owner, DialogProc, LPARAM(this)) == -1)
        SetEvent(workerEvent);
    // The worker writes into this object and the context: it is waited for to its end, and each of its
    // steps is bounded, so the wait ends.
    WaitForSingleObject(workerThread, INFINITE);
    CloseHandle(workerThread);
    CloseHandle(workerEvent);
    workerThread = workerEvent = nullptr;
    context->dialogX = context->dialogY = -1;

    if (noDeviceCheck() == 2 || automaticCleaningCheck() == 2)
        return 2;
    if (context->cartridgeCheckResult == 0)
        return 2;
    if (!descriptor.kind && !descriptor.templateId && !descriptor.messageId)
        return 1;
    CUtMessageDialog message;
    if (!message.Setup(context, descriptor))
        return 1;
    const INT_PTR answer = message.DoModalDescriptor(context, owner);
    int next = 0, result = 399;
    if (answer == 508) {
        if (context->Path(CUtContext::kMonitorProgram) && context->Path(CUtContext::kPrinter))
            LaunchHelperProgram(context->Path(CUtContext::kMonitorProgram), context->Path(CUtContext::kPrinter));
    } else if (answer == 509 && context->Path(CUtContext::kInkReplace)) {
        if (context->packetChannel == 1 && hasResourceString(5001))
            next = 5, result = 2;
        else if (hasResourceString(5000))
            next = 4, result = 2;
    }
    if (context->operation)
        context->previousOperation = context->operation;
    context->operation = next;
    return result;
}

BOOL CStatusCheckDialog::OnInitDialog(HWND w, WPARAM, LPARAM) {
    window = w;
    if (!context || !w)
        return FALSE;
    SetWindowLongPtrW(w, DWLP_USER, LONG_PTR(this));
    ApplyDialogStyles();
    PlaceWindow(context->dialogX > 0 && context->dialogY > 0);
    SetOperationTitle();
    ShowControl(525, 4250);
    if (context->GetIconId())
        ShowControl(516);
    if (ownerWindow)
        SetForegroundWindow(ownerWindow);
    if (workerEvent)
        SetEvent(workerEvent);
    else
        EndDialogHidden(w, IDCANCEL);
    SetForegroundWindow(w);
    return TRUE;
}

void CStatusCheckDialog::OnCommand(HWND w, WPARAM id, LPARAM) {
    if (id == IDOK)
        EndDialogHidden(w, IDOK);
    else if (id == IDCANCEL || id == 399)
        EndDialogHidden(w, IDCANCEL);
}

DWORD CStatusCheckDialog::WorkerMain() {
    WaitForSingleObject(workerEvent, INFINITE);
    ResetEvent(workerEvent);
    const int op = context->operation;
    if (op == 1) {
        nozzlePreRead();
        statusRead();
    } else if (op == 2 || op == 11 || op == 12 || op == 15) {
        cleaningPreRead();
        statusRead();
    } else if ((op >= 18 && op <= 24) || op == 29) {
        settingsRead();
    } else {
        statusRead();
    }
    SendMessageW(window, kWorkerDone, 0, 0);
    return 0;
}

void CStatusCheckDialog::nozzlePreRead() {
    if (hasResourceString(5056))
        return;
    CUtDeviceChannel channel;
    channel.Initialize(context->Path(CUtContext::kPrinter), context->Path(CUtContext::kDeviceLibrary));
    UtSetDialogChannel(&channel);
    const DWORD type = channel.ChooseChannelType();
    int opened = type == bdlib::kPacketChannel ? channel.OpenChannel(type) : channel.OpenChannel(bdlib::kSecondData);
    context->exCapability = opened ? DWORD(channel.QueryExStatus()) : 0;
    context->lastDeviceRead = DWORD(opened);
    UtSetDialogChannel(nullptr);
    channel.Terminate();
}

void CStatusCheckDialog::cleaningPreRead() {
    if (hasResourceString(5056))
        return;
    CUtDeviceChannel channel;
    channel.Initialize(context->Path(CUtContext::kPrinter), context->Path(CUtContext::kDeviceLibrary));
    UtSetDialogChannel(&channel);
    int opened = 0;
    if (channel.HasPacketChannel()) {
        opened = channel.OpenChannel(bdlib::kPacketChannel);
        bool all = opened != 0;
        for (int i = 0; opened && i < int(sizeof g_utCartridgeCodes) && g_utCartridgeCodes[i]; ++i) {
            const int answer = channel.IsGenuineCartridge(g_utCartridgeCodes[i]);
            if (answer != 1) {
                all = false;
                break;
            }
        }
        if (g_utCartridgeCodesLoaded && g_utCleaningCount >= 3 && g_utOriginResult < 0)
            g_utOriginResult = all ? 1 : 0;
    }
    context->lastDeviceRead = DWORD(opened);
    UtSetDialogChannel(nullptr);
    channel.Terminate();
}

int CStatusCheckDialog::statusRead() {
    descriptor = {};
    context->packetChannel = 0;
    context->statusRecord.deviceVariant = 0;
    g_utCachedStatusKind = 1;
    forcedCartridgeCheck_ = context->alwaysCheckCartridges == 1;
    if (forcedCartridgeCheck_)
        context->cartridgeCheckRequest = 1;
    const int op = context->operation;
    CUtDeviceChannel channel;
    channel.Initialize(context->Path(CUtContext::kPrinter), context->Path(CUtContext::kDeviceLibrary));
    UtSetDialogChannel(&channel);
    int read = 0;
    if (const DWORD type = channel.ChooseChannelType()) {
        if (channel.OpenChannel(type))
            read = channel.ReadStatus();
        if (type == bdlib::kPacketChannel)
            context->packetChannel = 1;
    }
    const UtStatusRecord* s = read ? channel.Status() : nullptr;
    read = s != nullptr;
    bool variantFromReply = false;
    if ((op == 3 || op == 32) && hasResourceString(5011) && s && s->variant != -1) {
        g_utCachedStatusKind = 2;
        context->statusRecord.deviceVariant = BYTE(s->variant);
        variantFromReply = true;
    }
    if (s) {
        if (!forcedCartridgeCheck_)
            context->cartridgeCheckRequest = DWORD(s->field2F);
        int status7 = 0;
        SetMessageClass(UtClassifyStatus(s->status, s->error, s->tp, op, hasResourceString(5055), &status7));
        if (status7)
            context->status7 = 1;
    } else {
        SetMessageClass(12);
    }
    context->lastDeviceRead = DWORD(read);
    channel.CloseChannel();
    UtSetDialogChannel(nullptr);
    channel.Terminate();
    if ((op == 3 || op == 32) && hasResourceString(5011) && !variantFromReply) {
        LoadDriverHelper(context->Path(CUtContext::kPrinter));
        g_utCachedStatusKind = 1;
        context->statusRecord.deviceVariant =
            BYTE(ReadSpoolerStatusRecord(context->Path(CUtContext::kPrinter), context->Path(CUtContext::kDriver)));
        UnloadDriverHelper();
    }
    context->cartridgeCheckResult = DWORD(CheckCartridges(int(context->cartridgeCheckRequest)));
    return read;
}

void CStatusCheckDialog::settingsRead() {
    int read = statusRead();
    if (read && descriptor.kind == 8) {
        if (!SendRsCommand(context->Path(CUtContext::kPrinter), context->Path(CUtContext::kDeviceLibrary))) {
            context->lastDeviceRead = 0;
        } else {
            int rereads = 0;
            while (read && descriptor.kind == 8 && rereads < rsRereads) {
                Sleep(rsPauseMs);
                read = statusRead();
                ++rereads;
            }
            if (read && descriptor.kind == 8)
                SetMessageClass(1);
        }
    }
    if (read && descriptor.kind != 2 && descriptor.kind != 7) {
        if (!ReadDeviceSettings(context->operation, context->settings, context->Path(CUtContext::kPrinter),
                                context->Path(CUtContext::kDeviceLibrary)))
            context->lastDeviceRead = 0;
    }
}

int CStatusCheckDialog::CheckCartridges(int request) {
    if (request != 1 || !context || !context->Path(CUtContext::kPrinter) || !context->Path(CUtContext::kStatusLibrary))
        return 1;
    HMODULE library = LoadLibraryW(context->Path(CUtContext::kStatusLibrary));
    if (!library)
        return 1;
    using Check = int (*)(const WCHAR*, DWORD*, void*, DWORD*);
    auto check = reinterpret_cast<Check>(GetProcAddress(library, "PrCheckGenuineCartridgeW"));
    int answer = 1;
    if (check) {
        DWORD values[2] = {0, 0};
        DWORD size = 0;
        if (check(context->Path(CUtContext::kPrinter), values, nullptr, &size) == -62 && size) {
            void* buffer = UtAlloc(SIZE_T(size) + 12);
            if (buffer && check(context->Path(CUtContext::kPrinter), values, buffer, &size) == 0 && values[0] == 1 &&
                values[1] != 1)
                answer = 0;
            UtFree(buffer);
        }
    }
    FreeLibrary(library);
    return answer;
}

int CStatusCheckDialog::CheckSilently() {
    if (!context)
        return -10;
    context->cartridgeCheckRequest = 0;
    if (!context->deviceLibraryPresent)
        return -10;
    const int op = context->operation;
    if (op >= 1 && op <= 3)
        statusRead();
    else
        settingsRead();
    if (hasResourceString(5056) && context->lastDeviceRead == 0) {
        context->previousOperation = context->operation;
        context->operation = 0;
        return -10;
    }
    return descriptor.kind == 7 ? -11 : 0;
}
