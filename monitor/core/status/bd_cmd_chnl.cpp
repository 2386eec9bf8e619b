/*
 * Runs a worker thread that sends queued printer commands one at a time and keeps each outcome,
 * with a copy of its command, in a reply queue. Callers append to the send queue; the thread
 * copies the head, sends it with no lock held, stores the record, notifies the window or else the
 * callback, and then removes the head. Each queue has its own lock, and the two are never held
 * together. Starting first joins an earlier thread, so the settings the worker reads change only
 * while none runs.
 */
#include "bd_cmd_chnl.h"

#include "c_func_log.h"
#include "channel_pause.h"

#include <cstring>
#include <new>

namespace {

const uint32_t kNoCandidate = 0;

} // namespace

// Null, a length of 0 or less and a failed allocation all give null, which the setters turn into a
// stored length of 0. The extra zero is not counted in that length: 6 bytes take a block of 7 but
// are recorded as 6.
BYTE* CBdCommand::copyOf(const BYTE* bytes, int length) {
    if (!bytes || length <= 0)
        return nullptr;
    BYTE* block = new (std::nothrow) BYTE[size_t(length) + 1];
    if (!block)
        return nullptr;
    std::memcpy(block, bytes, size_t(length));
    block[length] = 0;
    return block;
}

CBdCommand::CBdCommand(const BYTE* command, int length) {
    SetCommand(command, length);
}

// The member initializers have already nulled both pointers, so the Clear() inside the assignment
// has nothing to delete.
CBdCommand::CBdCommand(const CBdCommand& other) {
    *this = other;
}

CBdCommand& CBdCommand::operator=(const CBdCommand& other) {
    // Without this test Clear() would free the very blocks that are about to be copied.
    if (this == &other)
        return *this;
    Clear();
    SetCommand(other.m_command, other.m_commandLength);
    SetReply(other.m_reply, other.m_replyLength);
    m_result = other.m_result;
    return *this;
}

void CBdCommand::Clear() {
    delete[] m_command;
    delete[] m_reply;
    m_command = m_reply = nullptr;
    m_commandLength = m_replyLength = 0;
}

bool CBdCommand::SetCommand(const BYTE* bytes, int length) {
    // The old block goes before the new one is copied, so bytes must not point into this object's
    // own m_command.
    delete[] m_command;
    m_command = copyOf(bytes, length);
    m_commandLength = m_command ? length : 0;
    return m_command != nullptr;
}

bool CBdCommand::SetReply(const BYTE* bytes, int length) {
    delete[] m_reply;
    m_reply = copyOf(bytes, length);
    m_replyLength = m_reply ? length : 0;
    return m_reply != nullptr;
}

CBdCmdChnl::CBdCmdChnl(int kind, const WCHAR* name, uint32_t channel) : CBdApiEx2(kind, name, channel, 3) {
    m_sendLock.Init();
    m_replyLock.Init();
}

CBdCmdChnl::~CBdCmdChnl() {
    // The worker uses the queues and both locks, so it has to be joined before any of them is torn
    // down.
    EndBlockingThread(1);
    DropQueues();
    m_candidates.RemoveAll();
    m_sendLock.Delete();
    m_replyLock.Delete();
}

int CBdCmdChnl::StartBlockingThread(HWND window, BdReplyCallback callback, void* userData) {
    return Start(window, callback, userData, 500, nullptr, 0);
}

int CBdCmdChnl::StartBlockingThread(HWND window, const uint32_t* candidates, int size) {
    // A null list becomes a pointer with a count of 0, so Start still sees the candidate form and
    // stores just the closing 0. The size is in bytes: 12 gives 3 numbers, and 10 gives 2 because
    // a partial number is dropped.
    return Start(window, nullptr, nullptr, 1000, candidates ? candidates : &kNoCandidate, candidates ? size / 4 : 0);
}

int CBdCmdChnl::Start(HWND window, BdReplyCallback callback, void* userData, DWORD interval,
                      const uint32_t* candidates, int count) {
    EndBlockingThread(1);
    if (m_thread)
        return 0;
    m_window = window;
    m_callback = callback;
    m_userData = userData;
    m_pollInterval = interval;
    m_candidates.RemoveAll();
    // The candidate form's list always ends with 0; the owner's form has none.
    if (candidates) {
        for (int i = 0; i < count; ++i)
            m_candidates.AddTail(candidates[i]);
        m_candidates.AddTail(0);
    }
    // Set before the thread exists, since the worker's loop tests it and would end at once on 0.
    m_run = 1;
    m_thread = CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr);
    if (!m_thread)
        m_run = 0;
    return m_thread ? 1 : 0;
}

// Only wait == 1 joins the thread and closes its handle; other values just clear the flag and
// empty the queues, leaving the handle for a later call. The join has no time limit and lasts
// through a send or pause in progress. With 1 it must not be called from the reply callback, which
// runs on the worker: the thread would wait for itself.
void CBdCmdChnl::EndBlockingThread(int wait) {
    CFuncLog log(u"CBdCmdChnl::EndBlockingThread");
    m_run = 0;
    if (wait == 1 && m_thread) {
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    DropQueues();
    log.Write(u"Exit CBdCmdChnl::EndBlockingThread\n");
}

void CBdCmdChnl::DropQueues() {
    {
        CLockHolder hold(m_sendLock);
        m_sendQueue.RemoveAll();
    }
    CLockHolder hold(m_replyLock);
    m_replyQueue.RemoveAll();
}

DWORD WINAPI CBdCmdChnl::ThreadEntry(void* self) {
    static_cast<CBdCmdChnl*>(self)->BdBlockingThreadMain();
    return 0;
}

bool CBdCmdChnl::OpenCandidate() {
    CFuncLog log(u"CBdCmdChnl::OpenCandidate");
    if (m_candidates.GetCount() == 0) {
        log.Write(u"Channel selected table NULL\n");
        return false;
    }
    bool opened = false, ended = false;
    // ForEach cannot be stopped early, so the two flags turn the remaining calls into no-ops. With
    // 5, 7, 0 and a failing 5, 7 is tried next, and the 0 ends the search only if 7 fails too.
    m_candidates.ForEach([&](uint32_t number) {
        if (opened || ended)
            return;
        if (number == 0) {
            ended = true;
            return;
        }
        if (SelectChannel(number, 3) == 1 && OpenChannel() > 0)
            opened = true;
    });
    if (!opened) {
        log.Write(u"Channel select error\n");
        return false;
    }
    if (m_selectedChannel == kChannelNetwork)
        CheckPrintServer();
    return true;
}

void CBdCmdChnl::BdBlockingThreadMain() {
    CFuncLog log(u"CBdCmdChnl::BdBlockingThreadMain");
    Sleep(ChannelPauseMs(500));
    while (m_run) {
        // An open channel skips the search. If none can be opened, the queue is left as it is and
        // the next pass tries again.
        bool sendable = m_openChannel >= 0 || OpenCandidate();
        CBdCommand command;
        bool found = false;
        if (sendable) {
            CLockHolder hold(m_sendLock);
            if (const CBdCommand* head = m_sendQueue.GetHead()) {
                // Copied under the lock so that QueueCommand need not wait while the command is
                // being sent. The head itself stays queued, so SendQueueCount still includes the
                // command in progress.
                command = *head;
                found = true;
            }
        }
        if (found) {
            log.Write(u"send request is found !!\n");
            if (!m_run)
                break;
            if (IsFuncLogOn() && command.m_command)
                log.WriteHexDump(command.m_command, command.m_commandLength, u"send command data:");
            BYTE* reply = nullptr;
            const int n = CommonBDSend(command.m_command, command.m_commandLength, &reply);
            CBdCommand record(command.m_command, command.m_commandLength);
            // A result of 0 or less stores no reply bytes, but the record is queued and reported
            // all the same, with the result in m_result.
            if (n > 0)
                record.SetReply(reply, n);
            record.m_result = n;
            FreeReply(reply);
            {
                // Queued before the notification, so that a receiver reacting to it at once
                // already finds the record.
                CLockHolder hold(m_replyLock);
                m_replyQueue.AddTail(record);
            }
            if (!m_run)
                break;
            const WPARAM handle = WPARAM(m_openChannel < 0 ? 0 : m_openChannel);
            if (m_window)
                PostMessageW(m_window, WM_BDSENDREV, handle, LPARAM(n));
            else if (m_callback)
                m_callback(m_userData, WM_BDSENDREV, handle, LPARAM(n));
            CLockHolder hold(m_sendLock);
            m_sendQueue.RemoveHead();
        }
        Sleep(ChannelPauseMs(m_pollInterval));
    }
    log.Write(u"Exit CBdCmdChnl::BdBlockingThreadMain\n");
}

void CBdCmdChnl::QueueCommand(const BYTE* bytes, int length) {
    CBdCommand command(bytes, length);
    CLockHolder hold(m_sendLock);
    m_sendQueue.AddTail(command);
}

void CBdCmdChnl::QueueMaybeWrapped(const BYTE* bytes, int length) {
    if (!WrapsCommands()) {
        QueueCommand(bytes, length);
        return;
    }
    const std::vector<BYTE> packet = MakeSnmpPacket(bytes, length);
    // An empty packet means there is nothing to send, and the command is dropped here.
    if (!packet.empty())
        QueueCommand(packet.data(), int(packet.size()));
}

void CBdCmdChnl::SendExCommand() {
    QueueMaybeWrapped(bdcmd::kEx, int(sizeof bdcmd::kEx));
}

int CBdCmdChnl::SendTableCommand(int index) {
    // The last byte is the index plus one, cut to eight bits: index 4 sends 5, and 255 would send
    // 0.
    const BYTE command[] = {0x69, 0x69, 0x02, 0x00, 0x01, BYTE(index + 1)};
    QueueMaybeWrapped(command, int(sizeof command));
    return 1;
}

void CBdCmdChnl::SendTpOn() {
    QueueMaybeWrapped(bdcmd::kTpOn, int(sizeof bdcmd::kTpOn));
}

void CBdCmdChnl::SendTpOff() {
    QueueMaybeWrapped(bdcmd::kTpOff, int(sizeof bdcmd::kTpOff));
}

void CBdCmdChnl::ResetPrinterRJ(uint32_t jobId, BYTE nameType, const BYTE* table, int tableSize) {
    CFuncLog log(u"CBdCmdChnl::ResetPrinterRJ");
    log.Write(u"JobName table size = %d\n", tableSize);
    log.Write(u"JobNameType = %d\n", int(nameType));
    const std::vector<BYTE> local = BuildLocalRJcommand(jobId, nameType, table, tableSize);
    std::vector<BYTE> command;
    // On the network channel, type 1 escapes the command and wraps it as a packet, and type 0
    // escapes it and builds the network form. Other types and other channels queue the local
    // command unchanged.
    if (OnNetworkChannel() && m_printServerType == 1) {
        const std::vector<BYTE> escaped = snmp::EscapeRjCommand(local.data(), local.size());
        command = MakeSnmpPacket(escaped.data(), int(escaped.size()));
    } else if (OnNetworkChannel() && m_printServerType == 0) {
        command = BuildNetWkRJcommand(snmp::EscapeRjCommand(local.data(), local.size()), tableSize);
    } else {
        command = local;
    }
    log.Write(u"rj command length = %d\n", int(command.size()));
    if (!command.empty())
        QueueCommand(command.data(), int(command.size()));
}

// Calling this twice gives the same reply until DropReply removes it. The copy is made under the
// lock because head points into a list item that DropReply would delete.
int CBdCmdChnl::PopReply(CBdCommand& out) {
    CLockHolder hold(m_replyLock);
    const CBdCommand* head = m_replyQueue.GetHead();
    if (!head)
        return 0;
    out = *head;
    return 1;
}

void CBdCmdChnl::DropReply() {
    CLockHolder hold(m_replyLock);
    m_replyQueue.RemoveHead();
}

int CBdCmdChnl::SendQueueCount() {
    CLockHolder hold(m_sendLock);
    return m_sendQueue.GetCount();
}

int CBdCmdChnl::ReplyQueueCount() {
    CLockHolder hold(m_replyLock);
    return m_replyQueue.GetCount();
}
