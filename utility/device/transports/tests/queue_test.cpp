// Block queues, the byte ring and the threaded parallel port's send and receive sides over a test node.
#include "comm_thread.h"
#include "tvklpt.h"

#include <gtest/gtest.h>
#include <vkr/testing/fake_usb_device.h>
#include <vkr/testing/machine.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using vkccc::BlockQueue;
using vkccc::ByteRing;
using vkccc::Direction;

namespace {

// The buffers of the threaded transports are tested alone first, then at work inside a parallel
// port. BlockQueue keeps written blocks in order under a byte limit, and ByteRing is a fixed store
// of 1024 bytes. In the port, Write puts data in the send queue, a thread passes it to the test
// node in chunks, and replies gather in a receive queue for Read. Because that happens on other
// threads, the port tests poll through eventually instead of checking at once. The counting
// pattern made here shows lost or swapped bytes.
std::vector<uint8_t> bytes(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(first + i);
    return v;
}

TEST(BlockQueue, AppendTakesAWholeBlockPastTheLimitThenRefuses) {
    BlockQueue q;
    q.SetLimit(4096);
    auto a = bytes(4095), b = bytes(3000);
    EXPECT_EQ(q.Append(0, a.data(), 4095), 4095);
    // The limit is compared with what is queued before the append: 4095 is below 4096, so all 3000
    // bytes go in. At 7095 even one more byte is refused.
    EXPECT_EQ(q.Append(0, b.data(), 3000), 3000);
    EXPECT_EQ(q.queuedBytes(), 7095);
    EXPECT_EQ(q.Append(0, b.data(), 1), 0);
    EXPECT_EQ(q.blockCount(), 2);
    EXPECT_EQ(q.SetLimit(-1), 0);
    // A refused limit leaves the old one in force.
    EXPECT_EQ(q.limit(), 4096);
}

TEST(BlockQueue, TakeHandsWholeBlocksAndAPartOfTheNext) {
    BlockQueue q;
    auto a = bytes(60, 0), b = bytes(60, 60);
    q.Append(0, a.data(), 60);
    q.Append(0, b.data(), 60);
    uint8_t out[100];
    // Takes the 60 bytes of the first block and 40 of the second, whose last 20 stay as one block.
    EXPECT_EQ(q.Take(out, 100), 100);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 100), bytes(100));
    EXPECT_EQ(q.queuedBytes(), 20);
    // Bytes handed out are no longer queued, but count as in flight until the next Take.
    EXPECT_EQ(q.inFlight, 100);
    EXPECT_EQ(q.blockCount(), 1);
    EXPECT_EQ(q.Take(out, 100), 20);
    EXPECT_EQ(out[0], 100);
    EXPECT_EQ(q.Take(out, 100), 0);
    // A Take that finds nothing also marks the previous bytes as done.
    EXPECT_EQ(q.inFlight, 0);
    q.Append(0, a.data(), 60);
    q.Clear();
    EXPECT_EQ(q.queuedBytes() + q.blockCount() + q.inFlight, 0);
}

TEST(BlockQueue, BlockSizesSetTheSendLimit) {
    struct Case {
        int32_t size, result, limit, blockSize;
    } cases[] = {{1000, 1, 4096, 1000}, {3000, 1, 6000, 3000}, {65536, 1, 131072, 65536},
                 {0, 0, 0, 1024},       {65537, 0, 0, 1024}};
    // The limit is twice the block size but at least 4096: 1000 gives 4096 and 3000 gives 6000. A
    // refused size leaves the defaults, limit 0 and block size 1024.
    for (const auto& c : cases) {
        Direction d;
        EXPECT_EQ(vkccc::SetQueuedSendBlockSize(d, c.size), c.result) << c.size;
        EXPECT_EQ(d.queue.limit(), c.limit) << c.size;
        EXPECT_EQ(d.blockSize, c.blockSize) << c.size;
    }
    Direction r;
    // Receive blocks may be four bytes larger than the 65536 allowed for sending.
    EXPECT_EQ(vkccc::SetQueuedReceiveBlockSize(r, 65540), 1);
    EXPECT_EQ(vkccc::SetQueuedReceiveBlockSize(r, 65541), 0);
    EXPECT_EQ(r.blockSize, 65540);
}

TEST(ByteRing, EmptyGives255AndFullRefuses) {
    ByteRing ring;
    uint8_t b = 7;
    EXPECT_EQ(ring.Pop(&b), 0);
    // 255 is also a valid data byte, so the return value has to tell an empty ring from a real
    // one.
    EXPECT_EQ(b, 255);
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(ring.Push(static_cast<uint8_t>(i)), 1);
    // All 1024 places can be used; the next byte is refused and overwrites nothing, as the loop
    // below shows.
    EXPECT_EQ(ring.Push(1), 0);
    for (int i = 0; i < 1030; ++i) {
        int32_t got = ring.Pop(&b);
        if (i < 1024) {
            ASSERT_EQ(got, 1);
            ASSERT_EQ(b, static_cast<uint8_t>(i));
        } else {
            EXPECT_EQ(got, 0);
        }
    }
    // The positions wrap.
    EXPECT_EQ(ring.Push(9), 1);
    EXPECT_EQ(ring.Pop(&b), 1);
    EXPECT_EQ(b, 9);
}

// Tries for about five seconds, 500 times with 10 ms between, and looks once more after the last
// sleep.
bool eventually(const std::function<bool()>& f) {
    for (int i = 0; i < 500; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return f();
}

// A threaded parallel port on LPT1, served by a test node.
class ThreadedLpt : public ::testing::Test {
protected:
    void SetUp() override {
        // The device id query fails from the start, so Open must succeed without an id.
        node.answer(vkr::devnode::kControl, IOCTL_PAR_QUERY_DEVICE_ID, {ERROR_NOT_SUPPORTED, {}});
        // syncMode stays 0, which selects the threaded mode.
        PortDescriptor d{};
        d.kind = kPortLpt;
        d.readTotalConstant = 20;
        d.writeTotalConstant = 2000;
        ASSERT_EQ(lpt.SetParameters(&d), 1);
        ASSERT_EQ(lpt.Open(), 1);
        ASSERT_EQ(lpt.devicePath(), "\\\\.\\LptPortName");
    }
    vkr::testing::Machine machine;
    vkr::testing::FakeNode node{"LPT1"};
    // Declared last and so destroyed first, while the node and the machine it uses still exist.
    vkccc::TVKLPT lpt{0};
};

TEST_F(ThreadedLpt, WritesAreSentAndRepliesQueued) {
    auto data = bytes(3000);
    int32_t written = 0;
    EXPECT_EQ(lpt.Write(0, data.data(), 3000, &written), 1);
    // The count means bytes queued; the node gets them later, hence the polling below.
    EXPECT_EQ(written, 3000);
    EXPECT_TRUE(eventually([&] { return node.written().size() == 3000; }));
    EXPECT_EQ(node.written(), data);
    // The length still includes the chunk in flight, so it can reach zero a moment after the node
    // has all the bytes.
    EXPECT_TRUE(eventually([&] { return lpt.GetSendQueueLength() == 0; }));

    uint8_t buffer[8];
    // Starts at 9 so that the 0 below must come from Read.
    int32_t read = 9;
    EXPECT_EQ(lpt.Read(buffer, 8, &read), 0);
    EXPECT_EQ(read, 0);
    node.feed({1, 2, 3, 4, 5});
    // Waits for all five bytes, as Read takes what is queued and an early call could find less.
    EXPECT_TRUE(eventually([&] { return lpt.GetReceiveQueueLength() == 5; }));
    EXPECT_EQ(lpt.Read(buffer, 5, &read), 1);
    EXPECT_EQ(read, 5);
    EXPECT_EQ(buffer[4], 5);
    EXPECT_EQ(lpt.Close(), 1);
    EXPECT_EQ(lpt.Write(0, data.data(), 1, &written), 0);
    EXPECT_EQ(written, 0);
}

TEST_F(ThreadedLpt, DeviceIdTheDeviceCannotGiveIsMinusTwo) {
    char id[256];
    EXPECT_EQ(lpt.GetDeviceID(sizeof id, id), -2);
    std::string text = "MFG:Orvex;MDL:VK-R2200;";
    // The new answer replaces the failing one, and the same open port must ask again rather than
    // remember the failure.
    node.answer(vkr::devnode::kControl, IOCTL_PAR_QUERY_DEVICE_ID, {0, {text.begin(), text.end()}});
    std::memset(id, 0, sizeof id);
    EXPECT_EQ(lpt.GetDeviceID(sizeof id, id), 0);
    EXPECT_EQ(std::string(id), text);
}

TEST_F(ThreadedLpt, CancelSendStopsAfterTheChunkInFlight) {
    // Holds the first chunk unfinished, so that the cancel meets a send in progress.
    node.hold(vkr::devnode::kWrite);
    auto data = bytes(3000);
    int32_t written = 0;
    ASSERT_EQ(lpt.Write(0, data.data(), 3000, &written), 1);
    // Until the write request is seen, the thread may not have taken a chunk, and the cancel would
    // then test something else.
    ASSERT_TRUE(eventually([&] {
        for (const auto& r : node.requests())
            if (r.type == vkr::devnode::kWrite)
                return true;
        return false;
    }));
    // The held chunk of 1024 bytes still counts, so the length is the full 3000.
    EXPECT_EQ(lpt.GetSendQueueLength(), 3000);
    lpt.CancelSend();
    // The count drops at once, although the held chunk has not finished.
    EXPECT_EQ(lpt.GetSendQueueLength(), 0);
    node.release();
    // The chunk already handed to the device cannot be called back and arrives whole; the other
    // 1976 bytes do not.
    EXPECT_TRUE(eventually([&] { return node.written().size() == 1024; }));
    // A block after the cancel goes out whole, and nothing of the cancelled one follows it.
    auto next = bytes(10, 200);
    ASSERT_EQ(lpt.Write(0, next.data(), 10, &written), 1);
    EXPECT_TRUE(eventually([&] { return node.written().size() == 1034; }));
    auto all = node.written();
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 1024, all.end()), next);
}

// The send thread found its queue empty and is about to sleep: a Write in that moment must still be sent.
std::atomic<int> idleCalls{0};
// The hook is a lambda without captures, so it reaches the port and the block through these
// globals.
vkccc::TVKLPT* idleTarget = nullptr;
std::vector<uint8_t> idleBlock = bytes(32, 50);

TEST_F(ThreadedLpt, AWriteBetweenTheEmptyCountAndTheSleepIsSent) {
    idleCalls = 0;
    idleTarget = &lpt;
    vkccc::testing::sendIdleHook = [](vkccc::TCommThread*) {
        // The first idle moment alone writes. Writing at each one would make the thread idle again
        // and feed it without end.
        if (idleCalls++ == 0) {
            int32_t written = 0;
            idleTarget->Write(0, idleBlock.data(), static_cast<int32_t>(idleBlock.size()), &written);
        }
    };
    // After this block the thread finds its queue empty and meets the hook.
    auto first = bytes(16);
    int32_t written = 0;
    ASSERT_EQ(lpt.Write(0, first.data(), 16, &written), 1);
    // The node must end up with 48 bytes: the 16 of the first block, then the 32 written from the
    // hook.
    first.insert(first.end(), idleBlock.begin(), idleBlock.end());
    bool sent = eventually([&] { return node.written() == first; });
    // Cleared before the checks, so that the send thread of another test does not write through a
    // port that is gone.
    vkccc::testing::sendIdleHook = nullptr;
    // Tells a hook that was never met from a block that was queued but not sent.
    EXPECT_GE(idleCalls.load(), 1);
    EXPECT_TRUE(sent);
}

} // namespace
