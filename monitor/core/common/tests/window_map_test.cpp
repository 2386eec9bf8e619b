#include "window_map.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

namespace {

HWND newWindow() {
    return CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

class WindowMap : public ::testing::Test {
protected:
    void TearDown() override {
        for (HANDLE m : mappings)
            CloseHandle(m);
        for (HWND w : windows)
            if (IsWindow(w))
                DestroyWindow(w);
    }
    int check(const WCHAR* printer, int kind, HWND window, HWND* existing = nullptr) {
        HWND found = nullptr;
        HANDLE mapping = nullptr;
        int result = MultiExecuteCheck(printer, nullptr, kind, window, &found, &mapping);
        if (mapping)
            mappings.push_back(mapping);
        if (existing)
            *existing = found;
        return result;
    }
    HWND window() {
        windows.push_back(newWindow());
        return windows.back();
    }
    // The first unit of an entry and a slot, read through a view of the default map.
    WindowMapEntry entry(int i) {
        WindowMapEntry e{};
        HANDLE map = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kDefaultMapFileName);
        if (!map)
            return e;
        auto* base = static_cast<BYTE*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, kWindowMapBytes));
        if (base) {
            std::memcpy(&e, base + size_t(i) * sizeof e, sizeof e);
            UnmapViewOfFile(base);
        }
        CloseHandle(map);
        return e;
    }
    static HWND slot(const WindowMapEntry& e, int kind) {
        HWND h;
        std::memcpy(&h, reinterpret_cast<const BYTE*>(&e) + WindowMapSlotOffset(kind), sizeof h);
        return h;
    }
    HANDLE anyMapping() const { return mappings.front(); }

    vkr::testing::Machine machine;
    std::vector<HANDLE> mappings;
    std::vector<HWND> windows;
};

} // namespace

TEST_F(WindowMap, OneWindowOfAKindPerPrinter) {
    WCHAR name[MAX_PATH];
    EXPECT_EQ(GetMapFileName(u"No Such Queue", name), 21);
    EXPECT_EQ(std::u16string(name), kDefaultMapFileName);

    HWND first = window();
    EXPECT_EQ(check(u"Label Queue", 1, first), 0);
    EXPECT_EQ(std::u16string(entry(0).printerName), u"Label Queue");
    EXPECT_EQ(slot(entry(0), 1), first);
    EXPECT_EQ(entry(1).printerName[0], kWindowMapEndMarker) << "the end marker moved on";

    HWND found = nullptr;
    EXPECT_EQ(check(u"LABEL queue", 2, window(), &found), 1) << "kind 2 is kind 1's slot, any case";
    EXPECT_EQ(found, first);
    ClearMapPrinter(anyMapping(), u"Label Queue", nullptr, 1);
    EXPECT_EQ(entry(0).printerName[0], 0) << "the last slot cleared frees the entry";
    HWND second = window();
    EXPECT_EQ(check(u"Other Queue", 0, second), 0);
    EXPECT_EQ(std::u16string(entry(0).printerName), u"Other Queue") << "a freed entry is reused";
    EXPECT_EQ(entry(1).printerName[0], kWindowMapEndMarker);

    // Two kinds on one entry: it stays until both are gone.
    EXPECT_EQ(check(u"Other Queue", 5, window()), 0);
    ClearMapPrinter(anyMapping(), nullptr, u"Other Queue", 0);
    EXPECT_EQ(std::u16string(entry(0).printerName), u"Other Queue");
    EXPECT_EQ(slot(entry(0), 0), nullptr);
    ClearMapPrinter(anyMapping(), u"Other Queue", nullptr, 5);
    EXPECT_EQ(entry(0).printerName[0], 0);

    // A dead predecessor gives up its slot.
    HWND crashed = window();
    EXPECT_EQ(check(u"Label Queue", 1, crashed), 0);
    DestroyWindow(crashed);
    HWND next = window();
    EXPECT_EQ(check(u"Label Queue", 1, next), 0);
    EXPECT_EQ(slot(entry(0), 1), next);

    // A kind without slot registers nothing.
    EXPECT_EQ(check(u"Label Queue", 4, window()), 1);
    EXPECT_EQ(check(u"New Queue", 4, window()), 0);
    EXPECT_EQ(std::u16string(entry(1).printerName), u"New Queue");
    for (int kind : {0, 1, 3, 5})
        EXPECT_EQ(slot(entry(1), kind), nullptr);
    EXPECT_EQ(check(u"", 1, window()), 2) << "no printer";
    EXPECT_EQ(check(std::u16string(520, u'q').c_str(), 1, window()), 2) << "a name above 519 characters";
}

TEST_F(WindowMap, AtMost499Printers) {
    HWND w = window();
    for (int i = 1; i < 499; ++i)
        ASSERT_EQ(check(vkr::toUtf16("Queue " + std::to_string(i)).c_str(), 0, w), 0) << i;
    EXPECT_EQ(check(u"Queue 499", 0, w), 0);
    EXPECT_EQ(entry(499).printerName[0], kWindowMapEndMarker);
    EXPECT_EQ(check(u"Queue 500", 0, w), 2) << "the marker stands in the last entry";
    ClearMapPrinter(anyMapping(), u"Queue 7", nullptr, 0);
    EXPECT_EQ(check(u"Queue 500", 0, w), 0) << "a freed entry takes it";
    EXPECT_EQ(std::u16string(entry(6).printerName), u"Queue 500");
}

TEST_F(WindowMap, TheMapEndsWithItsLastHolder) {
    ASSERT_EQ(check(u"Queue A", 1, window()), 0);
    ASSERT_EQ(check(u"Queue B", 1, window()), 0);
    ASSERT_EQ(mappings.size(), 2u);
    CloseHandle(mappings.front());
    mappings.erase(mappings.begin());
    EXPECT_EQ(std::u16string(entry(1).printerName), u"Queue B") << "one holder keeps it";
    CloseHandle(mappings.front());
    mappings.clear();
    HANDLE gone = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, kDefaultMapFileName);
    EXPECT_EQ(gone, nullptr);
    if (gone)
        CloseHandle(gone);
}

TEST_F(WindowMap, CloseAllSendsEveryRegisteredWindowClose) {
    HWND a = window(), b = window(), c = window();
    ASSERT_EQ(check(u"Queue A", 1, a), 0);
    ASSERT_EQ(check(u"Queue A", 0, b), 0);
    ASSERT_EQ(check(u"Queue B", 5, c), 0);
    HWND unregistered = window();
    CloseAllMapWindows();
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(IsWindow(b));
    EXPECT_FALSE(IsWindow(c));
    EXPECT_TRUE(IsWindow(unregistered));
}

namespace {

// One client process of the map: its window, its answer and its process handle.
struct Client {
    int result = -1;
    HWND window = nullptr;
    HWND existing = nullptr;
    PROCESS_INFORMATION process{};
    HANDLE stop = nullptr;
};

class WindowMapProcesses : public ::testing::Test {
protected:
    void TearDown() override {
        for (Client& c : clients) {
            if (c.stop)
                SetEvent(c.stop);
            if (c.process.hProcess) {
                if (WaitForSingleObject(c.process.hProcess, 10000) != WAIT_OBJECT_0)
                    TerminateProcess(c.process.hProcess, 1);
                CloseHandle(c.process.hProcess);
                CloseHandle(c.process.hThread);
            }
            if (c.stop)
                CloseHandle(c.stop);
        }
    }
    Client& start(const char16_t* printer, int kind) {
        clients.emplace_back();
        Client& c = clients.back();
        const std::u16string n = vkr::toUtf16(std::to_string(clients.size()));
        const std::u16string out = u"C:\\client" + n + u".txt";
        const std::u16string stop = u"Local\\watch_map_stop" + n;
        c.stop = CreateEventW(nullptr, TRUE, FALSE, stop.c_str());
        std::u16string line = u"watch_map_client.exe \"" + std::u16string(printer) + u"\" " +
                              vkr::toUtf16(std::to_string(kind)) + u" " + out + u" " + stop;
        STARTUPINFOW si{};
        si.cb = sizeof si;
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                            &c.process))
            return c;
        const auto path = machine.path(out);
        for (int i = 0; i < 1000 && c.result < 0; ++i) {
            std::ifstream in(path);
            long long window = 0, existing = 0;
            if (in >> c.result >> window >> existing) {
                c.window = reinterpret_cast<HWND>(intptr_t(window));
                c.existing = reinterpret_cast<HWND>(intptr_t(existing));
            } else {
                c.result = -1;
                Sleep(10);
            }
        }
        return c;
    }
    static bool ended(const Client& c) {
        return WaitForSingleObject(c.process.hProcess, 10000) == WAIT_OBJECT_0;
    }

    vkr::testing::Machine machine;
    std::deque<Client> clients;
};

} // namespace

TEST_F(WindowMapProcesses, WindowsOfOtherProcesses) {
    Client& first = start(u"Label Queue", 1);
    ASSERT_EQ(first.result, 0);
    Client& duplicate = start(u"label queue", 1);
    EXPECT_EQ(duplicate.result, 1);
    EXPECT_EQ(duplicate.existing, first.window) << "the live window of the other process";
    EXPECT_TRUE(ended(duplicate)) << "a duplicate ends at once";

    PostMessageW(first.window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(ended(first));
    // The first window cleared its slot (and the map went with its last holder).
    Client& again = start(u"Label Queue", 1);
    EXPECT_EQ(again.result, 0);

    // A window whose process was killed is dead: the next one takes its slot.
    Client& crashed = start(u"Other Queue", 0);
    ASSERT_EQ(crashed.result, 0);
    TerminateProcess(crashed.process.hProcess, 3);
    ASSERT_TRUE(ended(crashed));
    Client& successor = start(u"Other Queue", 0);
    EXPECT_EQ(successor.result, 0);

    // The launcher's close-all ends every registered window.
    CloseAllMapWindows();
    EXPECT_TRUE(ended(again));
    EXPECT_TRUE(ended(successor));
}
