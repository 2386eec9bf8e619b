// The command channel: a worker thread that sends queued printer commands on one channel and queues the
// printer's replies, reporting each with WM_BDSENDREV to a window or a callback.
#pragma once

#include "bd_api_ex.h"
#include "critical_lock.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <new>

constexpr UINT WM_BDSENDREV = 1044;
using BdReplyCallback = void (*)(void* userData, UINT message, WPARAM wParam, LPARAM lParam);

// Singly linked: appended at the tail, read and removed at the head.
template <class T> class CSimpleList {
public:
    CSimpleList() = default;
    CSimpleList(const CSimpleList&) = delete;
    CSimpleList& operator=(const CSimpleList&) = delete;
    ~CSimpleList() { RemoveAll(); }

    bool AddTail(const T& value) {
        Item* item = new (std::nothrow) Item{value, nullptr};
        if (!item)
            return false;
        (m_tail ? m_tail->next : m_head) = item;
        m_tail = item;
        ++m_count;
        return true;
    }
    // Null when empty.
    const T* GetHead() const { return m_head ? &m_head->value : nullptr; }
    void RemoveHead() {
        if (!m_head)
            return;
        Item* item = m_head;
        m_head = item->next;
        if (!m_head)
            m_tail = nullptr;
        delete item;
        --m_count;
    }
    void RemoveAll() {
        while (m_head)
            RemoveHead();
    }
    int GetCount() const { return m_count; }
    template <class F> void ForEach(F&& f) const {
        for (Item* i = m_head; i; i = i->next)
            f(i->value);
    }

private:
    struct Item {
        T value;
        Item* next;
    };
    Item* m_head = nullptr;
    Item* m_tail = nullptr;
    int m_count = 0;
};

// One queued command, or a reply with the command it answers. Each byte block has one zero after it.
class CBdCommand {
public:
    CBdCommand() = default;
    CBdCommand(const BYTE* command, int length);
    CBdCommand(const CBdCommand& other);
    CBdCommand& operator=(const CBdCommand& other);
    ~CBdCommand() { Clear(); }

    void Clear();
    bool SetCommand(const BYTE* bytes, int length);
    bool SetReply(const BYTE* bytes, int length);

    BYTE* m_command = nullptr;
    int m_commandLength = 0;
    BYTE* m_reply = nullptr;
    int m_replyLength = 0;
    int m_result = 0;

private:
    static BYTE* copyOf(const BYTE* bytes, int length);
};

class CBdCmdChnl : public CBdApiEx2 {
public:
    // The channel is built with mode 3; channel 0 selects nothing.
    CBdCmdChnl(int kind, const WCHAR* name, uint32_t channel);
    ~CBdCmdChnl() override;

    // The owner opened the channel: no candidates, polled every 500 ms.
    int StartBlockingThread(HWND window, BdReplyCallback callback, void* userData);
    // Candidate channels (size bytes of 32-bit numbers), tried in order until one opens; every 1000 ms.
    int StartBlockingThread(HWND window, const uint32_t* candidates, int size);
    void EndBlockingThread(int wait);

    void QueueCommand(const BYTE* bytes, int length);
    void SendExCommand();
    int SendTableCommand(int index);
    void SendTpOn();
    void SendTpOff();
    void ResetPrinterRJ(uint32_t jobId, BYTE nameType, const BYTE* table, int tableSize);
    // A copy of the oldest reply, left in the queue; 0 when there is none.
    int PopReply(CBdCommand& out);
    void DropReply();

    int SendQueueCount();
    int ReplyQueueCount();

    CSimpleList<CBdCommand> m_sendQueue;
    CCriticalLock m_sendLock;
    CSimpleList<CBdCommand> m_replyQueue;
    CCriticalLock m_replyLock;
    CSimpleList<uint32_t> m_candidates;
    DWORD m_pollInterval = 1000;
    HANDLE m_thread = nullptr;
    std::atomic<int> m_run{0};
    HWND m_window = nullptr;
    BdReplyCallback m_callback = nullptr;
    void* m_userData = nullptr;

private:
    static DWORD WINAPI ThreadEntry(void* self);
    void BdBlockingThreadMain();
    int Start(HWND window, BdReplyCallback callback, void* userData, DWORD interval, const uint32_t* candidates,
              int count);
    void QueueMaybeWrapped(const BYTE* bytes, int length);
    bool OpenCandidate();
    void DropQueues();
};
