// The VKComm stand-in through its exports, as the utility binds it: the scripted status thread and the
// record of every call.
#include "vkcomm.h"

#include <gtest/gtest.h>
#include <vkr/clock.h>
#include <vkr/machine.h>
#include <vkr/testing/machine.h>

#include <windows.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Loads the library at run time, binds its exports by name, and compares their answers and the
// whole log text with what the machine settings ask for. Seen travels as the callback's context:
// the library's thread appends codes under the lock while the test thread polls copies through
// codesOf. It lives in the test body, so the player must be stopped before the test ends, by
// unregistering or by terminating.
struct Seen {
    std::mutex lock;
    std::vector<int32_t> codes;
    std::atomic<DWORD> thread{0};
};

int32_t onStatus(int32_t status, void* context) {
    auto* seen = static_cast<Seen*>(context);
    std::lock_guard g(seen->lock);
    seen->codes.push_back(status);
    seen->thread = GetCurrentThreadId();
    return 1;
}

std::vector<int32_t> codesOf(Seen& s) {
    std::lock_guard g(s.lock);
    return s.codes;
}

std::string logText() {
    std::ifstream in(vkr::machine::root() / "log" / "outside" / "VKComm.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class VkcommLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        lib = LoadLibraryW(u"VKComm.dll");
        ASSERT_NE(lib, nullptr);
    }
    void TearDown() override {
        if (lib)
            FreeLibrary(lib);
    }
    template <class F> F fn(const char* name) { return reinterpret_cast<F>(GetProcAddress(lib, name)); }
    // As a member it is built before SetUp loads the library and destroyed after TearDown frees
    // it.
    vkr::testing::Machine m;
    HMODULE lib = nullptr;
};

} // namespace

TEST_F(VkcommLibrary, ExportsEveryNameTheHostBinds) {
    int found = 0;
// Each entry of the list adds 1 when its export is found, so a single missing name leaves the sum
// below the expected count.
#define VKCOMM_NAME(name) found += GetProcAddress(lib, "VKC_" #name) != nullptr;
    VKCOMM_ENTRIES(VKCOMM_NAME)
#undef VKCOMM_NAME
    EXPECT_EQ(found, kVkcommEntryCount);
    HMODULE lacking = LoadLibraryW(u"VKCommLacking.dll");
    ASSERT_NE(lacking, nullptr);
    EXPECT_EQ(GetProcAddress(lacking, "VKC_GetFirmVersion"), nullptr);
    EXPECT_NE(GetProcAddress(lacking, "VKC_Terminate"), nullptr);
    FreeLibrary(lacking);
}

TEST_F(VkcommLibrary, PlaysTheScriptedStatusOnItsOwnThreadUntilUnregistered) {
    vkr::machine::setSetting("vkcomm_status", "4,+100,5 +60000 6");
    Seen seen;
    ASSERT_EQ(fn<PFN_VKC_RegisterStatusProc>("VKC_RegisterStatusProc")(onStatus, &seen), 0);
    // The limit of ten seconds turns a status that never comes into a failed comparison instead of
    // a hang.
    const uint64_t deadline = vkr::clock::deadlineAfter(10000);
    while (codesOf(seen).size() < 2 && vkr::clock::nowMs() < deadline)
        Sleep(10);
    EXPECT_EQ(codesOf(seen), (std::vector<int32_t>{4, 5}));
    EXPECT_NE(seen.thread.load(), GetCurrentThreadId());
    // The long pause is cut short: 6 never comes.
    ASSERT_EQ(fn<PFN_VKC_Void>("VKC_UnregisterStatusProc")(), 0);
    // Unregistering joins the player's thread, so the codes and the log can no longer change here.
    EXPECT_EQ(codesOf(seen), (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(logText(), "RegisterStatusProc\nstatus 4\nstatus 5\nUnregisterStatusProc\n");
}

TEST_F(VkcommLibrary, RecordsTheOtherCallsAndAnswersTheScriptedSupport) {
    EXPECT_EQ(fn<PFN_VKC_Open>("VKC_Open")(1), 0);
    EXPECT_EQ(fn<PFN_VKC_Void>("VKC_Close")(), 0);
    EXPECT_EQ(fn<PFN_VKC_Void>("VKC_IsSupported")(), 0);
    // The setting is read at each call, so the loaded library changes its answer without a reload.
    vkr::machine::setSetting("vkcomm_supported", "1");
    EXPECT_EQ(fn<PFN_VKC_Void>("VKC_IsSupported")(), 1);
    Seen seen;
    ASSERT_EQ(fn<PFN_VKC_RegisterStatusProc>("VKC_RegisterStatusProc")(onStatus, &seen), 0);
    EXPECT_EQ(fn<PFN_VKC_Void>("VKC_Terminate")(), 0);
    EXPECT_TRUE(codesOf(seen).empty()) << "no script, no status";
    EXPECT_EQ(logText(), "Open 1\nClose\nIsSupported 0\nIsSupported 1\nRegisterStatusProc\nTerminate\n");
}
