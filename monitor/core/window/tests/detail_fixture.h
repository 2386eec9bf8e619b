// The status window on a thread of its own, opened as the window exports open it (DoModal called
// directly), with the test acting on the window's own thread through a command of its own, so that
// nothing the window's threads post races the checks.
#pragma once

#include "base_info.h"
#include "c_registry_key.h"
#include "detail.h"
#include "driver_lookup.h"
#include "monitoring_target.h"
#include "process.h"
#include "resource_modules.h"
#include "window_map.h"

#include "vkr/clock.h"
#include "vkr/robot.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>
#include <winspool.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace detailtest {

using namespace simtest;
namespace robot = vkr::robot;

constexpr WPARAM kProbe = 0xBEEF;

inline HMODULE LoadOut(const char* file) {
    return LoadLibraryW(vkr::toUtf16((vkr::testing::outDir() / file).string()).c_str());
}

class TestDetail : public CDetail {
public:
    BOOL OnInitDialog() override {
        BOOL result = CDetail::OnInitDialog();
        created.set_value(m_window);
        return result;
    }
    INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_RESUMEMONITOR || message == WM_USERDETAIL)
            received.push_back(message);
        if (message == WM_RESULT_BDSTATUS && wParam == 1)
            ++statusReads;
        return CDetail::DialogProc(window, message, wParam, lParam);
    }
    void OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (wParam == kProbe) {
            if (probe)
                probe(*this);
            return;
        }
        CDetail::OnCommand(wParam, lParam);
    }
    std::promise<HWND> created;
    std::function<void(TestDetail&)> probe;
    std::vector<UINT> received;
    int statusReads = 0; // WM_RESULT_BDSTATUS with a result of 1
};

// A job block as a second start hands it over: header, index, flag area, then the entries' texts.
inline std::vector<BYTE> JobBlock(BYTE flag, const char16_t* jobId, const char16_t* option = u"1") {
    std::vector<BYTE> block;
    auto put = [&block](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            block.push_back(BYTE(v >> (8 * i)));
    };
    const uint32_t header = 24, index = 32, flags = 4;
    const size_t jobBytes = std::char_traits<char16_t>::length(jobId) * 2,
                 optionBytes = std::char_traits<char16_t>::length(option) * 2;
    const uint32_t total = uint32_t(header + index + flags + jobBytes + optionBytes);
    for (uint32_t v : {total, header, index, 0u, 2u, flags})
        put(v);
    put(header + index + flags), put(uint32_t(jobBytes)), put(10), put(0);
    put(uint32_t(header + index + flags + jobBytes)), put(uint32_t(optionBytes)), put(11), put(0);
    for (int i = 0; i < 4; ++i)
        block.push_back(flag);
    for (const char16_t* text : {jobId, option})
        for (const char16_t* c = text; *c; ++c)
            block.push_back(BYTE(*c)), block.push_back(BYTE(*c >> 8));
    return block;
}

class DetailWindow : public ::testing::Test {
protected:
    void SetUp() override {
        Result r = run(m, "vkctl", {"setup", "--printer", "Sim", "--port", "SIM:vk1"});
        ASSERT_EQ(r.status, 0) << r.err;
        res = LoadOut("WatchresE.so");
        bmp = LoadOut("Watchbmp.so");
        ASSERT_TRUE(res && bmp);
        SetCurrentResourceModule(res);
        SetCurrentStringModule(res);
        SetBitmapModule(bmp);
        BaseInfo().Reset();
        ASSERT_TRUE(GetPrinterDriverAndPort(u"Sim", driver, port));
        ASSERT_TRUE(GetDriverModelID(u"Sim", driver, model));
        BaseInfo().SetPrinterInformation(u"Sim", driver, port, model, nullptr, nullptr, nullptr);
        BaseInfo().m_driverKey = CRefString(u"software\\Orvex\\WLN3\\Driver\\") + driver;
        target = std::make_unique<CRegistryKey>(HKEY_CURRENT_USER, BaseInfo().m_targetKey, TRUE, KEY_ALL_ACCESS);
        ASSERT_TRUE(target->IsOpen());
        GetModelProfile() = DefaultModelProfile();
        PreviousRealStatus() = 0;
        robot::clearMessageBoxes();
    }
    void TearDown() override {
        vkr::clock::setVirtual(false);
        for (auto& w : windows)
            close(*w);
        windows.clear();
        target.reset();
        SetCurrentDetail(nullptr);
        SetCurrentResourceModule(nullptr);
        SetCurrentStringModule(nullptr);
        SetBitmapModule(nullptr);
        BaseInfo().Reset();
        FreeLibrary(res);
        FreeLibrary(bmp);
    }

    struct Running {
        std::unique_ptr<TestDetail> detail = std::make_unique<TestDetail>();
        std::thread thread;
        std::future<INT_PTR> result;
        HWND window = nullptr;
    };
    // Opens a window as the exports do; its handle, or null when DoModal came back without one.
    Running& open(int viewType, const std::vector<BYTE>& block = {}) {
        auto w = std::make_unique<Running>();
        TestDetail* detail = w->detail.get();
        if (windows.empty())
            SetCurrentDetail(detail);
        std::promise<INT_PTR> done;
        w->result = done.get_future();
        std::future<HWND> created = detail->created.get_future();
        w->thread = std::thread([this, detail, viewType, &block, done = std::move(done)]() mutable {
            done.set_value(detail->DoModal(u"Sim", port, model, BaseInfo().m_profilePath, 0, viewType,
                                           block.empty() ? nullptr : block.data(), DWORD(block.size()), res));
        });
        for (int i = 0; i < 1000; ++i) {
            if (created.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
                w->window = created.get();
                break;
            }
            if (w->result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
                break;
        }
        windows.push_back(std::move(w));
        return *windows.back();
    }
    // Runs f on the window's thread and waits for it.
    void onWindow(Running& w, std::function<void(TestDetail&)> f) {
        ASSERT_TRUE(IsWindow(w.window));
        w.detail->probe = std::move(f);
        SendMessageW(w.window, WM_COMMAND, kProbe, 0);
        w.detail->probe = nullptr;
    }
    // The quit code once the window has ended; -1 when it does not end within ten seconds.
    INT_PTR ended(Running& w) {
        if (!w.thread.joinable())
            return -1;
        if (w.result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return -1;
        w.thread.join();
        return w.result.get();
    }
    void close(Running& w) {
        if (!w.thread.joinable())
            return;
        if (w.window && IsWindow(w.window))
            SendMessageW(w.window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
        w.thread.join();
    }
    // The emulator's status reply for a preset, stored as the status thread stores it.
    void storeStatus(const char* preset) {
        Result out = run(m, "printer-sim", {"status-reply", "--model", "VK-R2200", "--state", preset, "--form", "binary"});
        ASSERT_EQ(out.status, 0) << out.err;
        std::vector<uint8_t> reply = fromHex(out.out);
        ASSERT_EQ(RegSetValueExW(target->key(), u"Status", 0, REG_BINARY, reply.data(), DWORD(reply.size())), 0);
        target->SetDword(u"Channel", kChannelLocalCommand);
    }
    // Opens a window whose status thread is stopped at once: the test alone plays its reports, and
    // nothing overwrites the replies it stores.
    Running& openQuiet(int viewType) {
        Running& w = open(viewType);
        if (w.window)
            onWindow(w, [](TestDetail& d) {
                d.m_statusThread->EndStatusThread(1);
                // The channel its first read would have chosen.
                d.m_statusThread->m_selected = 1;
                d.m_statusThread->m_selectedChannel = kChannelLocalCommand;
                MSG queued;
                while (PeekMessageW(&queued, d.window(), WM_RESULT_BDDEVICEID, WM_RESULT_BDSTATUS, PM_REMOVE)) {
                }
            });
        return w;
    }
    static int real(TestDetail& d) { return d.m_status ? d.m_status->RealStatus() : -1; }
    // The status after one status message handled on the window's thread.
    int after(Running& w, UINT message, int result) {
        int status = -1;
        onWindow(w, [&](TestDetail& d) {
            d.DialogProc(d.window(), message, WPARAM(intptr_t(result)), 0);
            status = real(d);
        });
        return status;
    }

    vkr::testing::Machine m;
    HMODULE res = nullptr, bmp = nullptr;
    WCHAR driver[260] = {}, port[260] = {}, model[260] = {};
    std::unique_ptr<CRegistryKey> target;
    std::vector<std::unique_ptr<Running>> windows;
};

} // namespace detailtest
