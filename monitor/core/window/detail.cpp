#include "detail.h"
#include "detail_commands.h"

#include "base_info.h"
#include "c_func_log.h"
#include "c_registry_key.h"
#include "c_setup_script.h"
#include "copy_data_block.h"
#include "ink_order.h"
#include "monitoring_target.h"
#include "resource_modules.h"
#include "window_map.h"

#include <mmsystem.h>

#include <cstring>
#include <cwchar>

namespace {

// Messages the platform's headers do not name.
constexpr UINT kEnterSizeMove = 561;
constexpr UINT kExitSizeMove = 562;
constexpr UINT kQueryNewPalette = 783;
constexpr WPARAM kIconSmall = 0, kIconBig = 1;
constexpr WPARAM kSizeRestored = 0, kSizeMinimized = 1;

constexpr int kDetailWindowMapKind = 1;
constexpr DWORD kUnsetPosition = 0x70000000;
constexpr uint32_t kCommandChannels[] = {kChannelLocalCommand};
constexpr uint32_t kResetChannels[] = {kChannelNetwork, kChannelLocalCommand};
// The controls on white; control 388 carries the message colour.
constexpr int kWhiteControls[] = {384, 307, 212,   311, 30602, 30607, 30609, 370, 371, 372, 359, 360, 361, 362,
                                  363, 364, 30601, 300, 302,   301,   306,   318, 241, 319, 470, 471, 451, 490};
constexpr int kMessageControl = 388;

CDetail* gCurrentDetail = nullptr;

uint32_t readLe32(const BYTE* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A decimal UTF-16 value; FALSE when it overflows 32 bits.
BOOL readDecimal(const BYTE* text, uint32_t bytes, DWORD& out) {
    uint64_t value = 0;
    for (uint32_t i = 0; i + 1 < bytes; i += 2) {
        WCHAR c = WCHAR(text[i] | text[i + 1] << 8);
        if (c < u'0' || c > u'9')
            break;
        value = value * 10 + (c - u'0');
        if (value > 0xFFFFFFFFu)
            return FALSE;
    }
    out = DWORD(value);
    return TRUE;
}

bool menuItemUsable(HMENU menu, UINT item) {
    UINT state = GetMenuState(menu, item, MF_BYCOMMAND);
    return state != UINT(-1) && !(state & (MF_GRAYED | MF_DISABLED));
}

} // namespace

void SetCurrentDetail(CDetail* detail) {
    gCurrentDetail = detail;
}

CDetail* GetCurrentDetail() {
    return gCurrentDetail;
}

BOOL ParseCopyDataRequest(const void* block, size_t size, CopyDataRequest& out) {
    out = CopyDataRequest{};
    if (!block || size < CopyDataBlock::kHeaderBytes || readLe32(static_cast<const BYTE*>(block)) == 0)
        return FALSE;
    CopyDataBlock copy;
    if (!copy.Copy(block, size))
        return FALSE;
    const BYTE* data = copy.data;
    uint64_t flagsAt = uint64_t(copy.headerSize) + copy.indexSize;
    for (uint64_t i = 0; i < copy.flagAreaSize && flagsAt + i < copy.totalSize; ++i)
        if (data[flagsAt + i] == 8)
            out.request = 1;
    if (out.request == 1)
        return TRUE;
    for (uint32_t e = 0; e < copy.entryCount; ++e) {
        uint64_t at = uint64_t(copy.headerSize) + uint64_t(e) * 16;
        if (at + 16 > copy.totalSize)
            break;
        uint32_t offset = readLe32(data + at), bytes = readLe32(data + at + 4), type = readLe32(data + at + 8);
        if ((type != 10 && type != 11) || uint64_t(offset) + bytes > copy.totalSize)
            continue;
        DWORD value = 0;
        if (!readDecimal(data + offset, bytes, value))
            continue;
        (type == 10 ? out.jobId : out.option) = value;
    }
    if (out.jobId != 0)
        out.request = 3;
    return TRUE;
}

CDetail::CDetail() : CDialogBox(kDetailTemplate, nullptr, nullptr) {}

CDetail::~CDetail() {
    delete m_status;
    delete m_statusThread;
    delete m_commandChannel;
    delete m_resetChannel;
    delete m_sound;
    if (m_messageBrush)
        DeleteObject(m_messageBrush);
}

INT_PTR CDetail::DoModal(const WCHAR* printer, const WCHAR* port, const WCHAR* modelId, const WCHAR* profilePath,
                         int, int viewType, const void* paramBlock, DWORD blockSize, HMODULE resourceModule) {
    CFuncLog log(u"CDetail::DoModal");
    m_requestedType = viewType;
    m_resourceModule = resourceModule;
    m_module = resourceModule;
    m_paramBlock = viewType == WLN_DLGTYPE_PROGRESS && paramBlock && blockSize > 3 ? paramBlock : nullptr;
    m_blockSize = m_paramBlock ? blockSize : 0;
    m_portName = port ? port : u"";
    m_modelId = modelId ? modelId : u"";
    m_printerName = printer ? printer : u"";
    m_profilePath = profilePath ? profilePath : u"";
    m_byPort = m_printerName.IsEmpty();
    const CBaseInfo& context = BaseInfo();
    if (!context.m_targetKey.IsEmpty()) {
        m_targetKey = context.m_targetKey;
    } else {
        WCHAR key[MAX_PATH + 1] = {};
        if (FindMonitoringTargetKey(m_byPort ? m_portName : m_printerName, m_byPort, key, MAX_PATH) == 0)
            m_targetKey = key;
    }
    if (context.m_driverKey.IsEmpty()) {
        CRefString text, caption;
        text.LoadString(1223, m_resourceModule);
        caption.LoadString(1100, m_resourceModule);
        MessageBoxW(nullptr, text, caption, MB_ICONWARNING);
        return 2;
    }
    if (m_meter.Initialize(m_printerName, m_portName) == -1)
        return 2;
    return DoModalLoop();
}

void CDetail::End() {
    EndProc();
    EndDialog(m_window, IDCANCEL);
    PostQuitMessage(2);
}

BOOL CDetail::InitBdapiObject() {
    // The status thread and the channels read the local printer, or the port as a network printer.
    const int kind = m_byPort ? 0 : 1;
    const WCHAR* name = m_byPort ? m_portName : m_printerName;
    m_statusThread = new CDetailBdStatus(kind, name);
    m_statusThread->Initialize(m_printerName, m_portName, m_modelId, name);
    m_commandChannel = new CBdCmdChnl(kind, name, 0);
    m_resetChannel = new CBdCmdChnl(kind, name, 0);
    return m_statusThread && m_commandChannel && m_resetChannel;
}

BOOL CDetail::OnInitDialog() {
    CFuncLog log(u"CDetail::OnInitDialog");
    CBaseInfo& context = BaseInfo();
    HWND existing = nullptr;
    // The handle is the window's own: another window of the process must not take it over.
    int check =
        MultiExecuteCheck(m_printerName, m_portName, kDetailWindowMapKind, m_window, &existing, &m_windowMap);
    if (check == 0)
        context.m_windowMap = m_windowMap;
    if (check == 2) {
        CRefString text, caption;
        text.LoadString(1202, m_resourceModule);
        caption.LoadString(1100, m_resourceModule);
        MessageBoxW(nullptr, text, caption, MB_OK);
        End();
        return TRUE;
    }
    if (check == 1) {
        if (existing) {
            if (m_requestedType == WLN_DLGTYPE_POPUP) {
                SendMessageW(existing, WM_RESUMEMONITOR, 0, 0);
                SetForegroundWindow(existing);
            } else if (m_requestedType == WLN_DLGTYPE_DETAIL) {
                SetForegroundWindow(existing);
                PostMessageW(existing, WM_USERDETAIL, 0, 0);
            } else if (m_requestedType == WLN_DLGTYPE_PROGRESS && m_paramBlock) {
                COPYDATASTRUCT data{0, DWORD(readLe32(static_cast<const BYTE*>(m_paramBlock))),
                                    const_cast<void*>(m_paramBlock)};
                if (data.cbData > m_blockSize)
                    data.cbData = m_blockSize;
                SendMessageW(existing, WM_COPYDATA, WPARAM(m_window), LPARAM(&data));
            }
            m_otherWindow = TRUE;
        }
        End();
        return TRUE;
    }
    if (!InitBdapiObject()) {
        End();
        return TRUE;
    }
    const WCHAR* name = m_byPort ? m_portName : m_printerName;
    if (m_patlite.Initialize() && !m_patlite.m_run.load())
        m_patlite.StartThread(m_window, 1000);
    m_ending = FALSE;
    m_troubleshooting = FALSE;
    if (gCurrentDetail == this)
        SetCurrentStatusWindow(m_window);
    m_watchDog.SetPeriodSecond(45);
    m_watchDog.Wakeup(name, &EmergencyProc);
    m_sound = new CNoticeSound(m_modelId);
    if (!m_sound->m_usable) {
        delete m_sound;
        m_sound = nullptr;
    }
    if (HMENU menu = GetSystemMenu(m_window, FALSE)) {
        CRefString item;
        if (item.LoadString(1131, m_resourceModule) && !item.IsEmpty()) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, kVersionMenuItem, item);
        }
        DeleteMenu(menu, SC_SIZE, MF_BYCOMMAND);
        DeleteMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND);
    }
    HMODULE iconModule = GetBitmapModule() ? GetBitmapModule() : m_resourceModule;
    if (HICON icon = LoadIconW(iconModule, MAKEINTRESOURCEW(621))) {
        SendMessageW(m_window, WM_SETICON, kIconSmall, LPARAM(icon));
        SendMessageW(m_window, WM_SETICON, kIconBig, LPARAM(icon));
    }
    WCHAR caption[MAX_PATH + 1] = {};
    GetWindowTextW(m_window, caption, MAX_PATH);
    CRefString title = CRefString(caption) + u" : " + name;
    SetWindowTextW(m_window, title);
    m_statusInfo.Initialize(m_profilePath);
    m_meter.SetNotifyTarget(1, uintptr_t(m_window));
    m_meter.SetNotifyTarget(2, 0xFFFFFFFEu);
    ViewTexts texts{m_profilePath, m_modelId};
    m_view.Initialize(m_window, m_resourceModule, &texts);
    SetSearching();
    if (m_requestedType == WLN_DLGTYPE_POPUP) {
        m_savePosition = m_autoClose = TRUE;
        m_requestedType = m_fatalOnly ? WLN_DLGTYPE_HIDEPROGRESS : WLN_DLGTYPE_DETAIL;
    } else if (m_requestedType == WLN_DLGTYPE_PROGRESS || m_requestedType == WLN_DLGTYPE_HIDEPROGRESS) {
        m_savePosition = m_autoClose = TRUE;
        if (m_paramBlock) {
            COPYDATASTRUCT data{0, m_blockSize, const_cast<void*>(m_paramBlock)};
            OnCopyData(&data);
        }
        m_requestedType = WLN_DLGTYPE_HIDEPROGRESS;
    } else {
        m_savePosition = m_autoClose = FALSE;
        if (m_fatalOnly)
            m_requestedType = WLN_DLGTYPE_HIDEPROGRESS;
    }
    SetBuyInkLinks();
    m_view.m_ready = FALSE;
    ShowWindow(m_window, SW_HIDE);
    ShowViews();
    SetSoundStatus(m_status);
    SetInkTankViewFromProfile();
    m_view.ChangeDialogType(m_requestedType);
    InitDialogPosition();
    m_view.m_ready = TRUE;
    if (m_view.m_dialogType != WLN_DLGTYPE_HIDEPROGRESS)
        ShowWindow(m_window, SW_SHOWNA);
    m_view.ShowByType(m_view.m_dialogType);

    CRefString driverKey = CRefString(u"Software\\Orvex\\WLN3\\Driver\\") + context.m_driverName;
    CRefString local = GetPrivateRegString(m_printerName, driverKey, u"LocalMonitoringTimer");
    CRefString network = GetPrivateRegString(m_printerName, driverKey, u"NetworkMonitoringTimer");
    if (local.IsEmpty())
        local.LoadString(1340, m_resourceModule);
    if (network.IsEmpty())
        network = u"30";
    DWORD localValue = DWORD(wcstoul(local, nullptr, 10));
    DWORD networkValue = DWORD(wcstoul(network, nullptr, 10));
    if (!m_targetKey.IsEmpty()) {
        CRegistryKey target(HKEY_CURRENT_USER, m_targetKey, FALSE, KEY_ALL_ACCESS);
        if (target.IsOpen())
            target.SetDword(u"Timer", localValue);
    }
    if (localValue)
        m_statusThread->m_normalPoll = int32_t(localValue);
    if (networkValue)
        m_statusThread->m_slowPoll = int32_t(networkValue);

    const int grace = GetModelProfile().commErrDisableTime;
    if (m_requestedType == WLN_DLGTYPE_DETAIL && grace != 0) {
        m_errorsShown = FALSE;
        m_graceTimer = SetTimer(m_window, kGraceTimer, UINT(grace), nullptr);
    } else {
        m_errorsShown = TRUE;
    }
    CInkOrder order;
    if (order.m_inkOrder)
        order.InitOrderLevels(m_targetKey);
    order.SetDisableState(m_targetKey);

    m_waitHandling = FALSE;
    if (!m_statusThread->StartStatusThread(m_window, nullptr, nullptr)) {
        End();
        return TRUE;
    }
    if (!m_commandChannel->StartBlockingThread(m_window, kCommandChannels, int(sizeof kCommandChannels)) ||
        !m_resetChannel->StartBlockingThread(m_window, kResetChannels, int(sizeof kResetChannels))) {
        End();
        return TRUE;
    }
    m_messageBrush = CreateSolidBrush(kMessageBrushColour);
    return TRUE;
}

void CDetail::EndProc() {
    CFuncLog log(u"CDetail::EndProc");
    m_ending = TRUE;
    m_watchDog.Shutdown();
    for (CViewBase* view : m_view.m_pViewPartsList)
        view->Destroy();
    if (m_view.m_inkInfoDlg.m_open && m_view.m_inkInfoDlg.window())
        SendMessageW(m_view.m_inkInfoDlg.window(), WM_CLOSE, 0, 0);
    if (m_window)
        ShowWindow(m_window, SW_HIDE);
    CBaseInfo& context = BaseInfo();
    if (!m_otherWindow)
        ClearMapPrinter(m_windowMap, m_printerName, m_portName, kDetailWindowMapKind);
    if (m_windowMap) {
        if (context.m_windowMap == m_windowMap)
            context.m_windowMap = nullptr;
        CloseHandle(m_windowMap);
        m_windowMap = nullptr;
    }
    if (m_sound) {
        if (m_sound->m_playing)
            PlaySoundW(nullptr, nullptr, SND_PURGE);
        delete m_sound;
        m_sound = nullptr;
    }
    if (m_statusThread) {
        m_statusThread->EndStatusThread(1);
        m_statusThread->CloseChannel();
        delete m_statusThread;
        m_statusThread = nullptr;
    }
    if (m_window) {
        KillTimer(m_window, kProgressTimer);
        KillTimer(m_window, kWaitTimer);
        KillTimer(m_window, kGraceTimer);
    }
    m_progressTimerOn = FALSE;
    delete m_status;
    m_status = nullptr;
    for (CBdCmdChnl** channel : {&m_commandChannel, &m_resetChannel}) {
        if (!*channel)
            continue;
        (*channel)->EndBlockingThread(1);
        (*channel)->CloseChannel();
        delete *channel;
        *channel = nullptr;
    }
    m_patlite.StopThread();
    if (GetCurrentStatusWindow() == m_window)
        SetCurrentStatusWindow(nullptr);
}

void CDetail::OnUserDetail() {
    m_autoClose = FALSE;
    if (m_view.m_dialogType != WLN_DLGTYPE_HIDEPROGRESS)
        return;
    m_savePosition = FALSE;
    SetSearching();
    ShowViews();
    m_view.ChangeDialogType(WLN_DLGTYPE_DETAIL);
    InitDialogPosition();
}

void CDetail::OnCopyData(const COPYDATASTRUCT* data) {
    CopyDataRequest request;
    if (!data || !ParseCopyDataRequest(data->lpData, data->cbData, request))
        return;
    if (request.request == 3)
        m_fatalOnly = FALSE;
    if (request.request == 2)
        SendMessageW(m_window, WM_USERDETAIL, 0, 0);
    else if (request.request == 3)
        SendMessageW(m_window, WM_USERADDJOB, request.jobId, request.option);
}

void CDetail::InitDialogPosition() {
    RECT r{};
    GetWindowRect(m_window, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (!m_savePosition) {
        int x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
        SetWindowPos(m_window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    CRegistryKey target(HKEY_CURRENT_USER, m_targetKey, FALSE, KEY_ALL_ACCESS);
    int x = int(target.IsOpen() ? target.QueryDword(u"PopupPOSX", kUnsetPosition) : kUnsetPosition);
    int y = int(target.IsOpen() ? target.QueryDword(u"PopupPOSY", kUnsetPosition) : kUnsetPosition);
    const int areaWidth = GetSystemMetrics(SM_CXFULLSCREEN);
    const int areaHeight = GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYCAPTION);
    const bool corner = m_view.m_dialogType == WLN_DLGTYPE_PROGRESS || m_view.m_dialogType == WLN_DLGTYPE_HIDEPROGRESS;
    const int fallbackX = corner ? areaWidth - width : (areaWidth - width) / 2;
    const int fallbackY = corner ? areaHeight - height : (areaHeight - height) / 2;
    bool fellBack = false;
    if (x > areaWidth || x + width < 0) {
        x = fallbackX;
        fellBack = true;
    }
    if (y > areaHeight || y + height < 0) {
        y = fallbackY;
        fellBack = true;
    }
    // Moving writes the position itself while save position is set; the fallback is written in any case.
    SetWindowPos(m_window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    if (fellBack && target.IsOpen()) {
        target.SetDword(u"PopupPOSX", DWORD(x));
        target.SetDword(u"PopupPOSY", DWORD(y));
    }
}

void CDetail::OnTimer(UINT_PTR id) {
    KillTimer(m_window, id);
    if (id == kProgressTimer) {
        m_progressTimerOn = FALSE;
        if (!m_progressTimerBusy) {
            m_progressTimerBusy = TRUE;
            SendMessageW(m_window, WM_PROGRESSIF_STATUS, 1, 0);
            m_progressTimerBusy = FALSE;
        }
    } else if (id == kWaitTimer) {
        m_waitTimer = 0;
        PostMessageW(m_window, WM_PROGRESSIF_WAIT, 0, LPARAM(m_pendingWaitJob));
        m_pendingWaitJob = 0;
    } else if (id == kGraceTimer) {
        m_graceTimer = 0;
        m_errorsShown = TRUE;
    }
}

LRESULT CDetail::OnSize(WPARAM wParam) {
    HMENU menu = GetSystemMenu(m_window, FALSE);
    if (menu && wParam == kSizeRestored) {
        EnableMenuItem(menu, SC_RESTORE, MF_BYCOMMAND | MF_GRAYED);
        EnableMenuItem(menu, SC_MINIMIZE,
                       MF_BYCOMMAND | (m_view.m_dialogType == WLN_DLGTYPE_PROGRESS ? MF_ENABLED : MF_GRAYED));
    } else if (menu && wParam == kSizeMinimized) {
        EnableMenuItem(menu, SC_RESTORE, MF_BYCOMMAND | MF_ENABLED);
        EnableMenuItem(menu, SC_MINIMIZE, MF_BYCOMMAND | MF_GRAYED);
    }
    if (wParam == kSizeRestored)
        SetWindowTextW(m_window, m_view.GetCaption());
    return 1;
}

INT_PTR CDetail::OnCtlColorStatic(HWND control) {
    int id = GetDlgCtrlID(control);
    if (id == kMessageControl)
        return INT_PTR(m_messageBrush);
    for (int white : kWhiteControls)
        if (white == id)
            return INT_PTR(GetStockObject(WHITE_BRUSH));
    return 0;
}

INT_PTR CDetail::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_MOVE:
        if (m_savePosition) {
            RECT r{};
            GetWindowRect(window, &r);
            CRegistryKey target(HKEY_CURRENT_USER, m_targetKey, FALSE, KEY_ALL_ACCESS);
            if (target.IsOpen()) {
                target.SetDword(u"PopupPOSX", DWORD(r.left));
                target.SetDword(u"PopupPOSY", DWORD(r.top));
            }
        }
        return 0;
    case WM_SIZE: return OnSize(wParam);
    case WM_ACTIVATE: return 1;
    case WM_CLOSE:
        if (HMENU menu = GetSystemMenu(window, FALSE); menu && menuItemUsable(menu, SC_CLOSE))
            End();
        return 0;
    case WM_ENDSESSION:
        m_meter.Destroy();
        EndProc();
        return 0;
    case WM_DRAWITEM:
        for (CViewBase* view : m_view.m_pViewPartsList)
            view->OnDrawItem(int(wParam), reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        return 1;
    case WM_WINDOWPOSCHANGING:
        if (m_view.m_dialogType == WLN_DLGTYPE_HIDEPROGRESS) {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            if (pos && (pos->flags & SWP_SHOWWINDOW))
                pos->flags = (pos->flags & ~UINT(SWP_SHOWWINDOW)) | SWP_HIDEWINDOW;
        }
        return 0;
    case WM_COPYDATA:
        OnCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
        return 1;
    case WM_INITDIALOG: return OnInitDialog();
    case WM_COMMAND:
        OnCommand(wParam, lParam);
        return 1;
    case WM_SYSCOMMAND:
        if (wParam >= kVersionMenuFirst && wParam <= kVersionMenuLast)
            OnVersionDialog();
        return 0;
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_CTLCOLORDLG: return HWND(lParam) == window ? INT_PTR(GetStockObject(WHITE_BRUSH)) : 0;
    case WM_CTLCOLORSTATIC: return OnCtlColorStatic(HWND(lParam));
    case WM_MOVING:
        if (auto* r = reinterpret_cast<RECT*>(lParam)) {
            r->right = r->left + m_view.m_dialogWidth;
            r->bottom = r->top + m_view.m_dialogHeight;
        }
        return 1;
    case WM_POWERBROADCAST:
        if (wParam != PBT_APMSUSPEND)
            return 1;
        m_meter.Destroy();
        End();
        return 0;
    case kEnterSizeMove: m_moving = TRUE; return 1;
    case kExitSizeMove: m_moving = FALSE; return 1;
    case kQueryNewPalette:
        InvalidateRect(window, nullptr, TRUE);
        return 1;
    case WM_USERADDJOB: m_meter.AddPMJob(DWORD(wParam), DWORD(lParam)); return 1;
    case WM_USERDETAIL: OnUserDetail(); return 1;
    case WM_BDSENDREV: OnBdSendRev(wParam, lParam); return 1;
    case WM_PROGRESSIF_STATUS: OnProgressIFStatus(wParam, lParam); return 1;
    case WM_PROGRESSIF_WAIT: OnProgressIFWait(wParam, lParam); return 1;
    case WM_RESULT_BDDEVICEID: OnResultBDDeviceID(int(intptr_t(wParam))); return 1;
    case WM_RESULT_BDSTCHANNEL: OnResultBDStChannel(int(intptr_t(wParam))); return 1;
    case WM_RESULT_BDSTATUS: OnResultBDStatus(int(intptr_t(wParam))); return 1;
    case WM_UPDATESTATUS: UpdateStatus(int(wParam), int(intptr_t(lParam))); return 1;
    case WM_PATLITE_RESULT: OnPatlite(int(wParam), int(intptr_t(lParam))); return 1;
    default: return 0;
    }
}
