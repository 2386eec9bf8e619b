// Previewhost's attach loop and main loop with a virtual clock and a recorded frame.
#include "main_loop.h"
#include "preview_job_creator.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Loop {
    std::vector<UINT> sent;
    uint64_t sleptMs = 0;
    HWND frame = nullptr;
    uint32_t uiPassesLeft = UINT32_MAX; // the UI thread ends after that many passes
    PreviewMainLoop::Hooks hooks() {
        return {[this] { return frame; }, [this](HWND, UINT m, WPARAM, LPARAM) { sent.push_back(m); },
                [this](DWORD ms) { sleptMs += ms; },
                [this]() -> DWORD { return uiPassesLeft-- > 1 ? STILL_ACTIVE : DWORD(-260); }};
    }
};

class MainLoop : public ::testing::Test {
protected:
    vkr::testing::Machine machine;
    const std::u16string name = PreviewJobName(61);
};

TEST_F(MainLoop, JobEndClosesTheFrameOnce) {
    PreviewJobCreator creator(PreviewFullName(name, false));
    CPreviewSharedMemory memory(name, false);
    PreviewHostState host(memory);
    PreviewPageFeeder feeder(host, nullptr, [](int32_t, int32_t) {});
    Loop l;
    l.frame = reinterpret_cast<HWND>(0x10);
    l.uiPassesLeft = 5;
    creator.SetJobState(3);
    PreviewMainLoop loop(host, feeder, l.hooks());
    EXPECT_EQ(5u, loop.Run());
    EXPECT_EQ((std::vector<UINT>{kPreviewCloseMessage}), l.sent);
    EXPECT_TRUE(loop.Closing());
    EXPECT_EQ(5u * 200, l.sleptMs);
}

TEST_F(MainLoop, WithoutAFrameItEndsAfterSixHours) {
    PreviewJobCreator creator(PreviewFullName(name, false));
    CPreviewSharedMemory memory(name, false);
    PreviewHostState host(memory);
    PreviewPageFeeder feeder(host, nullptr, [](int32_t, int32_t) {});
    Loop l;
    PreviewMainLoop loop(host, feeder, l.hooks());
    EXPECT_EQ(kPassesWithoutFrame, loop.Run());
    EXPECT_EQ(uint64_t{kPassesWithoutFrame} * 200, l.sleptMs); // six hours
    EXPECT_TRUE(l.sent.empty());
    // The job ended with no frame to tell: the loop ends at once.
    creator.SetJobState(2);
    Loop m;
    PreviewMainLoop ended(host, feeder, m.hooks());
    EXPECT_EQ(1u, ended.Run());
}

TEST_F(MainLoop, AttachWaitsForTheJobsMemoryWhileTheJobExists) {
    uint64_t slept = 0;
    int asked = 0;
    auto sleep = [&](DWORD ms) { slept += ms; };
    // The job is gone before its memory appears: one round, about 100 ms.
    EXPECT_EQ(nullptr, AttachPreviewJob(
                           name, [&] { return ++asked, false; }, sleep));
    EXPECT_EQ(1, asked);
    EXPECT_EQ(100u, slept);
    // Memory made under the plain name while the job spools is found on the third try of a round.
    std::unique_ptr<PreviewJobCreator> late;
    asked = 0;
    auto memory = AttachPreviewJob(
        name,
        [&] {
            if (++asked == 2)
                late = std::make_unique<PreviewJobCreator>(name);
            return true;
        },
        sleep);
    ASSERT_TRUE(memory);
    EXPECT_EQ(name, memory->Name());
    EXPECT_EQ(2, asked);
    EXPECT_FALSE(CheckJobExists(u"No such printer", 1));
}

} // namespace

#include "command_line.h"

namespace {

TEST(PreviewCommand, TokensAsThePrinterInterfaceWritesThem) {
    struct Case {
        std::u16string text;
        uint32_t id;
        std::u16string dataFile, printer;
        uint32_t flags, options;
    };
    const Case cases[] = {
        {u"ORVEXPPEXESMNAME12,C:\\drv\\model.vif,VK-R2200,2,1", 12, u"C:\\drv\\model.vif", u"VK-R2200", 2, 1},
        {u"ORVEXPPEXESMNAME7,,\tC:\\d.vif\n\nLab,,0", 7, u"C:\\d.vif", u"Lab", 0, 0}, // runs of separators
        {u"ANYTHINGOFSIXTEE99,a", 99, u"a", u"", 0, 0}, // the prefix is not compared
        {u"", 0, u"", u"", 0, 0},
        {u"ORVEXPPEXESMNAME99999999999,x,y,4294967299", 0xFFFFFFFF, u"x", u"y", 0xFFFFFFFF, 0},
    };
    for (const Case& c : cases) {
        PreviewCommandLine p = ParsePreviewCommandLine(c.text);
        EXPECT_EQ(c.id, p.jobId);
        EXPECT_EQ(c.dataFile, p.dataFile);
        EXPECT_EQ(c.printer, p.printer);
        EXPECT_EQ(c.flags, p.flags);
        EXPECT_EQ(c.options, p.options);
    }
}

} // namespace
