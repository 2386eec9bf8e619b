#include "rcc_dialogue.h"
#include "replies.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>

namespace sim {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kEnterRcc = "\x1B\x01@OJL ENTER LANGUAGE = RCC\r"sv;
constexpr std::string_view kId = "\x1B\x01@OJL ID\r\n"sv;
constexpr std::string_view kReset = "@OJL PRINTERRESET EXEC"sv;
constexpr std::string_view kRemote = "\x1B(R\x08\x00\x00REMOTE1"sv;
constexpr std::string_view kRemoteEnd = "\x1B\x00\x00\x00"sv;
constexpr std::string_view kStOn = "ST\x02\x00\x00\x01"sv, kStOff = "ST\x02\x00\x00\x00"sv, kVi = "VI\x02\x00\x01\x00"sv;
constexpr uint8_t kTestBytes[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF};
constexpr size_t kMaxFrame = 1024;

void append(Bytes& b, std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// How the held bytes stand against a fixed request: 1 whole, -1 a prefix of it, 0 not it.
int against(ByteView b, std::string_view s) {
    size_t n = std::min(b.size(), s.size());
    if (std::memcmp(b.data(), s.data(), n) != 0)
        return 0;
    return b.size() >= s.size() ? 1 : -1;
}

uint8_t rotateRight(uint8_t c) {
    return static_cast<uint8_t>(c >> 1 | c << 7);
}

std::string printable(const Bytes& b) {
    std::string s;
    for (uint8_t c : b)
        s += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    return s;
}

} // namespace

std::string runningVersion(const DeviceModel& m, const State& st) {
    return st.device.version ? *st.device.version : m.version;
}

int modeDigit(const State& st) {
    if (st.device.modeDigit >= 0)
        return st.device.modeDigit;
    return st.device.identity == Identity::Drive ? 0 : 1;
}

std::string firmwareId(const DeviceModel& m, const State& st) {
    return "BSFU:" + std::to_string(modeDigit(st)) + "," + std::to_string(m.selector) + "," + runningVersion(m, st) +
           "," + m.fileName + ";";
}

std::optional<Bytes> dialogueReply(const Bytes& c, const State& st, const DeviceFacts& facts, bool local,
                                   std::optional<std::chrono::steady_clock::time_point>& busySince) {
    if (c.size() < 5 || c[2] != 1 || c[3] != 0)
        return std::nullopt;
    std::string name(c.begin(), c.begin() + 2);
    const DeviceModel& m = *facts.model;
    if (name == "fl" && c[4] == 1) {
        // Inside SNMP the state ends with a form feed, as every reply of that protocol does.
        auto state = [&](const char* t) {
            Bytes b = text(t);
            if (!local)
                b.push_back(0x0C);
            return b;
        };
        if (!st.device.takesFirmware)
            return state("fl:01:NA;");
        auto now = std::chrono::steady_clock::now();
        if (!busySince)
            busySince = now;
        if (now - *busySince < std::chrono::milliseconds(st.device.loaderPrepareMs))
            return state("fl:01:BUSY;");
        return state("fl:01:OK;");
    }
    if (name == "vi" && (c[4] == 0 || c[4] == 3)) {
        std::string item = c[4] == 0 ? "00" : "03";
        uint8_t end = local ? st.device.naEnd : 0x0C;
        auto refusal = [&](const char* what) {
            Bytes b = text("vi:" + item + ":" + what + ";");
            b.push_back(end);
            return b;
        };
        if (st.fault("status-busy"))
            return refusal("BUSY");
        if (modeDigit(st) == 0)
            return refusal("NA"); // the loader side has no image to tell
        if (c[4] == 0 && st.device.viReply)
            return *st.device.viReply;
        // Item 03 names the image the printer keeps: its AID void image once one was taken.
        std::string v = c[4] == 3 && !st.device.voidImage.empty() ? st.device.voidImage : runningVersion(m, st);
        // Item 00 names the model, the firmware id, the version and the family (or, without a firmware id,
        // the model and the version).
        if (c[4] == 0)
            v = facts.modelName + "  " + (m.firmwareId.empty() ? v : m.firmwareId + " " + v + " " + m.family);
        Bytes b = text("@BDC PS\r\nvi:" + item + ":" + v + ";");
        b.push_back(0x0C);
        return b;
    }
    return std::nullopt;
}

Bytes rccFrame(uint8_t command, const Bytes& data, uint16_t keyBytes) {
    size_t n = data.size() + 5;
    Bytes b(n + 5);
    const uint8_t head[] = {0x1B, 0x7C, 0x00, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                            static_cast<uint8_t>(keyBytes >> 8), static_cast<uint8_t>(keyBytes), command,
                            static_cast<uint8_t>(~command), rotateRight(command)};
    std::copy(std::begin(head), std::end(head), b.begin());
    std::copy(data.begin(), data.end(), b.begin() + 10);
    return b;
}

void PlainDialogue::answer(Bytes& out, const std::string& t, const State& st) {
    if (st.fault("rcc-silent"))
        return;
    append(out, t);
    out.push_back(0x0C);
}

std::optional<std::string> PlainDialogue::takeLineSwitch() {
    auto s = std::move(lineSwitch_);
    lineSwitch_.reset();
    return s;
}

std::vector<std::string> PlainDialogue::takeLog() {
    return std::exchange(log_, {});
}

long PlainDialogue::rccRequest(ByteView b, const State& st, Bytes& out, bool garbled) {
    if (b.size() < 5)
        return -1;
    size_t n = static_cast<size_t>(b[3] | b[4] << 8);
    if (n < 5 || n > kMaxFrame) {
        // The length cannot be right: refuse the header and look for the next frame after it.
        ++refused_;
        if (!garbled)
            answer(out, "ER:LEN;", st);
        return 5;
    }
    if (b.size() < n + 5)
        return -1;
    const uint8_t* f = b.data() + 5;
    uint8_t c = f[2];
    Bytes data(f + 5, f + n);
    ++frames_;
    log_.push_back("rcc " + hex(b.data(), n + 5));
    if (garbled) {
        // Line noise: only the test line notices, and says so.
        if (c == 0x74)
            answer(out, "RCV:NG;", st);
        return static_cast<long>(n + 5);
    }
    if (f[3] != static_cast<uint8_t>(~c) || f[4] != rotateRight(c)) {
        ++refused_;
        answer(out, "ER:CMD;", st);
        return static_cast<long>(n + 5);
    }
    const DeviceModel& m = *facts_.model;
    uint16_t key = m.key ? static_cast<uint16_t>(~*m.key) : 0;
    if (f[0] != key >> 8 || f[1] != (key & 0xFF)) {
        ++refused_;
        answer(out, "ER:KEY;", st);
        return static_cast<long>(n + 5);
    }
    switch (c) {
    case 0x21:
        if (st.fault("vr-missing") || (st.fault("vr-missing-once") && !vrMissed_)) {
            vrMissed_ = true;
            answer(out, "OK;", st);
        } else {
            answer(out, "VR:" + runningVersion(m, st) + ";", st);
        }
        break;
    case 0x70:
        answer(out, "RCC:" + std::to_string(m.rccLevel) + ";", st);
        break;
    case 0x71:
        answer(out, "SN:" + m.serialNumber + ";", st);
        break;
    case 0x72:
        answer(out, "SR:" + m.serialSettings + ";", st);
        break;
    case 0x73:
        if (data.size() != 4) {
            ++refused_;
            answer(out, "ER:LEN;", st);
        } else {
            lineSwitch_ = std::string(data.begin(), data.end());
        }
        break;
    case 0x74: {
        bool intact = data.size() == sizeof kTestBytes && std::equal(data.begin(), data.end(), kTestBytes);
        answer(out, intact && !st.fault("test-line-ng") ? "RCV:OK;" : "RCV:NG;", st);
        break;
    }
    case 0x75:
        answer(out, "ID:" + m.boardId + ";", st);
        break;
    case 0x76: {
        const Fault* size = st.fault("size");
        answer(out, "SIZE:" + std::to_string(size ? size->value : m.memoryKb) + ";", st);
        break;
    }
    default:
        ++refused_;
        answer(out, "ER:CMD;", st);
    }
    return static_cast<long>(n + 5);
}

// The language switch. The one that follows the id request opens a record transfer, and on COM and LPT
// the printer says whether it is ready for it.
long PlainDialogue::enterRcc(const State& st, Bytes& out) {
    rcc_ = true;
    log_.push_back("enter rcc");
    if (idAsked_ && facts_.firmware) {
        transfer_.reset();
        if (facts_.statusAfterSwitch)
            status(out, st.device.ready && !st.fault("status-busy") ? RccTransfer::kTaken : RccTransfer::kBusy, st);
    }
    idAsked_ = false;
    return static_cast<long>(kEnterRcc.size());
}

void PlainDialogue::status(Bytes& out, uint8_t s, const State& st) {
    if (st.fault("rcc-silent"))
        return;
    // A garbled frame leads with "2" and carries no status.
    if (st.fault("status-lead-2"))
        out.insert(out.end(), {'2', 0x00, 0x00});
    else
        out.insert(out.end(), {'1', s, 0x00});
}

// The record transfer: header commands and their items, each answered "1", status, 00.
long PlainDialogue::transferRequest(ByteView b, const State& st, Bytes& out) {
    FirmwareStore& fw = *facts_.firmware;
    if (!transfer_)
        transfer_.emplace(fw.context(st));
    auto noteRefusal = [&](uint8_t s, const char* what) {
        if (s != RccTransfer::kTaken) {
            char t[64];
            std::snprintf(t, sizeof t, "%s refused with status 0x%02X", what, s);
            fw.refused(facts_.where, t);
            log_.push_back(t);
        }
    };
    if (b[0] == 0x1B) {
        size_t close = 3;
        while (close < b.size() && close < 64 && b[close] != '}')
            ++close;
        if (close >= b.size() && close < 64)
            return -1;
        if (close >= 64) {
            status(out, RccTransfer::kLength, st);
            return 3;
        }
        std::string header(b.begin(), b.begin() + static_cast<long>(close + 1));
        uint8_t s = st.fault("rcc-busy") ? RccTransfer::kBusy : transfer_->header(header);
        log_.push_back("record " + printable(Bytes(header.begin(), header.end())));
        noteRefusal(s, "record header");
        status(out, s, st);
        return static_cast<long>(close + 1);
    }
    if (b.size() < 4)
        return -1;
    size_t count = static_cast<size_t>(b[2] << 8 | b[3]);
    if (count < 5) {
        status(out, RccTransfer::kLength, st);
        return 4;
    }
    if (b.size() < count + 4)
        return -1;
    uint8_t s = transfer_->item(b.data(), count + 4, st.fault("flash-fail") != nullptr);
    if (fw.powerCutDue(st, transfer_->items())) {
        // The power goes mid-transfer: no answer, and the printer comes back in its loader.
        fw.powerCut(facts_.where, st);
        transfer_.reset();
        rcc_ = false;
        cut_ = true;
        log_.push_back("power cut");
        return static_cast<long>(b.size());
    }
    noteRefusal(s, "item");
    status(out, s, st);
    return static_cast<long>(count + 4);
}

long PlainDialogue::request(ByteView b, const State& st, Bytes& out, bool garbled) {
    bool waiting = false;
    auto whole = [&](std::string_view s) {
        int r = against(b, s);
        waiting = waiting || r < 0;
        return r > 0;
    };
    if (whole(kReset)) {
        ++resets_;
        rcc_ = statusOn_ = false;
        log_.push_back("reset");
        // The reset ends a record transfer: a whole one is committed, anything else changes nothing.
        if (transfer_ && facts_.firmware && transfer_->complete())
            facts_.firmware->commit(transfer_->verdict(), facts_.where, st);
        transfer_.reset();
        return static_cast<long>(kReset.size());
    }
    if (rcc_) {
        if (whole(kId)) {
            log_.push_back("ojl id");
            idAsked_ = true;
            append(out, "@OJL ID\r\n");
            append(out, facts_.deviceId);
            out.push_back(0x0C);
            return static_cast<long>(kId.size());
        }
        if (whole(kEnterRcc))
            return enterRcc(st, out);
        if (facts_.firmware && !garbled && b[0] == 0x1B && (b.size() < 2 || b[1] == 0x1D) && (b.size() < 3 || b[2] == 0x55))
            return transferRequest(b, st, out);
        if (facts_.firmware && !garbled && transfer_ && transfer_->inRecord() && b[0] == 'S')
            return transferRequest(b, st, out);
        if (b[0] == 0x1B && (b.size() < 2 || b[1] == 0x7C) && (b.size() < 3 || b[2] == 0x00))
            return rccRequest(b, st, out, garbled);
        return waiting ? -1 : 0;
    }
    if (whole(kEnterRcc))
        return enterRcc(st, out);
    if (whole(kId)) {
        idAsked_ = true;
        log_.push_back("ojl id");
        append(out, "@OJL ID\r\n");
        append(out, facts_.deviceId);
        out.push_back(0x0C);
        return static_cast<long>(kId.size());
    }
    // The firmware language's queries (version, level, board id, ...) are taken in any language: a whole,
    // well-formed frame is answered; anything else that opens with 1B 7C 00 (the S2 image) is data.
    if (b[0] == 0x1B && (b.size() < 2 || b[1] == 0x7C) && (b.size() < 3 || b[2] == 0x00)) {
        if (b.size() < 10)
            return -1;
        size_t n = static_cast<size_t>(b[3] | b[4] << 8);
        if (n >= 5 && n <= kMaxFrame && b[8] == static_cast<uint8_t>(~b[7]) && b[9] == rotateRight(b[7]))
            return rccRequest(b, st, out, garbled);
        return 0;
    }
    // A remote-mode block that holds nothing but one dialogue request; any other block is print data.
    for (std::string_view cmd : {kStOn, kStOff, kVi}) {
        std::string whole23 = std::string(kRemote) + std::string(cmd) + std::string(kRemoteEnd);
        if (!whole(whole23))
            continue;
        log_.push_back("remote " + printable(Bytes(cmd.begin(), cmd.end())) + " " + hex(text(cmd)));
        if (cmd == kStOn) {
            statusOn_ = true;
            Bytes r = statusReply(st, st.reply);
            if (r.empty() || r.back() != 0x0C)
                r.push_back(0x0C);
            out.insert(out.end(), r.begin(), r.end());
        } else if (cmd == kStOff) {
            statusOn_ = false;
        } else {
            append(out, "VI:00" + runningVersion(*facts_.model, st) + ";");
            out.push_back(0x0C);
        }
        return static_cast<long>(whole23.size());
    }
    return waiting ? -1 : 0;
}

void PlainDialogue::feed(const uint8_t* p, size_t n, const State& st, Bytes& out, Bytes& data, bool garbled) {
    pending_.insert(pending_.end(), p, p + n);
    size_t at = 0;
    while (at < pending_.size()) {
        // Only ESC and "@" can start a request; the bytes before the next one are data (or, in the
        // firmware language, what the records reader takes).
        size_t next = at;
        bool items = rcc_ && transfer_ && transfer_->inRecord();
        while (next < pending_.size() && pending_[next] != 0x1B && pending_[next] != '@' && !(items && pending_[next] == 'S'))
            ++next;
        if (next > at) {
            if (!rcc_)
                data.insert(data.end(), pending_.begin() + static_cast<long>(at), pending_.begin() + static_cast<long>(next));
            at = next;
            continue;
        }
        long used = request(ByteView(pending_.data() + at, pending_.size() - at), st, out, garbled);
        if (used < 0)
            break;
        if (used == 0) {
            if (!rcc_)
                data.push_back(pending_[at]);
            used = 1;
        }
        at += static_cast<size_t>(used);
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(std::min(at, pending_.size())));
}

void PlainDialogue::flush(Bytes& data) {
    if (!rcc_)
        data.insert(data.end(), pending_.begin(), pending_.end());
    pending_.clear();
}

} // namespace sim
