/*
 * Runs Win32 file calls against device nodes served by a fake server and checks both what the
 * caller gets back and what the server received. Tests of pending transfers share a pattern: the
 * server holds a request, the test waits until it has arrived, and then releases, cancels, closes
 * or lets time pass. Other tests prepare answers by request type and code, including malformed
 * ones. The HID test goes through a fake USB device and its interface path instead of a plain node
 * name.
 */
#include "fixture.h"
#include "vkr/clock.h"
#include "vkr/testing/fake_usb_device.h"
#include "vkr/testing/machine.h"
#include "vkr/win/hid.h"
#include "vkr/win/setupapi.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace devtest;
using vkr::testing::FakeAnswer;
using vkr::testing::FakeNode;
namespace devnode = vkr::devnode;

namespace {

std::vector<uint8_t> bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Makes only the header, with whatever length and type the test asks for. Nothing ties the length
// to the bytes that follow, which is how the refused answers below are built.
std::vector<uint8_t> header(uint32_t length, uint16_t type, uint32_t error) {
    std::vector<uint8_t> p(devnode::kHeaderSize);
    devnode::FrameHeader h{length, type, 0, error};
    std::memcpy(p.data(), &h, sizeof h);
    return p;
}

} // namespace

TEST(DeviceNodes, OverlappedWriteCompletesWhenTheServerAnswersLate) {
    vkr::testing::Machine m;
    FakeNode node("USB001");
    // Holding writes before the handle is used makes sure that the transfer stays pending.
    node.hold(devnode::kWrite);
    HANDLE h = openDevice("\\\\.\\USB001", 0, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    Overlapped o;
    DWORD n = 99;
    ASSERT_FALSE(WriteFile(h, "label", 5, &n, &o.ov));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
    // Once the server has the request, the checks below see a transfer that is truly in progress
    // and not one still on its way.
    ASSERT_TRUE(node.waitForRequests(1));
    EXPECT_FALSE(GetOverlappedResult(h, &o.ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_IO_INCOMPLETE));
    EXPECT_EQ(WaitForSingleObject(o.ov.hEvent, 0), DWORD(WAIT_TIMEOUT));
    node.release();
    // The bounded wait comes first, so a lost completion fails the test here instead of blocking
    // in GetOverlappedResult.
    ASSERT_EQ(WaitForSingleObject(o.ov.hEvent, 10000), DWORD(WAIT_OBJECT_0));
    ASSERT_TRUE(GetOverlappedResult(h, &o.ov, &n, TRUE));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(node.written(), bytes("label"));
    CloseHandle(h);
}

TEST(DeviceNodes, CancelIoEndsPendingTransfers) {
    vkr::testing::Machine m;
    FakeNode node("USB001");
    node.hold(devnode::kWrite);
    HANDLE h = openDevice("\\\\.\\USB001", 0, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Overlapped w, r;
    char buf[16];
    ASSERT_FALSE(WriteFile(h, "x", 1, nullptr, &w.ov));
    ASSERT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &r.ov)); // nothing to read: stays pending
    // Both transfers have to be at the server before the cancel, so that it meets two pending
    // requests.
    ASSERT_TRUE(node.waitForRequests(2));
    ASSERT_TRUE(CancelIo(h));
    for (Overlapped* o : {&w, &r}) {
        ASSERT_EQ(WaitForSingleObject(o->ov.hEvent, 10000), DWORD(WAIT_OBJECT_0));
        // The count starts at 7 to show that an aborted transfer sets it to 0.
        DWORD n = 7;
        EXPECT_FALSE(GetOverlappedResult(h, &o->ov, &n, TRUE));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_OPERATION_ABORTED));
        EXPECT_EQ(n, 0u);
    }
    // The handle goes on working after the cancel.
    node.release();
    node.feed(bytes("ok"));
    Overlapped again;
    DWORD n = 0;
    // An overlapped read returns FALSE even though data has already been fed; the result is
    // collected by the waiting call that follows.
    ASSERT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &again.ov));
    ASSERT_TRUE(GetOverlappedResult(h, &again.ov, &n, TRUE));
    EXPECT_EQ(std::string(buf, n), "ok");
    CloseHandle(h);
}

TEST(DeviceNodes, ANodeWhoseServerDiedAnswersAsAnUnpluggedDevice) {
    vkr::testing::Machine m;
    FakeNode node("USB001");
    HANDLE h = openDevice("\\\\.\\USB001");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    node.die();
    char buf[8];
    DWORD n = 5;
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_USBPRINT_GET_1284_ID, nullptr, 0, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    // A write to a dead server gives a general failure, unlike the read and the control above,
    // which report a disconnected device.
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
    CloseHandle(h);
    // Nobody serves it any more: it does not open.
    EXPECT_EQ(openDevice("\\\\.\\USB001"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST(DeviceNodes, OpensHonourShareModesAndExistence) {
    vkr::testing::Machine m;
    FakeNode node("USB001");
    // Opened with share mode 0, so any second open is refused while this handle lives. The next
    // open uses lower case to show that both spellings name the same device.
    HANDLE a = openDevice("\\\\.\\USB001");
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_EQ(openDevice("\\\\.\\usb001", FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    CloseHandle(a);
    HANDLE b = openDevice("\\\\.\\USB001", FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE c = openDevice("\\\\.\\USB001", FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(b, INVALID_HANDLE_VALUE);
    EXPECT_NE(c, INVALID_HANDLE_VALUE);
    CloseHandle(b);
    CloseHandle(c);
    // One absent node, one name that climbs out of the device folder and one that reaches into a
    // subfolder. CREATE_ALWAYS would create an ordinary file, so it shows that device names are
    // kept apart from file creation.
    for (const char* missing : {"\\\\.\\USB002", "\\\\.\\..\\system.db", "\\\\.\\usb\\topology.ini"}) {
        HANDLE h = CreateFileA(missing, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << missing;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND)) << missing;
    }
    EXPECT_FALSE(std::filesystem::exists(m.root() / "dev" / "USB002")) << "a device name never makes a file";
}

TEST(DeviceNodes, DeviceControlsGoToTheServer) {
    vkr::testing::Machine m;
    FakeNode node("VKUSB001");
    // A prepared answer is an error code followed by its payload. The four bytes are a
    // little-endian number, so 0x10, 0x02, 0, 0 is read back as 0x0210.
    node.answer(devnode::kControl, 0x222000, {0, {0x10, 0x02, 0, 0}});
    node.answer(devnode::kControl, 0x2220C4, {ERROR_NOT_SUPPORTED, {}});
    HANDLE h = openDevice("\\\\.\\VKUSB001");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint32_t version = 0;
    DWORD n = 0;
    uint8_t in[4] = {9, 8, 7, 6};
    ASSERT_TRUE(DeviceIoControl(h, 0x222000, in, sizeof in, &version, sizeof version, &n, nullptr));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(version, 0x0210u);
    // Taken before the failing controls below, so exactly one request is expected.
    auto requests = node.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, 0x222000u);
    EXPECT_EQ(requests[0].payload, (std::vector<uint8_t>{4, 0, 0, 0, 9, 8, 7, 6}))
        << "output size, then input";
    EXPECT_FALSE(DeviceIoControl(h, 0x2220C4, nullptr, 0, &version, 2, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    // No answer was prepared for this code, and the call fails with ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(DeviceIoControl(h, 0x22BBC, nullptr, 0, &version, 4, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FUNCTION));
    CloseHandle(h);

    // Overlapped, the control completes like a transfer.
    h = openDevice("\\\\.\\VKUSB001", 0, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Overlapped o;
    version = 0;
    // The control may finish at once or stay pending, and both are accepted. Either way the count
    // and the version are checked afterwards.
    if (!DeviceIoControl(h, 0x222000, nullptr, 0, &version, sizeof version, &n, &o.ov)) {
        ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
        ASSERT_TRUE(GetOverlappedResult(h, &o.ov, &n, TRUE));
    }
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(version, 0x0210u);
    CloseHandle(h);
}

TEST(DeviceNodes, MalformedAnswersAreRefused) {
    vkr::testing::Machine m;
    FakeNode node("LPT1");
    // The header announces 40 bytes of payload, but only 8 follow.
    auto pastTheFrame = header(40, devnode::kControl | devnode::kAnswer, 0);
    pastTheFrame.resize(pastTheFrame.size() + 8, 0x55);
    node.answer(devnode::kControl, 1, {0, {}, pastTheFrame});
    node.answer(devnode::kControl, 2, {0, std::vector<uint8_t>(65, 'x')}); // longer than the caller takes
    // Well formed, but it is the answer to a read, while the request was a control.
    auto wrongType = header(0, devnode::kRead | devnode::kAnswer, 0);
    node.answer(devnode::kControl, 3, {0, {}, wrongType});
    // Three bytes are too few even for a header.
    node.answer(devnode::kControl, 4, {0, {}, std::vector<uint8_t>{1, 2, 3}});
    // The answer to a write carries the number of bytes taken, here 200 in little-endian order,
    // while the caller sends only 3.
    node.answer(devnode::kWrite, 0, {0, {200, 0, 0, 0}}); // takes more than it was given
    HANDLE h = openDevice("\\\\.\\LPT1");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    uint8_t out[64];
    // A known fill shows afterwards whether a refused answer touched the caller's buffer.
    std::memset(out, 0xEE, sizeof out);
    for (DWORD code : {1u, 2u, 3u, 4u}) {
        DWORD n = 77;
        EXPECT_FALSE(DeviceIoControl(h, code, nullptr, 0, out, sizeof out, &n, nullptr)) << code;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA)) << code;
        EXPECT_EQ(n, 0u) << code;
    }
    EXPECT_EQ(out[0], 0xEE) << "nothing of a refused answer is copied";
    DWORD n = 0;
    EXPECT_FALSE(WriteFile(h, "abc", 3, &n, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
    CloseHandle(h);
}

TEST(DeviceNodes, HidFeatureReportsRoundTripWithTheDescribedLengths) {
    vkr::testing::Machine m;
    vkr::testing::writeUsbTopology("[HCD0]\nRootPorts=4\n");
    vkr::testing::FakeInterface hid;
    hid.cls = "hid";
    hid.node = "HID0";
    hid.inputLength = 64;
    hid.outputLength = 64;
    hid.featureLength = 512;
    // Each pair is a report id and its count of data bytes. The id byte comes on top, so report 1
    // is 64 bytes long and report 2 is 512, which is the feature length declared above.
    hid.featureCaps = {{1, 63}, {2, 511}, {3, 7}};
    vkr::testing::FakeFunction f;
    f.vendorId = 0x0A5F;
    f.productId = 0x0311;
    f.bcdDevice = 0x0102;
    f.serial = "HID001";
    f.strings = {"Maker", "Label printer"};
    f.interfaces = {hid};
    vkr::testing::FakeUsbDevice device({"0", 2, 0, {f}});

    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO list = SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &guid, 0, &data));
    char storage[300];
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage);
    detail->cbSize = sizeof *detail;
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, sizeof storage, nullptr, nullptr));
    SetupDiDestroyDeviceInfoList(list);

    // Opened with no access rights, which is enough for the attributes, strings and capabilities.
    // The feature reports go through the second handle, opened for reading and writing.
    HANDLE info = CreateFileA(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    HANDLE h = openDevice(detail->DevicePath, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(info, INVALID_HANDLE_VALUE);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    HIDD_ATTRIBUTES attributes{};
    ASSERT_TRUE(HidD_GetAttributes(info, &attributes));
    EXPECT_EQ(attributes.VendorID, 0x0A5F);
    EXPECT_EQ(attributes.ProductID, 0x0311);
    EXPECT_EQ(attributes.VersionNumber, 0x0102);
    WCHAR product[64];
    ASSERT_TRUE(HidD_GetProductString(info, product, sizeof product));
    EXPECT_EQ(std::u16string(product), u"Label printer");

    PHIDP_PREPARSED_DATA pp = nullptr;
    ASSERT_TRUE(HidD_GetPreparsedData(info, &pp));
    HIDP_CAPS caps{};
    ASSERT_EQ(HidP_GetCaps(pp, &caps), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(caps.InputReportByteLength, 64);
    EXPECT_EQ(caps.OutputReportByteLength, 64);
    EXPECT_EQ(caps.FeatureReportByteLength, 512);
    ASSERT_EQ(caps.NumberFeatureValueCaps, 3);
    HIDP_VALUE_CAPS values[3];
    // Room for two entries is too little for the three reports, so the call must refuse. The count
    // is set again before the next try because the call may change it.
    USHORT count = 2;
    EXPECT_EQ(HidP_GetValueCaps(HidP_Feature, values, &count, pp), HIDP_STATUS_BUFFER_TOO_SMALL);
    count = 3;
    ASSERT_EQ(HidP_GetValueCaps(HidP_Feature, values, &count, pp), HIDP_STATUS_SUCCESS);
    EXPECT_EQ(values[1].ReportID, 2);
    EXPECT_EQ(values[1].ReportCount, 511);
    ASSERT_TRUE(HidD_FreePreparsedData(pp));
    EXPECT_EQ(HidP_GetCaps(pp, &caps), HIDP_STATUS_INVALID_PREPARSED_DATA) << "freed data is no longer taken";

    std::vector<uint8_t> command(64, 0);
    // The first byte is the report id. With the 63 data bytes of report 1 that makes the buffer 64
    // bytes long.
    command[0] = 1;
    command[1] = 1;
    command[2] = 3;
    command[4] = 'S';
    ASSERT_TRUE(HidD_SetFeature(h, command.data(), static_cast<ULONG>(command.size())));
    EXPECT_EQ(device.node("HID0").feature(1), command);
    // Filled with 0xFF apart from the id, so equality with the command can only come from data
    // that was read back.
    std::vector<uint8_t> reply(64, 0xFF);
    reply[0] = 1;
    ASSERT_TRUE(HidD_GetFeature(h, reply.data(), static_cast<ULONG>(reply.size())));
    EXPECT_EQ(reply, command);
    std::vector<uint8_t> small(8, 0);
    small[0] = 2;
    EXPECT_FALSE(HidD_GetFeature(h, small.data(), static_cast<ULONG>(small.size())))
        << "report 2 is 512 bytes long";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    CloseHandle(h);
    CloseHandle(info);
}

TEST(DeviceNodes, ClosingTheHandleEndsWhatIsPending) {
    vkr::testing::Machine m;
    FakeNode node("USB001");
    HANDLE h = openDevice("\\\\.\\USB001", 0, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Overlapped r;
    char buf[8];
    ASSERT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &r.ov));
    ASSERT_TRUE(node.waitForRequests(1));
    // The request record and the buffer are locals that outlive the handle, because the aborted
    // read still completes into them.
    ASSERT_TRUE(CloseHandle(h));
    // The handle is closed and can no longer be passed to GetOverlappedResult, so the record
    // itself is polled and its status read directly.
    ASSERT_TRUE(r.waitDone());
    EXPECT_EQ(r.ov.Internal, ULONG_PTR(ERROR_OPERATION_ABORTED));
}

TEST(DeviceNodes, NodeTimeOutsRunOnThePlatformClock) {
    vkr::testing::Machine m;
    FakeNode node("LPT1");
    node.hold(devnode::kWrite);
    HANDLE h = openDevice("\\\\.\\LPT1", 0, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The destructor puts the real clock back even when a failed ASSERT leaves the test early, so
    // later tests do not run on virtual time.
    struct VirtualTime {
        VirtualTime() { vkr::clock::setVirtual(true); }
        ~VirtualTime() { vkr::clock::setVirtual(false); }
    } virtualTime;
    // In order: the interval, then multiplier and constant for reads, then the same two for
    // writes. The read of 10 bytes gets 100 ms and the write of 4 bytes gets 2020 ms.
    COMMTIMEOUTS t{MAXDWORD, 5, 50, 5, 2000};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
    Overlapped r, w;
    char buf[10];
    ASSERT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &r.ov)); // times out after 5 * 10 + 50 ms
    ASSERT_FALSE(WriteFile(h, "abcd", 4, nullptr, &w.ov));      // after 5 * 4 + 2000 ms
    ASSERT_TRUE(node.waitForRequests(2));
    // At 101 ms the read's limit of 100 has passed, but the write's 2020 has not. The second step
    // brings the total to 2101, past both.
    vkr::clock::advance(101);
    // Completion arrives outside this thread's control, so the wait polls on the real clock, for
    // about ten seconds at most, while virtual time stands still.
    ASSERT_TRUE(r.waitDone());
    DWORD n = 9;
    EXPECT_TRUE(GetOverlappedResult(h, &r.ov, &n, FALSE)) << "a read that times out succeeds";
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(HasOverlappedIoCompleted(&w.ov));
    vkr::clock::advance(2000);
    ASSERT_TRUE(w.waitDone());
    EXPECT_FALSE(GetOverlappedResult(h, &w.ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SEM_TIMEOUT)) << "as the maker's driver reports a write time-out";
    CloseHandle(h);
}
