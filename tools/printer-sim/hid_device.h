// The HID side of the composite device: feature report 1 carries commands and their replies, report 2
// data blocks, report 3 the status flags; the identity switch from the disc drive to the printer.
#pragma once

#include "rcc_dialogue.h"
#include "usb_device.h"

#include <chrono>
#include <functional>

namespace sim {

struct HidHost {
    std::function<State()> state;
    std::function<std::string()> deviceId;
    // The three switch reports went through: the drive side leaves, the printer side comes.
    std::function<void()> switchIdentity;
    std::function<void(const std::string& what, const Bytes& request, const Bytes& reply)> log;
    FirmwareStore* firmware = nullptr;
    std::function<void()> cut; // the scripted power cut struck: the device leaves at once
};

class HidNode : public NodeHandler {
public:
    HidNode(const DeviceModel& model, std::string modelName, HidHost host);
    std::optional<Reply> report(uint16_t type, uint8_t id, uint32_t length, const Bytes& bytes) override;
    void tick();
    void idle() override;
    long commands() const { return commands_; }

private:
    Bytes statusReport(const State& st) const;
    Bytes replyReport(const State& st, uint32_t length);
    void command(const Bytes& request, const State& st);
    std::string dialogueModel() const;

    const DeviceModel& model_;
    std::string modelName_;
    HidHost host_;
    PlainDialogue dialogue_;
    std::unique_ptr<StreamIntake> intake_;
    Bytes reply_; // waiting to be read through report 1
    int switchStep_ = 0;
    std::optional<std::chrono::steady_clock::time_point> switchDue_;
    std::optional<std::chrono::steady_clock::time_point> leaveBy_; // the switch answer given, not yet read
    bool switchRefused_ = false;
    long commands_ = 0;
};

} // namespace sim
