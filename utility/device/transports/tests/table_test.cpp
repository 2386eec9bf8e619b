// The handle table and the answers of the serial and parallel transports to what they do not define.
#include "answer_table.h"
#include "tvkcom.h"
#include "tvklpt.h"
#include "vkccc.h"

#include <gtest/gtest.h>
#include <vkr/testing/fake_usb_device.h>
#include <vkr/testing/machine.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Attaches before and detaches after each test, so handle numbers start again from 0. The machine
// member is built before SetUp and outlives TearDown, so Detach still runs on it.
class HandleTable : public ::testing::Test {
protected:
    void SetUp() override { VKCCC_Attach(); }
    void TearDown() override { VKCCC_Detach(); }
    vkr::testing::Machine machine;
};

TEST_F(HandleTable, FillsInOrderRefusesTheFullTableAndReusesTheLowestSlot) {
    // The kinds alternate between 0 and 1, and each handle equals its slot number, so the loop
    // fills slots 0 to 255.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(VKCCC_Create(i % 2), i);
    EXPECT_EQ(VKCCC_Create(0), -1);
    // With the table full, 17 becomes the one free slot, so the next Create has to return it.
    EXPECT_EQ(VKCCC_Destroy(17), 1);
    EXPECT_EQ(VKCCC_Create(1), 17);
    EXPECT_EQ(VKCCC_GetPortKind(17), 1);
}

TEST_F(HandleTable, UnknownKindsLeaveTheTableAsItWas) {
    ASSERT_EQ(VKCCC_Create(0), 0);
    for (int kind : {6, 9, -1})
        EXPECT_EQ(VKCCC_Create(kind), -1) << kind;
    // Slot 1 is still empty after three refusals, and the next good Create takes it: a refused
    // kind uses up no slot.
    EXPECT_EQ(VKCCC_GetPortKind(1), -1);
    EXPECT_EQ(VKCCC_Create(1), 1);
}

TEST_F(HandleTable, BadHandlesAnswerMinusOneAndClearTheirCounts) {
    // -1 and 256 lie just outside the range 0 to 255, while 5 is inside it but empty. Open answers
    // -1 to all three; Destroy tells them apart, with 1 for the empty slot and -1 for numbers out
    // of range.
    for (int h : {-1, 256, 5})
        EXPECT_EQ(VKCCC_Open(h), -1) << h;
    EXPECT_EQ(VKCCC_Destroy(5), 1);
    EXPECT_EQ(VKCCC_Destroy(300), -1);
    EXPECT_EQ(VKCCC_Destroy(-2), -1);
    // 77 is a marker: a count left untouched would still show it. A null count pointer is accepted
    // too.
    int32_t count = 77;
    uint8_t byte = 0;
    EXPECT_EQ(VKCCC_Write(-1, 0, &byte, 1, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(VKCCC_Write(-1, 0, &byte, 1, nullptr), -1);
    count = 77;
    EXPECT_EQ(VKCCC_Read(256, &byte, 1, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(VKCCC_GetHandle(9), -1);
}

TEST_F(HandleTable, CreateAndDestroyRaceForNoSlot) {
    // Destroy empties its slot under the lock that Create searches under.
    std::thread destroyer([] {
        for (int i = 0; i < 2000; ++i)
            VKCCC_Destroy(i % 4);
    });
    // Results are not checked here, since the interleaving differs from run to run and the table
    // may fill up, which makes Create answer -1.
    for (int i = 0; i < 2000; ++i)
        VKCCC_Create(0);
    destroyer.join();
    // Once every slot has been destroyed, handle 0 must be available again; a slot lost in the
    // race would show here.
    for (int h = 0; h < 256; ++h)
        VKCCC_Destroy(h);
    EXPECT_EQ(VKCCC_Create(0), 0);
}

TEST_F(HandleTable, TheBidirectionalLibraryLockIsMadeOnce) {
    EXPECT_TRUE(vkccc::BdapiLibraryLockCreated());
    vkccc::InitBdapiLibraryLock(); // a second maker finds it made
    // Entering and leaving shows that the lock still works after the second call.
    EnterCriticalSection(vkccc::BdapiLibraryLock());
    LeaveCriticalSection(vkccc::BdapiLibraryLock());
}

// The constants of the table, asked of the transports themselves (rows of other transports join later).
int32_t ask(TVKCCC& t, const std::string& op) {
    char buffer[64] = {};
    int32_t count = 5;
    if (op == "ResetDevice")
        return t.ResetDevice();
    if (op == "GetDeviceInfo") {
        UsbDeviceInfo info{};
        return t.GetDeviceInfo(&info);
    }
    if (op == "IsReady")
        return t.IsReady();
    if (op == "GetReceiveBlockSize")
        return t.GetReceiveBlockSize();
    if (op == "SetFlowControlOff")
        return t.SetFlowControlOff(1);
    if (op == "GetDeviceID")
        return t.GetDeviceID(sizeof buffer, buffer);
    if (op == "D4Initialize")
        return t.D4Initialize();
    if (op == "D4Termination")
        return t.D4Termination();
    if (op == "IsD4Initialized")
        return t.IsD4Initialized();
    if (op == "SendReceiveControlChannel")
        return t.SendReceiveControlChannel(0, buffer, 1, &count);
    if (op == "SendReceiveDataChannel")
        return t.SendReceiveDataChannel(0, buffer, 1, &count);
    if (op == "ReadReply")
        return t.ReadReply(buffer, 1, &count);
    if (op == "SetProgressFunction")
        return t.SetProgressFunction(nullptr, 0);
    if (op == "WriteReport, ReadReport") {
        // Two operations share this row, so both are asked and must agree; -99 reports that they
        // differ.
        int32_t w = t.WriteReport(0, 1, buffer, 1, &count);
        int32_t r = t.ReadReport(1, buffer, 1, &count);
        return w == r ? w : -99;
    }
    if (op == "GetLocationID")
        return t.GetLocationID(buffer, sizeof buffer, &count);
    if (op == "GetStatus, GetControlStatus") {
        int32_t a = t.GetStatus(buffer, 1, &count);
        int32_t b = t.GetControlStatus(buffer, 1, &count);
        return a == b ? a : -99;
    }
    ADD_FAILURE() << "no way to ask " << op;
    return -99;
}

TEST(AnswerTable, SerialAndParallelTransportsAnswerItsConstants) {
    vkr::testing::Machine machine;
    // Neither transport is opened, so these are the answers of closed ports.
    vkccc::TVKCOM com(0);
    vkccc::TVKLPT lpt(1);
    int checked = 0;
    for (const auto& row : vkccc::kAnswerTable) {
        // Each row is asked twice, once of each transport against its own column.
        for (auto [t, answer] : {std::pair<TVKCCC*, const char*>{&com, row.com}, {&lpt, row.lpt}}) {
            std::string a = answer;
            char* end = nullptr;
            long value = std::strtol(a.c_str(), &end, 10);
            // Only a cell that is a number from end to end is compared. A phrase such as "1 for
            // 1..65540, else 0" parses as 1 but stops at the space, so it is skipped and checked
            // by hand after the loop. An empty cell would parse as 0, hence its own test.
            if (a.empty() || *end != 0)
                continue;
            // COM's device requests answer on a closed port too: the driver refuses them.
            if (t == &com && (row.operation == std::string("ResetDevice") ||
                              row.operation == std::string("GetDeviceInfo")))
                continue;
            EXPECT_EQ(ask(*t, row.operation), value) << row.operation << " on kind " << t->kind();
            ++checked;
        }
    }
    // Without this floor the test would pass even if every row were skipped.
    EXPECT_GT(checked, 20);
    // "1 for 1..65540, else 0; nothing stored".
    EXPECT_EQ(com.SetReceiveBlockSize(65540), 1);
    EXPECT_EQ(com.SetReceiveBlockSize(65541), 0);
    EXPECT_EQ(com.SetReceiveBlockSize(0), 0);
    // Still 4096 after 65540 was accepted, which shows that the size was not stored.
    EXPECT_EQ(com.GetReceiveBlockSize(), 4096);
}

} // namespace

namespace {

// The maker's USB driver behind a serial port name: the transport asks it for reset and device facts.
struct ComOnNode : vkccc::TVKCOM {
    ComOnNode() : TVKCOM(0) {}
    // Puts a handle the test opened itself in place of the port's, so the requests can be tried
    // without going through Open.
    void adopt(HANDLE h) { portHandle_ = h; }
};

// Builds a USB string descriptor: length byte, type 3, then each character as two bytes, low byte
// first. It suits ASCII text of at most 126 characters, since the length 2 + 2 * n must fit in one
// byte. "SN12345" gives 16, and 16 / 2 - 1 is 7 characters again.
std::vector<uint8_t> stringDescriptor(const std::string& text) {
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

TEST(ComDriverRequests, DeviceInfoAndReset) {
    vkr::testing::Machine machine;
    vkr::testing::FakeNode node("COM7");
    std::vector<uint8_t> device(18, 0);
    device[12] = 0x05; // bcdDevice 2.05
    device[13] = 0x02;
    node.answer(vkr::devnode::kControl, vkccc::kIoctlDeviceDescriptor, {0, device});
    // Low byte first this is 0x0110, read as the decimal digits 1.10.
    node.answer(vkr::devnode::kControl, vkccc::kIoctlDriverVersion, {0, {0x10, 0x01, 0, 0}});
    std::vector<uint8_t> strings;
    for (const char* s : {"lang", "Orvex", "VK-R2200", "USB Serial", "ignored"}) {
        // The descriptors are joined without gaps, so each one is found by adding up the length
        // bytes before it. string3 is the third entry and string4 the fourth.
        auto d = stringDescriptor(s);
        strings.insert(strings.end(), d.begin(), d.end());
    }
    node.answer(vkr::devnode::kControl, vkccc::kIoctlStrings, {0, strings});
    node.answer(vkr::devnode::kControl, vkccc::kIoctlSerialNumber, {0, stringDescriptor("SN12345")});
    node.answer(vkr::devnode::kControl, vkccc::kIoctlPortStatus, {0, {0x12, 0, 0, 0}});
    node.answer(vkr::devnode::kControl, vkccc::kIoctlReset, {0, {0, 0, 0, 0}});

    ComOnNode com;
    com.adopt(CreateFileA("\\\\.\\COM7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_EQ(com.IsOpen(), 1);
    UsbDeviceInfo info;
    EXPECT_EQ(com.GetDeviceInfo(&info), 0);
    EXPECT_STREQ(info.deviceRelease, "2.05");
    EXPECT_STREQ(info.driverVersion, "1.10");
    EXPECT_STREQ(info.string3, "VK-R2200");
    EXPECT_STREQ(info.string4, "USB Serial");
    // The length byte halved, less the header's one character.
    EXPECT_STREQ(info.serialNumber, "SN12345");
    EXPECT_EQ(info.flag, 1);
    EXPECT_EQ(info.state, 3);
    EXPECT_EQ(com.ResetDevice(), 1);

    // A string list cut short stops at the descriptor that would run past it; a refused list empties 3-5.
    strings.resize(stringDescriptor("lang").size() + stringDescriptor("Orvex").size() + 4);
    node.answer(vkr::devnode::kControl, vkccc::kIoctlStrings, {0, strings});
    EXPECT_EQ(com.GetDeviceInfo(&info), 0);
    EXPECT_STREQ(info.string3, "");
    node.answer(vkr::devnode::kControl, vkccc::kIoctlStrings, {ERROR_GEN_FAILURE, {}});
    node.answer(vkr::devnode::kControl, vkccc::kIoctlPortStatus, {0, {0x0C, 0, 0, 0}});
    // GetDeviceInfo still answers 0 when the string request is refused, so callers must look at
    // the fields. The serial number comes back empty although its own request would still be
    // answered.
    EXPECT_EQ(com.GetDeviceInfo(&info), 0);
    EXPECT_STREQ(info.serialNumber, "");
    EXPECT_STREQ(info.deviceRelease, "2.05");
    EXPECT_EQ(info.flag, 0);
    EXPECT_EQ(info.state, 0);
    node.answer(vkr::devnode::kControl, vkccc::kIoctlReset, {ERROR_GEN_FAILURE, {}});
    EXPECT_EQ(com.ResetDevice(), 0);
}

} // namespace
