// The ink-order pop-up: the request it is opened with, its model (levels, borders, the driver's own
// texts, the main message) and the dialog that shows it.
#pragma once

#include "c_base_object.h"
#include "c_dialog_box.h"
#include "c_label_font.h"
#include "c_ref_string.h"
#include "icon_static.h"
#include "link_text.h"
#include "meter_command_record.h"
#include "progress_bar.h"
#include "sector_graph.h"

#include <windows.h>

#include <cstdint>

// The request, owned by the caller for the time of the call.
struct InkOrderExpInfo {
    const WCHAR* printer;
    const WCHAR* driver;
    const WCHAR* port;
    const WCHAR* modelID;
    int32_t OrderType;
    const WCHAR* inkLeft;
    const WCHAR* orderURL;
    const WCHAR* inkTankType;
    const WCHAR* notifyCode;
    const WCHAR* inkCode;
};

constexpr int32_t kOrderMenu = 3;
constexpr int32_t kOrderBorder20 = 4;
constexpr int32_t kOrderBorder00 = 7;

constexpr int32_t kShutOffDisable = 0;
constexpr int32_t kShutOffEnable = 1;
constexpr int32_t kShutOffUnknown = 2;

// Levels that have no meter value.
constexpr int32_t kInkNotAvailable = 255;
constexpr int32_t kInkRemoved = 254;
constexpr int32_t kInkChecking = 253;

// The driver's configured texts, in the order they are read.
enum InkOrderText {
    kTextWhereToBuy,
    kTextRemindMeLater,
    kTextCancel,
    kTextMsgMenu,
    kTextMsg20,
    kTextMsg10,
    kTextMsg05,
    kTextMsg00,
    kTextCount
};
inline constexpr const WCHAR* kInkOrderTextNames[kTextCount] = {
    u"Custom_BtnWhereToBuy", u"Custom_BtnRemindMeLater", u"Custom_BtnCancel", u"Custom_MsgMenu",
    u"Custom_Msg20",         u"Custom_Msg10",            u"Custom_Msg05",     u"Custom_Msg00"};

// The value of "Software\Orvex\<driver> IO_URL", read directly or through the driver helper; empty when
// missing or, with maxBytes, when it does not fit in that many bytes with its zero.
CRefString ReadInkOrderValue(const WCHAR* driver, const WCHAR* name, DWORD maxBytes = 0);
DWORD ReadInkOrderDword(const WCHAR* driver, const WCHAR* name, DWORD defaultValue);
// Up to four decimal numbers separated by commas, the last filling the rest; an empty text keeps the
// defaults in borders.
void ParseBorderLine(const WCHAR* text, int32_t borders[4]);
// The driver's "BorderLine" over the defaults 20, 10, 5, 0.
void ReadBorderLine(const WCHAR* driver, int32_t borders[4]);
// A message template filled by replacing "%s" with the arguments in order and "%%" with "%"; FALSE for
// any other conversion or more "%s" than arguments, so a configured text can never read or write past
// what is passed.
BOOL FillMessageTemplate(const WCHAR* format, const WCHAR* const* arguments, int count, CRefString& out);

class CInkOrderInfo : public CBaseObject {
public:
    BOOL ReBuildOrderInfo(HMODULE resourceModule, const InkOrderExpInfo* expInfo);
    BOOL GetMainMessage(HMODULE resourceModule, const BOOL numberFlags[4], CRefString& out) const;
    BOOL GetCartridgeNumber(int position, CRefString& label, CRefString& number) const;
    void SetInkCode(const WCHAR* text);
    void SetNotifyCode(const WCHAR* text);
    void SetInkRemain(const WCHAR* text);
    // Labels and numbers of the positions from the current cartridge codes, up to the first without one.
    void FillLabels();
    // The border the order type compares levels with; 100 for the menu and unknown types.
    int32_t CurrentBorder() const;

    CRefString m_printer, m_driver, m_port, m_modelId, m_inkTankType, m_orderUrl, m_notifyText, m_inkRemain;
    int32_t OrderType = 0;
    int32_t BorderLine[4] = {20, 10, 5, 0};
    CRefString m_texts[kTextCount];
    CRefString m_labels[4];
    CRefString m_numbers[4];
    int32_t m_notifyCodes[4] = {};
    uint16_t inkCodes[4] = {};
    int32_t inkQnt[4] = {};
    int32_t m_inkCount = 0;
    BOOL m_levelsPresent = FALSE;
    int32_t ShutOff = kShutOffUnknown;
    HMODULE m_resourceModule = nullptr;
};

struct PrinterStatusRecord;
class CPrinterStatus;

constexpr UINT kInkOrderTemplate = 140;
constexpr int kInkOrderBuyButton = 31020;
constexpr int kInkOrderRemindButton = 31021;
constexpr int kInkOrderCancelButton = 31023;
constexpr int kInkOrderShowAgain = 31036;
constexpr int kInkOrderMessage = 31001;
constexpr int kInkOrderHeadline = 31084;
constexpr int kInkOrderFirstMeter = 31012;
constexpr int kInkOrderFirstLabel = 31450;
constexpr int kInkOrderFirstNumber = 31470;

class CInkOrderDialog : public CDialogBox {
public:
    explicit CInkOrderDialog(HMODULE resourceModule);
    ~CInkOrderDialog() override;
    CInkOrderDialog(const CInkOrderDialog&) = delete;
    CInkOrderDialog& operator=(const CInkOrderDialog&) = delete;

    INT_PTR DoModal() override { return DoModalLoop(); }
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
    void AttachControls(HWND) override {}
    BOOL PreTranslateMessage(MSG*) override { return FALSE; }
    virtual int OnInitDialog();

    // 1 the printer's levels are live, 0 none.
    int ReadPrinterStatus();
    BOOL CheckModelID();
    void InitInkMeters();
    void SetInkMeterLevels();
    void OnBuyNowBtn();
    void OnRemindMeLaterBtn();
    void OnCancelBtn();
    void StoreShowAgain();
    void EndPopup();

    // The decoded reply of a status channel; the caller deletes it. Tests give their own records.
    virtual CPrinterStatus* CreateStatus(uint32_t channel, const BYTE* reply, DWORD length);
    // One command of message 1024 to a meter.
    virtual void SendMeterCommand(HWND meter, int command, MeterCommandRecord& record);

    CInkOrderInfo m_info;
    CSectorGraph m_sector;
    CFontHolder m_fonts[2];
    CProgressBar m_bar;
    CIconStatic m_picture;
    CColorLabel m_headline;
    CLinkText m_buy;
    BOOL m_numberFlags[4] = {};
    int m_live = 0;
    HMODULE m_bitmaps = nullptr;

private:
    void Command(int command, HWND meter, int kind, int level, int index, int maximum, int first, int second);
};

// 2 for a missing argument or a request that cannot be taken over, -1 when the window cannot be made,
// else the dialog's end value.
int ExpInkOrderDoModal(HMODULE resourceModule, const InkOrderExpInfo* expInfo);
