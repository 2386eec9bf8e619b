// The channel to one printer over the bidirectional library: the channel list and choice, status
// reads into a parsed reply, command exchanges, the "ex" capability query and the cartridge-origin query.
#pragma once

#include "bd_library.h"
#include "status_reply.h"
#include "ut_string.h"

#include <windows.h>

class CUtDeviceChannel {
public:
    virtual ~CUtDeviceChannel() { Terminate(); }

    int Initialize(const WCHAR* printer, const WCHAR* libraryPath);
    void Terminate();
    int OpenChannel(DWORD type);
    void CloseChannel();
    DWORD ChooseChannelType() const;
    DWORD HasPacketChannel() const;
    int ReadStatus();
    const BYTE* ReadStatusRaw(int* length);
    int Transact(const BYTE* data, int length);
    int QueryExStatus();
    int IsGenuineCartridge(BYTE cartridge);
    void ReleaseReply();
    void ReleaseStatus();

    // The parsed status after a successful ReadStatus, else null.
    const UtStatusRecord* Status() const { return parsed_; }
    const BYTE* Reply(int* length) const {
        if (length)
            *length = replyLength_;
        return reply_;
    }
    int LastError() const { return lastError_; }
    DWORD OpenType() const { return openType_; }
    CUtBdLibrary& Library() { return library_; }

private:
    UtChannelRecord record(int i) const;
    // The printer name in the ANSI code page (UtFree), null when there is none.
    char* ansiName() const { return UtWideToAnsi(printer_.Get()); }

    DWORD initialized_ = 0, open_ = 0, openType_ = 0;
    CUtResString printer_, libraryPath_;
    CUtBdLibrary library_;
    CStatusReply parser_;
    const UtStatusRecord* parsed_ = nullptr;
    int channelCount_ = 0;
    BYTE* channels_ = nullptr;
    BYTE* status_ = nullptr;
    int statusLength_ = 0;
    BYTE* reply_ = nullptr;
    int replyLength_ = 0;
    int lastError_ = 0;
};

// The maker's two origin texts, its name and the phrase naming its ink; the first is also the printer
// emulator's default origin text of its cartridges.
inline constexpr const char* kUtOriginTexts[] = {"Orvex", "Orvex Inks"};

// The "ex" answer: 1 when the reply holds a ";" at index 3 or later with "01" just before the first one.
int UtExAnswer(const BYTE* reply, int length);
// The cartridge-origin answer of an "ii" reply: the "LOG:" text after "II:" is a leading part of
// one of the maker's two origin texts.
int UtOriginAnswer(const BYTE* reply, int length);
