/*
 * Supplies the byte sequences of the printer's remote commands. A command holds fixed bytes and
 * may name a string resource; Load reads that list, and GetBytes then prefers it to the fixed
 * bytes. The time and job header commands build their bytes anew at each GetBytes call, from the
 * clock and from the adapter address or job texts. The pointers returned lead into the command
 * object or its fixed table, so the command must outlive their use.
 */
#include "remote_command.h"

#include "resource_ids.h"
#include "ut_string.h"

#include <nb30.h>
#include <winspool.h>

#include <cstring>

namespace {

constexpr BYTE kExitPacketMode[] = {0x00, 0x00, 0x00, 0x1B, 0x01, '@', 'O', 'J', 'L', ' ', '1', '2', '8', '4',
                                    '.',  '4',  0x0A, '@',  'O',  'J', 'L', ' ', ' ', ' ', ' ', ' ', 0x0A};
constexpr BYTE kEnterRemoteMode[] = {0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 'R', 'E', 'M', 'O', 'T', 'E', '1'};
constexpr BYTE kExitRemoteMode[] = {0x1B, 0x00, 0x00, 0x00};
constexpr BYTE kJobStartBytes[] = {0x4A, 0x53, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr BYTE kJobEnd[] = {0x1B, 0x40, 0x1B, 0x40, 0x1B, 0x28, 0x52, 0x08, 0x00, 0x00, 'R', 'E', 'M',
                            'O',  'T',  'E',  '1',  0x4A, 0x45, 0x01, 0x00, 0x00, 0x1B, 0x00, 0x00, 0x00};
constexpr BYTE kLowerEx[] = {'e', 'x', 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05};
constexpr BYTE kUpperEx[] = {'E', 'X', 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05};

constexpr DWORD kNameBytes = 32;

// The job's texts of level 1 in the order of preference after the adapter address, with their kinds.
bool jobText(HANDLE printer, DWORD jobId, BYTE& kind, std::vector<BYTE>& bytes) {
    DWORD needed = 0;
    if (!printer)
        return false;
    // The first call only asks for the size. If the job is gone or its data has grown by the
    // second call, that one fails and no text is used.
    GetJobW(printer, jobId, 1, nullptr, 0, &needed);
    std::vector<BYTE> block(needed);
    if (needed < sizeof(JOB_INFO_1W) || !GetJobW(printer, jobId, 1, block.data(), needed, &needed))
        return false;
    // The text pointers lead into the block, so it has to live until the bytes are copied.
    const auto* job = reinterpret_cast<const JOB_INFO_1W*>(block.data());
    const struct {
        BYTE kind;
        const WCHAR* text;
    } texts[] = {{0, job->pMachineName}, {2, job->pDocument}, {3, job->pUserName}};
    for (const auto& t : texts) {
        const int length = UtTextLength(t.text);
        if (length == 0)
            continue;
        // Two bytes per character, cut at 32: a name of 20 characters would take 40 bytes, so its
        // first 16 characters are kept.
        DWORD n = DWORD(length) * 2;
        if (n > kNameBytes)
            n = kNameBytes;
        kind = t.kind;
        bytes.resize(n);
        // Low byte first: "A" becomes 41 00.
        for (DWORD k = 0; k < n; ++k)
            bytes[k] = BYTE(k % 2 ? t.text[k / 2] >> 8 : t.text[k / 2]);
        return true;
    }
    return false;
}

} // namespace

std::vector<BYTE> UtReadByteList(HMODULE module, UINT id) {
    CUtResString s;
    std::vector<BYTE> out;
    if (!module || s.LoadString(module, id) == 0)
        return out;
    // The first value is the count of those that follow: 03 1B 40 0A yields 1B 40 0A.
    const int n = s.GetHexByte(0);
    for (int k = 1; k <= n; ++k)
        out.push_back(s.GetHexByte(k));
    return out;
}

int CRemoteCommand::Load(HMODULE module) {
    // A command without a string id keeps its fixed bytes, and Load then answers 0 unless bytes
    // were already built.
    if (stringId_)
        bytes_ = UtReadByteList(module, stringId_);
    return bytes_.empty() ? 0 : 1;
}

const BYTE* CRemoteCommand::GetBytes(DWORD* length) {
    if (!bytes_.empty()) {
        *length = DWORD(bytes_.size());
        return bytes_.data();
    }
    *length = fixedLength_;
    return fixed_;
}

CExitPacketModeCommand::CExitPacketModeCommand()
    : CRemoteCommand(carekit::kBytesExitPacketMode, kExitPacketMode, sizeof kExitPacketMode) {}
CEnterRemoteModeCommand::CEnterRemoteModeCommand() : CRemoteCommand(0, kEnterRemoteMode, sizeof kEnterRemoteMode) {}
CExitRemoteModeCommand::CExitRemoteModeCommand() : CRemoteCommand(0, kExitRemoteMode, sizeof kExitRemoteMode) {}
CJobStartCommand::CJobStartCommand()
    : CRemoteCommand(carekit::kBytesJobStart, kJobStartBytes, sizeof kJobStartBytes) {}
CJobEndCommand::CJobEndCommand() : CRemoteCommand(carekit::kBytesJobEnd, kJobEnd, sizeof kJobEnd) {}
CLowerExCommand::CLowerExCommand() : CRemoteCommand(0, kLowerEx, sizeof kLowerEx) {}
CUpperExCommand::CUpperExCommand() : CRemoteCommand(0, kUpperEx, sizeof kUpperEx) {}
// The base is constructed before command_ is filled, so its constructor may take the address and
// size but must not read the bytes.
CInfoCommand::CInfoCommand(BYTE index)
    : CRemoteCommand(0, command_, sizeof command_), command_{'i', 'i', 0x02, 0x00, 0x01, index} {}

const BYTE* CTimeCommand::GetBytes(DWORD* length) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    // The year goes high byte first, 2024 as 07 E8, unlike the job id in the job header.
    bytes_ = {0x54, 0x49, 0x08, 0x00, 0x00, BYTE(t.wYear >> 8), BYTE(t.wYear), BYTE(t.wMonth),
              BYTE(t.wDay), BYTE(t.wHour), BYTE(t.wMinute), BYTE(t.wSecond)};
    return CRemoteCommand::GetBytes(length);
}

bool UtAdapterAddress(BYTE address[6]) {
    LANA_ENUM lanas{};
    BYTE enumBuffer[256] = {};
    NCB ncb{};
    ncb.ncb_command = NCBENUM;
    ncb.ncb_buffer = enumBuffer;
    ncb.ncb_length = sizeof enumBuffer;
    if (Netbios(&ncb) != NRC_GOODRET)
        return false;
    std::memcpy(&lanas, enumBuffer, sizeof lanas);
    if (lanas.length == 0)
        return false;
    // NetBIOS wants an adapter reset before other commands are issued on it, so this step must
    // precede the status query. Only the first adapter listed is tried.
    ncb = NCB{};
    ncb.ncb_command = NCBRESET;
    ncb.ncb_lana_num = lanas.lana[0];
    if (Netbios(&ncb) != NRC_GOODRET)
        return false;
    BYTE status[600] = {};
    ncb = NCB{};
    ncb.ncb_command = NCBASTAT;
    ncb.ncb_lana_num = lanas.lana[0];
    // A name of "*" asks for the status of the local adapter; the block returned begins with its
    // six address bytes.
    std::memcpy(ncb.ncb_callname, "*               ", NCBNAMSZ);
    ncb.ncb_callname[NCBNAMSZ - 1] = 0;
    ncb.ncb_buffer = status;
    ncb.ncb_length = sizeof status;
    if (Netbios(&ncb) != NRC_GOODRET)
        return false;
    std::memcpy(address, status, 6);
    return true;
}

const BYTE* CJobHeaderCommand::GetBytes(DWORD* length) {
    // Kind 1 marks the adapter address; jobText replaces it with 0, 2 or 3 when a text is used
    // instead.
    BYTE kind = 1;
    std::vector<BYTE> id;
    BYTE address[6];
    if (UtAdapterAddress(address))
        id.assign(address, address + 6);
    else if (!jobText(printer_, jobId_, kind, id))
        id.clear();
    bytes_.clear();
    if (!id.empty()) {
        // Counts what follows the two length bytes: a zero, the kind, four job id bytes and the
        // identifier. A six-byte address gives 12, stored as 0C 00.
        const WORD parameters = WORD(6 + id.size());
        bytes_ = {0x4A, 0x48, BYTE(parameters), BYTE(parameters >> 8), 0x00, kind, BYTE(jobId_), BYTE(jobId_ >> 8),
                  BYTE(jobId_ >> 16), BYTE(jobId_ >> 24)};
        bytes_.insert(bytes_.end(), id.begin(), id.end());
    }
    *length = DWORD(bytes_.size());
    // With neither address nor text there is no header: the caller gets null and length 0, without
    // a fall back to fixed bytes.
    return bytes_.empty() ? nullptr : bytes_.data();
}
