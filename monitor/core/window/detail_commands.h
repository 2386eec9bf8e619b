// The status window's commands: the buttons whose meaning follows the status, the job buttons, the
// printer's panel commands and their replies, the spooler deletions, the job reset, the waiting job,
// the troubleshooting actions, the tips, the buy-ink link, the queue window and the version dialog.
#pragma once

#include <windows.h>

#include <cstdint>

// The button ids a status puts on the main and sub buttons.
enum DetailButtonId : int {
    IDS_CLOSE = 1600,
    IDS_STOP = 1601,
    IDS_DISCHARGE_PAPER = 1605,
    IDS_INK_CANCEL = 1606,
    IDS_INK_RETURN = 1608,
    IDS_INK_STOPRESET = 1612,
    IDS_DELETE_JOBS = 1614,
    IDS_PPACK_RETURN = 1617,
    IDS_REPRINT = 1630,
    IDS_RESTART = 1631,
};

// The window's control commands.
enum DetailCommandId : int {
    IDC_SERVICE_CALL = 91,
    IDC_TROUBLE_SHOOT_BTN = 215,
    IDC_PRNSTOP_BTN = 308,
    IDC_PRNPAUSE_BTN = 309,
    IDC_PRNCANCEL_BTN = 310,
    IDC_TIP_BTN = 317,
    IDC_TIP_HELP_BTN = 320,
    IDC_SUB_BTN = 325,
    IDC_SUB_BTN2 = 327,
    IDC_INKTANK_VIEW_BTN = 387,
    IDC_BUY_INK_MESSAGE = 388,
    IDC_BUY_INK_PROGRESS = 389,
    IDC_QUEUE_MESSAGE = 410,
    IDC_QUEUE_PROGRESS = 411,
    IDC_CSICINFO_BTN = 30600,
};

// The system-menu items that open the version dialog.
constexpr UINT kVersionMenuFirst = 912, kVersionMenuLast = 927;

// Panel commands of the command channel: two letters, a 16-bit length of 1 and the parameter 1, with the
// reply prefix that re-enables the buttons (none for "rs").
struct PanelCommand {
    BYTE bytes[5];
    const char* enablingReply;
};
inline constexpr PanelCommand kDischargePaper{{0x70, 0x6A, 0x01, 0x00, 0x01}, "pj:01:"};
inline constexpr PanelCommand kInkCancel{{0x72, 0x73, 0x01, 0x00, 0x01}, nullptr};
inline constexpr PanelCommand kInkReturn{{0x70, 0x65, 0x01, 0x00, 0x01}, "pe:01:"};
inline constexpr PanelCommand kPaperPackReturn{{0x70, 0x72, 0x01, 0x00, 0x01}, "pr:01:"};
inline constexpr const char* kEnablingCommandReplies[] = {"pe:01:", "pj:01:", "pr:01:"};
// Replies of the reset channel.
inline constexpr const char* kResetDoneReply = "rj:OK;";
inline constexpr const char* kResetRepeatReplies[] = {"rj:NA;", "rj:BUSY;"};
inline constexpr const char* kTpReplies[] = {"tp:0007:OK;", "tp:0007:BUSY;", "tp:0007:NA;"};
constexpr int kMaxResetRetries = 3;
constexpr DWORD kResetRepeatDelayMs = 500;

// Host information as the progress meter hands it: length, host kind, then at most 32 bytes.
constexpr int kHostInfoDataBytes = 32;
// The job-name table size the reset command may take from the host information's length byte; 0 for
// host information that names nothing.
int ResetTableSize(BYTE length);

// True when the reply bytes begin with prefix, letters compared without case.
bool ReplyBeginsWith(const BYTE* reply, int length, const char* prefix);

// A tip's help topic: decimal, or "0x" and hexadecimal digits (a character that is no hexadecimal digit
// makes it 0); negative decimal numbers stay negative.
long ParseTipTopic(const WCHAR* text);

// The queue window's parameter text (at most size characters with its terminator). FALSE when it does
// not fit, or a name holds '"', CR or LF and could add switches of its own.
constexpr size_t kQueueParamChars = 520;
BOOL FormatQueueParamText(WCHAR* out, size_t size, const WCHAR* printer, const WCHAR* driver,
                          const WCHAR* modelId, uint64_t window);
