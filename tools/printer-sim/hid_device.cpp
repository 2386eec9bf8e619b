#include "hid_device.h"
#include "vkr/devnode_protocol.h"

#include <algorithm>

namespace sim {

namespace devnode = vkr::devnode;

namespace {

// The three reports that switch the composite device from its disc drive to its printer side.
const Bytes kSwitch[] = {{0x01, 0x28, 0x32, 0x02, 0x00, 0xE0, 0x00, 0x00},
                         {0x01, 0x28, 0x41, 0x03, 0x00, 0x30, 0x30, 0x30, 0x00},
                         {0x01, 0x28, 0x32, 0x02, 0x00, 0xE1, 0x00, 0x00}};

Bytes textReply(const char* code, const std::string& t) {
    Bytes b(5 + t.size());
    b[0] = 0x01;
    std::copy(code, code + 3, b.begin() + 1);
    b[4] = 0x1F;
    std::copy(t.begin(), t.end(), b.begin() + 5);
    return b;
}

} // namespace

HidNode::HidNode(const DeviceModel& model, std::string modelName, HidHost host)
    : model_(model), modelName_(modelName), host_(std::move(host)),
      dialogue_(DeviceFacts{&model, modelName, {}, host_.firmware, "hid", false}) {
    if (host_.firmware)
        intake_ = std::make_unique<StreamIntake>(*host_.firmware, "hid", std::max<size_t>(model.flashSize, 4u << 20) + 65536);
}

void HidNode::idle() {
    if (intake_)
        intake_->end(host_.state());
}

Bytes HidNode::statusReport(const State& st) const {
    Bytes b(std::max<size_t>(model_.hidStatusLength, 6), 0);
    b[0] = 0x03;
    if (!st.fault("hid-status-stuck"))
        b[4] = 0x02 | 0x08;
    b[5] = reply_.empty() ? 0 : 0x01;
    return b;
}

Bytes HidNode::replyReport(const State& st, uint32_t length) {
    size_t room = model_.hidCommandLength > 4 ? model_.hidCommandLength - 4u : 0u;
    size_t n = std::min(reply_.size(), room);
    size_t told = st.fault("hid-reply-long") ? room + 1 : n;
    Bytes b{0x01, 0x01, static_cast<uint8_t>(told), static_cast<uint8_t>(told >> 8)};
    b.insert(b.end(), reply_.begin(), reply_.begin() + static_cast<long>(n));
    reply_.erase(reply_.begin(), reply_.begin() + static_cast<long>(n));
    b.resize(std::min<size_t>(std::max<size_t>(b.size(), model_.hidCommandLength), length), 0);
    return b;
}

void HidNode::command(const Bytes& r, const State& st) {
    ++commands_;
    Bytes reply;
    auto is = [&](std::initializer_list<uint8_t> want) { return r.size() >= want.size() && std::equal(want.begin(), want.end(), r.begin()); };
    if (is({0x01, 0x28, 0x32, 0x02, 0x00, 0x30, 0x3F}))
        reply = textReply("200", host_.deviceId());
    else if (is({0x01, 0x28, 0x32, 0x02, 0x00, 0x30, 0x41}))
        reply = textReply("200", dialogueModel());
    else if (is({0x01, 0x28, 0x32, 0x02, 0x00, 0x30, 0x42}))
        reply = textReply("200", runningVersion(model_, st));
    else if (is({0x01, 0x28, 0x33, 0x02, 0x00, 0x30, 0x01})) {
        reply = textReply("300", "");
        uint32_t value = 0;
        uint16_t busy = st.fault("status-busy") ? 0x1000 : 0;
        uint8_t flags = static_cast<uint8_t>((st.device.identity == Identity::Drive ? 0x10 : 0) | (st.device.ready ? 0 : 0x04));
        reply.insert(reply.end(), {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                                   static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(busy), static_cast<uint8_t>(busy >> 8), flags});
    } else if (switchStep_ < 3 && r == kSwitch[switchStep_]) {
        if (++switchStep_ == 3) {
            switchStep_ = 0;
            switchRefused_ = st.fault("switch-refuse") != nullptr;
            if (!st.fault("switch-silent"))
                switchDue_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(st.device.switchMs);
        }
    } else {
        switchStep_ = 0;
    }
    host_.log("hid command", r, reply);
    reply_.insert(reply_.end(), reply.begin(), reply.end());
}

std::string HidNode::dialogueModel() const {
    return modelName_;
}

void HidNode::tick() {
    // The side leaves once its answer has been read (or a second after it was given), so that a host
    // polling for the answer sees it before the device changes its identity.
    auto now = std::chrono::steady_clock::now();
    if (leaveBy_ && (reply_.empty() || now >= *leaveBy_)) {
        leaveBy_.reset();
        host_.switchIdentity();
    }
    if (!switchDue_ || now < *switchDue_)
        return;
    switchDue_.reset();
    Bytes answer{0x01, 'A', '0', static_cast<uint8_t>(switchRefused_ ? '1' : '0'), 0x00};
    reply_.insert(reply_.end(), answer.begin(), answer.end());
    host_.log("hid switch", {}, answer);
    if (!switchRefused_)
        leaveBy_ = now + std::chrono::seconds(1);
}

std::optional<NodeHandler::Reply> HidNode::report(uint16_t type, uint8_t id, uint32_t length, const Bytes& bytes) {
    State st = host_.state();
    bool get = type == devnode::kGetFeature || type == devnode::kGetInput;
    if (get) {
        if (id == 3 && type == devnode::kGetFeature) {
            Bytes b = statusReport(st);
            b.resize(std::min<size_t>(b.size(), length));
            return Reply{0, b};
        }
        if (id == 1)
            return Reply{0, replyReport(st, length)};
        return Reply{kErrInvalidParameter, {}};
    }
    // Set: id, second header byte, length (LE), the bytes; a length past the report is refused.
    if (bytes.size() < 4)
        return Reply{kErrInvalidParameter, {}};
    size_t n = static_cast<size_t>(bytes[2] | bytes[3] << 8);
    if (n > bytes.size() - 4)
        return Reply{kErrInvalidParameter, {}};
    Bytes payload(bytes.begin() + 4, bytes.begin() + 4 + static_cast<long>(n));
    if (bytes[0] == 0x01 && bytes[1] == 0x01) {
        command(payload, st);
        return Reply{0, {}};
    }
    if (bytes[0] == 0x02 && bytes[1] == 0x03) {
        Bytes out, data, passOn = payload;
        if (intake_ && intake_->feed(payload.data(), payload.size(), st, passOn) != StreamIntake::Step::NotMine) {
            if (intake_->cut() && host_.cut)
                host_.cut();
            return Reply{0, {}};
        }
        dialogue_.setDeviceId(host_.deviceId());
        dialogue_.feed(passOn.data(), passOn.size(), st, out, data);
        if (dialogue_.cut() && host_.cut)
            host_.cut();
        for (const auto& line : dialogue_.takeLog())
            host_.log("hid " + line, {}, {});
        reply_.insert(reply_.end(), out.begin(), out.end());
        return Reply{0, {}};
    }
    return Reply{kErrInvalidParameter, {}};
}

} // namespace sim
