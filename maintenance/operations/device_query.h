// A short request/reply session with the printer through the bidirectional library: the packet
// channel, or Carekit's own SNMP packets on the plain channel when the device ID lists "D4"; the
// setting-item reads of the printer-setting operations and the "rs" command.
#pragma once

#include "bd_library.h"
#include "ut_context.h"
#include "ut_string.h"

#include <windows.h>

class CDeviceQuery {
public:
    explicit CDeviceQuery(DWORD receiveTimeout = 20000) { library_.receiveTimeout = receiveTimeout; }
    virtual ~CDeviceQuery() { Close(); }
    CDeviceQuery(const CDeviceQuery&) = delete;
    CDeviceQuery& operator=(const CDeviceQuery&) = delete;

    int Open(const WCHAR* printer, const WCHAR* libraryPath);
    void Close();
    int Send(const BYTE* data, int length);
    // The reply (owned by the session until the next receive or Close), or null.
    const BYTE* ReceivePacket(int* length);
    int ReadSettingItem(int item, int* value);
    int ParseBusyReply(const BYTE* reply, int length);

    bool OwnPacket() const { return ownPacket_ != 0; }
    DWORD PacketChannel() const { return packetChannel_; }
    int replyState = 0; // -1 no usable value, 0 read, 1 busy, 2 not available

private:
    int open();
    int attempts() const { return ownPacket_ ? 3 : 1; }

    CUtBdLibrary library_;
    CUtResString printer_, libraryPath_;
    BYTE* channels_ = nullptr;
    BYTE* deviceId_ = nullptr;
    BYTE* reply_ = nullptr;
    int replyLength_ = 0;
    DWORD packetChannel_ = 0, plainChannel_ = 0, ownPacket_ = 0;
};

// "D4" anywhere in a device ID's "CMD:" list.
bool UtListsD4(const BYTE* deviceId, int length);
// The value of a setting-item reply for the item asked: 1 with the value, 0 when it fails; the reply
// state becomes -1, or 0 when a value was read.
int UtSettingItemValue(const BYTE* reply, int length, int item, int* value, int* replyState);
// "rs" on a session of its own: 1 when the reply begins "rs:01:OK" with one more byte; 0 for another
// reply, when no reply came or when the session cannot be opened.
int SendRsCommand(const WCHAR* printer, const WCHAR* libraryPath, DWORD receiveTimeout = 20000);
// Reads the items of the operation into the values; 1 or 0 (a failed read ends the reading).
int ReadDeviceSettings(int operation, UtDeviceValues& values, const WCHAR* printer, const WCHAR* libraryPath);

// The kind of the status the spooler side keeps for the printer, set by ReadSpoolerStatusRecord
// (1 none, 3 found); the status check sets it to 1 before reading.
extern int g_utCachedStatusKind;
// The device variant byte of the status the launcher keeps under HKLM "Software\Orvex\PRINTER\"
// driver "\" printer key name (the printer name with each "\" as ","): from BD_STATUS when BD_FLAG is
// 2, else the first byte of a 4-byte OXRT_INFO; 0 when none.
int ReadSpoolerStatusRecord(const WCHAR* printer, const WCHAR* driver);
