// What the firmware tests share: a test machine with the printer emulator started in it, its state file,
// and virtual time that runs ahead of the real one.
#pragma once

#include "process.h"
#include "vkccc.h"

#include <gtest/gtest.h>
#include <vkr/clock.h>
#include <vkr/testing/fake_usb_device.h>
#include <vkr/testing/machine.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace simtest {

// Virtual time that runs five times faster than the real one while a test talks to the emulator, so the
// session's long waits pass quickly and the emulator's real answers still come within the bounds.
class FastClock {
public:
    // stepMs of virtual time each real millisecond or so.
    explicit FastClock(uint64_t stepMs = 5) {
        vkr::clock::setVirtual(true);
        runner_ = std::thread([this, stepMs] {
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                vkr::clock::advance(stepMs);
            }
        });
    }
    ~FastClock() {
        stop_ = true;
        runner_.join();
        vkr::clock::setVirtual(false);
    }

private:
    std::atomic<bool> stop_{false};
    std::thread runner_;
};

class SimMachine : public ::testing::Test {
protected:
    void SetUp() override {
        out = m.root() / "sim-out";
        state = m.root() / "state.ini";
        setState("");
        vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n");
        VKCCC_Attach();
    }
    void TearDown() override {
        sims.clear();
        sim.reset();
        VKCCC_Detach();
    }
    void setState(const std::string& extra) {
        fs::path tmp = m.root() / "state.tmp";
        std::ofstream(tmp) << "[status]\nstatus = 4\n[firmware]\nrestart-ms = 300\n" << extra;
        fs::rename(tmp, state);
    }
    // The emulator vk1, or a further one by its own name in sims.
    void start(const std::string& model, std::vector<std::string> extra, const std::string& name = "vk1") {
        std::vector<std::string> args = {
            "--model",   model,
            "--machine", m.root().string(),
            "--name",    name,
            "--out",     (name == "vk1" ? out : m.root() / ("out-" + name)).string(),
            "--state",   state.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        auto e = std::make_unique<Emulator>(args, m.root() / (name + ".err"));
        ASSERT_EQ(e->line(), "listening on " + (m.root() / "run" / ("sim-" + name + ".sock")).string())
            << slurp(m.root() / (name + ".err"));
        if (name == "vk1")
            sim = std::move(e);
        else
            sims.push_back(std::move(e));
    }
    std::string member(const std::string& key) {
        std::string j = slurp(out / "device.json");
        size_t at = j.find("\"" + key + "\": ");
        if (at == std::string::npos)
            return {};
        at += key.size() + 4;
        if (j[at] == '"')
            return j.substr(at + 1, j.find('"', at + 1) - at - 1);
        return j.substr(at, j.find_first_of(",\n}", at) - at);
    }
    bool waitFor(const std::string& key, const std::string& value) {
        for (int i = 0; i < 250; ++i) {
            if (member(key) == value)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    static std::string testModel(const std::string& name) {
        return VKR_SOURCE_DIR "/tools/printer-sim/models/test/" + name + ".ini";
    }
    static std::string model(const std::string& name) {
        return VKR_SOURCE_DIR "/tools/printer-sim/models/" + name + ".ini";
    }
    vkr::testing::Machine m;
    fs::path out, state;
    std::unique_ptr<Emulator> sim;
    std::vector<std::unique_ptr<Emulator>> sims;
};

} // namespace simtest
