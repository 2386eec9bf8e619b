// The barcode settings dialog run through the utility dialogs' runner on an installed printer, and the
// helpers its tests play the user with.
#pragma once

#include "utility/barcode/dlg_barcode_setting.h"

#include "utility/tests/runner_dialog_fixture.h"
#include "pages/utility/util_common.h"
#include "utility/utility_dialogs.h"
#include "vkr/robot.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <winspool.h>

using vkr::robot::item;
using namespace barcode;


inline std::string OutputOf(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            text += buffer;
        pclose(pipe);
    }
    return text;
}

constexpr int kBarcodeDialog = 7500;

class BarcodeDialogTest : public RunnerDialogTest<kBarcodeDialog> {
protected:
    void addFont(const char16_t* name, int32_t type) {
        BarcodeWorkRecord work{};
        work.SymbolType = type;
        work.ModuleWidth = 3;
        BarcodeFontEntry entry{};
        ASSERT_EQ(BuildBarcodeFontEntry(work, SymbolHeights{{180, 0, 240}}, &entry, type), 1);
        std::memcpy(entry.name, name, std::char_traits<char16_t>::length(name) * sizeof(WCHAR));
        ASSERT_EQ(settings->AddBarcodeFont(&entry, 0), 1);
    }
    std::vector<uint8_t> fontBytes() {
        std::vector<uint8_t> bytes;
        int total = 0;
        settings->GetBarcodeFontTotal(&total);
        for (int i = 0; i < total; ++i) {
            BarcodeFontEntry entry{};
            settings->GetBarcodeFontAt(WORD(i), &entry);
            const auto* p = reinterpret_cast<const uint8_t*>(&entry);
            bytes.insert(bytes.end(), p, p + sizeof entry);
        }
        return bytes;
    }
    // The page of the job the queue's file port received, decoded by the printer emulator into `folder`
    // of the machine; empty (with the reason reported) when no job came.
    std::string printedPage(const std::string& folder) {
        const std::filesystem::path output = machine.root() / "out.prn";
        // The spooler sends the job on its own time: wait, bounded, until the queue is empty.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            DWORD needed = 0, jobs = 0;
            EnumJobsW(printer, 0, 16, 1, nullptr, 0, &needed, &jobs);
            std::vector<BYTE> buffer(needed + 1);
            EnumJobsW(printer, 0, 16, 1, buffer.data(), needed, &needed, &jobs);
            if ((jobs == 0 && std::filesystem::exists(output)) || std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!std::filesystem::exists(output)) {
            ADD_FAILURE() << "no job";
            return {};
        }
        const std::filesystem::path pages = machine.root() / folder;
        const std::string decoded = OutputOf((vkr::testing::outDir() / "printer-sim").string() + " decode " +
                                             output.string() + " --out " + pages.string() + " 2>&1");
        std::string page;
        if (std::filesystem::exists(pages))
            for (const auto& entry : std::filesystem::recursive_directory_iterator(pages))
                if (entry.path().filename() == "page-001.png")
                    page = entry.path().string();
        if (page.empty())
            ADD_FAILURE() << "no page: " << decoded;
        return page;
    }
    // A font replacement whose barcode font is `targetId`.
    void addReplacement(const char16_t* name, int16_t targetId) {
        FontReplacementEntry replacement{};
        replacement.kind = 1;
        std::memcpy(replacement.replacement, name, std::char_traits<char16_t>::length(name) * sizeof(WCHAR));
        std::memcpy(replacement.trueType, u"Arial", 6 * sizeof(WCHAR));
        replacement.barcodeFontId = targetId;
        ASSERT_EQ(settings->AddFontReplacement(&replacement, 0), 1);
    }
    std::vector<uint8_t> replacementBytes() {
        std::vector<uint8_t> bytes;
        for (WORD i = 0; i < settings->ReplacementCount(); ++i)
            if (const FontReplacementEntry* entry = settings->FontReplacementAt(i); entry != nullptr) {
                const auto* p = reinterpret_cast<const uint8_t*>(entry);
                bytes.insert(bytes.end(), p, p + sizeof *entry);
            }
        return bytes;
    }
    // A barcode font added to the queue by vkctl; the settings object is made again to read it.
    void vkctlAdd(const std::string& face, const std::string& type) {
        const std::string command = (vkr::testing::outDir() / "vkctl").string() + " --machine " +
                                    machine.root().string() + " barcode-font add --printer Labels --face " + face +
                                    " --type " + type + " 2>&1";
        FILE* out = popen(command.c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string printed;
        for (char line[256]; std::fgets(line, sizeof line, out);)
            printed += line;
        ASSERT_EQ(pclose(out), 0) << command << ": " << printed;
    }
    void rebind() {
        res.reset();
        delete resources;
        resources = nullptr;
        CData::Release(settings);
        settings = nullptr;
        bind();
        res = std::make_unique<UtilCommon::CUtilRes>(resources);
    }
    // The barcode fonts as the user data file holds them, read by a settings object of its own.
    std::vector<BarcodeFontEntry> fileFonts() {
        std::vector<BarcodeFontEntry> fonts;
        CData* reader = CData::Create(nullptr, printer, nullptr, nullptr, 0);
        if (reader == nullptr)
            return fonts;
        int total = 0;
        reader->GetBarcodeFontTotal(&total);
        for (int i = 0; i < total; ++i) {
            BarcodeFontEntry entry{};
            reader->GetBarcodeFontAt(WORD(i), &entry);
            fonts.push_back(entry);
        }
        CData::Release(reader);
        return fonts;
    }
    static std::vector<std::u16string> namesOf(const std::vector<BarcodeFontEntry>& fonts) {
        std::vector<std::u16string> names;
        for (const BarcodeFontEntry& f : fonts)
            names.emplace_back(f.name);
        return names;
    }
};

inline bool checked(HWND d, int id) { return IsDlgButtonChecked(d, id) == BST_CHECKED; }
inline bool enabled(HWND d, int id) { return IsWindowEnabled(item(d, id)) != FALSE; }
inline CDlgBarcodeSetting* frameOf(HWND d) { return DialogObject<CDlgBarcodeSetting>(d); }
// The edit losing the focus, as the dialog hears it.
inline void leave(HWND d, int id) { SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), LPARAM(item(d, id))); }
// Chooses the item of a combo box that holds `data`, as a user does; false when none holds it.
inline bool selectData(HWND d, int id, LPARAM data) {
    HWND combo = item(d, id);
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
        if (SendMessageW(combo, CB_GETITEMDATA, WPARAM(i), 0) == data)
            return vkr::robot::select(combo, int(i));
    return false;
}
inline std::u16string selectedText(HWND d, int id) {
    HWND combo = item(d, id);
    const LRESULT row = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    WCHAR text[128] = {};
    if (row >= 0)
        SendMessageW(combo, CB_GETLBTEXT, WPARAM(row), LPARAM(text));
    return text;
}

