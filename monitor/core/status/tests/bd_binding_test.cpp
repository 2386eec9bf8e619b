// The binding's life cycle through the library stand-in, with the printers named by endpoints files:
// which file is loaded, what a missing entry point, a refused start or a failed release leave, the
// fault guard, and the caches. Run under the sanitizer too: no call may reach a freed library.
#include "base_info.h"
#include "bd_api.h"
#include "test_support.h"
#include "c_func_log.h"
#include "stat_channel.h"
#include "target_values.h"
#include "driver_fixture.h"

#include "vkr/machine.h"
#include "vkr/unicode.h"

#include <shlobj.h>

#include <atomic>
#include <filesystem>
#include <vector>
#include <string>

namespace fs = std::filesystem;

namespace {

// The buffer starts zeroed, so the result is an empty string if the call writes nothing.
std::u16string moduleFile(HMODULE module) {
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

// The sizes are compared first because the subtraction of unsigned sizes would wrap around for a
// text shorter than the tail.
bool endsWith(const std::u16string& text, const std::u16string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string utf8(const CRefString& s) {
    return vkr::toUtf8(std::u16string(s.GetString(), size_t(s.GetLength())));
}

class Binding : public DriverScript {
protected:
    void SetUp() override {
        DriverScript::SetUp();
        // The IDs last for the process, and a cached one would spoil the tests that count how
        // often the printer was asked.
        BdApiBase().m_deviceIdCache.clear();
        CBaseInfo& info = BaseInfo();
        info.Reset();
        // The names are stored directly instead of through SetPrinterInformation, so the paths
        // which that call derives stay as Reset left them.
        info.m_printerName = u"Label Queue";
        info.m_driverName = u"VK-R2200";
        info.m_modelId = u"VK-R2200";
        script("");
        // Two printers that the stand-in finds by their ports.
        std::ofstream(machine.root() / "run" / "sim-a.endpoints")
            << "device-id MFG:Orvex;MDL:VK-R2200;CMD:BDC;\nchannels 0x10000005:0x0007,0x10010003:0x0001\n";
        std::ofstream(machine.root() / "run" / "sim-b.endpoints")
            << "device-id MFG:Orvex;MDL:VK-R2210;CMD:BDC,D4;\nchannels 0x00000004:0x8007\n";
    }
    void TearDown() override {
        BaseInfo().Reset();
        EXPECT_EQ(BdApiBase().m_useCount, 0);
    }
    void script(const std::string& values) {
        write(u"\\Bdagent.dat",
              "[Install]\r\nREGPATH=DRV,\"HKEY_LOCAL_MACHINE\\Software\\Orvex\\WLN3\\Driver\\VK-R2200\"\r\n"
              "REGENTER=DRV,\"InstallPath\",DRIVERDIR\r\n" +
                  values);
    }
    // A build of the stand-in in the install folder under the name the setup value gives.
    void installAs(const char* built, const std::u16string& name) {
        // The name is given without a leading backslash because the same text also goes into the
        // BDAPI32 value.
        fs::copy_file(vkr::testing::outDir() / built, machine.path(folderText() + u"\\" + name),
                      fs::copy_options::overwrite_existing);
        script("REGENTER=DRV,\"BDAPI32\",\"" + vkr::toUtf8(name) + "\"\r\n");
    }
    std::string log() { return slurp(machine.root() / "log" / "outside" / "BDAPI.log"); }
    static std::string slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

using statustest::count;

} // namespace

// The setup value is read when the library is loaded. Each block ends with its last user gone, so
// a script changed between two blocks takes effect in the next one.
TEST_F(Binding, TheSetupValueNamesAFileOfTheInstallFolder) {
    installAs("BDAPI.so", u"Bdcopy.dll");
    {
        CBdApi user;
        EXPECT_EQ(BdApiBase().m_enabled, 1);
        EXPECT_TRUE(endsWith(moduleFile(BdApiBase().m_module), u"Bdcopy.dll")) << vkr::toUtf8(moduleFile(BdApiBase().m_module));
    }
    // A value that names a file which is not there does not disable the binding; the library is
    // then looked up in the search order instead.
    script("REGENTER=DRV,\"BDAPI32\",\"Missing.dll\"\r\n");
    {
        CBdApi user;
        EXPECT_EQ(BdApiBase().m_enabled, 1);
        EXPECT_TRUE(endsWith(moduleFile(BdApiBase().m_module), u"BDAPI.so")) << "the library of the search order";
    }
    script("");
    {
        CBdApi user;
        EXPECT_TRUE(endsWith(moduleFile(BdApiBase().m_module), u"BDAPI.so"));
    }
}

TEST_F(Binding, AMissingEntryPointOrARefusedStartLeavesItDisabled) {
    installAs("BDAPIlack.so", u"BDAPIlack.dll");
    {
        // A disabled binding can still be used as an object. The constructor keeps no name and
        // fetches no list, which leaves the count at -1, and the calls answer kBdUnbound, 0 or an
        // empty ID without reaching the library.
        CBdApiChannel channel(0, u"SIM:a", kChannelLocalCommand, 3);
        EXPECT_EQ(BdApiBase().m_enabled, 0);
        EXPECT_EQ(BdApiBase().m_initAnswer, -1) << "never started";
        EXPECT_EQ(channel.m_name, nullptr);
        EXPECT_EQ(channel.m_channelCount, -1);
        EXPECT_EQ(channel.m_selected, 0);
        EXPECT_EQ(channel.OpenChannel(), 0);
        int32_t size = 0;
        EXPECT_EQ(channel.BDGetStatus(1, nullptr, &size), kBdUnbound);
        EXPECT_EQ(channel.BDCloseChannel(1), kBdUnbound);
        EXPECT_TRUE(channel.GetDeviceID(0, u"SIM:a").IsEmpty());
    }
    // The entry points are checked before the library is started, so the log shows no start at
    // all.
    EXPECT_EQ(log().find("BDInitialize"), std::string::npos);
    script("");
    machine.setSetting("bdapi_init", "1");
    {
        // Here the library is complete but answers its start with 1. That answer is kept in
        // m_initAnswer, which tells a refused start from the -1 of one that never happened.
        CBdApiChannel channel(0, u"SIM:a", kChannelLocalCommand, 3);
        EXPECT_EQ(BdApiBase().m_initAnswer, 1);
        EXPECT_EQ(BdApiBase().m_enabled, 0);
        EXPECT_EQ(channel.m_name, nullptr);
        EXPECT_EQ(channel.m_selected, 0);
    }
    EXPECT_EQ(BdApiBase().m_module, nullptr);
}

// A release the library refuses still frees it; the next user loads it again instead of calling into
// the freed one.
TEST_F(Binding, AFailedReleaseGoesBackToUnloaded) {
    machine.setSetting("bdapi_release", "-1");
    {
        CBdApi user;
        // The failed release happens at the end of this block, when the only user goes.
        ASSERT_EQ(BdApiBase().m_enabled, 1);
    }
    CBdApiBase& base = BdApiBase();
    EXPECT_EQ(base.m_module, nullptr);
    EXPECT_EQ(base.m_initAnswer, -1);
    EXPECT_EQ(base.m_enabled, 0);
    // A pointer left in this table would lead into a library that has been freed.
    for (FARPROC e : base.m_entries)
        EXPECT_EQ(e, nullptr);
    machine.setSetting("bdapi_release", "0");
    {
        CBdApiChannel channel(0, u"SIM:a", kChannelLocalCommand, 3);
        EXPECT_EQ(base.m_enabled, 1);
        EXPECT_EQ(channel.m_selected, 1);
    }
    const std::string l = log();
    // Two starts in the log prove that the second user loaded the library again and did not go on
    // with what the first one left.
    EXPECT_EQ(count(l, "BDInitialize answer=0"), 2u) << l;
    EXPECT_EQ(count(l, "BDRelease answer=-1"), 1u);
    EXPECT_EQ(count(l, "BDRelease answer=0"), 1u);
}

TEST_F(Binding, AFaultInTheLibraryIsAnAnswerAndALogLine) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              0);
    DWORD on = 1;
    RegSetValueExW(key, u"log", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof on);
    RegCloseKey(key);
    WCHAR common[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common)));
    // The log goes to a folder below the common application data, which is made here before
    // anything is logged.
    const std::u16string folder = std::u16string(common) + u"\\Orvex\\WLN3";
    fs::create_directories(machine.path(folder));
    // The registry value has no effect until the library reads it, which IsFuncLogOn confirms
    // below.
    InitializeStatusLibrary();
    script("");
    EXPECT_TRUE(IsFuncLogOn());
    machine.setSetting("bdapi_throw", "BDGetStatus");
    {
        CBdApi user;
        int32_t size = 0;
        // The exception raised inside the library does not reach the caller: the binding turns it
        // into the answer kBdFault and writes a log line with the function's name.
        EXPECT_EQ(user.BDGetStatus(1, nullptr, &size), kBdFault);
    }
    machine.setSetting("bdapi_throw", "");
    std::ifstream in(machine.path(folder + u"\\WLN3_V5_BS.LOG"), std::ios::binary);
    const std::string raw(std::istreambuf_iterator<char>(in), {});
    // The log is UTF-16 read as bytes, so there are half as many characters as bytes.
    std::u16string wide(raw.size() / 2, u'\0');
    std::memcpy(wide.data(), raw.data(), wide.size() * 2);
    EXPECT_NE(vkr::toUtf8(wide).find("Exception Error : BDGetStatus"), std::string::npos);
    // The value is removed and the switch read again, because the switch is kept in the process
    // and logging would stay on for the tests that follow.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\WLN3", 0, KEY_ALL_ACCESS, &key) == 0) {
        RegDeleteValueW(key, u"log");
        RegCloseKey(key);
    }
    ReadFuncLogSwitch();
}

// Both caches are kept per printer; a failed device-ID read is not kept.
TEST_F(Binding, CachesArePerPrinterAndKeepOnlyWhatWasRead) {
    CBdApiBase& base = BdApiBase();
    {
        CBdApiChannel a(0, u"SIM:a", kChannelLocalCommand, 3);
        CBdApiChannel b(0, u"SIM:b", kChannelNetwork, 4);
        EXPECT_EQ(a.m_selected, 1);
        EXPECT_EQ(a.m_channelCount, 2);
        EXPECT_EQ(b.m_selected, 1) << "not the list of the first printer";
        EXPECT_EQ(b.m_channelCount, 1);
        // Channel 0x10010003 is offered with mode 1 and asked for with 4; 1 & 4 is 0, so it is
        // refused. The refusal also clears the earlier valid selection, as the two lines below
        // check.
        EXPECT_EQ(a.SelectChannel(0x10010003, 4), 0) << "offered with mode 1 only";
        EXPECT_EQ(a.m_selectedChannel, 0u);
        EXPECT_EQ(a.m_selectedMode, 0u);

        machine.setSetting("bdapi_buffer_answer_BDGetDeviceID", "-1");
        EXPECT_TRUE(a.GetDeviceID(0, u"SIM:a").IsEmpty());
        // The answer of the failed read is kept in the shared base, while the ID itself is not put
        // in the cache.
        EXPECT_EQ(base.m_deviceIdAnswer, -1);
        machine.setSetting("bdapi_buffer_answer_BDGetDeviceID", "");
        EXPECT_EQ(utf8(a.GetDeviceID(0, u"SIM:a")), "MFG:Orvex;MDL:VK-R2200;CMD:BDC;") << "asked again";
        EXPECT_EQ(utf8(b.GetDeviceID(0, u"SIM:b")), "MFG:Orvex;MDL:VK-R2210;CMD:BDC,D4;");
    }
    // Two size queries, one for the failed read and one for the repeated one. The count is still
    // two after a new binding has asked for the same printer, so that ID came from the cache.
    EXPECT_EQ(count(log(), "BDGetDeviceID kind=0 name=SIM:a size=0"), 2u);
    // The IDs outlive the binding.
    {
        CBdApi later;
        EXPECT_EQ(utf8(later.GetDeviceID(0, u"SIM:a")), "MFG:Orvex;MDL:VK-R2200;CMD:BDC;");
    }
    EXPECT_EQ(count(log(), "BDGetDeviceID kind=0 name=SIM:a size=0"), 2u);
}

// The status channels' workers: started, reporting and stopped again, leaving no thread, reply or
// handle behind.
TEST_F(Binding, StatusWorkersEndAndLeaveNothing) {
    // Written by the worker and read by the test, hence atomic. It stands outside the blocks so
    // that it outlives the channel whose worker holds a pointer to it.
    struct Got {
        std::atomic<int> message{0}, w{0};
    } got;
    auto callback = [](void* user, UINT message, WPARAM w, LPARAM) {
        // The value is stored before the message because the test waits for the message: once that
        // is seen, the value is there too.
        static_cast<Got*>(user)->w = int(w);
        static_cast<Got*>(user)->message = int(message);
    };
    {
        CBdStatChannel once(0, u"SIM:none");
        ASSERT_EQ(once.StartStatusThread(nullptr, callback, &got), 1);
        // Waits at most 10000 rounds of one millisecond, about ten seconds, so a worker that never
        // reports fails the test instead of hanging it.
        for (int i = 0; i < 10000 && !got.message; ++i)
            Sleep(1);
        EXPECT_EQ(got.message, int(WM_RESULT_BDSTCHANNEL));
        EXPECT_EQ(got.w, -1) << "no status channel offered";
        once.EndStatusThread(1);
    }
    {
        CDetailBdStatus detail(0, u"SIM:a");
        ASSERT_EQ(detail.Initialize(u"", u"SIM:a", u"VK-R2200", u"SIM:a"), 1);
        ASSERT_EQ(detail.StartStatusThread(nullptr, nullptr, nullptr), 1);
        // Initialize is refused with 0 while the worker runs, since it would change the target the
        // worker is using.
        EXPECT_EQ(detail.Initialize(u"", u"SIM:a", u"VK-R2200", u"SIM:a"), 0) << "while it runs";
        Sleep(700);
        detail.EndStatusThread(1);
        EXPECT_FALSE(detail.IsRunning());
        detail.CloseChannel();
    }
    // A 16-byte job block whose header claims 4096 bytes is no print-to-file job and is not read past.
    std::vector<BYTE> lying(16, 0);
    // The claimed size is little-endian: the bytes 00 10 00 00 are 0x1000, which is 4096, while
    // the block has 16.
    lying[1] = 0x10;
    lying[4] = 24;
    // Starts at 9 so that the 0 below shows the job number is cleared on a refusal.
    DWORD job = 9;
    EXPECT_FALSE(IsPrintingPortFile(lying.data(), lying.size(), &job));
    EXPECT_EQ(job, 0u);
}

TEST(StatusChannelTable, SixRowsAndZeroOutside) {
    const uint32_t expected[] = {0, 4, 0x10000005, 0x10010003, 0x10000003, 0x02000001, 0, 0};
    // The index is shifted by one: i = -1 reads expected[0] and i = 6 reads expected[7], the zeros
    // on either side of the table. Loops that walk the table stop at such a zero.
    for (int i = -1; i <= 6; ++i)
        EXPECT_EQ(CBdApiChannel::EnumStatusChannel(i), expected[i + 1]) << i;
    EXPECT_EQ(kStatusChannelTable[4].replyKind, 2);
    EXPECT_EQ(kStatusChannelTable[5].replyKind, 0);
}
