// The job reset's host information comes from the progress library: its length byte is that library's
// word, and the reset command takes no more than the 32 bytes that follow it. Run under the sanitizer
// too: a length of 200 once made the command read far past the record.
#include "detail.h"
#include "detail_commands.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ResetHostInfo, TheTableNeverReachesPastTheRecord) {
    vkr::testing::Machine machine;
    const struct {
        BYTE length;
        int table; // 0: nothing is sent
    } cases[] = {{200, 32}, {33, 32}, {32, 32}, {5, 5}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.length));
        auto detail = std::make_unique<CDetail>();
        detail->m_resetChannel = new CBdCmdChnl(1, u"Sim", 0);
        detail->m_resetChannel->m_openChannel = 3;
        // The record on the heap, exactly its size, so that a read past it is caught.
        auto record = std::make_unique<JobProgressRecord>();
        record->windowsJobId = 9, record->option = 1;
        record->hostInfo[0] = c.length, record->hostInfo[1] = 1;
        for (int i = 0; i < 32; ++i)
            record->hostInfo[2 + i] = BYTE(i + 1);
        record->hostInfoResult = 1;
        detail->m_progress.info.SetProgressData(*record);
        EXPECT_EQ(bool(detail->SendResetCommand()), c.table != 0);
        std::vector<BYTE> sent;
        if (const CBdCommand* head = detail->m_resetChannel->m_sendQueue.GetHead())
            sent.assign(head->m_command, head->m_command + head->m_commandLength);
        if (c.table)
            EXPECT_EQ(sent, detail->m_resetChannel->BuildLocalRJcommand(9, 1, record->hostInfo + 2, c.table));
        else
            EXPECT_TRUE(sent.empty());
    }
}

} // namespace
