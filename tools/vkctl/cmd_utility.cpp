// vkctl utility: opens one of the driver's utility dialogs as a user does (the printer's document
// properties, the Driver Utilities page, the dialog's button), writes its picture when asked and cancels.
#include "command.h"
#include "printer_handle.h"
#include "vkr/png.h"
#include "vkr/robot.h"
#include "vkr/win/ddiui.h"
#include "vkr/win/user.h"

#include <prsht.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace vkr::vkctl {

namespace {

namespace robot = vkr::robot;

// A dialog opened from inside another one: its button there, its template, the label whose text tells
// that it is complete, and its closing button.
struct InnerDialog {
    int button;
    int templateId;
    int readyLabel;
    int closeButton;
};

struct UtilityDialog {
    const char* name;
    int pageButton;
    int templateId;
    int cancelButton;
    InnerDialog inner;
};

constexpr UtilityDialog kDialogs[] = {
    {"preferences", 4116, 6150, 6167, {}},
    {"log", 4120, 4700, 4718, {}},
    {"barcode", 4124, 7500, 7633, {}},
    // The size dialog measures after it shows; its result text comes with the values.
    {"barcode-size", 4124, 7500, 7633, {7640, 7700, 7729, 7730}},
    {"import-export", 4128, 7900, 7901, {}},
    {"font-replacement", 4132, 7800, 7809, {}},
};
constexpr int kDriverUtilitiesTab = 2;
constexpr uint64_t kWait = 20000;

// The property sheet of the document properties, once it shows a page.
HWND waitForSheet() {
    robot::Query query;
    query.className = u"#32770";
    query.title = u"";
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < kWait) {
        HWND found = robot::waitFor(query, kWait);
        for (HWND sheet : {found, found ? GetWindow(found, GW_OWNER) : nullptr})
            if (sheet && SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0))
                return sheet;
        Sleep(20);
    }
    return nullptr;
}

int run(const Args& args) {
    args.expect(2, 2);
    const std::string printerName = args.positional()[0], which = args.positional()[1];
    const UtilityDialog* dialog = nullptr;
    for (const UtilityDialog& d : kDialogs)
        if (which == d.name)
            dialog = &d;
    if (dialog == nullptr)
        throw Failure("unknown utility dialog '" + which +
                          "' (preferences, log, barcode, barcode-size, import-export or font-replacement)",
                      2);
    const std::optional<std::string> png = args.option("png");
    Printer printer(printerName, PRINTER_ACCESS_USE);
    std::u16string device = wide(printerName);
    const LONG size = DocumentPropertiesW(nullptr, printer.handle(), device.data(), nullptr, nullptr, 0);
    if (size <= 0)
        failLast("cannot read the document properties of " + printerName);
    std::vector<BYTE> out(size_t(size), 0);

    std::string failure;
    int width = 0, height = 0;
    std::thread user([&] {
        HWND sheet = waitForSheet();
        if (sheet == nullptr) {
            failure = "the document properties of " + printerName + " did not open";
            return;
        }
        robot::select(sheet, kDriverUtilitiesTab);
        HWND page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
        HWND button = page ? robot::item(page, dialog->pageButton) : nullptr;
        if (button == nullptr || !robot::enabled(button)) {
            failure = "the Driver Utilities page of " + printerName + " offers no " + which + " button";
            robot::click(robot::item(sheet, IDCANCEL));
            return;
        }
        // The button's click runs the dialog modally on the sheet's thread: it is pressed from a thread
        // of its own.
        std::thread press([button] { robot::click(button); });
        HWND shown = robot::waitForDialog(dialog->templateId, kWait);
        if (shown == nullptr) {
            failure = "the " + which + " dialog of " + printerName + " did not open";
        } else {
            HWND pictured = shown;
            std::thread pressInner;
            if (dialog->inner.button != 0) {
                HWND innerButton = robot::item(shown, dialog->inner.button);
                pressInner = std::thread([innerButton] { robot::click(innerButton); });
                pictured = robot::waitForDialog(dialog->inner.templateId, kWait);
                const DWORD start = GetTickCount();
                while (pictured != nullptr && robot::text(robot::item(pictured, dialog->inner.readyLabel)).empty() &&
                       GetTickCount() - start < kWait)
                    Sleep(20);
                if (pictured == nullptr)
                    failure = "the " + which + " dialog of " + printerName + " did not open";
                else if (robot::text(robot::item(pictured, dialog->inner.readyLabel)).empty())
                    failure = "the " + which + " dialog of " + printerName + " showed no values within " +
                              std::to_string(kWait / 1000) + " s";
            }
            if (png && pictured != nullptr && failure.empty()) {
                const auto picture = robot::picture(pictured);
                if (picture.pixels.empty() ||
                    !png::write(*png, picture.width, picture.height, picture.pixels))
                    failure = "cannot write the picture of the " + which + " dialog to " + *png;
                width = picture.width;
                height = picture.height;
            }
            if (pressInner.joinable()) {
                if (pictured != nullptr)
                    robot::click(robot::item(pictured, dialog->inner.closeButton));
                pressInner.join();
            }
            robot::click(robot::item(shown, dialog->cancelButton));
        }
        press.join();
        robot::click(robot::item(sheet, IDCANCEL));
    });
    std::printf("opening the %s dialog of %s\n", which.c_str(), printerName.c_str());
    DocumentPropertiesW(nullptr, printer.handle(), device.data(), reinterpret_cast<DEVMODEW*>(out.data()),
                        nullptr, DM_IN_PROMPT | DM_OUT_BUFFER);
    user.join();
    if (!failure.empty())
        throw Failure(failure);
    if (png)
        std::printf("%s: %dx%d\n", png->c_str(), width, height);
    return 0;
}

} // namespace

const Command utilityCommand{"utility",
                             "utility PRINTER preferences|log|barcode|barcode-size|import-export|font-replacement [--png FILE]",
                             "open a driver utility dialog of a printer, its picture to a PNG, and cancel it",
                             {"png"},
                             {},
                             run};

} // namespace vkr::vkctl
