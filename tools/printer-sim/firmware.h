// What the printer makes of firmware, image, web and settings data: the streams it takes (record files,
// their two converted forms, the S2 image, packages, image and web blocks, settings blocks), the record
// transfer of the firmware language item by item, and the store that commits what was taken to the flash
// and takes the printer away for its restart.
#pragma once

#include "flash.h"
#include "status_state.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// The two fixed texts that open and close a record stream.
inline constexpr char kLanguageSwitch[] = "\x1B\x01@OJL ENTER LANGUAGE = RCC"; // 27 bytes
inline constexpr char kResetText[] = "@OJL PRINTERRESET EXEC";
inline constexpr size_t kMaxRecords = 127;

// Our own header in front of image and web blocks: magic, version name, load address, payload length and
// the payload's CRC-32, numbers most significant byte first. The AID void image (a print file the printer
// keeps for its AID function, not in the flash) carries the same header with address 0.
inline constexpr char kImageMagic[] = "VKIM", kWebMagic[] = "VKWB", kVoidImageMagic[] = "VKAV";
inline constexpr size_t kBlockHeader = 32, kBlockVersion = 16;

// A text as a JSON string; control characters are left out.
std::string jsonQuoted(const std::string& s);

struct JudgeContext {
    FlashLayout layout;
    std::string boardId;
    uint32_t memorySize = 32768;
};

enum class StreamKind {
    RecordFile,
    Part1File,
    Part2File,
    Image103,
    Package,
    ImageBlock,
    WebBlock,
    VoidImage,
    Settings,
    Unknown
};
const char* streamKindName(StreamKind k);

struct Verdict {
    enum Outcome { Incomplete, Taken, Refused } outcome = Incomplete;
    StreamKind kind = StreamKind::Unknown;
    std::string reason;                             // why it was refused
    std::vector<std::pair<uint32_t, Bytes>> writes; // what the commit programs into the erased flash
    std::string version;                            // what the printer carries afterwards
    bool programs = false;                          // flash data (else a web or settings block)
    Bytes block;                                    // a settings, web or void image block, whole
    size_t used = 0;                                // bytes of the stream it covers, when taken
    int deviceType = 0;                             // a package's device type ([E] 2)
};

// The kind the first bytes name; `enough` false when more bytes are needed to tell.
StreamKind detectStream(const uint8_t* p, size_t n, bool& enough);

// Reads a stream as the printer does. With `complete` false the bytes are what has come so far: a fault
// in a part that is whole refuses, a part still missing gives Incomplete.
Verdict judgeStream(const Bytes& data, const JudgeContext& ctx, bool complete);

// One record of the firmware language's item transfer: the header command, then items, each answered with
// a status byte. Checks count, address, checksum, the item size the memory allows, and at the closing
// item the record's length and byte sum and the board id.
class RccTransfer {
public:
    static constexpr uint8_t kTaken = 0x84, kChecksum = 0x7F, kAddress = 0x7E, kLength = 0x7D,
                             kFlashFail = 0x04, kBusy = 0x01, kBoard = 0x24;
    explicit RccTransfer(JudgeContext ctx) : ctx_(std::move(ctx)) {}
    // A header command "1B 1D 55 c ; 3; length; sum }" without its leading three bytes' check: the bytes
    // of the whole command.
    uint8_t header(const std::string& command);
    // One item (8 header bytes, data, checksum). `flashFails` scripts a failed write.
    uint8_t item(const uint8_t* p, size_t n, bool flashFails);
    bool inRecord() const { return open_; }
    // True when at least one record closed and nothing was refused.
    bool complete() const { return records_ > 0 && !open_ && !refused_; }
    Verdict verdict() const;
    long items() const { return items_; }

private:
    uint8_t refuse(uint8_t status);
    JudgeContext ctx_;
    Flash staged_{ctx_.layout};
    std::vector<std::pair<uint32_t, Bytes>> writes_;
    bool open_ = false, refused_ = false, boardTouched_ = false;
    long long wantLength_ = 0, wantSum_ = 0, gotLength_ = 0, gotSum_ = 0;
    long records_ = 0, items_ = 0;
};

// The printer's firmware state, shared by every endpoint.
class FirmwareStore {
public:
    FirmwareStore(const DeviceModel& model, std::filesystem::path out);
    // Reads back the flash the last run left when the state keeps it.
    void start(const State& st);
    JudgeContext context(const State& st) const;
    // Programs what was taken. The restart follows at once, or with `restartNow` false when the
    // endpoint's job ends (restart()), so that a sender still finishing its job is not cut off.
    void commit(const Verdict& v, const std::string& where, const State& st, bool restartNow = true);
    void restart(const State& st);
    void refused(const std::string& where, const std::string& why);
    // A settings block, kept whole as settings-NNNN.bin.
    void settings(const Bytes& block, const std::string& where);
    // The AID void image, kept as void-image.prn in place of the last one; no restart.
    void voidImage(const Verdict& v, const std::string& where);
    // The kept void image's version name; empty while none was taken.
    std::string voidImageVersion();
    // The scripted power cut, once per run: true when `count` (bytes or items) reaches it now.
    bool powerCutDue(const State& st, long long count);
    void powerCut(const std::string& where, const State& st);

    std::string version();
    // What the last commits took: the flash's version once a firmware or image was taken, and the web
    // content's; empty while nothing was.
    std::string takenVersion();
    std::string webVersion();
    bool loader();
    bool offline();
    // Milliseconds since the printer last came up.
    long long upFor();
    long restarts();
    // The members of device.json this store owns, as JSON text (no braces).
    std::string json();
    void onChange(std::function<void()> f);
    // Called with each settings block taken, outside the store's lock.
    void onSettings(std::function<void(const Bytes&)> f) { settingsListener_ = std::move(f); }

private:
    void writeFiles();
    void changed();
    void restartLocked(long ms);

    DeviceModel model_;
    std::filesystem::path out_;
    std::mutex mutex_;
    Flash flash_;
    std::string lastResult_ = "none", lastWhy_, webVersion_, lastWhere_, voidVersion_;
    bool incomplete_ = false, powerCutDone_ = false, flashTaken_ = false;
    long restarts_ = 0, powerCuts_ = 0, settings_ = 0, taken_ = 0, refusals_ = 0, voidImages_ = 0;
    std::chrono::steady_clock::time_point upSince_ = std::chrono::steady_clock::now(), offlineUntil_{};
    std::vector<std::function<void()>> listeners_;
    std::function<void(const Bytes&)> settingsListener_;
};

// One endpoint's intake of streams: it looks at the first bytes of each job, takes a stream it knows
// whole (judging it as it grows, so that a fault refuses at once), and commits or refuses it.
class StreamIntake {
public:
    enum class Step { NotMine, Taking, Done };
    // `lineMode`: a serial line, where a job has no end of its own; the intake is ready for the next
    // stream as soon as one was taken or refused.
    StreamIntake(FirmwareStore& store, std::string where, size_t limit, bool lineMode = false)
        : store_(store), where_(std::move(where)), limit_(limit), lineMode_(lineMode) {}
    // A piece of the job. NotMine hands the held bytes back in `passOn` for the endpoint's own use.
    Step feed(const uint8_t* p, size_t n, const State& st, Bytes& passOn);
    // The job ended (the host closed, the node went idle): a stream still being taken is judged whole.
    void end(const State& st);
    // The printer restarted: whatever was under way is gone.
    void reset();
    bool taking() const { return state_ != Idle; }
    // The answer a refusing printer gives on a serial line: "ER:<reason>;" and a form feed, once.
    Bytes takeReply() { return std::exchange(reply_, {}); }
    // Set when the scripted power cut struck this intake.
    bool cut() const { return cut_; }
    const Verdict& last() const { return last_; }

private:
    void finish(const Verdict& v, const State& st);
    FirmwareStore& store_;
    std::string where_;
    size_t limit_;
    bool lineMode_;
    enum { Idle, Probing, Taking, Discarding } state_ = Idle;
    Bytes buf_, reply_;
    size_t judgedAt_ = 0;
    bool cut_ = false, pendingRestart_ = false;
    Verdict last_;
};

} // namespace sim
