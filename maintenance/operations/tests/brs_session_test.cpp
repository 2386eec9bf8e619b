// The BRS session over a served printer: the response file fetched in blocks on the packet channel and
// inside Carekit's own SNMP packets, its result values, the earlier response reused, the busy marker,
// the block-reply checks as a table and each emulator fault's code.
#include "brs_session.h"

#include "installed_printer.h"
#include "sim_server.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using BrsCall = WORD (*)(LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR);
constexpr const char16_t* kKey = u"SOFTWARE\\Caller\\BRS";
constexpr const char16_t* kResponses = u"C:\\Responses";

// What a session left under its registry key. The numbers start at 0xDEAD and the strings empty,
// so a number the session did not write stays apart from one it wrote as 0.
struct Values {
    bool present = false;
    DWORD packetSize = 0xDEAD, result = 0xDEAD, subResult = 0xDEAD, fileSize = 0xDEAD;
    std::u16string solidId, fileName;
};

class Brs : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        // A skip or fatal failure in the base set-up ends just that function, so it is asked about
        // here before the module is loaded from a folder that may not exist.
        if (IsSkipped() || HasFatalFailure())
            return;
        module = LoadLibraryW((std::u16string(kFolder) + u"\\Carekit.dll").c_str());
        ASSERT_NE(module, nullptr);
        call = reinterpret_cast<BrsCall>(GetProcAddress(module, "UtGetBRSResponseW"));
        ASSERT_NE(call, nullptr);
        ASSERT_TRUE(CreateDirectoryW(kResponses, nullptr));
    }
    // The module is null when the set-up stopped early. The simulator is not stopped here: it goes
    // with the fixture object, after this function.
    void TearDown() override {
        if (module)
            FreeLibrary(module);
    }
    // A served printer named as given (usb unless told), holding `file` as its response file.
    void serve(const std::string& state, const std::string& file, std::vector<std::string> extra = {},
               const char* printer = "Q") {
        // Both paths come first because writeState puts responsePath into the state file, and the
        // two files are written before the simulator is started on them.
        statePath = m.root() / "q.state";
        responsePath = m.root() / "held.bin";
        std::ofstream(responsePath, std::ios::binary) << file;
        writeState(state);
        // The state option goes in front, so a test's own options such as "--connection network"
        // follow it.
        extra.insert(extra.begin(), {"--state", statePath.string()});
        sim = std::make_unique<vkctltest::SimServer>(m, "q", extra);
        const std::string name = printer;
        // A name that begins with two backslashes is added as a connection to a print server's
        // queue, another one as a local printer; both sit on the port SIM:q.
        ASSERT_EQ(vkctl(name.rfind("\\\\", 0) == 0 ? "add-printer --connection '" + name + "' --port SIM:q --driver VK-R2200"
                                                 : "add-printer " + name + " --driver VK-R2200 --port SIM:q"),
                  0);
    }
    // Replaces the whole state file. Tests also call it while the simulator runs and expect the
    // next session to meet the new state. The [brs] section with the file's path is added at the
    // end, so a caller names the faults, the id or the version but not the path.
    void writeState(const std::string& state) {
        std::ofstream(statePath) << "preset = ready\n" << state << "[brs]\nfile = " << responsePath.string() << "\n";
    }
    // The key and the folder are the same in each call, so a second call can find what the first
    // one left.
    WORD brs(const char16_t* printer = u"Q") { return call(printer, nullptr, nullptr, u"x", kKey, kResponses); }
    // Reads the subkey named by the solid id, in upper-case hex without blanks. If it cannot be
    // opened, present stays false and the other members keep their starting values.
    Values values(const char16_t* id) {
        Values v;
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kKey) + u"\\" + id).c_str(), 0, KEY_READ, &k) !=
            ERROR_SUCCESS)
            return v;
        v.present = true;
        // The query's result is not looked at: a missing value leaves the 0xDEAD already in out.
        auto dword = [&](const char16_t* name, DWORD& out) {
            DWORD size = sizeof out;
            RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&out), &size);
        };
        auto text = [&](const char16_t* name, std::u16string& out) {
            WCHAR buffer[512] = {};
            // Two bytes, one WCHAR, are held back from the zeroed buffer, so the text is
            // terminated even if the value was stored without its NUL.
            DWORD size = sizeof buffer - 2;
            if (RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS)
                out = buffer;
        };
        dword(u"BRSPacketSize", v.packetSize);
        dword(u"BRSResult", v.result);
        dword(u"BRSSubResult", v.subResult);
        dword(u"BRSFileSize", v.fileSize);
        text(u"BRSSolidID", v.solidId);
        text(u"BRSFileName", v.fileName);
        RegCloseKey(k);
        return v;
    }
    // The block numbers of the "bz" requests the printer received, in order.
    std::vector<int> blockRequests() {
        // Reads the simulator's log, which grows through the test: the counts cover the sessions
        // so far, not just the last one.
        std::vector<int> blocks;
        std::ifstream in(m.root() / "pages-q" / "commands.log");
        for (std::string line; std::getline(in, line);) {
            // The bytes sent stand in the third tab-separated field, as hex numbers with blanks
            // between. Without a further tab, to is npos and the field runs to the line's end.
            const size_t from = line.find('\t', line.find('\t') + 1) + 1, to = line.find('\t', from);
            std::vector<int> b;
            std::istringstream fields(line.substr(from, to - from));
            for (std::string h; fields >> h;)
                b.push_back(std::stoi(h, nullptr, 16));
            // 0x62 0x7A is "bz"; bytes 4 and 5 hold the block number, low byte first, so 03 00 is
            // block 3 and 00 01 is block 256. Shorter or other commands are passed over.
            if (b.size() >= 6 && b[0] == 0x62 && b[1] == 0x7A)
                blocks.push_back(b[4] | b[5] << 8);
        }
        return blocks;
    }
    // A file that is missing reads as an empty string, the same as an empty file.
    std::string fileText(const char16_t* windowsPath) {
        std::ifstream in(m.path(windowsPath), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    HMODULE module = nullptr;
    BrsCall call = nullptr;
    std::filesystem::path statePath, responsePath;
    std::unique_ptr<vkctltest::SimServer> sim;
};

// A pattern that repeats after 251 bytes, since 7 and 251 share no factor. Neither 486 nor 254 is
// a multiple of 251, so a full block written twice or in another's place changes the file's
// contents.
std::string bytes(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char(seed + i * 7 % 251);
    return s;
}

} // namespace

// A usb printer on the packet channel: 3 blocks of 486 bytes are four exchanges, the file arrives whole
// and the values say so; a second call reuses it, a changed size fetches it again.
TEST_F(Brs, UsbPrinterFetchesTheFileInBlocks) {
    // 1072 bytes: request 0 brings the block count, then 1, 2 and 3 bring 486, 486 and 100 bytes.
    const std::string file = bytes(486 * 2 + 100, 'a');
    serve("[status]\nsolid-id = 0a 1b C2\n", file);
    EXPECT_EQ(brs(), 0);
    EXPECT_EQ(blockRequests(), (std::vector<int>{0, 1, 2, 3}));
    // The id "0a 1b C2" loses its blanks and goes to upper case, both in the file name after "O_D"
    // and in the subkey.
    const std::u16string path = std::u16string(kResponses) + u"\\O_D0A1BC2.BR1";
    EXPECT_TRUE(fileText(path.c_str()) == file);
    EXPECT_EQ(std::system(("cmp -s " + responsePath.string() + " " + m.path(path).string()).c_str()), 0);
    Values v = values(u"0A1BC2");
    ASSERT_TRUE(v.present);
    EXPECT_EQ(v.result, 0u);
    EXPECT_EQ(v.subResult, 0u);
    EXPECT_EQ(v.solidId, u"0A1BC2");
    EXPECT_EQ(v.fileName, path);
    EXPECT_EQ(v.fileSize, DWORD(file.size()));
    EXPECT_EQ(v.packetSize, 0xDEADu) << "version 1 writes no packet size";

    EXPECT_EQ(brs(), 0);
    EXPECT_EQ(blockRequests().size(), 4u) << "an intact earlier response is not read again";
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, (std::u16string(kKey) + u"\\0A1BC2").c_str(), 0, KEY_ALL_ACCESS, &k),
              ERROR_SUCCESS);
    // 5 is not the 1072 bytes on disk, so the earlier response no longer counts as intact. The
    // four new requests bring the log from 4 to 8, and the right size is written back.
    const DWORD wrong = 5;
    RegSetValueExW(k, u"BRSFileSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&wrong), sizeof wrong);
    RegCloseKey(k);
    EXPECT_EQ(brs(), 0);
    EXPECT_EQ(blockRequests().size(), 8u);
    EXPECT_EQ(values(u"0A1BC2").fileSize, DWORD(file.size()));
}

// On a network connection whose print server speaks "D4": own packets on channel 4, 254-byte blocks.
TEST_F(Brs, NetworkPrinterFetchesThroughOwnPackets) {
    // 515 bytes: after request 0 come blocks of 254, 254 and 7 bytes. Blocks of 486 would need one
    // request fewer, so the list of requests also shows which block size was used.
    const std::string file = bytes(254 * 2 + 7, 'k');
    serve("[device]\nprint-server = d4\n[status]\nsolid-id = 77\n", file, {"--connection", "network"});
    EXPECT_EQ(brs(), 0);
    EXPECT_EQ(blockRequests(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(fileText(u"C:\\Responses\\O_D77.BR1") == file);
    EXPECT_EQ(values(u"77").fileSize, DWORD(file.size()));
}

// Version 2 (the resource module's string says so): the packet size is the printer's maximum; a wrong
// size echo in block 0 fails with 12309.
TEST_F(Brs, VersionTwoWritesThePacketSize) {
    // The copy and the RESOURCE entry must be in place before the session starts, because the
    // version is taken from that module.
    std::filesystem::copy_file(vkr::testing::outDir() / "Caretemplates.so", m.path(std::u16string(kFolder) + u"\\V2RES.DLL"));
    ASSERT_TRUE(WritePrivateProfileStringW(u"UTILITY", u"RESOURCE", u"V2RES.DLL", dataFile().c_str()));
    // 700 bytes at 300 a block are 300, 300 and 100, hence requests 0 to 3. With version 1's 486
    // the list would end at 2.
    const std::string file = bytes(700, 'v');
    serve("[status]\nsolid-id = 01 02\n[brs]\nversion = 2\nmax-data = 300\n", file);
    EXPECT_EQ(brs(), 0);
    EXPECT_EQ(blockRequests(), (std::vector<int>{0, 1, 2, 3}));
    Values v = values(u"0102");
    EXPECT_EQ(v.packetSize, 300u);
    EXPECT_EQ(v.result, 0u);
    EXPECT_TRUE(fileText(u"C:\\Responses\\O_D0102.BR1") == file);

    // The fault shows only in a block reply. While the earlier file is intact no block is asked
    // for, so this call still succeeds; deleting the file forces a fetch, which meets the fault.
    writeState("[status]\nsolid-id = 01 02\n[brs]\nversion = 2\nmax-data = 300\n[faults]\nbrs-echo = yes\n");
    EXPECT_EQ(brs(), 0) << "the earlier response still holds";
    DeleteFileW(u"C:\\Responses\\O_D0102.BR1");
    EXPECT_EQ(brs(), 1);
    v = values(u"0102");
    // Class 7 in the top byte, block 0 in the next and the code in the low 16 bits: 0x07003015.
    EXPECT_EQ(v.subResult, 7u << 24 | 12309u);
    EXPECT_EQ(v.fileSize, 0u);
}

// The second session for a printer whose marker is held answers 1 and writes nothing; a status without
// field 0x1F gives 8201 and no values.
TEST_F(Brs, BusyMarkerAndMissingSolidId) {
    serve("[status]\nsolid-id = 42\n", bytes(10, 'z'));
    // Stands in for another session by holding a mapping under the marker's name. Closing the one
    // handle removes the name, and the next call gets through.
    HANDLE held = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, u"Local\\TAVIN_BRS_Q");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(brs(), 1);
    EXPECT_FALSE(values(u"42").present);
    // The refusal comes before the printer is asked for a block.
    EXPECT_TRUE(blockRequests().empty());
    CloseHandle(held);
    EXPECT_EQ(brs(), 0);
    EXPECT_TRUE(values(u"42").present);

    // Item 31 is field 0x1F. Without a solid id there is no name for a subkey, so the count below
    // must still be the one for "42".
    writeState("[status]\nitem31 = none\n");
    EXPECT_EQ(brs(), 1);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD keys = 0;
    RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &keys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(k);
    EXPECT_EQ(keys, 1u) << "only the earlier printer's key";
}

// Each fault of the printer's block replies: its code in the sub-result, class 7 and the block, the
// partly received file deleted.
TEST_F(Brs, BlockFaultsGiveTheirCodes) {
    // 486 and 20 bytes. Block 1 has already arrived when block 2 fails, so there is a partly
    // received file to delete.
    const std::string file = bytes(486 + 20, 'f'); // two blocks: the faults strike block 2
    serve("[status]\nsolid-id = 5A\n", file);
    const struct {
        const char* fault;
        DWORD code;
    } cases[] = {{"brs-oversize", 12295}, {"brs-na", 12292},   {"brs-wrong-block", 12290},
                 {"brs-cut", 12306},      {"brs-no-ff", 12306}, {"brs-count-change", 12307}};
    for (const auto& c : cases) {
        // The id stays the same, so the cases share one key and one file name. As a failed fetch
        // leaves no file, the next case has nothing to reuse and asks the printer again.
        writeState(std::string("[status]\nsolid-id = 5A\n[faults]\n") + c.fault + " = yes\n");
        EXPECT_EQ(brs(), 1) << c.fault;
        Values v = values(u"5A");
        EXPECT_EQ(v.result, 1u) << c.fault;
        // For "brs-oversize" this is 0x07023007: class 7, block 2, code 12295.
        EXPECT_EQ(v.subResult, 7u << 24 | 2u << 16 | c.code) << c.fault;
        EXPECT_EQ(v.fileName, u"") << c.fault;
        // 0 and not 0xDEAD: the size is written on failure too. The empty name above would also
        // pass if that value were missing.
        EXPECT_EQ(v.fileSize, 0u) << c.fault;
        EXPECT_EQ(GetFileAttributesW(u"C:\\Responses\\O_D5A.BR1"), INVALID_FILE_ATTRIBUTES) << c.fault;
    }
}

// A network queue "\\srv\q" gets a marker the kernel-object layer takes, and a result.
TEST_F(Brs, NetworkQueueGetsItsMarker) {
    serve("[status]\nsolid-id = 99\n", bytes(30, 'n'), {}, "\\\\srv\\q");
    CUtResString name;
    UtBrsMarkerName(u"\\\\srv\\q", name);
    // Windows takes a backslash in an object's name just after the namespace prefix, so those of
    // the queue name become slashes and the one after "Local" stays.
    EXPECT_EQ(std::u16string(name.Get()), u"Local\\TAVIN_BRS_//srv/q");
    EXPECT_EQ(brs(u"\\\\srv\\q"), 0);
    EXPECT_EQ(values(u"99").fileSize, 30u);
}

namespace {

// Two bytes, low byte first: 487 gives E7 01. The string is built from characters, not from a C
// string, so zero bytes count in its length.
std::string le(int v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }

// A block reply's checks in their order: the code each defect gives, for both versions.
TEST(CarekitBrsReply, DefectsGiveTheirCodes) {
    // The valid tail of a data block: size 3, three bytes of data, the closing semicolon and a
    // form feed.
    const std::string data = "sz:" + le(3) + ";dt:abc;\f";
    // Most rows spoil one place of an accepted reply. A block-0 reply ends after the count; later
    // ones repeat it and add the "sz" and "dt" parts. Size 487 is one over version 1's 486.
    const struct {
        int version, block;
        std::string reply;
        int code; // 0: accepted
    } cases[] = {
        {1, 0, "bz:" + le(0) + ":" + le(2) + ";\f", 0},
        {1, 0, "bz:" + le(0) + ":" + le(2) + "\f\f", 0},
        {1, 1, "bz:" + le(1) + ":" + le(2) + ";" + data, 0},
        {1, 0, "bz:" + le(0) + ":" + le(2), 12288},
        {1, 0, "bZ:" + le(0) + ":" + le(2) + ";\f", 12289},
        {1, 0, "bz:" + le(1) + ":" + le(2) + ";\f", 12290},
        {1, 0, "bz:" + le(0) + ";" + le(2) + ";\f", 12291},
        {1, 0, "bz:" + le(0) + ":NA;\f", 12292},
        {1, 0, "bz:" + le(0) + ":" + le(0) + ";\f", 12293},
        {1, 1, "bz:" + le(1) + ":" + le(2) + ";xz:" + le(3) + ";dt:abc;\f", 12294},
        {1, 1, "bz:" + le(1) + ":" + le(2) + ";sz:" + le(0) + ";dt:;\f", 12295},
        {1, 1, "bz:" + le(1) + ":" + le(2) + ";sz:" + le(487) + ";dt:abc;\f", 12295},
        {1, 1, "bz:" + le(1) + ":" + le(2) + ";sz:" + le(3) + ":dt:abc;\f", 12296},
        {1, 1, "bz:" + le(1) + ":" + le(2) + ";sz:" + le(3) + ";dx:abc;\f", 12297},
        {1, 1, "bz:" + le(1) + ":" + le(2) + ";sz:" + le(3) + ";dt:abc:\f", 12304},
        {1, 1, "bz:" + le(1) + ":" + le(2) + ";sz:" + le(3) + ";dt:ab", 12306},
        {1, 1, "bz:" + le(1) + ":" + le(2) + ";sz:" + le(3) + ";dt:abc;", 12306},
        {1, 1, "bz:" + le(1) + ":" + le(3) + ";" + data, 12307},
        // Version 2: block-0 size echo 0xFFFF, maximum 300 from block 0 on.
        {2, 0, "bz:" + le(0) + le(0xFFFF) + ":" + le(2) + le(300) + ";\f", 0},
        {2, 1, "bz:" + le(1) + le(300) + ":" + le(2) + le(300) + ";" + data, 0},
        {2, 0, "bz:", 12308},
        {2, 0, "bz:;\f", 12292},
        {2, 0, "bz:" + le(0) + ":NA;\f", 12292},
        {2, 0, "bz:" + le(0) + le(0xFFFE) + ":" + le(2) + le(300) + ";\f", 12309},
        {2, 0, "bz:" + le(0) + le(0xFFFF) + ":" + le(2) + le(0) + ";\f", 12309},
        {2, 1, "bz:" + le(1) + le(299) + ":" + le(2) + le(300) + ";" + data, 12311},
        {2, 1, "bz:" + le(1) + le(300) + ":" + le(2) + le(301) + ";" + data, 12311},
        {2, 1, "bz:" + le(1) + le(300) + ":" + le(2) + le(300) + ";sz:" + le(301) + ";dt:abc;\f", 12295},
    };
    for (const auto& c : cases) {
        // A new session for each row, so no error is carried over. The parsers are called
        // directly, without a printer.
        CBrsSession s(nullptr);
        s.version = c.version;
        // Before block 0 a version 2 session knows no maximum. For later blocks it is set to 300,
        // as if block 0 had brought it, so an echo of 299 or a maximum of 301 gives 12311.
        if (c.version == 2)
            s.maxData = 0;
        // Stands for the count learnt from block 0: a later reply that says 3 is refused with
        // 12307.
        s.blockCount = 2;
        if (c.version == 2 && c.block > 0)
            s.maxData = 300;
        const auto* r = reinterpret_cast<const BYTE*>(c.reply.data());
        // The length comes from the string's size, since the replies hold zero bytes that would
        // end a C string early.
        const int n = int(c.reply.size());
        const int ok = c.version == 2 ? s.ParseBlockReplyV2(c.block, r, n) : s.ParseBlockReplyV1(c.block, r, n);
        EXPECT_EQ(ok, c.code == 0 ? 1 : 0) << c.version << " " << c.code;
        EXPECT_EQ(s.errorCode, c.code) << c.version << " " << c.reply.size();
        if (c.code) {
            EXPECT_EQ(s.errorClass, 7);
            EXPECT_EQ(s.errorSub, c.block);
        }
    }
}

} // namespace

// vkctl fetches the response for a person and prints the result and the values.
TEST_F(Brs, VkctlPrintsTheResultAndTheValues) {
    serve("[status]\nsolid-id = 0B\n", "hello");
    std::string out;
    ASSERT_EQ(vkctl("maintenance Q brs --key 'SOFTWARE\\Caller\\BRS' --folder 'C:\\Responses'", &out), 0);
    // There is no BRSPacketSize line, because this printer speaks version 1 and that value is not
    // written.
    EXPECT_EQ(out, "result 0\nkey 0B\nBRSResult 0 (0x00000000)\nBRSSubResult 0 (0x00000000)\nBRSSolidID \"0B\"\n"
                   "BRSFileName \"C:\\Responses\\O_D0B.BR1\"\nBRSFileSize 5 (0x00000005)\n");
    // A key without a folder is refused.
    EXPECT_NE(vkctl("maintenance Q brs --key X", &out), 0);
}
