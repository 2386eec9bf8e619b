// The update engine's threads with scripted route objects: each printer's route follows a script of step
// results and check answers, and records the order of what it did.
#include "group_manager.h"
#include "held_library_lock.h"
#include "routed_update.h"
#include "services.h"

#include "vkr/testing/machine.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace romwriter;

namespace {

struct Script {
    bool prepare = true;
    bool send = true;
    std::vector<int> checks{0}; // 0 done, 1 failed, 2 not yet
    bool cancelInPrepare = false;
    bool waitForPrinter1InCheck = false;
};

struct Event {
    std::string address;
    std::string what;
};

struct Scenario {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, Script> scripts;
    std::vector<Event> events;
    std::vector<std::pair<int64_t, int64_t>> reports;
    int routes = 0;

    void record(const std::string& address, const std::string& what) {
        std::lock_guard g(lock);
        events.push_back({address, what});
        changed.notify_all();
    }
    // Position of the first event, or -1.
    int at(const std::string& address, const std::string& what) {
        std::lock_guard g(lock);
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].address == address && events[i].what == what)
                return static_cast<int>(i);
        return -1;
    }
};
Scenario* scenario = nullptr;

int64_t recordReport(int64_t index, int64_t code, int64_t, int64_t) {
    std::lock_guard g(scenario->lock);
    scenario->reports.emplace_back(index, code);
    return 0;
}

class ScriptRoute : public CNDXUpdateBase {
public:
    explicit ScriptRoute(CNDXWinLocalPrinterInfo* target) : target_(target), address_(target->GetAddress()) {
        std::lock_guard g(scenario->lock);
        script_ = scenario->scripts[address_];
        ++scenario->routes;
    }
    int Prepare() override {
        scenario->record(address_, "prepare");
        if (script_.cancelInPrepare)
            CancelAllNetworkUpdates();
        if (!script_.prepare)
            target_->ReportCode(0x0200FFFF);
        return script_.prepare;
    }
    int Send() override {
        scenario->record(address_, "send");
        // Long enough for a second sender to show up if the groups were not kept apart.
        Sleep(30);
        scenario->record(address_, "sent");
        if (!script_.send)
            target_->ReportCode(0x0300FFFF);
        return script_.send;
    }
    void AfterSend() override {}
    int Check() override {
        scenario->record(address_, "check");
        if (script_.waitForPrinter1InCheck) {
            std::unique_lock g(scenario->lock);
            scenario->changed.wait_for(g, std::chrono::seconds(20), [] {
                for (const auto& e : scenario->events)
                    if (e.address == "192.0.2.2" && e.what == "prepare")
                        return true;
                return false;
            });
        }
        scenario->record(address_, "checked");
        int answer = checks_ < script_.checks.size() ? script_.checks[checks_++] : 0;
        if (answer == 0)
            target_->ReportCode(0);
        else if (answer == 1)
            target_->ReportCode(0x0500FFFF);
        return answer;
    }
    void Pause() override { scenario->record(address_, "pause"); }

private:
    CNDXWinLocalPrinterInfo* target_;
    std::string address_;
    Script script_;
    size_t checks_ = 0;
};

template <class Base> struct ScriptManager : Base {
    using Base::Base;
    CNDXUpdateBase* CreateUpdate() override { return new ScriptRoute(this->Info()); }
};
template <class GroupBase, class GroupManagerBase, class ManagerBase>
using ScriptEngine = CNDXRouteUpdateGroupManager<GroupManagerBase,
                                                 CNDXRouteUpdateGroup<GroupBase, ScriptManager<ManagerBase>>>;
using WinEngine = ScriptEngine<CNDXWinUpdateGroup, CNDXWinUpdateGroupManager, CNDXWinUpdateManager>;
using NoSyncEngine =
    ScriptEngine<CNDXWinNoSyncUpdateGroup, CNDXWinNoSyncUpdateGroupManager, CNDXWinNoSyncUpdateManager>;

struct Printer {
    int kind;
    std::string address;
    std::string password;
};

class Engine : public ::testing::Test {
protected:
    Engine() { scenario = &scene; }
    ~Engine() override {
        SetNdxGroupPostFailure(0);
        scenario = nullptr;
    }
    template <class E = WinEngine>
    int run(const std::vector<Printer>& printers, int groupSize = 1, int window = 64) {
        targets.clear();
        for (const auto& p : printers)
            targets.push_back({32, p.kind, p.address.c_str(), p.password.c_str(), 0, 0});
        settings.groupSize = groupSize;
        settings.window = window;
        const char* files[] = {"package.rcx"};
        E engine(targets.data(), static_cast<int32_t>(targets.size()), files, 1, &settings, &recordReport);
        return engine.Run();
    }
    std::vector<uint32_t> results() const {
        std::vector<uint32_t> r;
        for (const auto& t : targets)
            r.push_back(t.result);
        return r;
    }

    vkr::testing::Machine machine;
    Scenario scene;
    std::vector<UpdateTarget> targets;
    UpdateSettings settings;
};

const std::vector<Printer> kThree = {{2, "192.0.2.1", ""}, {2, "192.0.2.2", ""}, {2, "192.0.2.3", ""}};

TEST_F(Engine, BadTargetsAreRefusedWithoutAGroup) {
    std::vector<Printer> bad = {{2, "192.0.2.1", std::string(21, 'p')},
                                {2, "300.1.1.1", ""},
                                {0, "No such queue", ""},
                                {1, "NOPORT:", ""}};
    EXPECT_EQ(run(bad), 0);
    EXPECT_EQ(results(), std::vector<uint32_t>(4, NDX_BAD_TARGET));
    EXPECT_EQ(scene.routes, 0);
    ASSERT_EQ(scene.reports.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(scene.reports[i], (std::pair<int64_t, int64_t>(i, NDX_BAD_TARGET)));
}

TEST_F(Engine, RepeatedAddressIsRefusedAndRunSucceedsOnlyWhenAllDid) {
    std::vector<Printer> list = {{2, "192.0.2.1", std::string(20, 'p')}, {2, "192.0.2.1", ""}};
    EXPECT_EQ(run(list, 8), 0);
    EXPECT_EQ(results(), (std::vector<uint32_t>{0, NDX_BAD_TARGET}));
    EXPECT_EQ(scene.routes, 1);

    scene.scripts["192.0.2.2"].checks = {2, 2, 0};
    EXPECT_EQ(run(kThree, 2), 1);
    EXPECT_EQ(results(), std::vector<uint32_t>(3, 0));
    // Not yet, twice: two pauses between three checks.
    std::lock_guard g(scene.lock);
    EXPECT_EQ(std::count_if(scene.events.begin(), scene.events.end(),
                            [](const Event& e) { return e.address == "192.0.2.2" && e.what == "pause"; }),
              2);
}

TEST_F(Engine, RouteThatReportsNothingLeavesItsPrinterPending) {
    scene.scripts["192.0.2.1"].checks = {3};
    EXPECT_EQ(run({kThree[0]}), 0);
    EXPECT_EQ(results(), std::vector<uint32_t>{NDX_PENDING});
}

TEST_F(Engine, WinGroupsStartOnceThePreviousHasSentAndNeverSendTogether) {
    EXPECT_EQ(run(kThree, 1, 64), 1);
    for (int i = 0; i + 1 < 3; ++i) {
        std::string a = kThree[i].address, b = kThree[i + 1].address;
        EXPECT_LT(scene.at(a, "sent"), scene.at(b, "prepare")) << a;
    }
    // Sends do not interleave: every send is followed by its own sent.
    std::lock_guard g(scene.lock);
    std::string sending;
    for (const auto& e : scene.events) {
        if (e.what == "send") {
            EXPECT_TRUE(sending.empty()) << e.address << " sends while " << sending << " does";
            sending = e.address;
        } else if (e.what == "sent") {
            sending.clear();
        }
    }
}

TEST_F(Engine, NoSyncGroupStartsWhileThePreviousStillChecks) {
    scene.scripts["192.0.2.1"].waitForPrinter1InCheck = true;
    EXPECT_EQ(run<NoSyncEngine>(kThree, 1, 64), 1);
    EXPECT_LT(scene.at("192.0.2.1", "sent"), scene.at("192.0.2.2", "prepare"));
    EXPECT_LT(scene.at("192.0.2.2", "prepare"), scene.at("192.0.2.1", "checked"));
}

TEST_F(Engine, CancelLetsRunningGroupsFinishAndCancelsTheRest) {
    // The cancel reaches the group manager before the second group's word that it sent: the third
    // printer is never started, whatever the timing.
    scene.scripts["192.0.2.2"].cancelInPrepare = true;
    EXPECT_EQ(run(kThree, 1, 64), 0);
    EXPECT_EQ(results(), (std::vector<uint32_t>{0, 0, NDX_CANCELLED}));
    EXPECT_EQ(scene.routes, 2);
}

TEST_F(Engine, FailedPrepareStillReleasesTheOthersToSend) {
    scene.scripts["192.0.2.1"].prepare = false;
    scene.scripts["192.0.2.3"].send = false;
    EXPECT_EQ(run(kThree, 4), 0);
    EXPECT_EQ(results(), (std::vector<uint32_t>{0x0200FFFF, 0, 0x0300FFFF}));
    EXPECT_EQ(scene.at("192.0.2.1", "send"), -1);
    EXPECT_GE(scene.at("192.0.2.2", "sent"), 0);
}

TEST_F(Engine, LostPostFailsTheGroupsPrinters) {
    SetNdxGroupPostFailure(NUM_GROUP_SENT);
    EXPECT_EQ(run(kThree, 4), 0);
    EXPECT_EQ(results(), std::vector<uint32_t>(3, NDX_INTERNAL_ERROR));
    // One group a printer: each group's lost word still lets the next one start when it ends.
    EXPECT_EQ(run(kThree, 1), 0);
    EXPECT_EQ(results(), std::vector<uint32_t>(3, NDX_INTERNAL_ERROR));
}

TEST_F(Engine, CancelWithoutRunsSucceeds) {
    EXPECT_EQ(CancelAllNetworkUpdates(), 1);
}

// The routed entry's refusals: every target gets the code (and is told it), and the engine never runs.
class Routed : public ::testing::Test {
protected:
    Routed() {
        scenario = &scene;
        SetRoutedProgressHook(&recordReport);
    }
    ~Routed() override {
        SetRoutedProgressHook(nullptr);
        scenario = nullptr;
    }
    std::vector<UpdateTarget> make(size_t n) {
        std::vector<UpdateTarget> t(n, UpdateTarget{32, 2, "192.0.2.1", "", 0, 0});
        return t;
    }
    static std::vector<uint32_t> results(const std::vector<UpdateTarget>& t) {
        std::vector<uint32_t> r;
        for (const auto& x : t)
            r.push_back(x.result);
        return r;
    }
    vkr::testing::Machine machine;
    Scenario scene;
};

TEST_F(Routed, RefusalsReachEveryTarget) {
    auto many = make(129);
    EXPECT_EQ(RunRoutedUpdate("C:\\pkg.rcx", many.data(), 129, 0, 0), 0);
    EXPECT_EQ(results(many), std::vector<uint32_t>(129, 0xFFFF0071u));
    EXPECT_EQ(scene.reports.size(), 129u);
    EXPECT_EQ(scene.reports.back(), (std::pair<int64_t, int64_t>(128, 0xFFFF0071u)));

    auto two = make(2);
    EXPECT_EQ(RunRoutedUpdate(nullptr, two.data(), 2, 0, 0), 0);
    EXPECT_EQ(results(two), std::vector<uint32_t>(2, 0xFFFF0070u));
    EXPECT_EQ(RunRoutedUpdate("C:\\pkg.rcx", two.data(), 2, 0x1000, 0), 0);
    EXPECT_EQ(results(two), std::vector<uint32_t>(2, 0xFFFF0072u)) << "the extra bits are not taken here";
    EXPECT_EQ(RunRoutedUpdate("C:\\no such package.rcx", two.data(), 2, 0, 0), 0);
    EXPECT_EQ(two[0].result >> 16, 0xFFFFu) << "the loader's error in the low half";
    EXPECT_NE(two[0].result & 0xFFFF, 0u);
    // Results are written only into records of the right size; the notification goes out anyway.
    two[0].size = 28;
    two[0].result = two[1].result = 5;
    scene.reports.clear();
    EXPECT_EQ(RunRoutedUpdate(nullptr, two.data(), 2, 0, 0), 0);
    EXPECT_EQ(results(two), (std::vector<uint32_t>{5, 5}));
    EXPECT_EQ(scene.reports.size(), 2u);
    EXPECT_EQ(RunRoutedUpdate("C:\\pkg.rcx", nullptr, 2, 0, 0), 0);
}

TEST_F(Routed, ASecondUpdateIsRefusedWhileTheLibraryIsHeld) {
    HeldLibraryLock held;
    auto two = make(2);
    EXPECT_EQ(RunRoutedUpdate("C:\\pkg.rcx", two.data(), 2, 0, 0), 0);
    EXPECT_EQ(results(two), std::vector<uint32_t>(2, 0xFFFF0080u)) << "128 in the entries";
    char text[17] = "x";
    EXPECT_EQ(ReadNetworkModelName(0x10, "192.0.2.1", text), 0) << "the queries do not wait either";
    EXPECT_STREQ(text, "");
}

TEST_F(Routed, SettingsFromTheFlags) {
    struct Case {
        uint32_t flags;
        bool extra;
        bool known;
        int32_t groupSize, window;
    } cases[] = {
        {0x7, false, true, 4, 64},    {0x3, false, true, 2, 64},     {0x1, false, true, 1, 64},
        {0x0, false, true, 8, 64},    {0x70, false, true, 8, 32},    {0x30, false, true, 8, 16},
        {0x10, false, true, 8, 8},    {0x1000, false, false, 8, 64}, {0x1000, true, true, 8, 64},
        {0x80000, true, true, 8, 64}, {0x800, true, false, 8, 64},   {0x8, false, false, 8, 64},
    };
    for (const auto& c : cases) {
        UpdateSettings s;
        EXPECT_EQ(MakeUpdateSettings(c.flags, &s, c.extra), c.known) << std::hex << c.flags;
        EXPECT_EQ(s.groupSize, c.groupSize) << std::hex << c.flags;
        EXPECT_EQ(s.window, c.window) << std::hex << c.flags;
    }
    UpdateSettings s;
    ASSERT_TRUE(MakeUpdateSettings(0x700300, &s, false));
    EXPECT_EQ(s.routeFlagA + s.routeFlagB + s.syncModeOff + s.routeFlagC + s.routeFlagD, 5);
    EXPECT_EQ(HasSlowEthernet(), 0);
    machine.setSetting("NET_IF_SPEED", "10000000");
    EXPECT_EQ(HasSlowEthernet(), 1);
    ASSERT_TRUE(MakeUpdateSettings(0, &s, false));
    EXPECT_EQ(s.groupSize, 4) << "a slow network takes four at a time";
    ASSERT_TRUE(MakeUpdateSettings(0x2, &s, false));
    EXPECT_EQ(s.groupSize, 2);
    machine.setSetting("NET_IF_SPEED", "10000001");
    EXPECT_EQ(HasSlowEthernet(), 0);
}

} // namespace
