// What every transport answers to every operation: "own" where the transport defines it, a constant it
// returns, "none" for an operation that does nothing, "= X" where it does what X does.
#pragma once

namespace vkccc {

// One row covers one operation, or several with the same answers, their names separated by commas.
// Rows are filled by position, so the cells must keep the order of these fields; a row cut short
// would end in null pointers.
struct AnswerRow {
    const char* operation;
    // From here on each field is one transport's answer. Numbers are text as well: "-1" is a
    // string, not a value to return.
    const char* com;
    const char* lpt;
    const char* usb;
    const char* net;
    const char* prn;
    const char* hid;
    // The answers need not follow from one another: IsD4Initialized gives 1 here, although
    // D4Initialize just returns 0 and sets nothing up.
    const char* bdapi;
    const char* usbprn;
};

// The array takes its size from its rows, so a new operation needs only a new row with all eight
// answers. To read one, take SetReceiveBlockSize under com: a size of 4096 is answered with 1 and
// 65541 with 0, and in neither case is the size kept, which is why GetReceiveBlockSize above it is
// a fixed 4096.
inline constexpr AnswerRow kAnswerTable[] = {
    {"Open, Write, Read, Close", "own", "own", "own", "own", "own",
     "own; Write and Read = WriteReport/ReadReport with report kind 1", "own", "own"},
    {"ResetDevice", "own", "0", "own", "own", "0", "0", "0", "own"},
    {"GetDeviceInfo", "own", "0", "own", "own", "0", "0", "0", "0"},
    {"IsOpen", "own", "own", "own", "own", "own", "own", "own", "0"},
    {"IsReady", "own", "1", "own", "own", "= IsOpen", "= IsOpen", "= IsOpen", "1"},
    {"GetHandle", "own", "own", "own", "own (socket)", "own", "own", "own (the library access object)", "0"},
    {"SetParameters", "own", "own", "own", "own", "own", "own", "own", "own"},
    {"SetSyncMode", "own", "own", "own", "own (stored, not used)", "own", "own (stored, not used)",
     "own (stored, not used)", "none"},
    {"GetSendQueueLength", "own", "own", "own", "own", "own", "0", "0", "0"},
    {"CancelSend, ResumeSend, SuspendSend", "own", "own", "own", "own", "own", "none", "none", "none"},
    {"GetSendBlockSize", "own", "own", "own", "own", "own", "own (output report length)", "own", "0"},
    {"SetSendBlockSize", "own", "own", "own", "own", "own", "0", "own", "1"},
    {"GetReceiveQueueLength", "own", "own", "own", "own", "own", "0", "0", "0"},
    {"PurgeReceive, ResumeReceive, SuspendReceive", "own", "own", "own", "own", "own", "none", "none", "none"},
    {"GetReceiveBlockSize", "4096", "own", "own", "own", "own", "own (input report length)", "own", "0"},
    {"SetReceiveBlockSize", "1 for 1..65540, else 0; nothing stored", "own", "own", "own", "own", "0", "own", "1"},
    {"SetFlowControlOff", "own", "0", "own", "own", "0", "0", "0", "0"},
    {"GetDeviceID", "-1", "own", "-1", "-1", "own", "-1", "own", "-1"},
    {"D4Initialize", "-1", "-1", "-1", "-1", "own", "-1", "0", "-1"},
    {"D4Termination", "-1", "-1", "-1", "-1", "own", "-1", "0", "-1"},
    {"IsD4Initialized", "0", "0", "0", "0", "own", "0", "1", "0"},
    {"SendReceiveControlChannel", "-1", "-1", "-1", "-1", "own", "-1", "own", "-1"},
    {"SendReceiveDataChannel", "-1", "-1", "-1", "-1", "own", "-1", "= Write", "-1"},
    {"ReadReply", "-1", "-1", "-1", "-1", "own", "-1", "own", "-1"},
    {"SetProgressFunction", "-1", "-1", "-1", "-1", "own", "-1", "own", "-1"},
    {"WriteReport, ReadReport", "-1", "-1", "-1", "-1", "-1", "own", "-1", "-1"},
    {"GetLocationID", "-1", "-1", "-1", "-1", "own", "own", "own", "-1"},
    {"WriteJob", "= Write", "= Write", "= Write", "= Write", "= Write", "= Write", "own", "= Write"},
    {"GetStatus, GetControlStatus", "-1", "-1", "-1", "-1", "-1", "-1", "own", "-1"},
};

} // namespace vkccc
