/*
 * Drives a terminal through Windows serial operations, translating between DCB settings and
 * termios. The constructor adopts the line's present speed and framing and applies them in raw
 * form through setState, which also handles later changes. Reads, writes and event waits are loops
 * handed to transfer; they work on a non-blocking descriptor and end on completion, a deadline, an
 * error or a cancellation. purge and setMask cancel them from outside. lock_ guards the stored
 * settings, the event mask and the list of waits, and is not held while a loop waits.
 */
#include "devices/serial.h"
#include "vkr/clock.h"
#include "vkr/win/error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace vkr::devices {

namespace {

struct Speed {
    DWORD baud;
    speed_t code;
};
// Used in both directions, since a termios speed code need not equal the rate it stands for. A
// rate outside the table, such as 14400, is refused by setState.
constexpr Speed kSpeeds[] = {
    {110, B110},       {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool speedCode(DWORD baud, speed_t& code) {
    for (const auto& s : kSpeeds)
        if (s.baud == baud) {
            code = s.code;
            return true;
        }
    return false;
}

DWORD baudOf(speed_t code) {
    for (const auto& s : kSpeeds)
        if (s.code == code)
            return s.baud;
    // A speed outside the table reads as 9600, so that the constructor's own setState call gets a
    // rate it accepts.
    return 9600;
}

} // namespace

SerialLine::SerialLine(int fd, DWORD access, bool overlapped) : DeviceObject(access, overlapped), fd_(fd) {
    termios t{};
    ::tcgetattr(fd_, &t);
    dcb_.DCBlength = sizeof dcb_;
    dcb_.BaudRate = baudOf(cfgetospeed(&t));
    dcb_.fBinary = 1;
    dcb_.fDtrControl = DTR_CONTROL_ENABLE;
    dcb_.fRtsControl = RTS_CONTROL_ENABLE;
    switch (t.c_cflag & CSIZE) {
    case CS5:
        dcb_.ByteSize = 5;
        break;
    case CS6:
        dcb_.ByteSize = 6;
        break;
    case CS7:
        dcb_.ByteSize = 7;
        break;
    default:
        dcb_.ByteSize = 8;
        break;
    }
    // PARODD has a meaning only together with PARENB. CMSPAR turns odd and even into a fixed
    // parity bit: mark with PARODD, space without it.
    if (!(t.c_cflag & PARENB))
        dcb_.Parity = NOPARITY;
    else if (t.c_cflag & CMSPAR)
        dcb_.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        dcb_.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    // termios has one flag for more than one stop bit. With five data bits it reads as one and a
    // half, otherwise as two, which keeps to the rule that setState checks.
    dcb_.StopBits = (t.c_cflag & CSTOPB) ? (dcb_.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS) : ONESTOPBIT;
    dcb_.XonChar = 0x11;
    dcb_.XoffChar = 0x13;
    dtr_ = rts_ = true;
    // The line discipline must not touch the bytes: no echo, no line editing, no translations.
    setState(&dcb_);
}

SerialLine::~SerialLine() {
    // Closing a device ends what is still pending on it.
    stopTransfers();
    ::close(fd_);
}

bool SerialLine::getState(DCB* dcb) {
    std::lock_guard g(lock_);
    *dcb = dcb_;
    dcb->DCBlength = sizeof(DCB);
    return true;
}

bool SerialLine::setState(const DCB* in) {
    // Working on a copy lets the constructor pass dcb_ itself. The arguments are checked before
    // the terminal is touched, so a refused DCB changes nothing.
    DCB d = *in;
    speed_t speed;
    if (!speedCode(d.BaudRate, speed) || d.ByteSize < 5 || d.ByteSize > 8 || d.Parity > SPACEPARITY ||
        d.StopBits > TWOSTOPBITS)
        return fail(ERROR_INVALID_PARAMETER);
    // One and a half stop bits exist only with five data bits.
    if (d.StopBits == ONE5STOPBITS && d.ByteSize != 5)
        return fail(ERROR_INVALID_PARAMETER);
    // With software flow control on, equal characters would leave no way to tell stop from go.
    if ((d.fOutX || d.fInX) && d.XonChar == d.XoffChar)
        return fail(ERROR_INVALID_PARAMETER);
    termios t{};
    if (::tcgetattr(fd_, &t) != 0)
        return fail(ERROR_GEN_FAILURE);
    t.c_iflag = 0;
    if (d.fOutX)
        t.c_iflag |= IXON;
    if (d.fInX)
        t.c_iflag |= IXOFF;
    if (d.fParity && d.Parity != NOPARITY)
        t.c_iflag |= INPCK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    // The old framing and flow bits must go first, because the new ones are added with OR. Eight
    // data bits replaced by seven would otherwise leave a mix of both.
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // CREAD turns the receiver on, and CLOCAL makes the terminal ignore the carrier line, so a
    // missing carrier does not hang it up.
    t.c_cflag |= CREAD | CLOCAL;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // ByteSize was checked to be 5 to 8, so the index runs from 0 to 3: eight data bits pick
    // kSizes[3], CS8.
    t.c_cflag |= kSizes[d.ByteSize - 5];
    switch (d.Parity) {
    case ODDPARITY:
        t.c_cflag |= PARENB | PARODD;
        break;
    case EVENPARITY:
        t.c_cflag |= PARENB;
        break;
    case MARKPARITY:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case SPACEPARITY:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    if (d.StopBits != ONESTOPBIT)
        t.c_cflag |= CSTOPB;
    // CRTSCTS covers both directions, so asking for either half of the RTS/CTS handshake turns on
    // both.
    if (d.fOutxCtsFlow || d.fRtsControl == RTS_CONTROL_HANDSHAKE)
        t.c_cflag |= CRTSCTS;
    t.c_cc[VSTART] = static_cast<cc_t>(d.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(d.XoffChar);
    // With both at zero a read returns at once with what is there, possibly nothing. This is why
    // the read loop takes a result of 0 as "no data yet" and not as the end.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0)
        return fail(errno == EINVAL ? ERROR_INVALID_PARAMETER : ERROR_GEN_FAILURE);
    std::lock_guard g(lock_);
    // The stored state changes after the terminal has accepted the settings, so getState does not
    // report a DCB that failed.
    dcb_ = d;
    dcb_.DCBlength = sizeof(DCB);
    // The DTR and RTS controls set the lines as Windows does when the state is applied.
    if (d.fDtrControl == DTR_CONTROL_ENABLE)
        dtr_ = true;
    else if (d.fDtrControl == DTR_CONTROL_DISABLE)
        dtr_ = false;
    if (d.fRtsControl == RTS_CONTROL_ENABLE)
        rts_ = true;
    else if (d.fRtsControl == RTS_CONTROL_DISABLE)
        rts_ = false;
    return true;
}

bool SerialLine::read(void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    if (!canRead())
        return fail(ERROR_ACCESS_DENIED);
    // The time-outs count from the call, not from when a thread takes the transfer up.
    const COMMTIMEOUTS t = timeouts();
    // This combination asks for the bytes already received and no waiting.
    const bool now = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                     t.ReadTotalTimeoutConstant == 0;
    // This one waits for the first bytes, up to the constant, and returns as soon as some arrive:
    // MAXDWORD, MAXDWORD and 500 wait at most 500 ms.
    const bool firstByte = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD &&
                           t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant < MAXDWORD;
    const uint64_t deadline =
        firstByte ? clock::deadlineAfter(t.ReadTotalTimeoutConstant) : readDeadline(t, size);
    const DWORD interval = t.ReadIntervalTimeout == MAXDWORD || firstByte ? 0 : t.ReadIntervalTimeout;
    // The lambda copies its values because an overlapped transfer may outlive this call. The
    // caller's buffer is not copied and must stay valid until the transfer ends.
    return transfer(overlapped, done, [=, this](Transfer& tr) -> Outcome {
        auto* out = static_cast<uint8_t*>(buffer);
        DWORD got = 0;
        uint64_t lastByte = 0;
        while (got < size) {
            ssize_t n = ::read(fd_, out + got, size - got);
            if (n > 0) {
                got += static_cast<DWORD>(n);
                lastByte = clock::nowMs();
                if (firstByte)
                    break;
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return {ERROR_DEVICE_NOT_CONNECTED, got};
            if (now)
                break;
            uint64_t until = deadline;
            // The gap between bytes counts once something has arrived. With an interval of 20, a
            // last byte at 1000 and a deadline of 5000, the wait ends at 1020.
            if (interval && got)
                until = std::min(until, lastByte + interval);
            int r = tr.waitFd(fd_, POLLIN, until);
            // Running out of time is a success that reports the bytes received so far, possibly
            // none.
            if (r == 0)
                break;
            if (r == -1)
                return {ERROR_OPERATION_ABORTED, got};
            if (r == -2) {
                // A pseudo-terminal whose other side is gone: nothing more will come.
                return {ERROR_DEVICE_NOT_CONNECTED, got};
            }
        }
        return {0, got};
    });
}

bool SerialLine::write(const void* buffer, DWORD size, DWORD* done, OVERLAPPED* overlapped) {
    if (!canWrite())
        return fail(ERROR_ACCESS_DENIED);
    // The deadline is fixed at the call, so time spent waiting for a thread counts against it.
    uint64_t deadline = writeDeadline(timeouts(), size);
    return transfer(
        overlapped, done,
        [this, buffer, size, deadline](Transfer& tr) -> Outcome {
            DWORD sent = 0;
            while (sent < size) {
                ssize_t n = ::write(fd_, static_cast<const uint8_t*>(buffer) + sent, size - sent);
                if (n > 0) {
                    sent += static_cast<DWORD>(n);
                    continue;
                }
                // EAGAIN means a full output queue and EINTR an interrupted call; both go on to
                // the wait and try again.
                if (n < 0 && errno != EAGAIN && errno != EINTR)
                    return {ERROR_GEN_FAILURE, sent};
                int r = tr.waitFd(fd_, POLLOUT, deadline);
                if (r == 0)
                    break; // a serial write that times out reports the part that went
                if (r == -1)
                    return {ERROR_OPERATION_ABORTED, sent};
                if (r == -2)
                    return {ERROR_GEN_FAILURE, sent};
            }
            return {0, sent};
        },
        nullptr, kWriting);
}

bool SerialLine::deviceControl(DWORD, const void*, DWORD, void*, DWORD, DWORD* returned, OVERLAPPED*) {
    if (returned)
        *returned = 0;
    return fail(ERROR_INVALID_FUNCTION);
}

bool SerialLine::setupQueues(DWORD in, DWORD out) {
    // The sizes are checked but not kept.
    if (in == 0 || out == 0)
        return fail(ERROR_INVALID_PARAMETER);
    return true;
}

bool SerialLine::purge(DWORD flags) {
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return fail(ERROR_INVALID_PARAMETER);
    int kinds = ((flags & PURGE_RXABORT) ? kReading : 0) | ((flags & PURGE_TXABORT) ? kWriting : 0);
    // Cancelling comes before flushing, since a pending write could otherwise refill the queue
    // that was just emptied.
    if (kinds)
        cancelTransfers(kinds);
    if (flags & PURGE_RXCLEAR)
        ::tcflush(fd_, TCIFLUSH);
    if (flags & PURGE_TXCLEAR)
        ::tcflush(fd_, TCOFLUSH);
    return true;
}

DWORD SerialLine::modemBits() {
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) == 0) {
        DWORD s = 0;
        if (bits & TIOCM_CTS)
            s |= MS_CTS_ON;
        if (bits & TIOCM_DSR)
            s |= MS_DSR_ON;
        if (bits & TIOCM_RNG)
            s |= MS_RING_ON;
        if (bits & TIOCM_CAR)
            s |= MS_RLSD_ON;
        return s;
    }
    // A pseudo-terminal has no modem lines: its other side counts as a peer that is always there.
    return MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON;
}

bool SerialLine::clearError(DWORD* errors, COMSTAT* stat) {
    if (errors)
        *errors = 0;
    if (stat) {
        std::memset(stat, 0, sizeof *stat);
        int in = 0, out = 0;
        if (::ioctl(fd_, FIONREAD, &in) == 0 && in > 0)
            stat->cbInQue = static_cast<DWORD>(in);
        if (::ioctl(fd_, TIOCOUTQ, &out) == 0 && out > 0)
            stat->cbOutQue = static_cast<DWORD>(out);
        DWORD modem = modemBits();
        std::lock_guard g(lock_);
        // A hold is reported when the flow control is on and its line is down. modemBits reports
        // CTS and DSR as on for a pseudo-terminal, so neither hold shows there.
        stat->fCtsHold = dcb_.fOutxCtsFlow && !(modem & MS_CTS_ON);
        stat->fDsrHold = dcb_.fOutxDsrFlow && !(modem & MS_DSR_ON);
    }
    return true;
}

bool SerialLine::escape(DWORD function) {
    auto line = [this](int bit, bool on) {
        int b = bit;
        (void)::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &b); // a pseudo-terminal keeps no lines
    };
    std::lock_guard g(lock_);
    switch (function) {
    case SETDTR:
        dtr_ = true;
        line(TIOCM_DTR, true);
        return true;
    case CLRDTR:
        dtr_ = false;
        line(TIOCM_DTR, false);
        return true;
    case SETRTS:
        rts_ = true;
        line(TIOCM_RTS, true);
        return true;
    case CLRRTS:
        rts_ = false;
        line(TIOCM_RTS, false);
        return true;
    // This suspends output on the terminal itself, and SETXON resumes it.
    case SETXOFF:
        ::tcflow(fd_, TCOOFF);
        return true;
    case SETXON:
        ::tcflow(fd_, TCOON);
        return true;
    case SETBREAK:
        (void)::ioctl(fd_, TIOCSBRK);
        return true;
    case CLRBREAK:
        (void)::ioctl(fd_, TIOCCBRK);
        return true;
    case RESETDEV:
        return true;
    default:
        return fail(ERROR_INVALID_PARAMETER);
    }
}

bool SerialLine::modemStatus(DWORD* status) {
    *status = modemBits();
    return true;
}

bool SerialLine::getMask(DWORD* mask) {
    std::lock_guard g(lock_);
    *mask = mask_;
    return true;
}

bool SerialLine::setMask(DWORD mask) {
    std::lock_guard g(lock_);
    mask_ = mask;
    // A wait in progress ends with no event, as the new mask takes over.
    ++maskGeneration_;
    // The waits are cancelled but stay in the list: each removes its own entry under lock_ before
    // it returns, so the pointers here refer to live transfers.
    for (Transfer* t : waits_)
        t->cancel();
    return true;
}

bool SerialLine::waitEvent(DWORD* mask, OVERLAPPED* overlapped) {
    if (!mask)
        return fail(ERROR_INVALID_PARAMETER);
    uint64_t generation;
    DWORD wanted;
    {
        std::lock_guard g(lock_);
        if (mask_ == 0)
            return fail(ERROR_INVALID_PARAMETER);
        // Mask and generation are taken under one lock, so they belong together. The generation
        // later tells a mask change from an ordinary cancellation.
        generation = maskGeneration_;
        wanted = mask_;
    }
    return transfer(
        overlapped, nullptr,
        [this, mask, generation, wanted](Transfer& tr) -> Outcome {
            {
                std::lock_guard g(lock_);
                // setMask may have run between the call and this point, when this transfer was not
                // yet in waits_ and could not be cancelled. Without the check it would wait for an
                // outdated mask.
                if (generation != maskGeneration_) {
                    *mask = 0;
                    return {0, 0};
                }
                waits_.push_back(&tr);
            }
            Outcome o;
            for (;;) {
                int queued = 0;
                // Input that is already queued satisfies the wait at once.
                if ((wanted & EV_RXCHAR) && ::ioctl(fd_, FIONREAD, &queued) == 0 && queued > 0) {
                    *mask = EV_RXCHAR;
                    break;
                }
                int r = tr.waitFd(fd_, (wanted & EV_RXCHAR) ? POLLIN : 0, clock::kForever);
                if (r == -1) {
                    // If the wait started at generation 3 and setMask made it 4, the wait reports
                    // an empty mask; with 3 unchanged it was aborted. This guard ends with its
                    // block, before lock_ is taken again below, as a std::mutex must not be locked
                    // twice by one thread.
                    std::lock_guard g(lock_);
                    if (generation != maskGeneration_)
                        *mask = 0;
                    else
                        o.error = ERROR_OPERATION_ABORTED;
                    break;
                }
                if (r == -2) {
                    o.error = ERROR_DEVICE_NOT_CONNECTED;
                    break;
                }
            }
            std::lock_guard g(lock_);
            waits_.erase(std::remove(waits_.begin(), waits_.end(), &tr), waits_.end());
            return o;
        },
        nullptr, kWaiting);
}

} // namespace vkr::devices
