// The status channels: a worker thread that reads the printer's status reply and reports it by a posted
// message or a callback. CBdStatChannel reads once per start (dialogs, cartridge checks);
// CDetailBdStatus is the status window's channel, which loops until stopped and leaves the reading to
// the background monitor while that one runs for the printer.
#pragma once

#include "bd_api.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

constexpr UINT WM_RESULT_BDDEVICEID = 1064;
constexpr UINT WM_RESULT_BDSTCHANNEL = 1065;
constexpr UINT WM_RESULT_BDSTATUS = 1066;

using StatChannelCallback = void (*)(void* user, UINT message, WPARAM wParam, LPARAM lParam);

class CBdStatChannel : public CBdApiChannel {
public:
    // kind 1: a printer name, 0: a port name; nothing is selected yet.
    CBdStatChannel(int kind, const WCHAR* name);
    ~CBdStatChannel() override;

    // 1 started; 0 already running or no thread.
    virtual int StartStatusThread(HWND window, StatChannelCallback callback, void* user);
    // wait 1: also waits for the worker and closes its handle.
    virtual void EndStatusThread(int wait);
    // 1 a reply kept; 0 no data; -1 no channel open; -2 no memory; -17 and other library answers as given.
    virtual int GetPrinterStatus();
    // The channels tried in order; 0 ends the list.
    virtual uint32_t EnumChannel(int index);
    virtual void BdStatusThreadMain();

    // -1 no channel offered; 1 opened; 0 selected but not opened.
    int OpenStatusChannel();
    const BYTE* Reply() const { return m_reply.get(); }
    int32_t ReplySize() const { return m_replySize; }
    bool IsRunning() const { return m_running.load() != 0; }

protected:
    // To the window when one is set, else to the callback unless windowOnly.
    void Report(UINT message, WPARAM wParam, bool windowOnly = false);

    std::atomic<HWND> m_window{nullptr};
    HANDLE m_thread = nullptr;
    std::atomic<int32_t> m_running{0};
    std::unique_ptr<BYTE[]> m_reply;
    int32_t m_replySize = 0;
    StatChannelCallback m_callback = nullptr;
    void* m_user = nullptr;

private:
    static DWORD WINAPI ThreadBody(LPVOID self);
};

class CDetailBdStatus : public CBdStatChannel {
public:
    using CBdStatChannel::CBdStatChannel;
    ~CDetailBdStatus() override;

    // 1 ready; 0 while the worker runs. name: the background monitor's printer, for its mapping's name.
    int Initialize(const WCHAR* printer, const WCHAR* port, const WCHAR* modelId, const WCHAR* name);
    // 1 read; 0 no data, or no target to keep it; -1 failure; -2 no memory or the library's -17.
    int GetPrinterStatus() override;
    uint32_t EnumChannel(int index) override;
    void BdStatusThreadMain() override;
    // 1 the printer is the model; -1 no device ID or no model in it; -2 another model.
    int CheckModelIDFromBDAPI();
    // The target's "ComStatus" as a cycle's check result.
    int ReadComStatus();

    CRefString m_modelId;
    CRefString m_printerName;
    CRefString m_portName;
    CRefString m_mapName;
    std::atomic<int32_t> m_printing{0};
    int32_t m_normalPoll = 5;
    int32_t m_slowPoll = 30;

private:
    int StatusFromRegistry();
    int StatusFromPrinter();
};
