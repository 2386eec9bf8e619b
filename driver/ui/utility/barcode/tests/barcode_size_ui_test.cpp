// The barcode and symbol size dialog opened from the size button of the barcode dialog on an installed
// printer, measured by the barcode manager whose calls its log records.
#include "barcode_dialog_fixture.h"
#include "utility/barcode/dlg_barcode_size.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr int kSizeButton = 7640, kResult = 7729;
constexpr int kValueIds[] = {7734, 7737, 7740, 7711, 7714, 7717};
constexpr const char16_t* kResultText =
    u"The entire symbol width and entire symbol height depends on the printer resolution. This printer "
    u"resolution is determined by \"Media Type\" and \"Print Quality\". For more information, see the Help.";
constexpr const char16_t* kSettingError = u"Setting error. Unable to generate a symbol with the current setting.";

// What dialog 7700 showed once its values were in.
struct Shown {
    std::map<int, std::u16string> text;
    std::map<int, bool> enabled;
    bool opened = false;
};

// One MakeBarcodeEX call of the manager's log.
struct Call {
    int type = 0, horizontal = 0, vertical = 0, result = 0, width = 0, height = 0;
    std::string data;
};

// The result text comes with the values, once the manager has answered.
void waitForValues(HWND size) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (vkr::robot::text(item(size, kResult)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::vector<uint8_t> FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class BarcodeSizeTest : public BarcodeDialogTest {
protected:
    void SetUp() override {
        BarcodeDialogTest::SetUp();
        // The scripted answers count within the process; every test starts from the first.
        unsetenv("VKR_BMG_RESULT_CALLS");
        std::filesystem::remove(log());
    }
    std::filesystem::path log() const { return machine.root() / "log" / "bmg.log"; }
    std::string logText() const {
        std::ifstream in(log());
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<Call> calls() const {
        std::vector<Call> out;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("ordinal 1 ", 0) != 0)
                continue;
            Call c;
            std::istringstream words(line);
            std::string word, resolution;
            while (words >> word) {
                if (word == "type")
                    words >> c.type;
                else if (word == "resolution")
                    words >> resolution;
                else if (word == "data")
                    words >> c.data;
                else if (word == "result")
                    words >> c.result;
                else if (word == "width")
                    words >> c.width;
                else if (word == "height")
                    words >> c.height;
            }
            std::sscanf(resolution.c_str(), "%dx%d", &c.horizontal, &c.vertical);
            if (c.data.rfind("result", 0) == 0) // empty data: the next word was read as data
                c.data.clear();
            out.push_back(c);
        }
        return out;
    }
    // Chooses the type and rotation in dialog 7500, lets `prepare` act on it, presses the size button and
    // reads dialog 7700 once its result text is in; OK closes it, Cancel the barcode dialog.
    Shown measure(int type, int rotation, const std::function<void(HWND)>& prepare = {}) {
        Shown shown;
        run([&](HWND d) {
            EXPECT_TRUE(selectData(d, 7508, type)) << type;
            EXPECT_TRUE(vkr::robot::select(item(d, 7517), rotation));
            if (prepare)
                prepare(d);
            PostMessageW(d, WM_COMMAND, MAKEWPARAM(kSizeButton, BN_CLICKED), LPARAM(item(d, kSizeButton)));
            HWND size = vkr::robot::waitForDialog(kSizeDialog);
            if (size == nullptr) {
                ADD_FAILURE() << "no size dialog";
                vkr::robot::click(item(d, 7633));
                return;
            }
            shown.opened = true;
            waitForValues(size);
            for (int id : {7705, 7707, 7710, 7733, 7715, 7738, kResult, 7734, 7737, 7740, 7711, 7714, 7717}) {
                shown.text[id] = vkr::robot::text(item(size, id));
                shown.enabled[id] = enabled(size, id);
            }
            vkr::robot::click(item(size, 7730));
            EXPECT_TRUE(vkr::robot::waitGone(size));
            vkr::robot::click(item(d, 7633));
        });
        return shown;
    }
};

bool AllEmpty(Shown& s) {
    for (int id : kValueIds)
        if (!s.text[id].empty())
            return false;
    return true;
}

} // namespace

// The labels and rows by family and rotation.
TEST_F(BarcodeSizeTest, LabelsAndRowsFollowTheFamilyAndRotation) {
    struct Case {
        int type, rotation;
        const char16_t *horizontal, *vertical, *module;
        bool moduleShown, heightShown;
    };
    const Case cases[] = {
        {2, 0, u"Width", u"Height", u"Module", true, true},      // EAN-13 upright
        {8, 1, u"Height", u"Width", u"Module", true, true},      // Code128 turned 90 degrees
        {258, 0, u"Width", u"Width", u"Module", true, false},    // QR Code
        {263, 1, u"Width", u"Width", u"Cell Size", true, false}, // AztecCode, also turned
        {264, 0, u"Width", u"Width", u"Cell Size", true, false}, // square DataMatrix
        {259, 3, u"Height", u"Width", u"Module", false, true},   // MaxiCode
        {265, 0, u"Width", u"Height", u"Cell Size", true, true}, // DataMatrix(Rectangle)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The default square size is too small for the sample text: the size follows the data.
        Shown s = measure(c.type, c.rotation, [&](HWND d) {
            if (c.type == 264)
                vkr::robot::click(item(d, 7625));
        });
        ASSERT_TRUE(s.opened);
        EXPECT_EQ(s.text[kResult], kResultText) << logText();
        std::filesystem::remove(log());
        EXPECT_EQ(s.text[7707], c.horizontal);
        EXPECT_EQ(s.text[7705], c.vertical);
        if (c.type > 15)
            EXPECT_EQ(s.text[7710], c.module);
        EXPECT_EQ(s.text[7738], settings->IsMetric() != 0 ? u"mm" : u"inch");
        for (int id : {7714, 7737})
            EXPECT_FALSE(s.text[id].empty()) << id;
        for (int id : {7711, 7734}) {
            EXPECT_EQ(s.text[id].empty(), !c.moduleShown) << id;
            EXPECT_EQ(s.enabled[id], c.moduleShown) << id;
        }
        for (int id : {7717, 7740}) {
            EXPECT_EQ(s.text[id].empty(), !c.heightShown) << id;
            EXPECT_EQ(s.enabled[id], c.heightShown) << id;
        }
    }
}

// The values are what the manager reported, by the pass and rotation rules.
TEST_F(BarcodeSizeTest, ValuesAreTheManagersSizesConverted) {
    for (int rotation : {0, 1}) {
        SCOPED_TRACE(rotation);
        std::filesystem::remove(log());
        Shown s = measure(2, rotation);
        // The maker asks for a retry when the symbol is larger than the request's 1 x 1: the last call of
        // each pass is the one measured.
        std::vector<Call> made;
        for (const Call& c : calls())
            if (made.empty() || made.back().vertical != c.vertical || made.back().horizontal != c.horizontal)
                made.push_back(c);
            else
                made.back() = c;
        ASSERT_EQ(made.size(), 3u) << logText();
        int32_t sizes[6] = {};
        const int resolutions[3][2] = {{360, 180}, {360, 360}, {720, 360}};
        for (int pass = 1; pass <= 3; ++pass) {
            const Call& c = made[size_t(pass - 1)];
            EXPECT_EQ(c.type, 2);
            EXPECT_EQ(c.horizontal, resolutions[pass - 1][0]);
            EXPECT_EQ(c.vertical, resolutions[pass - 1][1]);
            EXPECT_EQ(c.result, 0);
            EXPECT_GT(c.width, 1);
            StorePassSize(pass, rotation, c.width, c.height, sizes);
        }
        const bool metric = settings->IsMetric() != 0;
        EXPECT_EQ(s.text[7714], FormatSize(sizes[2], metric));
        EXPECT_EQ(s.text[7717], FormatSize(sizes[3], metric));
        EXPECT_EQ(s.text[7737], FormatSize(sizes[4], metric));
        EXPECT_EQ(s.text[7740], FormatSize(sizes[5], metric));
        EXPECT_EQ(s.text[7734], s.text[7711]);
    }
}

// A result of -10 is retried once; another error empties every value and names the failure.
TEST_F(BarcodeSizeTest, ScriptedManagerResults) {
    machine.setSetting("bmg_make_results", "-10,0");
    Shown retried = measure(2, 0);
    EXPECT_EQ(calls().size(), 4u) << "one more call for the first pass";
    EXPECT_EQ(retried.text[kResult], kResultText);
    EXPECT_FALSE(retried.text[7714].empty());

    std::filesystem::remove(log());
    machine.setSetting("bmg_make_results", "-7");
    Shown failed = measure(2, 0);
    EXPECT_EQ(calls().size(), 1u) << "a failed pass stops the later ones";
    EXPECT_EQ(failed.text[kResult], kSettingError);
    EXPECT_TRUE(AllEmpty(failed));
}

// Hexadecimal input reaches the manager as one byte per decoded character, also above 127.
TEST_F(BarcodeSizeTest, HexadecimalInputIsHandedOverAsBytes) {
    Shown s = measure(258, 0, [](HWND d) {
        if (!checked(d, 7518))
            vkr::robot::click(item(d, 7518));
        vkr::robot::type(item(d, 7513), u"C3A9");
    });
    const std::vector<Call> made = calls();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made[0].data, "C3A9");
    EXPECT_EQ(s.text[kResult], kResultText);
}

// Without the manager's module key the sizes are not measured: the failure shows as one, not as zeros.
TEST_F(BarcodeSizeTest, MissingManagerShowsTheSettingError) {
    setKey(u"BMGModuleI64", nullptr);
    rebind();
    Shown s = measure(2, 0);
    EXPECT_EQ(s.text[kResult], kSettingError);
    EXPECT_TRUE(AllEmpty(s));
}

// The dialog changes nothing and the caller frees the test text copy.
TEST_F(BarcodeSizeTest, OpeningAndClosingChangesNothing) {
    std::vector<uint8_t> workBefore, workAfter, devBefore, devAfter, userBefore, userAfter;
    std::filesystem::path userFile;
    for (const auto& e : std::filesystem::recursive_directory_iterator(machine.root()))
        if (e.path().extension() == ".ucf")
            userFile = e.path();
    const WCHAR* textAfter = u"x";
    uint32_t lengthAfter = 1;
    auto bytes = [](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        return std::vector<uint8_t>(b, b + n);
    };
    run([&](HWND d) {
        const auto* work = WorkRecordOf(settings);
        workBefore = bytes(work, sizeof *work);
        devBefore = bytes(settings->GetDevMode(), kDevModeSize);
        if (!userFile.empty())
            userBefore = FileBytes(userFile);
        PostMessageW(d, WM_COMMAND, MAKEWPARAM(kSizeButton, BN_CLICKED), LPARAM(item(d, kSizeButton)));
        HWND size = vkr::robot::waitForDialog(kSizeDialog);
        ASSERT_NE(size, nullptr);
        waitForValues(size);
        vkr::robot::click(item(size, 7730));
        EXPECT_TRUE(vkr::robot::waitGone(size));
        // The caller frees the copy once the dialog has returned.
        const auto freed = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (work->SampleTextLength != 0 && std::chrono::steady_clock::now() < freed)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        workAfter = bytes(work, sizeof *work);
        textAfter = work->SampleText;
        lengthAfter = work->SampleTextLength;
        devAfter = bytes(settings->GetDevMode(), kDevModeSize);
        if (!userFile.empty())
            userAfter = FileBytes(userFile);
        vkr::robot::click(item(d, 7633));
    });
    EXPECT_EQ(textAfter, nullptr);
    EXPECT_EQ(lengthAfter, 0u);
    EXPECT_EQ(workAfter, workBefore);
    EXPECT_EQ(devAfter, devBefore);
    EXPECT_EQ(userAfter, userBefore);
}

// vkctl pictures the size dialog once its values are in: the manager has answered all three passes by
// then, and ImageMagick reads the picture at the size vkctl names. On the model's defaults the dialog
// holds UPC-A with its own sample text, which Barcodemaker measures: no setting error.
TEST_F(BarcodeSizeTest, VkctlWritesThePictureWithTheMeasuredValues) {
    const std::filesystem::path png = machine.root() / "size.png";
    const std::string vkctl = (vkr::testing::outDir() / "vkctl").string() + " --machine " + machine.root().string() +
                              " utility Labels barcode-size --png " + png.string() + " 2>&1";
    const std::string printed = OutputOf(vkctl + "; echo exit=$?");
    ASSERT_NE(printed.find("exit=0"), std::string::npos) << printed;
    bool measured = false;
    for (const Call& c : calls())
        measured = measured || (c.horizontal == 720 && c.result == 0);
    EXPECT_TRUE(measured) << logText();
    const size_t colon = printed.rfind(": ");
    ASSERT_NE(colon, std::string::npos) << printed;
    const std::string size = printed.substr(colon + 2, printed.find('\n', colon) - colon - 2);
    EXPECT_EQ(OutputOf("identify -format '%wx%h' '" + png.string() + "'"), size);
}

// The sample picture of the type and the rulers are drawn from the common module when the parent is
// asked to draw them.
TEST_F(BarcodeSizeTest, SampleAndRulersAreDrawn) {
    std::map<int, int> dark;
    run([&](HWND d) {
        EXPECT_TRUE(selectData(d, 7508, 258));
        PostMessageW(d, WM_COMMAND, MAKEWPARAM(kSizeButton, BN_CLICKED), LPARAM(item(d, kSizeButton)));
        HWND size = vkr::robot::waitForDialog(kSizeDialog);
        ASSERT_NE(size, nullptr);
        for (int id : {7703, 7704, 7706}) {
            HWND control = item(size, id);
            RECT r{};
            GetClientRect(control, &r);
            HDC screen = GetDC(nullptr);
            HDC dc = CreateCompatibleDC(screen);
            HBITMAP canvas = CreateCompatibleBitmap(screen, r.right, r.bottom);
            HGDIOBJ old = SelectObject(dc, canvas);
            RECT all{0, 0, r.right, r.bottom};
            FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            vkr::robot::drawItem(control, 0, dc);
            for (int y = 0; y < r.bottom; ++y)
                for (int x = 0; x < r.right; ++x)
                    dark[id] += GetPixel(dc, x, y) == RGB(0, 0, 0) ? 1 : 0;
            SelectObject(dc, old);
            DeleteObject(canvas);
            DeleteDC(dc);
            ReleaseDC(nullptr, screen);
        }
        vkr::robot::click(item(size, 7730));
        EXPECT_TRUE(vkr::robot::waitGone(size));
        vkr::robot::click(item(d, 7633));
    });
    for (int id : {7703, 7704, 7706})
        EXPECT_GT(dark[id], 20) << id;
}

// Code128 with minimize width: the manager converts the text before the split, and the data it is handed
// is the converted text, also when that is longer than the test text's buffer.
TEST_F(BarcodeSizeTest, MinimizeWidthHandsOverTheConvertedText) {
    struct Case {
        std::u16string text;
        std::string data; // the first bytes handed over
    };
    const Case cases[] = {
        {u"ABab", "7B42414261"},                            // "{BABab"
        {std::u16string(500, u'{'), "7B427B7B7B7B7B7B"}, // every "{" doubled: beyond the 513 characters
    };
    for (const Case& c : cases) {
        std::filesystem::remove(log());
        Shown s = measure(8, 0, [&](HWND d) {
            if (!checked(d, 7649))
                EXPECT_TRUE(vkr::robot::click(item(d, 7649)));
            vkr::robot::type(item(d, 7513), c.text);
        });
        ASSERT_TRUE(s.opened);
        EXPECT_NE(logText().find("ordinal 6"), std::string::npos);
        const std::vector<Call> made = calls();
        ASSERT_FALSE(made.empty()) << logText();
        EXPECT_EQ(made[0].data.substr(0, c.data.size()), c.data);
        if (c.text.size() < 10)
            EXPECT_EQ(s.text[kResult], kResultText) << logText();
    }
}
