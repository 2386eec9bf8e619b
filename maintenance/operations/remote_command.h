// The remote-mode commands that maintenance jobs frame their printer commands with: fixed byte
// sequences a resource module may replace by byte-list strings, the "TI" time command and the "JH" job
// header.
#pragma once

#include <windows.h>

#include <vector>

// The bytes of a byte-list string of the module (field 0 the count, then the bytes); empty when the
// string is missing or counts 0.
std::vector<BYTE> UtReadByteList(HMODULE module, UINT id);

class CRemoteCommand {
public:
    CRemoteCommand() = default;
    virtual ~CRemoteCommand() = default;
    CRemoteCommand(const CRemoteCommand&) = delete;
    CRemoteCommand& operator=(const CRemoteCommand&) = delete;

    // Takes the command's byte-list string from the module, when the command has one.
    virtual int Load(HMODULE module);
    // The loaded bytes, else the command's own.
    virtual const BYTE* GetBytes(DWORD* length);

protected:
    CRemoteCommand(UINT stringId, const BYTE* fixed, DWORD fixedLength)
        : stringId_(stringId), fixed_(fixed), fixedLength_(fixedLength) {}
    std::vector<BYTE> bytes_;

private:
    UINT stringId_ = 0;
    const BYTE* fixed_ = nullptr;
    DWORD fixedLength_ = 0;
};

class CExitPacketModeCommand : public CRemoteCommand {
public:
    CExitPacketModeCommand();
};
class CEnterRemoteModeCommand : public CRemoteCommand {
public:
    CEnterRemoteModeCommand();
};
class CExitRemoteModeCommand : public CRemoteCommand {
public:
    CExitRemoteModeCommand();
};
class CJobStartCommand : public CRemoteCommand {
public:
    CJobStartCommand();
};
class CJobEndCommand : public CRemoteCommand {
public:
    CJobEndCommand();
};
class CLowerExCommand : public CRemoteCommand {
public:
    CLowerExCommand();
};
class CUpperExCommand : public CRemoteCommand {
public:
    CUpperExCommand();
};
class CInfoCommand : public CRemoteCommand {
public:
    explicit CInfoCommand(BYTE index);

private:
    BYTE command_[6];
};

// "TI": the local time of the machine's clock when the bytes are asked for.
class CTimeCommand : public CRemoteCommand {
public:
    const BYTE* GetBytes(DWORD* length) override;
};

// "JH": kind 1 and the network adapter's address, else the machine (0), document (2) or user (3) name
// of the job as UTF-16LE, cut to 32 bytes; no bytes when none is known.
class CJobHeaderCommand : public CRemoteCommand {
public:
    CJobHeaderCommand(HANDLE printer, DWORD jobId) : printer_(printer), jobId_(jobId) {}
    const BYTE* GetBytes(DWORD* length) override;

private:
    HANDLE printer_;
    DWORD jobId_;
};

// The first network adapter's address through NetBIOS; false when there is none.
bool UtAdapterAddress(BYTE address[6]);
