/*
 * Keeps one printer's session with the bidirectional library and owns the buffers that come back
 * from it. Initialize loads the library and fetches the channel list, the choice functions read
 * that list, and OpenChannel takes a type from it; status reads and exchanges need the open
 * channel. A status read or an exchange first frees the previous result of its kind, so earlier
 * pointers must not be kept. The two queries build a short command, pass it through Transact and
 * leave judging the reply to free functions.
 */
#include "device_channel.h"

#include <cstring>

namespace {

int find(const BYTE* data, int from, int end, const char* what) {
    const int n = int(std::strlen(what));
    for (int at = from; at + n <= end; ++at)
        if (std::memcmp(data + at, what, size_t(n)) == 0)
            return at;
    return -1;
}

} // namespace

int CUtDeviceChannel::Initialize(const WCHAR* printer, const WCHAR* libraryPath) {
    // Once initialized, a further call returns 1 without looking at its arguments; changing the
    // printer takes a Terminate first.
    if (initialized_)
        return 1;
    Terminate();
    printer_.Assign(printer);
    libraryPath_.Assign(libraryPath);
    // Closing clears the last error, so the library's error is stored after it.
    if (!library_.Load(libraryPath_.Get())) {
        CloseChannel();
        lastError_ = library_.LastError();
        return 0;
    }
    char* name = ansiName();
    const int r = library_.GetChannelList(name, &channels_, &channelCount_);
    UtFree(name);
    if (r >= 0) {
        initialized_ = 1;
    } else {
        CloseChannel();
        lastError_ = library_.LastError();
    }
    return int(initialized_);
}

// The channel is closed while the library is still loaded, and pointers are nulled after their
// release so that the call can be repeated.
void CUtDeviceChannel::Terminate() {
    CloseChannel();
    library_.Unload();
    initialized_ = 0;
    ReleaseReply();
    ReleaseStatus();
    UtFree(channels_);
    channels_ = nullptr;
    channelCount_ = 0;
}

int CUtDeviceChannel::OpenChannel(DWORD type) {
    if (type == 0 || printer_.GetLength() == 0 || !initialized_)
        return 0;
    // The type already open costs no library call; another type closes the current channel first,
    // so a failed switch leaves none open.
    if (open_ && openType_ == type)
        return 1;
    if (open_)
        CloseChannel();
    char* name = ansiName();
    const int r = library_.OpenChannel(name, type);
    UtFree(name);
    if (r >= 0) {
        open_ = 1;
        openType_ = type;
    } else {
        lastError_ = library_.LastError();
    }
    return int(open_);
}

void CUtDeviceChannel::CloseChannel() {
    library_.CloseChannel();
    open_ = 0;
    openType_ = 0;
    lastError_ = 0;
}

UtChannelRecord CUtDeviceChannel::record(int i) const {
    UtChannelRecord r;
    // The list is a byte buffer with no promise of alignment, so the record is copied out; i must
    // be below channelCount_.
    std::memcpy(&r, channels_ + i * int(sizeof r), sizeof r);
    return r;
}

// Two passes give a packet channel priority wherever it stands in the list. Flags 0x0004 qualify
// it and 0x8004 do not; the fallback types need only bit 0x0004.
DWORD CUtDeviceChannel::ChooseChannelType() const {
    for (int i = 0; channels_ && i < channelCount_; ++i) {
        const UtChannelRecord r = record(i);
        if (r.type == bdlib::kPacketChannel && (r.flags & 0x0004) && !(r.flags & 0x8000))
            return r.type;
    }
    for (int i = 0; channels_ && i < channelCount_; ++i) {
        const UtChannelRecord r = record(i);
        if ((r.type == bdlib::kPlainChannel || r.type == bdlib::kSecondData || r.type == bdlib::kThirdData) &&
            (r.flags & 0x0004))
            return r.type;
    }
    return 0;
}

DWORD CUtDeviceChannel::HasPacketChannel() const {
    for (int i = 0; channels_ && i < channelCount_; ++i) {
        const UtChannelRecord r = record(i);
        // Stricter than ChooseChannelType: flags 0x0005 pass there but fail here, where all three
        // low bits must be set.
        if (r.type == bdlib::kPacketChannel && (r.flags & 0x0007) == 0x0007 && !(r.flags & 0x8000))
            return bdlib::kPacketChannel;
    }
    return 0;
}

int CUtDeviceChannel::ReadStatus() {
    ReleaseStatus();
    if (!open_)
        return 0;
    if (library_.GetStatus(&status_, &statusLength_) >= 1 && status_ && statusLength_ > 0 &&
        parser_.Parse(status_, statusLength_)) {
        parsed_ = &parser_.Record();
        return 1;
    }
    lastError_ = library_.LastError();
    return 0;
}

// The returned buffer stays owned by this object until the next status read, ReleaseStatus or
// Terminate. Nothing is parsed, so Status() is null afterwards.
const BYTE* CUtDeviceChannel::ReadStatusRaw(int* length) {
    ReleaseStatus();
    if (length)
        *length = 0;
    if (!open_ || library_.GetStatus(&status_, &statusLength_) < 1) {
        lastError_ = library_.LastError();
        return nullptr;
    }
    if (length)
        *length = statusLength_;
    return status_;
}

int CUtDeviceChannel::Transact(const BYTE* data, int length) {
    ReleaseReply();
    if (!open_)
        return 0;
    if (library_.SendReceive(data, length, &reply_, &replyLength_) > 0 && reply_ && replyLength_ > 0)
        return 1;
    lastError_ = library_.LastError();
    ReleaseReply();
    return 0;
}

int CUtDeviceChannel::QueryExStatus() {
    BYTE command[] = {0x65, 0x78, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05};
    if (openType_ != bdlib::kPacketChannel) {
        command[0] = 0x45;
        command[1] = 0x58;
    }
    const int answer = Transact(command, int(sizeof command)) ? UtExAnswer(reply_, replyLength_) : 0;
    ReleaseReply();
    return answer;
}

int CUtDeviceChannel::IsGenuineCartridge(BYTE cartridge) {
    if (openType_ != bdlib::kPacketChannel)
        return 1;
    const BYTE command[] = {0x69, 0x69, 0x02, 0x00, 0x01, cartridge};
    const int answer = Transact(command, int(sizeof command)) ? UtOriginAnswer(reply_, replyLength_) : 0;
    ReleaseReply();
    return answer;
}

void CUtDeviceChannel::ReleaseReply() {
    UtFree(reply_);
    reply_ = nullptr;
    replyLength_ = 0;
}

void CUtDeviceChannel::ReleaseStatus() {
    UtFree(status_);
    status_ = nullptr;
    statusLength_ = 0;
    parsed_ = nullptr;
}

int UtExAnswer(const BYTE* reply, int length) {
    if (!reply)
        return 0;
    // The first ";" decides alone: in "ex:01;" it stands at index 5 with "01" before it, giving 1.
    for (int i = 0; i < length; ++i)
        if (reply[i] == ';')
            return i >= 3 && reply[i - 2] == '0' && reply[i - 1] == '1' ? 1 : 0;
    return 0;
}

int UtOriginAnswer(const BYTE* reply, int length) {
    if (!reply || length <= 0)
        return 0;
    const int end = UtReplyTextEnd(reply, length);
    const int ii = find(reply, 0, end, "II:");
    const int log = ii < 0 ? -1 : find(reply, ii + 3, end, "LOG:");
    if (log < 0)
        return 0;
    const int from = log + 4;
    int n = 0;
    while (n < 64 && from + n < end && reply[from + n] != ';')
        ++n;
    // An empty text must be refused here, since a comparison of zero bytes would match either
    // origin.
    if (n == 0)
        return 0;
    for (const char* origin : kUtOriginTexts)
        if (n <= int(std::strlen(origin)) && std::memcmp(reply + from, origin, size_t(n)) == 0)
            return 1;
    return 0;
}
