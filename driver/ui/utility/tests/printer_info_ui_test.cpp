// The printer and option information dialog through the runner, over a model whose data asks for the
// printer ID and the option groups, with the printer's status answered by the status helper double; and
// its settings sheet judged by the printer emulator.
#include "utility_dialogs.h"

#include "config/c_reg.h"
#include "config/c_status_reader.h"
#include "binary_reply.h"
#include "model_dialog_fixture.h"
#include "pages/utility/utility_commands.h"
#include "process.h"
#include "raw_print_job.h"

#include "vkr/clock.h"
#include "vkr/robot.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using vkr::robot::item;
using Bytes = std::vector<BYTE>;

namespace {

// Runs the information dialog over a model made for the test, and checks its controls, the
// registry values it stores and the sheet it prints. PrinterInfo::open() turns a ModelShape into
// bits of the model's data header, binds the model to the page state and attaches reg to the same
// queue. The "ink_helper" setting then decides what status the dialog gets. After both, run()
// opens the dialog on the test's thread while a robot thread plays the user. SettingsSheet adds a
// queue whose port leads to an emulator process, which reports how it read each job.
constexpr int kInfo = 6230;
// Each is the first id of a group, and edit i of a row is the base plus i. Option 2 differs: its
// three edits are 6275, 6276 and 6278, so row() cannot read them.
constexpr int kRow1 = 6235, kRow1Dash = 6243, kRow2 = 6251, kOption1 = 6267, kOption2 = 6275, kOption3 = 6284;
constexpr int kSheet = 6285, kStatus = 6288, kOk = 6289, kCancel = 6290, kUnit = 6293;
constexpr UINT_PTR kStatusTimer = 3; // the dialog's status poll

// What the model asks of the dialog.
struct ModelShape {
    // The number of values in a row, the same for the second row where there is one.
    int n = 3;
    bool secondRow = false, timeStamp = false, preamble = false;
    int option1 = 0, option2 = 0; // value counts, 0 for none
    bool option3 = false;
    bool duplexUnit = false;
};

// The "@BDC ST2" reply with the printer ID values (record 11), the option lists (21, 27), option 3 (40)
// and the two-sided unit byte (24).
Bytes reply(const Bytes& ids, const Bytes& option1 = {}, const Bytes& option2 = {}, int unit = -1) {
    // The reply opens with a record of type 1 holding a single zero byte, in the same layout that
    // add() writes: type, length, data.
    Bytes records = {1, 1, 0};
    auto add = [&](BYTE type, const Bytes& data) {
        records.push_back(type);
        // The length is one byte, so a record holds at most 255 bytes of data.
        records.push_back(BYTE(data.size()));
        records.insert(records.end(), data.begin(), data.end());
    };
    // An empty list leaves its record out altogether, which is not the same as a record without
    // values.
    if (!ids.empty()) {
        // A zero byte precedes the values: the IDs 11 and 12 give the record 11, 3, 0, 11, 12.
        Bytes d = {0};
        d.insert(d.end(), ids.begin(), ids.end());
        add(11, d);
    }
    if (!option1.empty())
        add(21, option1);
    if (!option2.empty())
        add(27, option2);
    // -1 stands for no record, because 0 is a value the unit byte can have.
    if (unit >= 0)
        add(24, {BYTE(unit)});
    return binaryReply(records);
}

// Holds the steps the tests share. open() comes first, as it creates the resources run() passes on
// and attaches reg; the helper's answer has to be set before run(), since the dialog starts the
// helper itself.
class PrinterInfo : public ModelDialogFixture {
protected:
    void SetUp() override {
        ModelDialogFixture::SetUp();
        machine.setSetting("langid", "0x0409");
        const fs::path out = vkr::testing::outDir();
        // The copies overwrite what the driver folder already holds under these names, so that the
        // dialog meets the doubles.
        for (const char* name : {"Wlninfo.so", "StatusFake2.so", "ink_helper_fake"})
            fs::copy_file(out / name, driverFolder() / name, fs::copy_options::overwrite_existing);
        machine.setSetting("wlx_status_library", "StatusFake2.dll");
        machine.setSetting("wlx_status_program", "ink_helper_fake.exe");
        useLanguageModule("Infotest");
        vkr::robot::clearMessageBoxes();
    }
    void open(const ModelShape& shape, HANDLE queue = nullptr, const char16_t* queueName = u"Labels") {
        models::ModelData model = models::buildModel(models::vkR2200());
        // One word carries the count and the flags. Four values with a second row and no time
        // stamp give 4 | 0x100 | 0x4000 = 0x4104.
        model.dataHeader.u32(cfgfmt::kDhInkCount, uint32_t(shape.n) | 0x100 | (shape.secondRow ? 0x4000 : 0) |
                                                      (shape.timeStamp ? 0x2000 : 0));
        // An option needs both its bit here and its count in byte 129 or 130. A count of 0 clears
        // the bit, so the two cannot disagree.
        model.dataHeader.u32(cfgfmt::kDhInkFlags, (shape.option1 ? 1 : 0) | (shape.option2 ? 2 : 0));
        model.dataHeader.u8(129, uint8_t(shape.option1)).u8(130, uint8_t(shape.option2));
        uint32_t flagsA = 0, flagsB = 0, flagsD = 0;
        // The three flag words are read first because other bits of the base model have to
        // survive; memcpy does it without asking for an aligned address.
        std::memcpy(&flagsA, model.dataHeader.bytes.data() + cfgfmt::kDhFlagsA, 4);
        std::memcpy(&flagsB, model.dataHeader.bytes.data() + cfgfmt::kDhFlagsB, 4);
        std::memcpy(&flagsD, model.dataHeader.bytes.data() + cfgfmt::kDhFlagsD, 4);
        // Bits are cleared as well as set, or a flag of the base model would show up in a test
        // that did not ask for it.
        flagsA = shape.preamble ? flagsA | 0x20 : flagsA & ~0x20u;
        flagsB = shape.option3 ? flagsB | 0x4000 : flagsB & ~0x4000u;
        // Without the unit both bits 4 and 8 go. With it bit 8 is added and bit 4 stays as the
        // base model has it.
        flagsD = shape.duplexUnit ? flagsD | 8 : flagsD & ~(4u | 8u);
        model.dataHeader.u32(cfgfmt::kDhFlagsA, flagsA)
            .u32(cfgfmt::kDhFlagsB, flagsB)
            .u32(cfgfmt::kDhFlagsD, flagsD);
        bindModel(model, queue ? queue : printer, queueName);
        // reg reads the same queue the dialog writes to; on another one the tests would look for
        // the stored values in the wrong place.
        ASSERT_EQ(reg.Attach(queueName, driverName.c_str(), queue ? queue : printer), 1);
    }
    // What the status helper answers when the dialog starts it: a reply, "fail" or "die".
    void helperAnswers(const Bytes& bytes) {
        const fs::path file = machine.root() / "helper-reply.bin";
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before the setting names it. Binary mode keeps the bytes unchanged.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        machine.setSetting("ink_helper", file.string());
    }
    INT_PTR run(const std::function<void(HWND)>& user) {
        std::thread robot([&] {
            HWND dialog = vkr::robot::waitForDialog(kInfo);
            ASSERT_NE(dialog, nullptr);
            user(dialog);
        });
        // The call lasts until the dialog ends, so the user's part has to close it. The join
        // afterwards makes what the robot wrote to the test's locals ready to read.
        const INT_PTR result = UtilCommon::RunUtilityDialog(kInfo, nullptr, res.get(), &state);
        robot.join();
        return result;
    }
    // Waits (bounded, in real time) until the status text is `text`; in virtual time it moves the clock on.
    static bool waitForStatus(HWND d, const std::u16string& text, bool advance = false) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (vkr::robot::text(item(d, kStatus)) != text) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // Each round moves the virtual clock by half a second but sleeps about 5 ms, so a long
            // wait of the dialog passes quickly. The deadline above stays in real time.
            if (advance)
                vkr::clock::advance(500);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    // Waits for the status `text`, then has the dialog take its status poll at once: while its timer is
    // due it would fill the values again from what the helper answered, over what the robot types next.
    // Once handled the poll has ended and no fill follows.
    static bool waitForLastFill(HWND d, const std::u16string& text) {
        if (!waitForStatus(d, text))
            return false;
        SendMessageW(d, WM_TIMER, kStatusTimer, 0);
        // The poll just handled may itself have changed the text, so it is compared once more
        // before the robot starts typing.
        return vkr::robot::text(item(d, kStatus)) == text;
    }
    // Waits (bounded, in real time) until `done` holds: the robot reads while the dialog works.
    static bool waitUntil(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    static void leave(HWND d, int id) {
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), LPARAM(item(d, id)));
    }
    PrinterIdRecord storedRecord() {
        PrinterIdRecord r{};
        DWORD size = sizeof r;
        // The size goes in as the room in r and comes back as the length stored. A value of
        // another length fails the next check.
        EXPECT_EQ(reg.GetById(116, &r, &size, 0), ERROR_SUCCESS);
        EXPECT_EQ(size, sizeof r);
        return r;
    }
    std::vector<std::u16string> row(HWND d, int first, int count) {
        std::vector<std::u16string> values;
        for (int i = 0; i < count; ++i)
            values.push_back(vkr::robot::text(item(d, first + i)));
        return values;
    }
    // Counts over the boxes recorded since SetUp cleared them, so a later call in the same test
    // includes the earlier ones.
    int errorBoxes(const std::u16string& words) {
        int n = 0;
        for (const auto& box : vkr::robot::messageBoxes())
            if (box.caption == u"Error" && box.text.find(words) != std::u16string::npos &&
                (box.type & MB_ICONERROR) != 0)
                ++n;
        return n;
    }

    // The names are easily mixed up: kStored is the text when the helper brings no reply,
    // kFromPrinter the one when the reply holds the printer ID. Both are compared whole, down to
    // the missing space after "stored.".
    static constexpr char16_t kStored[] =
        u"Please input the necessary information about your options after printing out the settings sheet.";
    static constexpr char16_t kFromPrinter[] =
        u"Option information has already been stored.Therefore, you do not need to enter any information.";

    CReg reg;
};

TEST_F(PrinterInfo, WithoutAReplyTheDefaultRecordIsWrittenAndShownInStateTwo) {
    ModelShape shape;
    shape.n = 3;
    open(shape);
    machine.setSetting("ink_helper", "fail");
    DWORD size = 112;
    BYTE probe[112];
    ASSERT_NE(reg.GetById(116, probe, &size, 0), ERROR_SUCCESS) << "no record before the dialog";
    // The single flags start as the opposite of what is expected, so a robot that never reached
    // the dialog fails the test instead of passing it.
    bool visible[8] = {}, dashVisible[7] = {}, okEnabled = false, sheetEnabled = false, editEnabled = true;
    bool secondRowVisible = true, option1Visible = true;
    std::vector<std::u16string> shown;
    const INT_PTR result = run([&](HWND d) {
        EXPECT_TRUE(waitForStatus(d, kStored));
        for (int i = 0; i < 8; ++i)
            visible[i] = vkr::robot::visible(item(d, kRow1 + i));
        for (int i = 0; i < 7; ++i)
            dashVisible[i] = vkr::robot::visible(item(d, kRow1Dash + i));
        secondRowVisible = vkr::robot::visible(item(d, kRow2));
        option1Visible = vkr::robot::visible(item(d, kOption1));
        shown = row(d, kRow1, 3);
        okEnabled = vkr::robot::enabled(item(d, kOk));
        sheetEnabled = vkr::robot::enabled(item(d, kSheet));
        editEnabled = vkr::robot::enabled(item(d, kRow1));
        vkr::robot::click(item(d, kCancel));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(visible[0] && visible[1] && visible[2]);
    for (int i = 3; i < 8; ++i)
        EXPECT_FALSE(visible[i]) << "edit " << i + 1;
    // The separator in front of edit k is the (k - 1)th: those of edits 2 and 3 stay.
    EXPECT_TRUE(dashVisible[0] && dashVisible[1]);
    for (int i = 2; i < 7; ++i)
        EXPECT_FALSE(dashVisible[i]) << "separator before edit " << i + 2;
    EXPECT_FALSE(secondRowVisible);
    EXPECT_FALSE(option1Visible);
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"50", u"50", u"50"}));
    EXPECT_TRUE(okEnabled);
    EXPECT_TRUE(sheetEnabled);
    EXPECT_FALSE(editEnabled) << "the values are edited only after the settings sheet";
    // The dialog was cancelled and the record is there all the same: writing the defaults does not
    // wait for OK.
    const PrinterIdRecord r = storedRecord();
    EXPECT_EQ(r.filled, 1u);
    EXPECT_EQ(r.inkSlots, 3u);
    // The three values in use get the default 50 and the rest of the ten stay 0. Without a second
    // row all of row2 is 0.
    EXPECT_EQ(std::vector<DWORD>(r.row1, r.row1 + 10), (std::vector<DWORD>{50, 50, 50, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<DWORD>(r.row2, r.row2 + 10), std::vector<DWORD>(10, 0));
}

TEST_F(PrinterInfo, AReplyWithThePrinterIdShowsItsValuesInStateOne) {
    ModelShape shape;
    shape.n = 4;
    shape.secondRow = true;
    shape.option1 = 2;
    shape.option2 = 3;
    shape.duplexUnit = true;
    open(shape);
    // The eight IDs fill the rows in turn, the first four going to row 1 and the next four to row
    // 2, because n is 4.
    helperAnswers(reply({11, 12, 13, 14, 21, 22, 23, 24}, {40, 41}, {200, 201, 202}, 2));
    std::vector<std::u16string> first, second, option1, option2;
    bool okEnabled = false, sheetEnabled = true, unitEnabled = true;
    UINT unitState = 0;
    const INT_PTR result = run([&](HWND d) {
        EXPECT_TRUE(waitForStatus(d, kFromPrinter));
        // The unit box follows the values in the same timer message.
        EXPECT_TRUE(waitUntil([&] { return !vkr::robot::enabled(item(d, kUnit)); }));
        first = row(d, kRow1, 4);
        second = row(d, kRow2, 4);
        option1 = row(d, kOption1, 2);
        option2 = {vkr::robot::text(item(d, 6275)), vkr::robot::text(item(d, 6276)),
                   vkr::robot::text(item(d, 6278))};
        okEnabled = vkr::robot::enabled(item(d, kOk));
        sheetEnabled = vkr::robot::enabled(item(d, kSheet));
        unitEnabled = vkr::robot::enabled(item(d, kUnit));
        unitState = vkr::robot::checkState(item(d, kUnit));
        vkr::robot::click(item(d, kCancel));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(first, (std::vector<std::u16string>{u"11", u"12", u"13", u"14"}));
    EXPECT_EQ(second, (std::vector<std::u16string>{u"21", u"22", u"23", u"24"}));
    EXPECT_EQ(option1, (std::vector<std::u16string>{u"40", u"41"}));
    EXPECT_EQ(option2, (std::vector<std::u16string>{u"200", u"201", u"202"}));
    EXPECT_TRUE(okEnabled);
    // The printer has already told its values, so there is no sheet to print and read them from.
    EXPECT_FALSE(sheetEnabled);
    // The reply tells the unit is there: shown, not to be changed, and stored.
    EXPECT_FALSE(unitEnabled);
    EXPECT_EQ(unitState, UINT(BST_CHECKED));
    DWORD unit = 0, size = sizeof unit;
    EXPECT_EQ(reg.GetById(265, &unit, &size, 0), ERROR_SUCCESS);
    // The reply's unit byte was 2, but what is stored is just that the unit is there, as 1.
    EXPECT_EQ(unit, 1u);
}

TEST_F(PrinterInfo, BadValuesAreRefusedAndOkStoresEveryGroup) {
    ModelShape shape;
    shape.n = 2;
    shape.secondRow = true;
    shape.option1 = 2;
    shape.option2 = 1;
    shape.option3 = true;
    open(shape);
    machine.setSetting("ink_helper", "fail");
    bool editEnabledAfterSheet = false, openAfterBadOk = false, openAfterBadOption = false;
    int errorsOnLeave = 0;
    const INT_PTR result = run([&](HWND d) {
        EXPECT_TRUE(waitForLastFill(d, kStored));
        // The edits are locked until the sheet has been sent; this click opens both the rows and
        // the options for input.
        vkr::robot::click(item(d, kSheet));
        editEnabledAfterSheet = vkr::robot::enabled(item(d, kRow1)) && vkr::robot::enabled(item(d, kOption2));
        // One case for each way to be wrong: empty, not a number, and one above the limit of 99.
        // Each leave brings its own message, three in all.
        for (const char16_t* bad : {u"", u"1a", u"100"}) {
            SetWindowTextW(item(d, kRow1), bad);
            leave(d, kRow1);
        }
        errorsOnLeave = errorBoxes(u"range of  0 to 99");
        // The first edit still holds "100" from the loop, so OK checks it again, shows a fourth
        // message and keeps the dialog open.
        vkr::robot::click(item(d, kOk));
        openAfterBadOk = IsWindow(d) && vkr::robot::visible(d);
        // A leading zero is accepted and read as decimal: "07" is stored as 7. The 99 next to it
        // is the highest value allowed.
        SetWindowTextW(item(d, kRow1), u"07");
        SetWindowTextW(item(d, kRow1 + 1), u"99");
        SetWindowTextW(item(d, kRow2), u"0");
        SetWindowTextW(item(d, kRow2 + 1), u"42");
        SetWindowTextW(item(d, kOption1), u"33");
        SetWindowTextW(item(d, kOption1 + 1), u"34");
        SetWindowTextW(item(d, kOption3), u"12");
        // Options go up to 255, not 99, so 256 is the first value refused. The rows are valid by
        // now, which leaves this edit as the one reason for staying open.
        SetWindowTextW(item(d, kOption2), u"256");
        vkr::robot::click(item(d, kOk));
        openAfterBadOption = IsWindow(d) && vkr::robot::visible(d);
        SetWindowTextW(item(d, kOption2), u"255");
        vkr::robot::click(item(d, kOk));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_TRUE(editEnabledAfterSheet);
    EXPECT_EQ(errorsOnLeave, 3);
    EXPECT_TRUE(openAfterBadOk);
    EXPECT_TRUE(openAfterBadOption);
    EXPECT_EQ(errorBoxes(u"range of  0 to 99"), 4) << "the three edits left and the first OK";
    EXPECT_EQ(errorBoxes(u"range of  0 to 255"), 1);
    const PrinterIdRecord r = storedRecord();
    EXPECT_EQ(r.filled, 1u);
    EXPECT_EQ(r.inkSlots, 2u);
    EXPECT_EQ(std::vector<DWORD>(r.row1, r.row1 + 3), (std::vector<DWORD>{7, 99, 0}));
    EXPECT_EQ(std::vector<DWORD>(r.row2, r.row2 + 3), (std::vector<DWORD>{0, 42, 0}));
    // An option is stored as its count followed by the values, in a block of 8 bytes padded with
    // zeros.
    BYTE option[8] = {}, expected1[8] = {2, 33, 34}, expected2[8] = {1, 255};
    DWORD size = sizeof option;
    ASSERT_EQ(reg.GetById(146, option, &size, 0), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(option, expected1, 8), 0);
    // The read before this one changed size to the length it found, so the room has to be set
    // again.
    size = sizeof option;
    ASSERT_EQ(reg.GetById(147, option, &size, 0), ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(option, expected2, 8), 0);
    DWORD rt = 0;
    size = sizeof rt;
    ASSERT_EQ(reg.GetById(150, &rt, &size, 0), ERROR_SUCCESS);
    EXPECT_EQ(rt, 12u);
}

TEST_F(PrinterInfo, TheUnitBoxStaysCheckedWhileTheSettingsNeedTheUnit) {
    ModelShape shape;
    shape.duplexUnit = true;
    open(shape);
    machine.setSetting("ink_helper", "fail");
    // The registry says the unit is missing, so a checked box can come from the print settings
    // alone.
    DWORD absent = 0;
    ASSERT_EQ(reg.SetById(265, &absent, sizeof absent, 4), ERROR_SUCCESS);
    settings->SetDuplexMode(2);
    settings->GetDevMode()->pvFlags964 |= 32; // two-sided kind 3
    ASSERT_EQ(settings->GetDuplexKind(), 3);
    bool enabled = true;
    UINT checked = 0;
    const INT_PTR result = run([&](HWND d) {
        EXPECT_TRUE(waitForLastFill(d, kStored));
        // The click must have no effect: the box is disabled, and two-sided printing of kind 3
        // keeps it checked.
        vkr::robot::click(item(d, kUnit));
        enabled = vkr::robot::enabled(item(d, kUnit));
        checked = vkr::robot::checkState(item(d, kUnit));
        vkr::robot::click(item(d, kOk));
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(checked, UINT(BST_CHECKED));
    EXPECT_EQ(settings->GetDuplexKind(), 3) << "the settings keep two-sided printing";
}

TEST_F(PrinterInfo, AHelperThatNeverAnswersEndsInStateTwoAfterTheBound) {
    ModelShape shape;
    open(shape);
    machine.setSetting("ink_helper", "die");
    // Switched on before the dialog opens, so that its whole wait runs on the clock the robot
    // moves. In real time the test would have to sit through it.
    vkr::clock::setVirtual(true);
    std::u16string before;
    bool okBefore = true, okAfter = false, reached = false;
    const INT_PTR result = run([&](HWND d) {
        // Read before the clock is moved: the dialog is still waiting for the helper and OK is
        // locked.
        before = vkr::robot::text(item(d, kStatus));
        okBefore = vkr::robot::enabled(item(d, kOk));
        reached = waitForStatus(d, kStored, true);
        okAfter = vkr::robot::enabled(item(d, kOk));
        vkr::robot::click(item(d, kCancel));
    });
    vkr::clock::setVirtual(false);
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(before, u"Checking the Printer Status, Please wait...");
    EXPECT_FALSE(okBefore);
    EXPECT_TRUE(reached);
    EXPECT_TRUE(okAfter);
}

// Writes below, across and in whole multiples of the buffer reach the port in their order, in one job.
TEST_F(PrinterInfo, TheRawJobKeepsEveryByteInItsOrder) {
    // Collects the pieces as they are written, to be compared with the port's output as a whole.
    // The sizes add up to 14244 bytes and include an empty write, which must succeed and add
    // nothing.
    std::vector<uint8_t> all;
    CRawPrintJob job;
    ASSERT_TRUE(job.Open(printerName.c_str(), u"Setting Sheet"));
    for (size_t size : {100u, 3000u, 4096u, 2047u, 1u, 0u, 5000u}) {
        std::vector<uint8_t> piece(size);
        for (size_t i = 0; i < size; ++i)
            piece[i] = uint8_t((all.size() + i) * 7 + size);
        ASSERT_TRUE(job.Write(piece.data(), piece.size())) << size;
        all.insert(all.end(), piece.begin(), piece.end());
    }
    ASSERT_TRUE(job.Close());
    const std::string written = simtest::slurp(machine.root() / "out.prn");
    EXPECT_EQ(written, std::string(all.begin(), all.end()));
    // A queue that does not exist makes the static call return false.
    EXPECT_FALSE(CRawPrintJob::Send(u"No Such Queue", u"Setting Sheet", all.data(), 10));
}

// The page's services as the utility commands meet them, with a runner that notes the template it opens.
class RecordingServices : public UtilCommon::IUtilComIns {
public:
    // The resource holder is borrowed and has to outlive this object; in the test below the
    // fixture owns it.
    explicit RecordingServices(UtilCommon::IUtilRes* res) : res_(res) {}
    void SetTempFolderReady(int16_t) override {}
    void SetTempFolder(const WCHAR*) override {}
    int16_t IsTempFolderReady() override { return 1; }
    // The terminator is written only when there is room for it, so a count of 0 leaves the buffer
    // alone.
    void GetTempFolder(WCHAR* out, DWORD count) override {
        if (count)
            out[0] = 0;
    }
    int IsStatusMonitorUsable() override { return 0; }
    UtilCommon::IUtilData* GetData() override { return nullptr; }
    UtilCommon::IUtilRes* GetRes() override { return res_; }
    WinObj::IWinObj* GetWindowList() override { return nullptr; }
    PageState* GetPageState() override { return nullptr; }
    int MayChangeSettings() override { return 1; }
    UtilCommon::IUtilTheme* GetTheme() override { return nullptr; }
    int32_t GetUtilityUpdateFlag() override { return 0; }
    int SetUtilityUpdateFlag(int32_t) override { return 1; }
    UtilCommon::UtilityDialogRunner GetDialogRunner() override {
        // The lambda captures nothing, so the template id goes to a static member, the one place
        // both it and the test can reach.
        return [](int templateId, HWND, UtilCommon::IUtilRes*, PageState*) -> INT_PTR {
            opened = templateId;
            return IDCANCEL;
        };
    }
    void SetDialogRunner(UtilCommon::UtilityDialogRunner) override {}
    static inline int opened = 0;

private:
    UtilCommon::IUtilRes* res_;
};

// No button of the page carries command 32, but a row that did would open the dialog.
TEST_F(PrinterInfo, CommandThirtyTwoOpensTheDialog) {
    // Creates res, which the services hand on; before open() the pointer would be null.
    open(ModelShape{});
    RecordingServices services(res.get());
    HWND page =
        CreateWindowExW(0, u"Static", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    std::unique_ptr<WinObj::IUtilCommand> command(
        UtilImp::MakeDriverUtilityCommand(page, &services, 4140, 32));
    ASSERT_NE(command, nullptr);
    // Execute() gives 0 although the runner answered IDCANCEL, so the id noted by the runner is
    // what proves the dialog was asked for.
    EXPECT_EQ(command->Execute(), 0);
    EXPECT_EQ(RecordingServices::opened, kInfo);
    DestroyWindow(page);
}

// ---- the settings sheet and the printer emulator ----

class SettingsSheet : public PrinterInfo {
protected:
    void SetUp() override {
        PrinterInfo::SetUp();
        // The emulator is built with the tests: missing, it is a broken build, not a case to skip.
        ASSERT_TRUE(fs::exists(vkr::testing::outDir() / "printer-sim")) << "printer-sim missing from the build";
        // The port's name ties the queue to the emulator: SIM:vk1 here and "--name vk1" below,
        // both under the same machine folder.
        simtest::Result r = simtest::run(machine, "vkctl",
                                         {"add-printer", "Sim", "--driver", "VK-R2200", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(OpenPrinterW(simName.data(), &simPrinter, nullptr));
        out = machine.root() / "sim-out";
        sim = std::make_unique<simtest::Emulator>(std::vector<std::string>{"--model", "VK-R2200", "--machine",
                                                                           machine.root().string(), "--name",
                                                                           "vk1", "--out", out.string()});
        // Takes the emulator's first line, its sign of having started, so that the lines
        // nextSummary() reads belong to jobs.
        ASSERT_NE(sim->line(), "") << "the emulator did not start";
    }
    void TearDown() override {
        // The emulator goes first, as it works in the machine's folder, which the base class still
        // has in use.
        sim.reset();
        if (simPrinter)
            ClosePrinter(simPrinter);
        PrinterInfo::TearDown();
    }
    // The summary of the emulator's next job.
    std::string nextSummary() {
        // The emulator writes a line for each job, beginning with the name of the job's folder and
        // a space. Each call uses up one line, so it is made once for a job and in the order of
        // sending.
        const std::string line = sim->line();
        const size_t space = line.find(' ');
        EXPECT_NE(space, std::string::npos) << line;
        return simtest::slurp(out / line.substr(0, space) / "summary.json");
    }
    static long number(const std::string& json, const std::string& key) {
        std::smatch m;
        // Takes the first match, so a key that occurs more than once gives its earliest number. A
        // missing key gives -1, which no expected length equals.
        if (!std::regex_search(json, m, std::regex("\"" + key + "\": (\\d+)")))
            return -1;
        return std::stol(m[1]);
    }

    std::u16string simName = u"Sim";
    HANDLE simPrinter = nullptr;
    fs::path out;
    std::unique_ptr<simtest::Emulator> sim;
};

TEST_F(SettingsSheet, EveryCombinationHasTheLengthItsPartsAddUpTo) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Six independent parts make 2^6 = 64 combinations, with one bit of the mask for each.
    for (int mask = 0; mask < 64; ++mask) {
        CPrinterInfoUI::SheetContent c;
        c.printerId = mask & 1, c.option1 = mask & 2, c.option2 = mask & 4, c.option3 = mask & 8;
        c.preamble = mask & 16, c.timeStamp = mask & 32;
        const int groups = (mask & 1) + !!(mask & 2) + !!(mask & 4) + !!(mask & 8);
        // A fixed 47 bytes, 7 for each group, 27 for the preamble, and 30 with the time stamp or
        // 13 without. Mask 0 gives 47 + 13 = 60, and mask 63 gives 47 + 28 + 27 + 30 = 132.
        const size_t expected = 47 + 7 * groups + (c.preamble ? 27 : 0) + (c.timeStamp ? 30 : 13);
        const std::vector<uint8_t> sheet = CPrinterInfoUI::BuildSettingsSheet(c, now);
        ASSERT_EQ(sheet.size(), expected) << mask;
        // A few whole jobs go to the emulator, which must read them as a complete sheet.
        if (mask != 1 && mask != 15 && mask != 63 && mask != 18 + 32)
            continue;
        ASSERT_TRUE(CRawPrintJob::Send(simName.c_str(), u"Setting Sheet", sheet.data(), sheet.size()))
            << mask;
        const std::string summary = nextSummary();
        EXPECT_EQ(number(summary, "bytes"), long(expected)) << mask;
        EXPECT_NE(summary.find("\"complete\": true"), std::string::npos) << mask << summary;
        EXPECT_NE(summary.find("\"problems\": [],"), std::string::npos) << mask << summary;
    }
}

TEST_F(SettingsSheet, TheButtonSendsTheSheetWithTheModelsRequests) {
    ModelShape shape;
    shape.n = 3;
    shape.timeStamp = true;
    shape.option1 = 2;
    shape.option3 = true;
    // The dialog has to work on the emulator's queue; with the default one the sheet would go to
    // the other printer and nextSummary() would have no job to read.
    open(shape, simPrinter, simName.c_str());
    machine.setSetting("ink_helper", "fail");
    // Taken before the sheet is printed and compared with the time printed on it, by year and
    // month.
    SYSTEMTIME before{};
    GetLocalTime(&before);
    bool editable = false;
    const INT_PTR result = run([&](HWND d) {
        EXPECT_TRUE(waitForLastFill(d, kStored));
        vkr::robot::click(item(d, kSheet));
        editable = vkr::robot::enabled(item(d, kRow1));
        vkr::robot::click(item(d, kCancel));
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(editable);
    const std::string summary = nextSummary();
    // Three groups, the printer ID, option 1 and option 3, and the time stamp without a preamble:
    // 98 bytes.
    EXPECT_EQ(number(summary, "bytes"), 47 + 3 * 7 + 30);
    EXPECT_NE(summary.find("\"text\": \"Printer ID\""), std::string::npos) << summary;
    std::smatch m;
    // The kinds number the groups from 0 for the printer ID. Option 2 is not part of this model,
    // so 2 is missing from the list.
    ASSERT_TRUE(std::regex_search(summary, m,
                                  std::regex("\"settings_sheet\": \\{\"kinds\": \\[0, 1, 3\\], \"time\": "
                                             "\\{\"year\":(\\d+),\"month\":(\\d+),\"day\":(\\d+)")))
        << summary;
    EXPECT_EQ(std::stoi(m[1]), before.wYear);
    EXPECT_EQ(std::stoi(m[2]), before.wMonth);
    // The commands in their order: the resets, the remote block with the time and the requests, the
    // page end, and the closing block.
    std::vector<std::string> order;
    const std::regex command("\"command\": \"([^\"]+)\"");
    const size_t commandsAt = summary.find("\"commands\": [");
    ASSERT_NE(commandsAt, std::string::npos);
    // Starts at the command list, so that matches elsewhere in the summary do not count. The
    // iterator refers to summary itself, which has to stay unchanged during the loop.
    for (auto it = std::sregex_iterator(summary.begin() + long(commandsAt), summary.end(), command);
         it != std::sregex_iterator(); ++it)
        order.push_back((*it)[1]);
    // TI carries the time and has to come before the requests. The three AI stand for the three
    // groups, so another group in the shape adds one more here.
    EXPECT_EQ(order, (std::vector<std::string>{"ESC @", "ESC @", "text", "ESC ( R", "TI", "AI", "AI", "AI",
                                               "remote exit", "FF", "ESC @", "ESC @", "ESC ( R", "LD", "JE",
                                               "remote exit"}));
}

} // namespace
