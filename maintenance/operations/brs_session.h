// The BRS session: fetches the printer's block-structured response file, named after the solid ID of
// its binary status reply, and reports the outcome in registry values under the caller's key. A named
// busy marker keeps a second session for the same printer out while one runs.
#pragma once

#include "bd_library.h"
#include "snmp_message.h"
#include "ut_string.h"

#include <windows.h>

#include <vector>

class CBrsRequest {
public:
    virtual ~CBrsRequest() = default;

    CUtResString printer, driver, port;
    CUtResString fourth; // stored, not read
    HKEY root = HKEY_LOCAL_MACHINE;
    CUtResString keyPath;
    CUtResString folder, responseFile;
    CUtResString systemFolder, carekitFolder;
    std::vector<BYTE> solidId;
    CUtResString solidIdText;
    DWORD written = 0;
};

class CBrsSession {
public:
    // The module whose folder is Carekit's own.
    explicit CBrsSession(HMODULE carekit);
    virtual ~CBrsSession();
    CBrsSession(const CBrsSession&) = delete;
    CBrsSession& operator=(const CBrsSession&) = delete;

    // 0 on success or a valid earlier response; 1 on an error.
    WORD Run(const WCHAR* printer, const WCHAR* fourth, const WCHAR* keyPath, const WCHAR* folder,
             const WCHAR* driver, const WCHAR* port);

    int CreateBusyMarker();
    int CheckStatusModule();
    int OpenSession();
    const WCHAR* GetSolidId();
    int HasValidCachedResponse(const WCHAR* solidId);
    // The reply (owned by the session until the next request), or null.
    const BYTE* RequestBlock(int block, int* length);
    int ParseBlockReplyV1(int block, const BYTE* reply, int length);
    int ParseBlockReplyV2(int block, const BYTE* reply, int length);
    int WriteResponseFile();
    // 1 when every value was written; *result the BRSResult value.
    int StoreResultValues(DWORD* result);
    void CloseSession();

    // The error triple: class, sub-code, code.
    int errorClass = 0, errorSub = 0, errorCode = 0;
    int version = 1;
    WORD maxData = 486, block0Size = 0xFFFF;
    int blockCount = 0;
    // For tests: the library path when the driver configuration is not to be asked.
    CUtResString libraryPath;

private:
    int prepare(const WCHAR* printer, const WCHAR* fourth, const WCHAR* keyPath, const WCHAR* folder,
                const WCHAR* driver, const WCHAR* port);
    int fail(int cls, int sub, int code) {
        errorClass = cls, errorSub = sub, errorCode = code;
        return 0;
    }
    int send(const BYTE* data, int length, int block);
    const BYTE* ReceivePacket(int* length, int block);
    int sendStatusProbe();
    int parseData(int block, const BYTE* reply, int length, int at);

    HMODULE carekit_;
    CUtBdLibrary library_;
    BYTE* channels_ = nullptr;
    BYTE* deviceId_ = nullptr;
    std::vector<BYTE> status_;
    BYTE* reply_ = nullptr;
    int replyLength_ = 0;
    DWORD packetChannel_ = 0, plainChannel_ = 0, ownPacket_ = 0;
    CBrsChunkList* chunks_ = nullptr;
    HANDLE marker_ = nullptr;
    CBrsRequest request_;
};

// The busy marker's object name for a printer; "\" in the name (a network queue) becomes "/".
void UtBrsMarkerName(const WCHAR* printer, CUtResString& out);
