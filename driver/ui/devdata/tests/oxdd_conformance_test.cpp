// The device-data interface as the escape bridge meets it: Printface (and Printface32) found through
// the driver data file of an installed printer, all thirteen names bound, and records laid out byte by
// byte at the offsets callers use. Only the saved settings a case needs are stored with a settings
// object of the test's own.
#include "c_data.h"
#include "installed_printer.h"

#include <winspool.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

namespace {

using RecordCall = int32_t (*)(void*);
using PairCall = int32_t (*)(void*, void*);
using LevelCall = int32_t (*)(void*, int32_t);
using DataCall = int32_t (*)(void*, int32_t, void*);

// Single list of the interface's names with their signatures. It is expanded twice, once into the
// members of Api and once into the lookups of bind, so a name added here gets both its pointer and
// its check for being exported. The last argument of a DataCall is either the address of a record
// or a plain value put into a pointer, depending on the operation.
#define VKR_OXDD_NAMES(X)                                                                                    \
    X(OXDD_Open, RecordCall)                                                                                 \
    X(OXDD_Close, RecordCall)                                                                                \
    X(OXDD_UpdateDevMode, PairCall)                                                                          \
    X(OXDD_GetOrgDevMode, PairCall)                                                                          \
    X(OXDD_GetDrivInfo, PairCall)                                                                            \
    X(OXDD_GetCmdLevel, LevelCall)                                                                           \
    X(OXDD_SetData, DataCall)                                                                                \
    X(OXDD_GetData, DataCall)                                                                                \
    X(OXDD_GetRange, DataCall)                                                                               \
    X(OXDD_AddData, DataCall)                                                                                \
    X(OXDD_DeleteData, DataCall)                                                                             \
    X(OXDD_ImportData, DataCall)                                                                             \
    X(OXDD_ExportData, DataCall)

// Holds one function pointer per listed name. They start as null and stay unusable until bind has
// filled them from a loaded module, so a test checks the result of bind before it calls through
// them.
struct Api {
#define VKR_MEMBER(n, type) type n = nullptr;
    VKR_OXDD_NAMES(VKR_MEMBER)
#undef VKR_MEMBER
};

// Public part plus driver extra: 220 + 18628 = 18848 bytes. The test of the default DEVMODE checks
// both parts against dmSize and dmDriverExtra, so a change of either has to be made here as well,
// or the blocks passed to the driver have the wrong length.
constexpr size_t kDevModeBytes = 220 + 18628;
// A header above the 1184 bytes a session needs, and a multiple of 4, so the DEVMODE behind it
// keeps its alignment. Tests of the limits pass 1183, 1184 or 1185 instead.
constexpr uint16_t kBridgeHeader = 3032;

// A little-endian byte writer over one block.
class Bytes {
public:
    // The vector fills the block with zeros. The tests lean on that: names copied without
    // terminator are ended by the zeros behind them, and pointers or counts that are not set read
    // as null and 0.
    explicit Bytes(size_t size) : bytes_(size) {}
    // Copies bytes rather than storing through a cast pointer, because many offsets are not
    // aligned for their type, such as an 8-byte pointer at offset 20. T decides how many bytes are
    // written, so callers name it explicitly. Nothing checks the range: offset + sizeof(T) must
    // stay within the block.
    template <class T> void put(size_t offset, T value) {
        std::memcpy(bytes_.data() + offset, &value, sizeof value);
    }
    // Reads by copying for the same reason as put, so any offset works for any trivially copyable
    // T as long as the value lies wholly inside the block.
    template <class T> T get(size_t offset) const {
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        return value;
    }
    // Copies the characters without a terminator. In a fresh block the next zero ends the text,
    // while a text as long as its field leaves none there, which the tests of unterminated names
    // use. A shorter text written over a longer one keeps the tail of the old one.
    void text(size_t offset, const std::string& s) {
        std::memcpy(bytes_.data() + offset, s.data(), s.size());
    }
    uint8_t* data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

// The caller's record: header (header size at 130, device name at 136, printer name at 646, session
// at 912), then the DEVMODE.
struct Record : Bytes {
    // The block is as long as the header and the DEVMODE together, 3032 + 18848 = 21880 bytes by
    // default. Only the header is filled here; the DEVMODE stays all zeros until defaultRecord
    // asks the driver for one.
    explicit Record(uint16_t header = kBridgeHeader, const std::string& printer = "Labels",
                    const std::string& device = "VK-R2200")
        : Bytes(header + kDevModeBytes), header(header) {
        put<uint16_t>(128, static_cast<uint16_t>(kDevModeBytes));
        put<uint16_t>(130, header);
        text(136, device);
        text(646, printer);
    }
    // Worked out anew at each call, because copying or assigning a record gives it other storage.
    // A pointer kept from before such a copy would not belong to the new record.
    void* devMode() { return data() + header; }
    uint64_t session() const { return get<uint64_t>(912); }
    // The header size as the test laid the record out. It is separate from the word at offset 130
    // that the driver reads, so a test can put a wrong size into the record and devMode() still
    // finds the real place.
    uint16_t header;
};

// A string request of commands 213 and 1024.
struct StringRequest : Bytes {
    // Lays out version 1 at 0, the record's size at 4, the kind at 12, the value at 16 and the
    // buffer pointer at 20. The pointer follows the value without padding, so the 8-byte pointer
    // ends exactly at 28, the size the record states.
    StringRequest(int32_t kind, int32_t value, void* buffer) : Bytes(28) {
        put<int32_t>(0, 1);
        put<int32_t>(4, 28);
        put<int32_t>(12, kind);
        put<int32_t>(16, value);
        put<void*>(20, buffer);
    }
    // The driver's answer at offset 8. It is 0 from construction, so a length that was not written
    // cannot pass for one of the expected lengths.
    int32_t length() const { return get<int32_t>(8); }
};

// SetData and DeleteData take a small value in the pointer argument itself, not the address of
// one. This turns a number such as a unit or a layout id into that argument.
void* passed(intptr_t value) {
    return reinterpret_cast<void*>(value);
}

// Installs a printer through the base fixture, gives it the text and maintenance modules, then
// loads both interface modules named in the driver data file. Tests call through api, which is
// bound to the first module; modules keeps both handles for the resolving test and for TearDown.
class OxddConformance : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        // A fatal failure inside the base SetUp returns from that function alone. Without this
        // check the code below would go on with a printer that may not exist.
        ASSERT_FALSE(HasFatalFailure());
        // Has to come before the profile entries and the module paths below, since both are
        // written to or read from this file.
        dataFile = driverDataFile();
        // English texts and the maintenance module double.
        for (auto [built, installed] :
             {std::pair{"UitextE.so", "UitextE.so"}, {"CarekitDouble.so", "Carekit.dll"}})
            std::filesystem::copy_file(vkr::testing::outDir() / built, driverFolder() / installed,
                                       std::filesystem::copy_options::overwrite_existing);
        // The keys with and without the 64 suffix are given the same file name, so a lookup by
        // either one leads to the same module. The entries must be in place before a command is
        // run that needs texts or maintenance.
        for (auto [key, value] : {std::pair{u"UIRESModuleI64", u"UitextE.dll"},
                                  {u"UIRESModuleI", u"UitextE.dll"},
                                  {u"UtilModuleI64", u"Carekit.dll"},
                                  {u"UtilModuleI", u"Carekit.dll"}})
            ASSERT_TRUE(WritePrivateProfileStringW(u"User Mode Printer Driver Information", key, value,
                                                   dataFile.c_str()));
        // The order fixes the meaning of the list: modules[0] comes from OXDIModule64 and
        // modules[1] from OXDIModule. A handle is added only after its load succeeded, so TearDown
        // can free whatever the list holds.
        for (const char16_t* key : {u"OXDIModule64", u"OXDIModule"}) {
            HMODULE module = LoadLibraryW(modulePath(key).c_str());
            ASSERT_NE(module, nullptr) << vkr::toUtf8(modulePath(key));
            modules.push_back(module);
        }
        // Fatal, because a missing name leaves a null pointer in api and the first test to use it
        // would crash instead of reporting which setup failed.
        ASSERT_EQ(bind(modules[0], api), 0);
    }
    void TearDown() override {
        // The modules go before the base fixture takes down the printer and its driver folder, as
        // they were loaded from that folder.
        for (HMODULE m : modules)
            FreeLibrary(m);
        InstalledPrinter::TearDown();
    }

    // The first call has no buffer and serves to learn the size; its failure is expected and not
    // checked. The second fills a block of that size. pDataFile points into the block, so the path
    // is returned as a string of its own before the block is destroyed.
    std::u16string driverDataFile() {
        DWORD needed = 0;
        GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
        std::vector<BYTE> block(needed);
        EXPECT_TRUE(GetPrinterDriverW(printer, nullptr, 2, block.data(), needed, &needed));
        return reinterpret_cast<const DRIVER_INFO_2W*>(block.data())->pDataFile;
    }
    // Looks the module up in the ExportAPI section and puts it beside the data file: everything up
    // to and including the last backslash is kept and the name appended. The empty default makes a
    // missing key visible as a name that starts with 0.
    std::u16string modulePath(const char16_t* key) {
        WCHAR name[MAX_PATH] = {};
        GetPrivateProfileStringW(u"ExportAPI", key, u"", name, MAX_PATH, dataFile.c_str());
        EXPECT_NE(name[0], 0) << vkr::toUtf8(key);
        return dataFile.substr(0, dataFile.rfind(u'\\') + 1) + name;
    }
    // Returns how many names the module does not export, so 0 means a complete interface. It goes
    // on after a missing name and leaves null in that member, which lets the first test report the
    // count.
    static int bind(HMODULE module, Api& to) {
        int missing = 0;
// The name is used both as member and, turned into a string, as the export to look up, so the two
// cannot drift apart. The comparison adds 1 to missing for a null result.
#define VKR_BIND(n, type)                                                                                    \
    to.n = reinterpret_cast<type>(GetProcAddress(module, #n));                                               \
    missing += to.n == nullptr;
        VKR_OXDD_NAMES(VKR_BIND)
#undef VKR_BIND
        return missing;
    }

    // A record with the driver's default DEVMODE behind its header.
    Record defaultRecord(uint16_t header = kBridgeHeader) {
        // Printer and device name are in the header before the call, because the driver finds the
        // printer through them: a record naming an unknown printer gets 0 here. Unlike the Data
        // calls, OXDD_GetOrgDevMode answers nonzero for success.
        Record record(header);
        EXPECT_NE(api.OXDD_GetOrgDevMode(record.data(), record.devMode()), 0);
        return record;
    }
    // Runs one string request and tells apart three outcomes: a text, an empty text and a buffer
    // the driver did not write. A refused value of a known kind gives \"\" while a kind without
    // texts leaves the buffer alone, and the case table checks both.
    std::string text(Record& record, int32_t id, int32_t kind, int32_t value, int32_t* result) {
        char buffer[256];
        // Fills the buffer with a mark. If the first byte is still 'x' afterwards the buffer
        // counts as untouched, so the expected texts must not begin with that letter. The bounded
        // length below keeps the read inside the buffer even if no terminator was written.
        std::memset(buffer, 'x', sizeof buffer);
        StringRequest request(kind, value, buffer);
        *result = api.OXDD_GetData(record.data(), id, request.data());
        return buffer[0] == 'x' ? "(untouched)" : std::string(buffer, strnlen(buffer, sizeof buffer));
    }
    // The wide form, bound to command 1024. It searches the 128 characters for the terminator and
    // returns all of them if there is none, so an untouched buffer comes back as 128 times 'x' and
    // fails a comparison with any expected text.
    std::u16string textW(Record& record, int32_t kind, int32_t value, int32_t* result) {
        WCHAR buffer[128];
        std::fill(std::begin(buffer), std::end(buffer), u'x');
        StringRequest request(kind, value, buffer);
        *result = api.OXDD_GetData(record.data(), 1024, request.data());
        const WCHAR* end = std::char_traits<char16_t>::find(buffer, 128, 0);
        return std::u16string(buffer, end ? static_cast<size_t>(end - buffer) : 128);
    }
    // Reads the calls the maintenance module double has logged so far and keeps the lines that
    // begin with the name. A log that does not exist yet gives an empty list, which is how tests
    // show that the module was not called. Lines add up over a test unless it removes the log.
    std::vector<std::string> carekitCalls(const char* name) {
        std::ifstream log(machine.root() / "log" / "carekit.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            if (line.rfind(name, 0) == 0)
                lines.push_back(line);
        return lines;
    }

    std::u16string dataFile;
    std::vector<HMODULE> modules;
    Api api;
};

TEST_F(OxddConformance, AllThirteenNamesResolveFromPrintfaceAndPrintface32) {
    for (HMODULE module : modules) {
        Api bound;
        EXPECT_EQ(bind(module, bound), 0);
        ASSERT_NE(bound.OXDD_GetCmdLevel, nullptr);
        // Both calls do without a record: the level depends on the id alone, and with neither
        // record nor buffer OXDD_GetDrivInfo answers the size it needs, 2 bytes of number plus a
        // 32-byte name = 34.
        EXPECT_EQ(bound.OXDD_GetCmdLevel(nullptr, 351), 1);
        EXPECT_EQ(bound.OXDD_GetDrivInfo(nullptr, nullptr), 34);
    }
    // Different addresses show that two separate modules were loaded. The same library loaded
    // twice would satisfy every check above.
    EXPECT_NE(reinterpret_cast<void*>(api.OXDD_GetData),
              reinterpret_cast<void*>(GetProcAddress(modules[1], "OXDD_GetData")));
}

TEST_F(OxddConformance, CommandLevelsFollowTheCommandTable) {
    // Pairs of a command id and its level, with -1 for ids that are no command. The refused ids
    // sit right beside known ones, 59 before 60, 509 after 508 and 604 after 603, so a range test
    // that is off by one shows up.
    const std::pair<int32_t, int32_t> cases[] = {{60, 2},   {213, 2},  {1024, 2}, {61, 3},  {500, 3},
                                                 {502, 3},  {508, 3},  {600, 3},  {603, 3}, {351, 1},
                                                 {509, -1}, {604, -1}, {0, -1},   {59, -1}, {-1, -1}};
    for (auto [id, level] : cases)
        EXPECT_EQ(api.OXDD_GetCmdLevel(nullptr, id), level) << id;
}

TEST_F(OxddConformance, DriverInfoCopiesADeviceNameThatFits) {
    uint8_t info[40];
    EXPECT_EQ(api.OXDD_GetDrivInfo(nullptr, info), 0);
    // The device name field runs from 136 to 167, 32 bytes. 31 characters leave one byte for the
    // terminator and are accepted; 32 characters fill the field and are refused with 0 further
    // down.
    Record shortName(kBridgeHeader, "Labels", std::string(31, 'D'));
    std::memset(info, 0xEE, sizeof info);
    EXPECT_EQ(api.OXDD_GetDrivInfo(shortName.data(), info), 34);
    // The first two bytes put together as a little-endian word, low byte first, so the check does
    // not depend on the alignment of info.
    EXPECT_EQ(info[0] | info[1] << 8, 48);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info + 2)), std::string(31, 'D'));
    EXPECT_EQ(info[34], 0xEE); // nothing behind the 34 bytes
    Record fullName(kBridgeHeader, "Labels", std::string(32, 'D'));
    EXPECT_EQ(api.OXDD_GetDrivInfo(fullName.data(), info), 0);
}

TEST_F(OxddConformance, OpenCloseAndASecondCloseOnOneRecord) {
    EXPECT_EQ(api.OXDD_Open(nullptr), -2);
    EXPECT_EQ(api.OXDD_Close(nullptr), 0);
    // The header of 3032 bytes allows a session, so Open stores one at offset 912. Close answers 1
    // when it ended a session and 0 when there was none, which is why the null record and the
    // second Close both give 0.
    Record record = defaultRecord();
    ASSERT_EQ(api.OXDD_Open(record.data()), 0);
    EXPECT_NE(record.session(), 0u);
    // Starts at a value that is neither unit, 0 or 1.
    int16_t unit = -1;
    EXPECT_EQ(api.OXDD_GetData(record.data(), 351, &unit), 0);
    EXPECT_EQ(api.OXDD_Close(record.data()), 1);
    EXPECT_EQ(record.session(), 0u);
    EXPECT_EQ(api.OXDD_Close(record.data()), 0);
    // The record goes on without session.
    EXPECT_EQ(api.OXDD_GetData(record.data(), 351, &unit), 0);
}

TEST_F(OxddConformance, AHeaderBelow1184OpensNoSessionAndCommandsStillRun) {
    // 1183 is one byte short of the header size that carries a session. Open still answers 0, so a
    // caller cannot tell from the result alone whether a session exists.
    Record record = defaultRecord(1183);
    record.put<uint64_t>(912, 0x1122334455667788ull); // caller's bytes: not a session
    EXPECT_EQ(api.OXDD_Open(record.data()), 0);
    EXPECT_EQ(record.session(), 0x1122334455667788ull);
    int16_t unit = -1;
    EXPECT_EQ(api.OXDD_GetData(record.data(), 351, &unit), 0);
    EXPECT_TRUE(unit == 0 || unit == 1);
    // 0 because no session was opened. If Close took the bytes at 912 for one, it would work on an
    // address made up by the test.
    EXPECT_EQ(api.OXDD_Close(record.data()), 0);
}

TEST_F(OxddConformance, AUnitSetByOneCommandIsReadByTheNextOfTheSession) {
    Record record = defaultRecord();
    ASSERT_EQ(api.OXDD_Open(record.data()), 0);
    // Each value differs from the one before it, so a SetData without effect is caught whatever
    // unit the printer starts with: if 1 was already set, the step to 0 fails.
    for (int16_t unit : {1, 0, 1}) {
        EXPECT_EQ(api.OXDD_SetData(record.data(), 351, passed(unit)), 0);
        int16_t read = -1;
        EXPECT_EQ(api.OXDD_GetData(record.data(), 351, &read), 0);
        EXPECT_EQ(read, unit);
    }
    EXPECT_EQ(api.OXDD_SetData(record.data(), 351, passed(2)), -2);
    // Only the low 16 bits are the value.
    EXPECT_EQ(api.OXDD_SetData(record.data(), 351, passed(0x10000)), 0);
    // The loop left the unit at 1 and 2 was refused, so the 0 read here comes from 0x10000, whose
    // low 16 bits are 0.
    int16_t read = -1;
    EXPECT_EQ(api.OXDD_GetData(record.data(), 351, &read), 0);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(api.OXDD_GetData(record.data(), 351, nullptr), -2);
    EXPECT_EQ(api.OXDD_Close(record.data()), 1);
}

TEST_F(OxddConformance, UnknownIdsAnswerMinusOneBeforeAnySettingsObject) {
    // A printer that does not exist: a settings object can never be built.
    Record missing(kBridgeHeader, "No Such Printer");
    int16_t value = 0;
    // For these ids the answer is -1 although the printer cannot be opened. The known id 351 on
    // the same record gives -7, so the id is judged first. The null record below repeats the same
    // order.
    for (int32_t id : {0, 509, 604, 62})
        EXPECT_EQ(api.OXDD_GetData(missing.data(), id, &value), -1) << id;
    EXPECT_EQ(api.OXDD_GetData(missing.data(), 351, &value), -7);
    EXPECT_EQ(api.OXDD_GetData(nullptr, 351, &value), -7);
    EXPECT_EQ(api.OXDD_GetData(nullptr, 0, &value), -1);
}

TEST_F(OxddConformance, CommandsAnswerTheirCaseTable) {
    Record record = defaultRecord();
    struct TextCase {
        int32_t id, kind, value, result;
        std::string text;
    };
    // Each row is a request and its full outcome. With result -2, an empty text means the kind is
    // known but the value is not, and the buffer was terminated; \"(untouched)\" means the kind
    // itself has no text and the buffer was left as it was.
    const TextCase texts[] = {
        {213, 19, 3, 0, "Detect Margins Between Labels"},
        {213, 19, 0, 0, "No Detection"},
        {213, 19, 4, -2, ""},
        {213, 19, -1, -2, ""},
        {213, 20, 1, 0, "Now Cleaning"},
        {213, 20, 2, -2, ""},
        {213, 21, 1, 0, "Anti Missing Color Mode"},
        {213, 21, 6, 0, "High Reliability Void Image Print Mode"},
        {213, 21, 0, -2, ""},
        {213, 21, 7, -2, ""},
        {213, 15, 0, 0, "Current Settings"},
        {213, 3, 0, 0, "Matte Label"}, // the medium the default paper, a model paper, brings
        {213, 16, 29999, -2, ""},
        {213, 17, 99, -2, ""},
        {213, 17, 0, 0, "Die-cut Label (Gap)"},
        {213, 17, 2, 0, "Black Mark Die-cut Label (Gap)"},
        {213, 17, 6, 0, "Continuous Paper(BlackMark)"},
        {213, 17, 8, 0, "Transparent Full-page Label"},
        {213, 18, 1, 0, "Auto Cut(After Every Page)"},
        {213, 18, 4, 0, "Auto Cut(After Specified Number Of Pages)"},
        {213, 18, 512, 0, "No Auto Cut(Feed To Cut Position)"},
        {213, 18, 1024, -2, ""}, // the model has two no-cut handlings
        {213, 22, 0, -2, "(untouched)"},
        {213, 2, 0, -2, "(untouched)"},
    };
    for (const TextCase& c : texts) {
        int32_t result = 0;
        // Every case runs on the same record, so a row must not depend on changes made by an
        // earlier one. These requests only read.
        const std::string got = text(record, c.id, c.kind, c.value, &result);
        EXPECT_EQ(result, c.result) << "kind " << c.kind << " value " << c.value;
        EXPECT_EQ(got, c.text) << "kind " << c.kind << " value " << c.value;
    }
    int32_t result = 0;
    // The wide command numbers the modes from 0: 0 is the single-byte 1, 5 its 6, and 6 is none.
    struct WideCase {
        int32_t value, result;
        std::u16string text;
    };
    // The numbering differs by one from the single-byte rows above: wide 0 gives the text of
    // single-byte 1 and wide 5 that of 6. So 6 is beyond the end here although it is valid for
    // command 213, and -1 is refused instead of wrapping to a mode.
    for (const WideCase& c : {WideCase{0, 0, u"Anti Missing Color Mode"}, WideCase{1, 0, u"Anti Missing Read Mode"},
                              WideCase{5, 0, u"High Reliability Void Image Print Mode"}, WideCase{6, -2, u""},
                              WideCase{-1, -2, u""}}) {
        EXPECT_EQ(textW(record, 21, c.value, &result), c.text) << c.value;
        EXPECT_EQ(result, c.result) << c.value;
    }
    EXPECT_EQ(textW(record, 19, 2, &result), u"Detect Blackmarks on Continuous Media");

    // A null buffer asks for the length only, in bytes of the form.
    for (auto [id, kind, length] : {std::tuple{213, 3, 128},
                                    {1024, 3, 256},
                                    {213, 15, 256},
                                    {1024, 15, 512},
                                    {213, 19, 128},
                                    {1024, 21, 256}}) {
        // The lengths are room in bytes, not the length of a particular text. The same 128
        // characters take 128 bytes in the single-byte form and 256 in the wide one, and for kind
        // 15 the pair is 256 and 512.
        StringRequest request(kind, 0, nullptr);
        EXPECT_EQ(api.OXDD_GetData(record.data(), id, request.data()), 0) << id << " kind " << kind;
        EXPECT_EQ(request.length(), length) << id << " kind " << kind;
    }
    // Bad request records.
    StringRequest wrongSize(19, 1, nullptr);
    // Each bad record differs from a good one in a single field, the size 27 instead of 28 here
    // and the version 2 instead of 1 below, so the -2 can be traced to that field.
    wrongSize.put<int32_t>(4, 27);
    EXPECT_EQ(api.OXDD_GetData(record.data(), 213, wrongSize.data()), -2);
    StringRequest wrongVersion(19, 1, nullptr);
    wrongVersion.put<int32_t>(0, 2);
    EXPECT_EQ(api.OXDD_GetData(record.data(), 213, wrongVersion.data()), -2);
    EXPECT_EQ(api.OXDD_GetData(record.data(), 213, nullptr), -2);

    // No saved setting is current in a default DEVMODE.
    Bytes favorite(544);
    // Version 3 and the size 544 make a valid request, so -12 is about the settings and not about
    // the record. The wide command 501 uses the same size and gives the same answer.
    favorite.put<int32_t>(0, 3);
    favorite.put<int32_t>(4, 544);
    EXPECT_EQ(api.OXDD_GetData(record.data(), 500, favorite.data()), -12);
    EXPECT_EQ(api.OXDD_GetData(record.data(), 501, favorite.data()), -12);
    for (int32_t version : {0, 1, 4}) {
        favorite.put<int32_t>(0, version);
        EXPECT_EQ(api.OXDD_GetData(record.data(), 500, favorite.data()), -2) << version;
    }
    // The version is put back before the size is spoiled; otherwise the -2 could still come from
    // the version 4 the loop left behind.
    favorite.put<int32_t>(0, 3);
    favorite.put<int32_t>(4, 545);
    EXPECT_EQ(api.OXDD_GetData(record.data(), 500, favorite.data()), -2);

    // Commands without operations.
    int16_t value = 0;
    // These ids lie between known commands yet answer -1 for reading and for setting. The loops
    // below show the same for known commands asked for an operation they do not offer.
    for (int32_t id : {504, 505, 506, 507}) {
        EXPECT_EQ(api.OXDD_GetData(record.data(), id, &value), -1) << id;
        EXPECT_EQ(api.OXDD_SetData(record.data(), id, &value), -1) << id;
    }
    for (int32_t id : {213, 351, 508, 600, 602})
        EXPECT_EQ(api.OXDD_AddData(record.data(), id, &value), -1) << id;
    for (int32_t id : {502, 503})
        EXPECT_EQ(api.OXDD_ExportData(record.data(), id, &value), -1) << id;
}

TEST_F(OxddConformance, ListsWriteNoMoreThanTheirRoom) {
    Record record = defaultRecord();
    // The media forms: the count with a null array, then the entries.
    Bytes list(16);
    // The list header holds the count at 0, the size of one entry at 2 and the array pointer at 8.
    // The block is all zeros, so this is a query: the driver fills in 9 entries of 28 bytes, that
    // is 7 words of 4 bytes.
    ASSERT_EQ(api.OXDD_GetRange(record.data(), 61, list.data()), 0);
    EXPECT_EQ(list.get<int16_t>(0), 9);
    EXPECT_EQ(list.get<int16_t>(2), 28);
    // Room for nine entries and one more as a guard. The driver is told of nine, so entries[63],
    // the first word of the tenth, must still be -99 afterwards.
    std::vector<int32_t> entries(9 * 7 + 7, -99);
    list.put<int16_t>(0, 9);
    list.put<void*>(8, entries.data());
    ASSERT_EQ(api.OXDD_GetRange(record.data(), 61, list.data()), 0);
    EXPECT_EQ(list.get<int16_t>(0), 9);
    for (int i = 0; i < 9; ++i) {
        // Entry i starts at word i * 7. Word 6 carries the number of the form, and words 4 and 5
        // must not exceed words 2 and 3 of the same entry.
        const int32_t* e = &entries[size_t(i) * 7];
        EXPECT_EQ(e[0], 3);
        EXPECT_EQ(e[1], 8);
        EXPECT_EQ(e[6], i) << "entry " << i;
        EXPECT_GT(e[2], 0);
        EXPECT_LE(e[4], e[2]) << "form " << i;
        EXPECT_LE(e[5], e[3]) << "form " << i;
    }
    // Continuous paper keeps the form's maximum width; the unit is left as it was.
    EXPECT_EQ(entries[5 * 7 + 2], entries[0 * 7 + 2]);
    EXPECT_EQ(entries[9 * 7], -99);
    // Read after the list was built, to show that working through the forms did not leave another
    // unit behind.
    int16_t unit = -1;
    EXPECT_EQ(api.OXDD_GetData(record.data(), 351, &unit), 0);
    EXPECT_EQ(unit, 1);
    std::fill(entries.begin(), entries.end(), -99);
    // With an array given, the count is the room on entry and the number written on return. One
    // entry fills words 0 to 6, so word 7 must keep its mark.
    list.put<int16_t>(0, 1);
    ASSERT_EQ(api.OXDD_GetRange(record.data(), 61, list.data()), 0);
    EXPECT_EQ(list.get<int16_t>(0), 1);
    EXPECT_EQ(entries[7], -99);
    EXPECT_EQ(api.OXDD_GetRange(record.data(), 61, nullptr), -2);

    // The media types of the current source: the DEVMODE's is one of them, and the room is kept.
    Bytes media(16);
    ASSERT_EQ(api.OXDD_GetRange(record.data(), 60, media.data()), 0);
    const int16_t types = media.get<int16_t>(0);
    EXPECT_GT(types, 0);
    EXPECT_EQ(media.get<int16_t>(2), 2);
    // One element more than the driver is told of. Its -99 shows that the list was not written
    // past its room.
    std::vector<int16_t> typeIds(size_t(types) + 1, -99);
    media.put<int16_t>(0, types);
    media.put<int16_t*>(8, typeIds.data());
    ASSERT_EQ(api.OXDD_GetRange(record.data(), 60, media.data()), 0);
    EXPECT_EQ(media.get<int16_t>(0), types);
    EXPECT_EQ(typeIds[size_t(types)], -99);
    int16_t current = -1;
    ASSERT_EQ(api.OXDD_GetData(record.data(), 60, &current), 0);
    // The guard element at the end is left out of the search, so a match comes from the list the
    // driver wrote.
    EXPECT_NE(std::find(typeIds.begin(), typeIds.end() - 1, current), typeIds.end() - 1) << current;
    std::fill(typeIds.begin(), typeIds.end(), -99);
    media.put<int16_t>(0, 1);
    ASSERT_EQ(api.OXDD_GetRange(record.data(), 60, media.data()), 0);
    EXPECT_EQ(media.get<int16_t>(0), 1);
    EXPECT_EQ(typeIds[1], -99);

    // Saved settings: the driver's own one, with the fixed words and the model's maximum.
    Bytes range(28);
    // The saved-settings request carries version 1 at 0, its size at 4, the count at 8 and the
    // array pointer at 12. The pointer is still null, so the 77 must be ignored as room and
    // replaced by the real number.
    range.put<int32_t>(0, 1);
    range.put<int32_t>(4, 28);
    range.put<int16_t>(8, 77);
    ASSERT_EQ(api.OXDD_GetRange(record.data(), 500, range.data()), 0);
    const int16_t saved = range.get<int16_t>(8);
    // Fatal because ids[0] is used further down as the current setting; with an empty list only
    // the guard value would be there.
    ASSERT_GE(saved, 1);
    EXPECT_EQ(range.get<int16_t>(20), 31);
    EXPECT_EQ(range.get<int16_t>(22), 255);
    EXPECT_GE(range.get<int16_t>(24), saved);
    std::vector<int16_t> ids(size_t(saved) + 1, -99);
    range.put<int16_t>(8, saved);
    range.put<int16_t*>(12, ids.data());
    ASSERT_EQ(api.OXDD_GetRange(record.data(), 500, range.data()), 0);
    EXPECT_EQ(range.get<int16_t>(8), saved);
    EXPECT_EQ(ids[size_t(saved)], -99);
    // Room for none writes none.
    std::vector<int16_t> none(1, -99);
    // The array pointer is set this time, so 0 is a room and not a question for the count. The
    // driver must answer 0 rather than the number of saved settings.
    range.put<int16_t>(8, 0);
    range.put<int16_t*>(12, none.data());
    ASSERT_EQ(api.OXDD_GetRange(record.data(), 500, range.data()), 0);
    EXPECT_EQ(range.get<int16_t>(8), 0);
    EXPECT_EQ(none[0], -99);

    // Once the DEVMODE names a saved setting as current (setting source 2 at 468, its id at 1024), the
    // saved-setting record describes it.
    record.put<int16_t>(record.header + 468, 2);
    record.put<uint32_t>(record.header + 1024, static_cast<uint32_t>(ids[0]));
    Bytes favorite(544);
    favorite.put<int32_t>(0, 3);
    favorite.put<int32_t>(4, 544);
    // The id is a 4-byte value at 536, so the next two bytes at 540 lie behind it but still inside
    // the 544-byte record. The mark shows that the driver leaves them as they were.
    favorite.put<int16_t>(540, 0x1234);
    ASSERT_EQ(api.OXDD_GetData(record.data(), 500, favorite.data()), 0);
    EXPECT_EQ(favorite.get<int32_t>(536), ids[0]);
    EXPECT_EQ(favorite.get<int16_t>(540), 0x1234);
    SYSTEMTIME stamp = favorite.get<SYSTEMTIME>(520);
    EXPECT_GE(stamp.wYear, 2000);
    Bytes favoriteW(544);
    favoriteW.put<int32_t>(0, 3);
    favoriteW.put<int32_t>(4, 544);
    ASSERT_EQ(api.OXDD_GetData(record.data(), 501, favoriteW.data()), 0);
    EXPECT_EQ(favoriteW.get<int32_t>(536), ids[0]);
    // Its name is the saved-setting text of the current item and of its id.
    int32_t named = 0;
    const std::string name = text(record, 213, 15, 0, &named);
    EXPECT_EQ(named, 0);
    EXPECT_NE(name, "");
    EXPECT_NE(name, "Current Settings");
    // Value 0 asked for the current setting; asking by its id must give the same text, and the
    // wide form the same once converted. An id that does not exist is refused with -2 just below.
    EXPECT_EQ(text(record, 213, 15, ids[0], &named), name);
    EXPECT_EQ(vkr::toUtf8(textW(record, 15, ids[0], &named)), name);
    text(record, 213, 15, 30000, &named);
    EXPECT_EQ(named, -2);
    // The DEVMODE still says a saved setting is current but names an id that is not stored. That
    // is -7 both for the text and for the record, unlike the -12 of a DEVMODE that names none at
    // all.
    record.put<uint32_t>(record.header + 1024, 0x7FFF0000u);
    text(record, 213, 15, 0, &named);
    EXPECT_EQ(named, -7);
    EXPECT_EQ(api.OXDD_GetData(record.data(), 500, favorite.data()), -7);
    record.put<int16_t>(record.header + 468, 3);
    EXPECT_EQ(api.OXDD_GetData(record.data(), 500, favorite.data()), -7);
    // Setting source 0 ends the claim that a saved setting is current, so the checks below run on
    // a record without the broken reference.
    record.put<int16_t>(record.header + 468, 0);
    range.put<int32_t>(4, 24);
    EXPECT_EQ(api.OXDD_GetRange(record.data(), 500, range.data()), -2);
    EXPECT_EQ(api.OXDD_GetRange(record.data(), 501, range.data()), -1);

    // Paper handling texts: the current handling and one the model has no row for.
    int32_t result = 0;
    EXPECT_NE(text(record, 213, 18, 0, &result), "");
    EXPECT_EQ(result, 0);
    // 256 is still given a text although the model has no row for it, whereas 3 below is no
    // handling at all and is refused.
    EXPECT_NE(text(record, 213, 18, 256, &result), "");
    EXPECT_EQ(result, 0);
    text(record, 213, 18, 3, &result);
    EXPECT_EQ(result, -2);
}

// Saved settings stored by a settings object of the queue's own (set-up only): the list holds them in
// reverse order of the user data file, the oldest first, and a room of one takes the oldest alone.
TEST_F(OxddConformance, SavedSettingsAreListedInReverseOrder) {
    std::vector<int16_t> positions; // ids by position in the user data file
    {
        // A settings object of the test's own, freed through CData::Release. The block around it
        // ends its life before the interface is asked, so the list below has to come from what was
        // stored and not from this object.
        std::unique_ptr<CData, void (*)(CData*)> s(CData::Create(nullptr, printer, nullptr, nullptr, 0),
                                                   [](CData* d) { CData::Release(d); });
        ASSERT_NE(s, nullptr);
        for (const char16_t* name : {u"First", u"Second", u"Third"}) {
            // make_unique clears the record before the snapshot fills it. Setting source 2 then
            // marks its DEVMODE as one that comes from a saved setting, the same value the
            // interface looks for at offset 468.
            auto r = std::make_unique<FavoriteRecord>();
            s->SnapshotUserSetting(r.get());
            r->devMode.pvSettingSource = 2;
            DWORD id = 0;
            ASSERT_EQ(s->AddFavorite(name, u"", r.get(), &id, 0), CUcf::kAddStored) << vkr::toUtf8(name);
        }
        int count = 0;
        ASSERT_TRUE(s->GetFavoriteCount(&count));
        for (int i = 0; i < count; ++i)
            positions.push_back(static_cast<int16_t>(s->FavoriteAt(static_cast<WORD>(i))->id));
    }
    // Fatal, as the comparisons below say little about order with fewer entries: one setting of
    // the driver's own and the three added above make at least four.
    ASSERT_GE(positions.size(), 4u) << "the driver's own and three stored";

    Record record = defaultRecord();
    Bytes range(28);
    range.put<int32_t>(0, 1);
    range.put<int32_t>(4, 28);
    ASSERT_EQ(api.OXDD_GetRange(record.data(), 500, range.data()), 0);
    ASSERT_EQ(size_t(range.get<int16_t>(8)), positions.size());
    const int16_t maximum = range.get<int16_t>(24);
    EXPECT_GE(size_t(maximum), positions.size());

    std::vector<int16_t> ids(positions.size() + 1, -99);
    range.put<int16_t>(8, int16_t(positions.size()));
    range.put<int16_t*>(12, ids.data());
    ASSERT_EQ(api.OXDD_GetRange(record.data(), 500, range.data()), 0);
    // For ids at positions a, b, c, d the list must read d, c, b, a. The last element of ids is
    // the guard and is left out.
    EXPECT_EQ(std::vector<int16_t>(ids.begin(), ids.end() - 1),
              std::vector<int16_t>(positions.rbegin(), positions.rend()));
    EXPECT_EQ(ids.back(), -99);
    EXPECT_EQ(range.get<int16_t>(20), 31);
    EXPECT_EQ(range.get<int16_t>(22), 255);
    EXPECT_EQ(range.get<int16_t>(24), maximum);

    std::fill(ids.begin(), ids.end(), -99);
    range.put<int16_t>(8, 1);
    // With room for one the driver starts at the same end as for the full list, so the single id
    // is the one at the last position and not the one at the first.
    ASSERT_EQ(api.OXDD_GetRange(record.data(), 500, range.data()), 0);
    EXPECT_EQ(range.get<int16_t>(8), 1);
    EXPECT_EQ(ids[0], positions.back());
    EXPECT_EQ(ids[1], -99);
}

TEST_F(OxddConformance, HeadCleaningGoesThroughTheMaintenanceModule) {
    Record record = defaultRecord();
    int16_t state = -1;
    EXPECT_EQ(api.OXDD_GetData(record.data(), 508, &state), 0);
    EXPECT_EQ(state, 0);
    Bytes list(16);
    // A query with a null array: two possible values of 2 bytes each.
    EXPECT_EQ(api.OXDD_GetRange(record.data(), 508, list.data()), 0);
    EXPECT_EQ(list.get<int16_t>(0), 2);
    EXPECT_EQ(list.get<int16_t>(2), 2);

    // 5 is refused by the interface itself. The empty log right after shows that the module was
    // not asked.
    EXPECT_EQ(api.OXDD_SetData(record.data(), 508, passed(5)), -2);
    EXPECT_TRUE(carekitCalls("UtSetDataW").empty());
    EXPECT_EQ(api.OXDD_SetData(record.data(), 508, passed(1)), 0);
    const std::vector<std::string> sets = carekitCalls("UtSetDataW");
    ASSERT_EQ(sets.size(), 1u);
    // Printer, device name, no third string, the model name; setting type 2 and the value.
    EXPECT_EQ(sets[0].rfind("UtSetDataW|Labels|VK-R2200|(null)|", 0), 0u) << sets[0];
    // The last four characters are the setting type and the value. Only the two ends of the line
    // are compared, as the model name stands between them.
    EXPECT_EQ(sets[0].substr(sets[0].size() - 4), "|2|1") << sets[0];
    EXPECT_EQ(api.OXDD_GetData(record.data(), 508, &state), 0);
    EXPECT_EQ(state, 1);
    // The module's failures are passed on.
    machine.setSetting("carekit_status", "-7");
    EXPECT_EQ(api.OXDD_GetData(record.data(), 508, &state), -7);
    EXPECT_EQ(api.OXDD_SetData(record.data(), 508, passed(1)), -7);
    // The module is still set to fail with -7, so -2 shows that the null pointer is noticed before
    // the module is called.
    EXPECT_EQ(api.OXDD_GetData(record.data(), 508, nullptr), -2);
}

TEST_F(OxddConformance, BadRecordsGiveTheirCodes) {
    int16_t value = 0;
    // A header beyond what callers pass.
    Record large(kBridgeHeader);
    // The word at 130 now claims 40000 bytes of header while the whole record has 21880. The
    // driver must refuse it rather than look for a DEVMODE behind that offset.
    large.put<uint16_t>(130, 40000);
    EXPECT_EQ(api.OXDD_Open(large.data()), -2);
    EXPECT_EQ(api.OXDD_GetData(large.data(), 351, &value), -2);
    EXPECT_EQ(api.OXDD_SetData(large.data(), 351, passed(0)), -2);
    EXPECT_EQ(api.OXDD_Close(large.data()), 0);
    // Names without terminator in their fields.
    Record noPrinterEnd = defaultRecord();
    // Fills the printer name field from 646 to 905 completely. A zero follows behind the field,
    // but the name has to end within its 260 bytes to count.
    noPrinterEnd.text(646, std::string(260, 'P'));
    EXPECT_EQ(api.OXDD_GetData(noPrinterEnd.data(), 351, &value), -7);
    // For the two DEVMODE calls 0 is the failure, while the same record gives -7 from the Data
    // calls.
    EXPECT_EQ(api.OXDD_GetOrgDevMode(noPrinterEnd.data(), noPrinterEnd.devMode()), 0);
    EXPECT_EQ(api.OXDD_UpdateDevMode(noPrinterEnd.data(), noPrinterEnd.devMode()), 0);
    Record noDeviceEnd = defaultRecord();
    noDeviceEnd.text(136, std::string(32, 'D'));
    EXPECT_EQ(api.OXDD_GetData(noDeviceEnd.data(), 351, &value), -7);
    EXPECT_EQ(api.OXDD_GetOrgDevMode(noDeviceEnd.data(), noDeviceEnd.devMode()), 0);
    EXPECT_EQ(api.OXDD_UpdateDevMode(nullptr, noDeviceEnd.devMode()), 0);
    EXPECT_EQ(api.OXDD_GetOrgDevMode(nullptr, noDeviceEnd.devMode()), 0);
}

// A header size that is no multiple of 4 puts the DEVMODE off its alignment: a command works on an
// aligned copy of the whole record and gives it back, answering as it would on an aligned one.
TEST_F(OxddConformance, ADevModeOffItsAlignmentIsWorkedOnAsACopyAndGivenBack) {
    // 1185 leaves the DEVMODE one byte off a multiple of 4. No session is opened here, so the unit
    // can reach the next command only through the record, and reading it back shows that the copy
    // was written back.
    Record record = defaultRecord(1185);
    for (int16_t set : {1, 0}) {
        EXPECT_EQ(api.OXDD_SetData(record.data(), 351, passed(set)), 0);
        int16_t unit = -1;
        EXPECT_EQ(api.OXDD_GetData(record.data(), 351, &unit), 0);
        EXPECT_EQ(unit, set);
    }
    // A DEVMODE that is all zeros, its header claiming no bytes.
    Record aligned(1184), offset(1185);
    int16_t alignedUnit = -1, offsetUnit = -1;
    EXPECT_EQ(api.OXDD_GetData(offset.data(), 351, &offsetUnit),
              api.OXDD_GetData(aligned.data(), 351, &alignedUnit));
    EXPECT_EQ(offsetUnit, alignedUnit);
    EXPECT_EQ(std::memcmp(offset.devMode(), aligned.devMode(), kDevModeBytes), 0);
}

TEST_F(OxddConformance, TheDefaultDevModeFillsExactlyTheDriversBlockAndIsStored) {
    // 64 marked bytes follow the DEVMODE. The first of them must keep 0xCD, so the driver wrote no
    // further than its 18848 bytes.
    std::vector<uint8_t> buffer(kDevModeBytes + 64, 0xCD);
    Record record(kBridgeHeader);
    ASSERT_NE(api.OXDD_GetOrgDevMode(record.data(), buffer.data()), 0);
    EXPECT_EQ(buffer[kDevModeBytes], 0xCD);
    const auto* dm = reinterpret_cast<const DEVMODEW*>(buffer.data());
    // The device name inside the DEVMODE is the name of the printer, not the device name at offset
    // 136 of the record.
    EXPECT_EQ(std::u16string(dm->dmDeviceName), u"Labels");
    EXPECT_EQ(dm->dmSize, 220);
    EXPECT_EQ(dm->dmDriverExtra, 18628);
    EXPECT_NE(api.OXDD_UpdateDevMode(record.data(), buffer.data()), 0);
    // Both calls look the printer up by the name in the record, so an unknown printer fails even
    // with a good DEVMODE in the buffer.
    Record missing(kBridgeHeader, "No Such Printer");
    EXPECT_EQ(api.OXDD_UpdateDevMode(missing.data(), buffer.data()), 0);
    EXPECT_EQ(api.OXDD_GetOrgDevMode(missing.data(), buffer.data()), 0);
}

TEST_F(OxddConformance, VkctlStoresAChangedUnitAndReadsItBack) {
    const std::string vkctl = (vkr::testing::outDir() / "vkctl").string() + " oxdd Labels ";
    // Runs the tool in a shell and collects its output. Error output is joined to it, so a message
    // shows up in the comparison that fails. The read loop goes on until the pipe ends, since
    // output can arrive in pieces, and an exit status other than 0 fails the test.
    const auto run = [&](const std::string& words) {
        std::string output;
        if (FILE* pipe = popen((vkctl + words + " 2>&1").c_str(), "r")) {
            char chunk[256];
            while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
                output.append(chunk, n);
            EXPECT_EQ(pclose(pipe), 0) << words << ": " << output;
        }
        return output;
    };
    // Each run is a process of its own, so the unit can reach the next run only by being stored
    // with the printer. Millimetres read back as 0 and inches as 1.
    EXPECT_EQ(run("unit mm"), "oxdd result 0\n");
    EXPECT_EQ(run("unit"), "0\noxdd result 0\n");
    EXPECT_EQ(run("unit inch"), "oxdd result 0\n");
    EXPECT_EQ(run("unit"), "1\noxdd result 0\n");
    EXPECT_EQ(run("text 19 3"), "Detect Margins Between Labels\noxdd result 0\n");
    // The wide numbering starts at 0, so this is the mode the single-byte command calls 1.
    EXPECT_EQ(run("text 21 0 --wide"), "Anti Missing Color Mode\noxdd result 0\n");
    EXPECT_EQ(run("level 351"), "1\noxdd result 0\n");
    EXPECT_EQ(run("head-cleaning range"), "0\n1\noxdd result 0\n");
}

// 601: the settings transfer file exported and imported through the interface, with its refusals.
TEST_F(OxddConformance, SettingsTransferFilesByWidePath) {
    Record record = defaultRecord();
    std::filesystem::create_directories(machine.path(u"C:\\bsf"));
    // The request holds version 1, its size 532, a path of 260 wide characters from 8 to 527 and
    // the overwrite flag at 528. The block's zeros end the path.
    auto exportTo = [&](const std::u16string& path, int32_t overwrite) {
        Bytes request(532);
        request.put<int32_t>(0, 1);
        request.put<int32_t>(4, 532);
        std::memcpy(request.data() + 8, path.data(), path.size() * 2);
        request.put<int32_t>(528, overwrite);
        return api.OXDD_ExportData(record.data(), 601, request.data());
    };
    // Takes the path by value to append the terminator and to have characters it may hand over as
    // a writable pointer.
    auto importFrom = [&](std::u16string path) {
        path.push_back(0);
        return api.OXDD_ImportData(record.data(), 601, path.data());
    };
    EXPECT_EQ(exportTo(u"C:\\missing\\a.bsf", 0), -2);
    EXPECT_EQ(exportTo(u"C:\\bsf\\a.bpf", 0), -13);
    ASSERT_EQ(exportTo(u"C:\\bsf\\a.bsf", 0), 0);
    const std::filesystem::path file = machine.path(u"C:\\bsf\\a.bsf");
    const auto size = std::filesystem::file_size(file);
    EXPECT_GE(size, 540u + 1084u);
    EXPECT_EQ(exportTo(u"C:\\bsf\\a.bsf", 0), -16) << "an existing file is not overwritten unasked";
    // The file exists and 2 is neither of the two flag values, so this is refused as a bad request
    // and not as an existing file, which would be -16.
    EXPECT_EQ(exportTo(u"C:\\bsf\\a.bsf", 2), -2);
    EXPECT_EQ(exportTo(u"C:\\bsf\\a.bsf", 1), 0);
    EXPECT_EQ(std::filesystem::file_size(file), size);
    EXPECT_EQ(importFrom(u"C:\\bsf\\a.bsf"), 0);
    EXPECT_EQ(importFrom(u"C:\\bsf\\none.bsf"), -12);
    // There is no such file, yet the answer is -13 and not -12: the ending of the name is judged
    // before the file is looked for.
    EXPECT_EQ(importFrom(u"C:\\bsf\\a.txt"), -13);
    // A model outside the family's names.
    {
        // Opened for reading and writing so that the file keeps its length and the rest of its
        // content. From offset 20 the text and its terminator are written, 14 characters or 28
        // bytes. The block closes the file so the change is on disk before the import.
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(20);
        const char16_t other[] = u"Other Printer";
        f.write(reinterpret_cast<const char*>(other), sizeof other);
    }
    EXPECT_EQ(importFrom(u"C:\\bsf\\a.bsf"), -14);
    EXPECT_EQ(api.OXDD_ImportData(record.data(), 601, nullptr), -2);
}


// ---- Media layouts (502, 503) ----

// The fields of a layout record after its header, in record order from the media id on.
struct Layout {
    // The defaults make a plain layout that AddData accepts, so a test changes just the fields it
    // is about. -1 and -32768 stand in the fields that are left open; a cut interval of -32768,
    // for example, is stored as 1.
    int16_t id = 0, form = 0, coating = 2001, width = 600, length = 400, handling = 1, cut = -32768, saving = 0,
            quality = 1, colorManagement = -1, mode = -1, gamma = -1, inkProfile = -1, bkcmy = -32768,
            bk = -32768, brightness = -32768, bidirectional = -1, banding = -1;
    // Writes the record at an offset because AddData carries it inside a larger request. The 18
    // fields take 36 bytes after the 8-byte header, up to 44, and the last 4 of the 48 bytes stay
    // zero.
    void writeTo(Bytes& b, size_t at, int32_t version = 3, int32_t size = 48) const {
        b.put<int32_t>(at, version);
        b.put<int32_t>(at + 4, size);
        // The order of this array is the order in the record. read and the expectations that start
        // at index 9, colour management, depend on it, so a field put elsewhere shifts all that
        // follow.
        const int16_t fields[] = {id,    form,           coating, width, length,     handling,
                                  cut,   saving,         quality, colorManagement, mode, gamma,
                                  inkProfile, bkcmy,     bk,      brightness, bidirectional, banding};
        for (size_t i = 0; i < std::size(fields); ++i)
            b.put<int16_t>(at + 8 + 2 * i, fields[i]);
    }
    // Gives the fields back by position: index 0 is the id, 3 and 4 width and length, 5 the
    // handling, 8 the quality, 9 to 17 the colour fields and the two print switches. As a vector
    // the whole record can be compared at once.
    static std::vector<int16_t> read(const Bytes& b, size_t at = 0) {
        std::vector<int16_t> out;
        for (size_t i = 0; i < 18; ++i)
            out.push_back(b.get<int16_t>(at + 8 + 2 * i));
        return out;
    }
};

// Adds helpers for the layout commands to the fixture. They share one record for the whole test,
// so a layout selected or a paper moved by one command is what the next one works on.
class OxddLayouts : public OxddConformance {
protected:
    // Builds the 316-byte request of command 502: version, size, a 256-byte name at 8, the replace
    // flag at 264 and the layout from 268 on, 268 + 48 = 316.
    int32_t add(const std::string& name, const Layout& l, int32_t replace = 0, int32_t version = 3) {
        Bytes b(316);
        b.put<int32_t>(0, version);
        b.put<int32_t>(4, 316);
        // At most 255 characters, so the last byte of the field stays zero and the name is ended
        // even if it is longer than the field.
        b.text(8, name.substr(0, 255));
        b.put<int32_t>(264, replace);
        l.writeTo(b, 268);
        return api.OXDD_AddData(record.data(), 502, b.data());
    }
    // The wide request of command 503. Its name takes 512 bytes from 8 on, which moves the replace
    // flag to 520, left at 0 here, and the layout to 524; 524 + 48 = 572.
    int32_t addW(const std::u16string& name, const Layout& l) {
        Bytes b(572);
        b.put<int32_t>(0, 3);
        b.put<int32_t>(4, 572);
        std::memcpy(b.data() + 8, name.data(), std::min<size_t>(name.size(), 255) * 2);
        l.writeTo(b, 524);
        return api.OXDD_AddData(record.data(), 503, b.data());
    }
    // Asks twice, first for the count with a null array and then for the ids with an array of that
    // size. The result handed back is that of the first call, so a printer without layouts gives
    // an empty list and -7.
    std::vector<int16_t> ids(int32_t* result = nullptr) {
        Bytes range(24);
        range.put<int32_t>(0, 3);
        range.put<int32_t>(4, 24);
        const int32_t first = api.OXDD_GetRange(record.data(), 502, range.data());
        if (result)
            *result = first;
        if (first != 0)
            return {};
        std::vector<int16_t> out(size_t(range.get<int16_t>(8)));
        range.put<int16_t*>(12, out.data());
        EXPECT_EQ(api.OXDD_GetRange(record.data(), 502, range.data()), 0);
        EXPECT_EQ(range.get<int16_t>(20), 63);
        EXPECT_GE(range.get<int16_t>(22), int16_t(out.size()));
        return out;
    }
    // The stored user media, read back through a settings object of the test's own.
    std::vector<UserMediaRecord> stored() {
        std::unique_ptr<CData, void (*)(CData*)> s(CData::Create(nullptr, printer, nullptr, nullptr, 0),
                                                   [](CData* d) { CData::Release(d); });
        std::vector<UserMediaRecord> out;
        int count = 0;
        if (!s || !s->GetUserMediaCount(&count))
            return out;
        for (int i = 0; i < count; ++i) {
            UserMediaRecord u{};
            s->GetUserMediaRecord(WORD(i), &u, sizeof u);
            out.push_back(u);
        }
        return out;
    }
    // Reads the description of the current paper. The request is all zeros behind its header, so a
    // field the driver does not write reads as 0.
    std::vector<int16_t> current(int32_t* result) {
        Bytes b(48);
        b.put<int32_t>(0, 3);
        b.put<int32_t>(4, 48);
        *result = api.OXDD_GetData(record.data(), 502, b.data());
        return Layout::read(b);
    }
    // Index of the current paper at offset 322 of the DEVMODE. It counts through the list of
    // papers and is not the paper's id: removing a layout before the current one lowers it.
    int16_t paperIndex() { return record.get<int16_t>(record.header + 322); }
    int16_t settingsOrigin() { return record.get<int16_t>(record.header + 468); }

    // A placeholder, since the members are built before the printer is installed. SetUp replaces
    // it by a record with the driver's DEVMODE.
    Record record = Record();
    void SetUp() override {
        OxddConformance::SetUp();
        // The return of a failed base SetUp does not end this one, and defaultRecord would then
        // call through unbound pointers.
        if (HasFatalFailure())
            return;
        record = defaultRecord();
    }
};

TEST_F(OxddLayouts, AddedLayoutsAreStoredMappedAndSelectedOnesDescribeThemselves) {
    int32_t result = 0;
    EXPECT_TRUE(ids(&result).empty());
    EXPECT_EQ(result, -7) << "no user media yet";
    // A model paper is described from the settings.
    const std::vector<int16_t> model = current(&result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(model[0], record.get<int16_t>(record.header + 78)) << "the DEVMODE's paper size";
    EXPECT_GT(model[3], 0);
    EXPECT_GT(model[4], 0);
    EXPECT_TRUE(model[5] == 1 || model[5] == 2 || model[5] == 4 || model[5] >= 256) << model[5];
    // Its print quality is the print mode's quality level: standard for speed, fine and photo for
    // quality; a draft level describes no further (the caller's zeroed record keeps its zero).
    const int16_t level = record.get<int16_t>(record.header + 330);
    for (auto [put, quality] : {std::pair<int16_t, int16_t>{2, 1}, {3, 2}, {4, 2}, {1, 0}}) {
        record.put<int16_t>(record.header + 330, put);
        const std::vector<int16_t> described = current(&result);
        EXPECT_EQ(result, 0) << put;
        EXPECT_EQ(described[8], quality) << put;
    }
    record.put<int16_t>(record.header + 330, level);
    // Its colour fields are the settings' own: with print settings of the user's (selection state 0)
    // colour management, mode, gamma, ink profile, brightness and the two print switches; on the
    // model's defaults none of them (banding reduction only for the coatings whose quality print has a
    // second mode).
    const std::vector<uint8_t> kept(record.data(), record.data() + record.size());
    record.put<int16_t>(record.header + 330, 3);
    record.put<uint16_t>(record.header + 320, 0);
    record.put<uint16_t>(record.header + 344, 0);
    record.put<uint16_t>(record.header + 346, 1);
    record.put<uint16_t>(record.header + 350, 180);
    record.put<uint8_t>(record.header + 426, 1);
    record.put<uint32_t>(record.header + 18824, 90);
    record.put<uint32_t>(record.header + 18828, 100);
    record.put<int8_t>(record.header + 424, -1);
    // Sets the bit with value 4 and clears the one with value 2, leaving the rest of the word as
    // it was. The two print switches at the end of the description are then expected as 1 and 0.
    record.put<uint32_t>(record.header + 444, (record.get<uint32_t>(record.header + 444) | 4u) & ~2u);
    std::vector<int16_t> own = current(&result);
    ASSERT_EQ(result, 0);
    // Index 9 onwards. The stored gamma 180 is described as 18, the ink value 90 as -2 and 100 as
    // 0, that is steps of 5 away from 100 %. The brightness of -1 comes through unchanged.
    EXPECT_EQ(std::vector<int16_t>(own.begin() + 9, own.end()),
              (std::vector<int16_t>{1, 1, 18, 1, -2, 0, -1, 1, 0}));
    record.put<uint16_t>(record.header + 344, 4);
    own = current(&result);
    EXPECT_EQ(std::vector<int16_t>(own.begin() + 9, own.end()),
              (std::vector<int16_t>{0, -1, -1, -1, -32768, -32768, -32768, 1, 0}))
        << "the model's own colour management";
    record.put<uint16_t>(record.header + 320, 1);
    own = current(&result);
    const bool twoModes = own[2] == 2003 || own[2] == 2007 || own[2] == 2008 || own[2] == 2012;
    EXPECT_EQ(std::vector<int16_t>(own.begin() + 9, own.end()),
              (std::vector<int16_t>{-1, -1, -1, -1, -32768, -32768, -32768, -1, int16_t(twoModes ? 0 : -1)}))
        << "the model's defaults";
    std::memcpy(record.data(), kept.data(), kept.size());

    struct Case {
        const char* name;
        Layout layout;
        // Stored: quality, handling, cut interval, defaults marker, colour mode, gamma, ink BkCMY, Bk,
        // brightness, saving.
        uint32_t quality, handling, cut, defaults, mode, gamma, bkcmy, bk;
        int32_t brightness;
        uint16_t saving;
    };
    // Three layouts that take different ways through the conversion: one with colour management 0,
    // one with the colour fields left open, and one that sets its own.
    Layout matte;
    matte.coating = 2003, matte.quality = 2, matte.banding = 1, matte.colorManagement = 0, matte.bidirectional = 1;
    matte.saving = 2;
    Layout peel;
    peel.handling = 512, peel.saving = 1;
    Layout managed;
    managed.coating = 2012, managed.handling = 4, managed.cut = 5, managed.colorManagement = 1, managed.mode = 1;
    managed.gamma = 18, managed.inkProfile = 1, managed.bkcmy = -2, managed.bk = -32768, managed.brightness = 2;
    managed.bidirectional = 0, managed.banding = 0, managed.form = 3, managed.quality = 2;
    // The stored numbers are not those of the request. Quality 2 is stored as 4 for coating 2003
    // and as 3 for 2012, quality 1 as 2; handling 1, 4 and 512 become 0, 2 and 2001; saving 0, 1
    // and 2 become 2, 0 and 1. In the last row gamma 18 becomes 180 and ink step -2 becomes 90 %.
    const Case cases[] = {
        {"Matte 60x40", matte, 4, 0, 1, 0, 14, 220, 100, 100, 0, 1},
        {"Peel", peel, 2, 2001, 1, 1, 14, 220, 100, 100, 0, 0},
        {"Managed", managed, 3, 2, 5, 0, 1, 180, 90, 100, 2, 2},
    };
    for (const Case& c : cases)
        ASSERT_EQ(add(c.name, c.layout), 0) << c.name;
    const std::vector<UserMediaRecord> media = stored();
    // Fatal because the loop uses the same index for the case, the stored medium and the listed
    // id.
    ASSERT_EQ(media.size(), std::size(cases));
    const std::vector<int16_t> listed = ids();
    ASSERT_EQ(listed.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const UserMediaRecord& u = media[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vkr::toUtf8(u.name), c.name);
        EXPECT_EQ(u.id, int16_t(3000 + i)) << "the first free id from count + 3000";
        EXPECT_EQ(listed[i], u.id);
        EXPECT_EQ(u.user228, uint32_t(c.layout.coating));
        EXPECT_EQ(u.mediaForm, uint16_t(c.layout.form));
        EXPECT_EQ(u.user232, c.quality);
        EXPECT_EQ(u.user236, c.handling);
        EXPECT_EQ(u.user240, c.cut);
        EXPECT_EQ(u.user244, c.defaults);
        EXPECT_EQ(u.user226, c.saving);
        // With the defaults marker set the colour words are not compared, as that layout asked for
        // none of its own.
        if (!c.defaults) {
            EXPECT_EQ(u.user248, c.mode);
            EXPECT_EQ(u.user252, c.gamma);
            EXPECT_EQ(u.user264, c.bkcmy);
            EXPECT_EQ(u.user268, c.bk);
            EXPECT_EQ(int32_t(u.user260), c.brightness);
        }
        // The layout record has no fields for these three, so they are the values the driver fills
        // in by itself.
        EXPECT_EQ(u.unit, 1);
        EXPECT_EQ(u.storedLabelGap, 30u);
        EXPECT_EQ(u.baseId, 256);

        // Selected, the layout gives its own record back.
        ASSERT_EQ(api.OXDD_SetData(record.data(), 502, passed(u.id)), 0);
        // Starts from the request and changes the fields that come back different from how they
        // were sent, such as an open cut interval that reads as 1 or an open ink step that reads
        // as 0. Anything else must return unchanged.
        Layout want = c.layout;
        want.id = u.id;
        if (want.cut == -32768)
            want.cut = 1;
        if (want.colorManagement == 0)
            want.mode = want.gamma = want.inkProfile = -1;
        if (want.colorManagement == -1 && (want.coating == 2003 || want.coating == 2012) && want.quality == 2)
            want.banding = want.banding == 1 ? 1 : 0;
        if (want.inkProfile == 1 && want.bk == -32768)
            want.bk = 0; // none is stored as 100 %, step 0
        // Passes the expectation through the same writing and reading as the answer, so both are
        // vectors in record order.
        Bytes expected(48);
        want.writeTo(expected, 0);
        std::vector<int16_t> fields = current(&result);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(fields, Layout::read(expected));
        EXPECT_EQ(settingsOrigin(), 5) << "the settings are marked as changed by the user";
    }

    // Landscape exchanges width and length.
    record.put<int16_t>(record.header + 76, DMORIENT_LANDSCAPE);
    std::vector<int16_t> fields = current(&result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(fields[3], managed.length);
    EXPECT_EQ(fields[4], managed.width);
    EXPECT_EQ(api.OXDD_SetData(record.data(), 502, passed(2999)), -7);
    EXPECT_EQ(api.OXDD_GetData(record.data(), 502, nullptr), -2);
}

TEST_F(OxddLayouts, AddRefusesInTheOrderOfItsChecks) {
    Layout plain;
    EXPECT_EQ(add("Shelf", plain, 0, 4), -2) << "an unknown version adds nothing";
    EXPECT_EQ(add("Shelf", plain, 0, 0), -2);
    EXPECT_EQ(add("Shelf", plain, 0, 2), -2);
    struct Refused {
        const char* name;
        // A pointer to the member lets each row name the one field it spoils. The loop starts from
        // a fresh plain layout every time, so the result belongs to that field alone.
        int16_t Layout::*field;
        int16_t value;
        int32_t result;
    };
    const Refused refused[] = {
        {"Coating 2000", &Layout::coating, 2000, -2}, {"Plain quality", &Layout::quality, 2, -2},
        {"Plain banding", &Layout::banding, 1, -2},   {"Form 9", &Layout::form, 9, -7},
        {"Too narrow", &Layout::width, 1, -2},        {"Handling 3", &Layout::handling, 3, -2},
        {"Saving 3", &Layout::saving, 3, -2},
    };
    for (const Refused& r : refused) {
        Layout bad = plain;
        bad.*r.field = r.value;
        EXPECT_EQ(add(r.name, bad), r.result) << r.name;
    }
    EXPECT_EQ(add("   ", plain), -2);
    EXPECT_EQ(add("", plain), -2);
    int32_t named = 0;
    // Asks the driver for the name of the current paper instead of writing one down here, so the
    // test does not depend on the model's list of papers.
    const std::string paper = text(record, 213, 16, 0, &named);
    ASSERT_EQ(named, 0);
    ASSERT_FALSE(paper.empty());
    std::string lower = paper;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // If lower case changed nothing, the next checks would add the model's own name and say
    // nothing about how names are compared.
    ASSERT_NE(lower, paper);
    EXPECT_EQ(add(paper, plain), -9) << "a model paper name: " << paper;
    EXPECT_EQ(add(lower, plain), 0) << "compared case-sensitively";
    // The same name again is refused with -16 while the replace flag is 0. With the flag set it
    // replaces the stored layout, so the number of layouts stays the same.
    EXPECT_EQ(add(lower, plain), -16);
    EXPECT_EQ(add(lower, plain, 1), 0) << "replaced";
    Layout wristband = plain;
    wristband.coating = 2011, wristband.quality = 2, wristband.colorManagement = 1, wristband.bidirectional = 1;
    wristband.banding = 1;
    EXPECT_EQ(add("Wristband", wristband), -2);
    wristband.banding = -1;
    EXPECT_EQ(add("Wristband", wristband), 0);
    // One character more than a stored name can hold. The wide command refuses it with -17, while
    // the single-byte command below accepts it and stores the first 63 characters.
    const std::string long64(64, 'L');
    EXPECT_EQ(addW(vkr::toUtf16(long64), plain), -17);
    Bytes shortRecord(572);
    shortRecord.put<int32_t>(0, 3);
    // The size is wrong as well, 500 instead of 572. The answer is still that of the name, which
    // fixes the order of the two checks.
    shortRecord.put<int32_t>(4, 500);
    std::memcpy(shortRecord.data() + 8, vkr::toUtf16(long64).data(), 128);
    EXPECT_EQ(api.OXDD_AddData(record.data(), 503, shortRecord.data()), -17) << "the name before the size";
    EXPECT_EQ(add(long64, plain), 0);
    EXPECT_EQ(addW(u"Wide Name", plain), 0);
    const std::vector<UserMediaRecord> media = stored();
    // The four that were accepted, in order: the lower-case paper name, Wristband, the shortened
    // long name and Wide Name. The refused ones and the replacement added none.
    ASSERT_EQ(media.size(), 4u);
    EXPECT_EQ(media[1].user280, 0u) << "banding -1 stored as 0 for 2011 quality";
    EXPECT_EQ(media[1].user244, 0u);
    EXPECT_EQ(vkr::toUtf8(media[2].name), std::string(63, 'L'));
    EXPECT_EQ(vkr::toUtf8(media[3].name), "Wide Name");

    // 503 offers AddData only, and answers before any settings object.
    Record missing(kBridgeHeader, "No Such Printer");
    // The printer does not exist, so a command that needed a settings object would fail with -7.
    // -1 shows that the operation is refused before that.
    EXPECT_EQ(api.OXDD_GetData(missing.data(), 503, nullptr), -1);
    EXPECT_EQ(api.OXDD_SetData(missing.data(), 503, passed(3000)), -1);
    EXPECT_EQ(api.OXDD_GetRange(missing.data(), 503, nullptr), -1);
    EXPECT_EQ(api.OXDD_DeleteData(missing.data(), 503, passed(3000)), -1);
    EXPECT_EQ(api.OXDD_ImportData(record.data(), 502, passed(1)), -1);

    // The model's maximum.
    int32_t result = 0;
    Bytes range(24);
    range.put<int32_t>(0, 3);
    range.put<int32_t>(4, 24);
    ASSERT_EQ(api.OXDD_GetRange(record.data(), 502, range.data()), 0);
    const int maximum = range.get<int16_t>(22);
    // Starts at 4 because four layouts are already stored, so the loop ends with exactly the
    // maximum and the next one is refused with -18.
    for (int i = 4; i < maximum; ++i)
        ASSERT_EQ(add("Fill " + std::to_string(i), plain), 0) << i;
    EXPECT_EQ(add("One Too Many", plain), -18);
    EXPECT_EQ(ids(&result).size(), size_t(maximum));
    // With an array the count is its room.
    std::vector<int16_t> two(3, -99);
    // Room for two in an array of three. The two lowest places are written and the third element
    // keeps its mark, although many more layouts are stored.
    range.put<int16_t>(8, 2);
    range.put<int16_t*>(12, two.data());
    ASSERT_EQ(api.OXDD_GetRange(record.data(), 502, range.data()), 0);
    EXPECT_EQ(range.get<int16_t>(8), 2);
    EXPECT_EQ(two, (std::vector<int16_t>{3000, 3001, -99}));
    range.put<int32_t>(0, 1);
    EXPECT_EQ(api.OXDD_GetRange(record.data(), 502, range.data()), -2);
    range.put<int32_t>(0, 4);
    EXPECT_EQ(api.OXDD_GetRange(record.data(), 502, range.data()), -2) << "an unknown version";
    // The version is valid again, so the refusal below is due to the size 32 instead of 24.
    range.put<int32_t>(0, 3);
    range.put<int32_t>(4, 32);
    EXPECT_EQ(api.OXDD_GetRange(record.data(), 502, range.data()), -2);
}

TEST_F(OxddLayouts, DeleteKeepsLayoutsInUseAndMovesTheCurrentPaper) {
    Layout plain;
    for (const char* name : {"First", "Second", "Third", "Fourth"})
        ASSERT_EQ(add(name, plain), 0) << name;
    const std::vector<int16_t> list = ids();
    ASSERT_EQ(list.size(), 4u);
    // The last of the four is made current, so the other three lie before it in the paper list.
    // The deletions below rely on that order.
    ASSERT_EQ(api.OXDD_SetData(record.data(), 502, passed(list[3])), 0);
    EXPECT_EQ(api.OXDD_DeleteData(record.data(), 502, passed(list[3])), -9) << "the current layout";
    EXPECT_EQ(api.OXDD_DeleteData(record.data(), 502, passed(2999)), -7);

    // A layout that only a saved setting selects.
    {
        std::unique_ptr<CData, void (*)(CData*)> s(CData::Create(nullptr, printer, nullptr, nullptr, 0),
                                                   [](CData* d) { CData::Release(d); });
        ASSERT_NE(s, nullptr);
        auto r = std::make_unique<FavoriteRecord>();
        s->SnapshotUserSetting(r.get());
        // The saved setting names the first layout by its id as paper size. Once the object is
        // released, that stored setting is the only user of the layout, as the record has the
        // fourth one selected.
        r->devMode.dmPublic.dmPaperSize = list[0];
        r->devMode.pvSettingSource = 2;
        DWORD id = 0;
        ASSERT_EQ(s->AddFavorite(u"On First", u"", r.get(), &id, 0), CUcf::kAddStored);
    }
    // Covers the DEVMODE only. The deletion is refused after the driver has looked into saved
    // settings, and nothing of that may be left in the record.
    const std::vector<uint8_t> before(record.data() + record.header, record.data() + record.size());
    EXPECT_EQ(api.OXDD_DeleteData(record.data(), 502, passed(list[0])), -9);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), record.data() + record.header))
        << "the record's DEVMODE is given back unchanged";

    // Two places before the current one: the index moves down with it.
    const int16_t at = paperIndex();
    EXPECT_EQ(api.OXDD_DeleteData(record.data(), 502, passed(list[1])), 0);
    EXPECT_EQ(paperIndex(), at - 1);
    EXPECT_EQ(ids().size(), 3u);
    // Directly before: the fallback paper, and the settings marked changed.
    record.put<int16_t>(record.header + 468, 0);
    EXPECT_EQ(api.OXDD_DeleteData(record.data(), 502, passed(list[2])), 0);
    int papers = 0;
    {
        std::unique_ptr<CData, void (*)(CData*)> s(CData::Create(nullptr, printer, nullptr, nullptr, 0),
                                                   [](CData* d) { CData::Release(d); });
        s->GetPaperSizeCount(&papers);
    }
    // Indices below the number of paper sizes are the model's own papers, so the current paper is
    // no longer a user layout.
    EXPECT_LT(paperIndex(), papers) << "a model paper";
    EXPECT_EQ(settingsOrigin(), 5);
    EXPECT_EQ(ids().size(), 2u);
}


// ---- Printer-settings files (602, 603) ----

class OxddPrinterSettingsFiles : public OxddConformance {
protected:
    void SetUp() override {
        OxddConformance::SetUp();
        if (HasFatalFailure())
            return;
        record = defaultRecord();
        // Export into a folder that does not exist is refused with -2, so the folder has to be
        // there before the first file is written.
        std::filesystem::create_directories(machine.path(u"C:\\bpf"));
    }
    // The request of command 602: the path from 8 to 267, the overwrite flag at 268, the source at
    // 272, and the media position and operating mode at 284 and 286. Source 1 takes the two values
    // from the request, source 0 asks the printer for them.
    int32_t exportTo(const std::string& path, int32_t overwrite, int32_t source, int16_t mp = 0, int16_t om = 0) {
        Bytes b(288);
        b.put<int32_t>(0, 2);
        b.put<int32_t>(4, 288);
        b.text(8, path);
        b.put<int32_t>(268, overwrite);
        b.put<int32_t>(272, source);
        b.put<int32_t>(276, 2);
        b.put<int32_t>(280, 12);
        b.put<int16_t>(284, mp);
        b.put<int16_t>(286, om);
        return api.OXDD_ExportData(record.data(), 602, b.data());
    }
    // The wide path takes 520 bytes instead of 260, so everything behind it moves up by 260: the
    // overwrite flag to 528, which stays 0 here, the source to 532 and the two values to 544 and
    // 546.
    int32_t exportToW(const std::u16string& path, int16_t mp, int16_t om) {
        Bytes b(548);
        b.put<int32_t>(0, 2);
        b.put<int32_t>(4, 548);
        std::memcpy(b.data() + 8, path.data(), path.size() * 2);
        b.put<int32_t>(532, 1);
        b.put<int32_t>(536, 2);
        b.put<int32_t>(540, 12);
        b.put<int16_t>(544, mp);
        b.put<int16_t>(546, om);
        return api.OXDD_ExportData(record.data(), 603, b.data());
    }
    int32_t importFrom(std::string path) {
        return api.OXDD_ImportData(record.data(), 602, path.data());
    }
    // Binary, so that line ends and bytes outside ASCII reach the driver exactly as the test wrote
    // them.
    void file(const std::string& name, const std::string& content) {
        std::ofstream(machine.path(vkr::toUtf16("C:\\bpf\\" + name)), std::ios::binary) << content;
    }
    // The file as Python's own INI reader sees it, one "section.key=value" a line, keys as written.
    std::string parsed(const std::string& name) {
        const std::filesystem::path out = machine.root() / "parsed.txt";
        const std::string run = "python3 -c \"import configparser,sys\nc=configparser.ConfigParser()\n"
                                "c.optionxform=str\nc.read(sys.argv[1])\n"
                                "[print(s+'.'+k+'='+v) for s in c.sections() for k,v in c[s].items()]\" '" +
                                machine.path(vkr::toUtf16("C:\\bpf\\" + name)).string() + "' > '" +
                                out.string() + "'";
        EXPECT_EQ(std::system(run.c_str()), 0) << run;
        std::ifstream in(out);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    Record record = Record();
};

TEST_F(OxddPrinterSettingsFiles, ExportWritesTheFiveKeysFromTheRecordOrThePrinter) {
    EXPECT_EQ(exportTo("C:\\missing\\a.bpf", 0, 1), -2);
    EXPECT_EQ(exportTo("C:\\bpf\\a.bsf", 0, 1), -13);
    EXPECT_EQ(exportTo("C:\\bpf\\a.bpf", 0, 2), -2);
    ASSERT_EQ(exportTo("C:\\bpf\\a.bpf", 0, 1, 3, 5), 0);
    EXPECT_TRUE(carekitCalls("UtGetDataW").empty()) << "source 1 asks the printer nothing";
    const std::string written = parsed("a.bpf");
    EXPECT_EQ(written, "VERSIONINFO.VERSION=2\nCALIBRIXS.MEDIAPOSITON=1\nCALIBRIXS.OPERATINGMODE=1\n"
                       "MEDIAPOSITON.VALUE=3\nOPERATINGMODE.VALUE=5\n");
    // The file exists and is left alone by both refused calls, the one without permission to
    // overwrite and the one with a flag that is neither 0 nor 1.
    EXPECT_EQ(exportTo("C:\\bpf\\a.bpf", 0, 1, 1, 1), -16);
    EXPECT_EQ(exportTo("C:\\bpf\\a.bpf", 2, 1, 1, 1), -2);
    EXPECT_EQ(parsed("a.bpf"), written) << "unchanged";

    // From the printer: both values through the maintenance module; other sections stay.
    file("b.bpf", "[Mine]\nKey=kept\n");
    // The double answers these numbers for the setting types 1 and 3, which are the media position
    // and the operating mode.
    machine.setSetting("carekit_value_1", "2");
    machine.setSetting("carekit_value_3", "4");
    ASSERT_EQ(exportTo("C:\\bpf\\b.bpf", 1, 0), 0);
    const std::vector<std::string> gets = carekitCalls("UtGetDataW");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].substr(gets[0].size() - 4), "|1|1") << gets[0];
    EXPECT_EQ(gets[1].substr(gets[1].size() - 4), "|3|1") << gets[1];
    const std::string b = parsed("b.bpf");
    EXPECT_NE(b.find("Mine.Key=kept\n"), std::string::npos) << b;
    EXPECT_NE(b.find("MEDIAPOSITON.VALUE=2\n"), std::string::npos) << b;
    EXPECT_NE(b.find("OPERATINGMODE.VALUE=4\n"), std::string::npos) << b;
    machine.setSetting("carekit_status", "-7");
    // The values are fetched before anything is written, so a module that fails leaves no
    // half-made file behind.
    EXPECT_EQ(exportTo("C:\\bpf\\c.bpf", 0, 0), -7);
    EXPECT_FALSE(std::filesystem::exists(machine.path(u"C:\\bpf\\c.bpf")));
    // Clears the failure so that it cannot influence the exports below.
    machine.setSetting("carekit_status", "");

    EXPECT_EQ(exportToW(u"C:\\bpf\\w.bpf", 1, 6), 0);
    EXPECT_NE(parsed("w.bpf").find("OPERATINGMODE.VALUE=6"), std::string::npos);
    EXPECT_EQ(api.OXDD_ExportData(record.data(), 602, nullptr), -2);
}

TEST_F(OxddPrinterSettingsFiles, ImportSendsTheValuesTheFileCarries) {
    const std::string full = "[VERSIONINFO]\nVERSION=2\n[CALIBRIXS]\nMEDIAPOSITON=1\nOPERATINGMODE=1\n"
                             "[MEDIAPOSITON]\nVALUE=%M\n[OPERATINGMODE]\nVALUE=%O\n";
    // Works on its own copy of the template, so each case starts again with both placeholders.
    auto with = [&](std::string text, const std::string& mp, const std::string& om) {
        text.replace(text.find("%M"), 2, mp);
        text.replace(text.find("%O"), 2, om);
        return text;
    };
    struct Case {
        const char* what;
        std::string content;
        int32_t result;
        std::vector<std::string> sent; // "type|value" of each UtSetDataW
    };
    // The expected calls also fix the order: type 1, the media position, goes first and type 3
    // second. A bad value such as \"abc\" is found before anything is sent, while a value the
    // module refuses has already been sent and keeps the second one from following.
    const Case cases[] = {
        {"both values", with(full, "3", "2"), 0, {"1|3", "3|2"}},
        {"version 1 sends the media position alone",
         "[VERSIONINFO]\nVERSION=1\n[CALIBRIXS]\nMEDIAPOSITON=1\nOPERATINGMODE=1\n[MEDIAPOSITON]\nVALUE=2\n"
         "[OPERATINGMODE]\nVALUE=3\n",
         0,
         {"1|2"}},
        {"version 3", "[VERSIONINFO]\nVERSION=3\n", -9, {}},
        {"version 0", "[VERSIONINFO]\nVERSION=0\n", -9, {}},
        {"version -1", "[VERSIONINFO]\nVERSION=-1\n", -9, {}},
        {"version text", "[VERSIONINFO]\nVERSION=two\n", -9, {}},
        {"no version", "[CALIBRIXS]\nMEDIAPOSITON=1\n", -14, {}},
        {"flag 0 reads no section",
         "[VERSIONINFO]\nVERSION=2\n[CALIBRIXS]\nMEDIAPOSITON=0\nOPERATINGMODE=1\n[OPERATINGMODE]\nVALUE=4\n", 0,
         {"3|4"}},
        {"value 0 is sent", with(full, "0", "1"), 0, {"1|0", "3|1"}},
        {"value 00", with(full, "00", "1"), -2, {}},
        {"value abc", with(full, "abc", "1"), -2, {}},
        {"missing flag", "[VERSIONINFO]\nVERSION=2\n[CALIBRIXS]\nOPERATINGMODE=1\n", -14, {}},
        {"missing value", "[VERSIONINFO]\nVERSION=2\n[CALIBRIXS]\nMEDIAPOSITON=1\n", -14, {}},
        {"the module refuses", with(full, "9", "1"), -2, {"1|9"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log grows with each call, so it is removed to leave only the calls of this case.
        std::filesystem::remove(machine.root() / "log" / "carekit.log");
        const std::string name = "case" + std::to_string(n++) + ".bpf";
        file(name, c.content);
        EXPECT_EQ(importFrom("C:\\bpf\\" + name), c.result);
        std::vector<std::string> sent;
        for (const std::string& line : carekitCalls("UtSetDataW")) {
            // Finds the last two bars of the line. For a line that ends in \"|1|3\" the part after
            // the second-last bar is \"1|3\", the type and the value.
            const size_t last = line.rfind('|'), type = line.rfind('|', last - 1);
            sent.push_back(line.substr(type + 1));
        }
        EXPECT_EQ(sent, c.sent);
    }
    EXPECT_EQ(importFrom("C:\\bpf\\none.bpf"), -12);
    EXPECT_EQ(importFrom("C:\\bpf\\case0.bsf"), -13);
    EXPECT_EQ(api.OXDD_ImportData(record.data(), 602, nullptr), -2);
    EXPECT_EQ(api.OXDD_ImportData(record.data(), 603, nullptr), -2);
    // The first case file holds both values and imports without error, so the wide path is tested
    // with a file already known to be good.
    std::u16string wide = u"C:\\bpf\\case0.bpf";
    wide.push_back(0);
    EXPECT_EQ(api.OXDD_ImportData(record.data(), 603, wide.data()), 0);
}

TEST_F(OxddPrinterSettingsFiles, AFullwidthZeroIsZeroUnderCodePage932) {
    // The code page decides how the bytes of the value are read, so it must be set before the
    // import. Version 1 sends the media position alone, hence the single call expected below.
    machine.setSetting("acp", "932");
    // "０" in code page 932.
    file("fw.bpf", "[VERSIONINFO]\nVERSION=1\n[CALIBRIXS]\nMEDIAPOSITON=1\n[MEDIAPOSITON]\nVALUE=\x82\x4f\n");
    EXPECT_EQ(importFrom("C:\\bpf\\fw.bpf"), 0);
    const std::vector<std::string> sent = carekitCalls("UtSetDataW");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].substr(sent[0].size() - 4), "|1|0") << sent[0];
}


// ---- Settings transfer files by single-byte path (600) ----

TEST_F(OxddLayouts, SettingsTransferFileCarriesTheLayoutsAndTheImportStoresTheUsersDevMode) {
    Layout plain;
    ASSERT_EQ(add("Shelf 60x40", plain), 0);
    std::filesystem::create_directories(machine.path(u"C:\\bsf"));
    auto exportTo = [&](const std::string& path, int32_t overwrite) {
        // 8 bytes of version and size, a path of 260 bytes and the overwrite flag at 268 make 272.
        Bytes request(272);
        request.put<int32_t>(0, 1);
        request.put<int32_t>(4, 272);
        request.text(8, path);
        request.put<int32_t>(268, overwrite);
        return api.OXDD_ExportData(record.data(), 600, request.data());
    };
    EXPECT_EQ(exportTo("C:\\missing\\s.bsf", 0), -2);
    EXPECT_EQ(exportTo("C:\\bsf\\s.bpf", 0), -13);
    ASSERT_EQ(exportTo("C:\\bsf\\s.bsf", 0), 0);
    const std::filesystem::path file = machine.path(u"C:\\bsf\\s.bsf");
    std::ifstream in(file, std::ios::binary);
    // The content is kept before the two refused exports, so the comparison below covers every
    // byte and not just the length.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    in.close();
    EXPECT_EQ(exportTo("C:\\bsf\\s.bsf", 0), -16);
    EXPECT_EQ(exportTo("C:\\bsf\\s.bsf", 2), -2);
    std::ifstream again(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), bytes) << "the file is left as it was";
    // The reader of the format on its own.
    const std::filesystem::path json = machine.root() / "bsf.json";
    // A separate reader turns the file into JSON, and the second command accepts it only if the
    // one layout is listed by name and the length agrees with the length the reader expects.
    // Either failure gives an exit status other than 0.
    const std::string read = "python3 '" + std::string(VKR_BSF_READER) + "' '" + file.string() + "' > '" +
                             json.string() + "' && python3 -c \"import json,sys\nd=json.load(open(sys.argv[1]))\n"
                             "sys.exit(0 if [m['name'] for m in d['user_media']]==['Shelf 60x40'] and "
                             "d['length']==d['expected_length'] else 1)\" '" + json.string() + "'";
    EXPECT_EQ(std::system(read.c_str()), 0) << read;

    // The layout selected, then deleted from the user data behind the driver's back: the import brings it
    // back, the settings leave the user paper for the locale's default and the queue keeps the result.
    const std::vector<int16_t> list = ids();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(api.OXDD_SetData(record.data(), 502, passed(list[0])), 0);
    {
        std::unique_ptr<CData, void (*)(CData*)> s(CData::Create(nullptr, printer, nullptr, nullptr, 0),
                                                   [](CData* d) { CData::Release(d); });
        // The qualified call runs the function of CUcf itself, so no version in the derived class
        // can step in. The layout disappears from the user data while the record still has it
        // selected.
        ASSERT_TRUE(s->CUcf::DeleteUserMediaById(list[0]));
    }
    EXPECT_TRUE(stored().empty());
    // Cleared so that the 5 checked after the import must come from the import.
    record.put<int16_t>(record.header + 468, 0);
    ASSERT_EQ(api.OXDD_ImportData(record.data(), 600, const_cast<char*>("C:\\bsf\\s.bsf")), 0);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(vkr::toUtf8(stored()[0].name), "Shelf 60x40");
    int papers = 0;
    {
        std::unique_ptr<CData, void (*)(CData*)> s(CData::Create(nullptr, printer, nullptr, nullptr, 0),
                                                   [](CData* d) { CData::Release(d); });
        s->GetPaperSizeCount(&papers);
    }
    EXPECT_LT(paperIndex(), papers) << "a model paper for the locale";
    EXPECT_EQ(settingsOrigin(), 5);
    DWORD needed = 0;
    // Level 9 is the per-user DEVMODE of the printer. The first call only learns the size. The
    // pointer read from the block points into it, so level9 has to live until the comparison is
    // done.
    GetPrinterW(printer, 9, nullptr, 0, &needed);
    std::vector<BYTE> level9(needed);
    ASSERT_TRUE(GetPrinterW(printer, 9, level9.data(), needed, &needed));
    const DEVMODEW* user = reinterpret_cast<const PRINTER_INFO_9W*>(level9.data())->pDevMode;
    ASSERT_NE(user, nullptr);
    // Fatal, because the comparison below reads this many bytes from both sides.
    ASSERT_EQ(size_t(user->dmSize) + user->dmDriverExtra, kDevModeBytes);
    EXPECT_EQ(std::memcmp(user, record.devMode(), kDevModeBytes), 0) << "the per-user DEVMODE is the record's";
    EXPECT_EQ(api.OXDD_ImportData(record.data(), 600, const_cast<char*>("C:\\bsf\\s.txt")), -13);
}


// A new user's first layout through vkctl, in the order the words would be typed.
TEST_F(OxddConformance, VkctlAddsSelectsShowsAndRefusesToDeleteTheSelectedLayout) {
    const std::string vkctl = (vkr::testing::outDir() / "vkctl").string() + " oxdd Labels ";
    // Hands the exit status back instead of expecting 0, as several of these runs are meant to
    // fail.
    const auto run = [&](const std::string& words, int* status) {
        std::string output;
        if (FILE* pipe = popen((vkctl + words + " 2>&1").c_str(), "r")) {
            char chunk[256];
            while (size_t n = fread(chunk, 1, sizeof chunk, pipe))
                output.append(chunk, n);
            *status = pclose(pipe);
        }
        return output;
    };
    int status = -1;
    EXPECT_EQ(run("add-layout \"Shelf 60x40\" --form 0 --coating 2001 --width 600 --length 400", &status),
              "oxdd result 0\n");
    EXPECT_EQ(status, 0);
    // The first layout of a new user gets the id 3000, which the following commands use.
    EXPECT_EQ(run("layouts", &status), "3000 Shelf 60x40\nmaximum 30\noxdd result 0\n");
    EXPECT_EQ(run("select-layout 3000", &status), "oxdd result 0\n");
    const std::string layout = run("layout", &status);
    EXPECT_EQ(status, 0);
    // Only the start is compared; the fields after the handling are left open.
    EXPECT_EQ(layout.rfind("id 3000\nform 0\ncoating 2001\nwidth 600\nlength 400\nhandling 1\n", 0), 0u) << layout;
    const std::string refused = run("delete-layout 3000", &status);
    // A negative result is printed as such and also makes the tool fail, so scripts can rely on
    // the exit status.
    EXPECT_NE(status, 0);
    EXPECT_EQ(refused.rfind("oxdd result -9\nvkctl: oxdd: ", 0), 0u) << refused;
    EXPECT_NE(run("add-layout Missing --form 0", &status).find("coating"), std::string::npos);
    EXPECT_NE(status, 0);

    // The files, by host paths.
    const std::string bsf = (machine.root() / "mine.bsf").string(), bpf = (machine.root() / "mine.bpf").string();
    EXPECT_EQ(run("export-settings '" + bsf + "'", &status), "oxdd result 0\n");
    EXPECT_EQ(run("export-settings '" + bsf + "'", &status).rfind("oxdd result -16\n", 0), 0u);
    EXPECT_EQ(run("export-settings '" + bsf + "' --overwrite", &status), "oxdd result 0\n");
    EXPECT_EQ(run("import-settings '" + bsf + "'", &status), "oxdd result 0\n");
    // With both values given on the command line the tool has no need to ask the printer, and the
    // log must show no UtGetDataW.
    EXPECT_EQ(run("export-printer-settings '" + bpf + "' --values 2,3", &status), "oxdd result 0\n");
    EXPECT_TRUE(carekitCalls("UtGetDataW").empty());
    EXPECT_EQ(run("import-printer-settings '" + bpf + "'", &status), "oxdd result 0\n");
    // One call for the media position and one for the operating mode, both carried by the file
    // exported above.
    EXPECT_EQ(carekitCalls("UtSetDataW").size(), 2u);
    EXPECT_NE(run("export-printer-settings '" + bpf + "' --values 2", &status).find("--values takes"),
              std::string::npos);
    EXPECT_NE(status, 0);
}

} // namespace
