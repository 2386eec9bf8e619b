/*
 * Sends a print object's bytes to the callback if one is set with its data, and otherwise to the
 * spill file, the printer or both, as the output flags say. FlushPending feeds the pending buffer
 * through WriteOutput, which reaches the printer either directly or through UnwrapPackets, and
 * DumpWrite then appends the bytes the printer took to a dump file once PruneDumpFiles has run.
 * The print object carries the state that outlives a call: the rest of a split packet and the
 * spill file's handle, number and byte count. The dump's counters live in LogSettings instead.
 * SetPrintObjectFlag flushes before it changes a flag, so pending bytes go out under the flags
 * they were queued with.
 */
#include "job_output.h"

#include "job_log.h"
#include "scoped_handle.h"

#include <winspool.h>

#include <cstring>
#include <string>
#include <string_view>

namespace {

// Low byte first, with the top bit masked off: 34 92 reads as 0x9234 and gives 0x1234. A word of
// 0x8000 therefore counts as zero, which the callers take as a marker.
uint16_t lengthWord(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] | p[1] << 8) & 0x7FFF);
}

// Length of a marker (and the dropped run behind it) at p, or 0 when it does not end within the bytes.
size_t markerLength(const uint8_t* p, size_t left, bool dropMarked) {
    // A marker is the zero length word plus two more bytes. The 0 returned here makes
    // UnwrapPackets stop in front of the marker instead of consuming part of it.
    if (left < 4)
        return 0;
    if (!dropMarked || p[2] != 0x0D)
        return 4;
    size_t at = 4;
    for (;;) {
        // The subtraction cannot wrap: at starts at 4 with left at least 4, and it only moves on
        // after the whole packet has been found to fit.
        if (left - at < 2)
            return 0;
        uint16_t n = lengthWord(p + at);
        // The run ends at the next zero length word, and that word's own four bytes belong to it.
        // For 00 00 0D 00, 03 00 a b c, 00 00 x x the walk goes from 4 to 9, finds zero there and
        // returns 13.
        if (n == 0)
            return left - at >= 4 ? at + 4 : 0;
        if (left - at - 2 < n)
            return 0;
        at += 2 + size_t{n};
    }
}

bool dumpOn(const PrintObject* o) {
    return o->log && o->log->dumpOn;
}

} // namespace

// The count in *packetLeft belongs to the caller and must be kept between calls on the same
// stream. With 05 00 A B C as input, the length word sets it to 5, three bytes are written and 2
// remain, so the next call starts with two bytes of packet data and looks for no length word until
// they are used up.
size_t UnwrapPackets(uint32_t* packetLeft, bool dropMarked, const uint8_t* data, size_t size,
                     PacketWrite write, void* ctx, bool* failed) {
    size_t left = size, consumed = 0;
    const uint8_t* p = data;
    *failed = false;
    while (left > 0) {
        if (*packetLeft > 0) {
            uint32_t n = static_cast<uint32_t>(*packetLeft < left ? *packetLeft : left);
            *packetLeft -= n;
            uint32_t w = 0;
            if (!write(ctx, p, n, &w)) {
                *failed = true;
                break;
            }
            consumed += w;
            p += n;
            left -= n;
            continue;
        }
        if (left < 2)
            break; // a length word cut by the end of the buffer
        uint16_t n = lengthWord(p);
        if (n == 0) {
            // With dropMarked off, the packets behind a 0x0D marker are not skipped here; the loop
            // meets them as ordinary packets and writes them.
            size_t m = markerLength(p, left, dropMarked);
            if (!m)
                break;
            consumed += m;
            p += m;
            left -= m;
            continue;
        }
        consumed += 2;
        p += 2;
        left -= 2;
        *packetLeft = n;
    }
    return consumed;
}

BOOL WritePrinterLocked(CRITICAL_SECTION* lock, HANDLE printer, const void* data, DWORD size,
                        DWORD* written) {
    // The lock is optional and is held for one WritePrinter call, not for a whole buffer or packet
    // stream.
    if (lock)
        EnterCriticalSection(lock);
    BOOL ok = WritePrinter(printer, const_cast<void*>(data), size, written);
    if (lock)
        LeaveCriticalSection(lock);
    return ok;
}

int32_t WriteOutput(PrintObject* o, const uint8_t* data, uint32_t size, uint32_t* written) {
    if (o->log && o->log->logOn)
        WriteLogLine(o->log, u"OUT", u"MYWP", u"Size=%d", static_cast<int>(size));
    // The callback replaces the other destinations: nothing is spilled, printed or dumped, and its
    // result and count go back unchanged.
    if (o->writeCallback && o->callbackData)
        return o->writeCallback(o->callbackData, data, size, written);
    // Both results start at 1 so that a destination whose flag is off does not count as a failure.
    // If both are off the answer is 1 and *written is left alone.
    int32_t spill = 1;
    if ((o->outputFlags & kOutSpill) && o->spillState)
        spill = SpillWrite(o, data, size, written);
    int32_t printer = 1;
    if (o->outputFlags & kOutPrinter) {
        // Only output with neither the spill nor the packet flag goes to the printer as it stands.
        // With either flag set, the data is read as a packet stream.
        if (!(o->outputFlags & (kOutSpill | kOutPackets))) {
            DWORD n = 0;
            printer = WritePrinterLocked(o->printerLock, o->printer, data, size, &n) ? 1 : 0;
            if (written)
                *written = n;
            if (dumpOn(o))
                DumpWrite(data, n, o->log);
        } else {
            // UnwrapPackets takes a plain function pointer, so the callback is a static member and
            // reaches the print object through ctx.
            struct Sink {
                PrintObject* o;
                static bool write(void* ctx, const uint8_t* p, uint32_t n, uint32_t* w) {
                    auto* o = static_cast<Sink*>(ctx)->o;
                    DWORD done = 0;
                    if (!WritePrinterLocked(o->printerLock, o->printer, p, n, &done))
                        return false;
                    // The dump gets the bytes the printer accepted, so length words and markers
                    // never appear in it on this path.
                    if (dumpOn(o))
                        DumpWrite(p, done, o->log);
                    *w = done;
                    return true;
                }
            } sink{o};
            bool failed = false;
            size_t consumed = UnwrapPackets(&o->packetLeft, o->outputFlags & kOutDropMarked, data, size,
                                            &Sink::write, &sink, &failed);
            if (failed)
                printer = 0;
            if (written)
                *written = static_cast<uint32_t>(consumed);
        }
    }
    return printer && spill ? 1 : 0;
}

// Answers 1 once the count is down to zero, even if it was zero from the start, and 0 when nothing
// is marked pending, there is no buffer, or a write stops short.
int32_t FlushPending(PrintObject* o) {
    if (!(o->outputFlags & kOutPending) || !o->pendingBuffer)
        return 0;
    // The buffer stays where it is; a cursor walks the bytes so that none is sent twice.
    const uint8_t* cursor = o->pendingBuffer;
    while (o->pendingCount > 0) {
        uint32_t written = 0;
        // A successful write of zero bytes also ends the loop, which would otherwise spin for
        // ever. WriteOutput leaves written at 0 when no destination is on, so that case ends here
        // too.
        if (!WriteOutput(o, cursor, o->pendingCount, &written) || written == 0) {
            // Later calls now return at once. The cursor is local, so a restart would begin again
            // at the buffer's first byte.
            o->outputFlags &= ~uint32_t{kOutPending};
            return 0;
        }
        // A count above what was offered would wrap the unsigned pendingCount and run the cursor
        // past the buffer.
        if (written > o->pendingCount)
            written = o->pendingCount;
        cursor += written;
        o->pendingCount -= written;
    }
    return 1;
}

uint32_t SetPrintObjectFlag(PrintObject* o, uint32_t flag, int32_t on) {
    if (!o)
        return 0;
    // Must come before the flags are read: the flush may clear kOutPending, and a copy taken
    // earlier would set it again. The value returned is the whole flag word, not the old state of
    // the one flag.
    FlushPending(o);
    uint32_t before = o->outputFlags;
    o->outputFlags = on ? before | flag : before & ~flag;
    return before;
}

int32_t SpillWrite(PrintObject* o, const uint8_t* data, uint32_t size, uint32_t* written) {
    // The test comes before the write, so a piece is never split over two files. With 0x3FFFF00
    // bytes counted, a piece of 0x100 reaches the limit and opens the next file. The sum is 64-bit
    // so that a large size cannot wrap it.
    if (uint64_t{o->spillBytes} + size >= kSpillRollover) {
        uint32_t number = o->spillNumber + 1;
        // Each name is built from the first file's path, so numbers do not pile up: C:\a.b\job.spl
        // gives job1.tmp, then job2.tmp, in C:\a.b.
        std::u16string_view first(o->spillPath);
        // Cut before the file name's extension; a dot in a folder name is not one.
        size_t slash = first.rfind(u'\\');
        size_t dot = first.rfind(u'.');
        if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash))
            dot = first.size();
        WCHAR next[MAX_PATH] = {};
        std::u16string stem(first.substr(0, dot));
        if (FAILED(StringCchPrintfW(next, MAX_PATH, u"%s%u.tmp", stem.c_str(), number)))
            return 0;
        uint8_t header[kSpillHeaderSize] = {};
        DWORD n = 0;
        LARGE_INTEGER zero = {};
        // The current file's header is read, given the path of its successor and written back,
        // which links the files into a chain. This has to happen before the handle is replaced.
        if (!SetFilePointerEx(o->spillFile, zero, nullptr, FILE_BEGIN) ||
            !ReadFile(o->spillFile, header, sizeof header, &n, nullptr) || n != sizeof header)
            return 0;
        // Clearing the whole field removes any longer path left in it. The new path has at most
        // 259 characters, since the formatting above fails on truncation, so a terminating zero
        // remains.
        std::memset(header + kSpillNextPathOffset, 0, 260 * sizeof(WCHAR));
        std::memcpy(header + kSpillNextPathOffset, next, std::u16string_view(next).size() * sizeof(WCHAR));
        if (!SetFilePointerEx(o->spillFile, zero, nullptr, FILE_BEGIN) ||
            !WriteFile(o->spillFile, header, sizeof header, &n, nullptr) || n != sizeof header)
            return 0;
        // Only handles opened by this function are closed here; at number 1 the current handle is
        // still the one the print object came with.
        if (number > 1)
            CloseHandle(o->spillFile);
        // Read access is needed because the next rollover reads this file's header back.
        HANDLE f = CreateFileW(next, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY, nullptr);
        // Stored even when the open failed, because from number 2 on the old handle is already
        // closed and must not stay in the object.
        o->spillNumber = number;
        o->spillFile = f;
        if (f == INVALID_HANDLE_VALUE)
            return 0;
        o->spillBytes = 0;
        // The new file starts with the same header but an empty successor path, which marks the
        // end of the chain. These header bytes are not added to spillBytes.
        std::memset(header + kSpillNextPathOffset, 0, 260 * sizeof(WCHAR));
        if (!WriteFile(f, header, sizeof header, &n, nullptr) || n != sizeof header)
            return 0;
    }
    DWORD n = 0;
    BOOL ok = WriteFile(o->spillFile, data, size, &n, nullptr);
    o->spillBytes += size;
    if (written)
        *written = n;
    return ok ? 1 : 0;
}

// The out buffer must hold 260 characters. Null or empty text gives an empty string and 0, while a
// failure to reach the library function returns 0 with out untouched.
int32_t EscapeFileName(LPCWSTR text, WCHAR out[260]) {
    WCHAR system[MAX_PATH] = {}, path[MAX_PATH] = {};
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (!n || n >= MAX_PATH || FAILED(StringCchPrintfW(path, MAX_PATH, u"%s\\%s", system, u"shlwapi.dll")))
        return 0;
    HMODULE lib = LoadLibraryW(path);
    if (!lib)
        return 0;
    typedef UINT (*CharType)(WCHAR);
    auto type = reinterpret_cast<CharType>(GetProcAddress(lib, "PathGetCharTypeW"));
    if (!type) {
        FreeLibrary(lib);
        return 0;
    }
    std::u16string escaped;
    size_t handled = 0;
    for (; text && text[handled] && handled < 260; ++handled) {
        WCHAR c = text[handled];
        UINT t = type(c);
        // PathGetCharTypeW answers 0 for a character not valid in a path, 0x4 for a wildcard and
        // 0x8 for a separator. Such a character becomes a percent sign and four hex digits, so *
        // turns into %002A and cannot widen the search pattern built from the name.
        if (t == 0 || (t & (0x4 | 0x8))) {
            WCHAR code[8] = {};
            StringCchPrintfW(code, 8, u"%%%04X", static_cast<unsigned>(c));
            escaped += code;
        } else {
            escaped += c;
        }
    }
    FreeLibrary(lib);
    // One character can grow to five, so even a short text may need cutting to 259 characters and
    // the zero.
    if (escaped.size() >= 260)
        escaped.resize(259);
    std::memcpy(out, escaped.c_str(), (escaped.size() + 1) * sizeof(WCHAR));
    return handled > 0 ? 1 : 0;
}

namespace {

// Visits the regular files of a dump folder whose names have the dump pattern's exact length.
template <typename Visit> void forEachDumpFile(const LogSettings* s, size_t nameLength, Visit visit) {
    WCHAR escaped[260] = {}, pattern[MAX_PATH] = {};
    if (!EscapeFileName(s->logName, escaped) ||
        FAILED(StringCchPrintfW(pattern, MAX_PATH, u"%s\\%s*%s", s->dumpFolder, escaped, u".prn")))
        return;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(pattern, &fd);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        // In a do-while, continue goes to the FindNextFileW test, so skipping still advances.
        // Leaving out reparse points keeps links from being counted or deleted.
        if (fd.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        // The star also matches files of a log whose name merely begins with this one; a different
        // total length leaves them out.
        if (std::u16string_view(fd.cFileName).size() != nameLength)
            continue;
        uint64_t size = (uint64_t{fd.nFileSizeHigh} << 32) | fd.nFileSizeLow;
        if (!visit(fd.cFileName, size))
            break;
    } while (FindNextFileW(find, &fd));
    FindClose(find);
}

size_t dumpNameLength(const LogSettings* s) {
    WCHAR escaped[260] = {};
    if (!EscapeFileName(s->logName, escaped))
        return 0;
    // A log name of Job gives 25. A real length is never 0, so 0 can stand for failure.
    return std::u16string_view(escaped).size() + 22;
}

bool withinLimits(const LogSettings* s) {
    // Sizes compare in whole mebibytes, rounded down: with a limit of 10, a total of 10485759
    // bytes passes and 10485760 does not. The file count may equal its limit.
    return s->dumpFilesFound <= s->largestDumpFiles &&
           static_cast<uint64_t>(s->dumpTotalSize) / (1 << 20) < s->largestDumpMegabytes;
}

} // namespace

void PruneDumpFiles(LogSettings* s, uint32_t adding) {
    size_t length = dumpNameLength(s);
    if (!length)
        return;
    // The folder is counted only while dumpFilesFound is 0; later calls rely on the running totals
    // kept in the settings.
    if (s->dumpFilesFound == 0) {
        s->dumpTotalSize = 0;
        forEachDumpFile(s, length, [&](LPCWSTR, uint64_t size) {
            s->dumpFilesFound += 1;
            s->dumpTotalSize += static_cast<int64_t>(size);
            return true;
        });
        s->dumpFilesFound += 1; // the file about to grow
    }
    s->dumpTotalSize += adding;
    if (withinLimits(s))
        return;
    forEachDumpFile(s, length, [&](LPCWSTR name, uint64_t size) {
        // The dump file in use is never deleted. Names compare without regard to case, as the file
        // system does.
        if (lstrcmpiW(name, s->dumpFileName) == 0)
            return true;
        WCHAR path[MAX_PATH] = {};
        // A file that cannot be deleted stays in the totals and the walk goes on. Files go in the
        // order the search returns them, not by age.
        if (FAILED(StringCchPrintfW(path, MAX_PATH, u"%s\\%s", s->dumpFolder, name)) || !DeleteFileW(path))
            return true;
        s->dumpFilesFound -= 1;
        s->dumpTotalSize -= static_cast<int64_t>(size);
        return !(s->dumpFilesFound <= s->largestDumpFiles &&
                 s->largestDumpMegabytes >= static_cast<uint64_t>(s->dumpTotalSize) / (1 << 20));
    });
}

void DumpWrite(const uint8_t* data, uint32_t size, LogSettings* s) {
    if (!data || !size || !s)
        return;
    // Checked before the prune, so nothing is deleted in a folder that fails the test. Clearing
    // dumpOn also stops WriteOutput from calling here again.
    if (!IsInsideOrvexData(s->dumpFolder)) {
        s->dumpOn = 0;
        return;
    }
    DWORD attributes = GetFileAttributesW(s->dumpFolder);
    size_t nameLength = std::u16string_view(s->dumpFileName).size();
    // Unlike the folder test above, this skips only the current piece and leaves the dump on, so
    // it resumes once the folder exists.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        nameLength == 0 || nameLength >= 260)
        return;
    WCHAR path[MAX_PATH] = {};
    if (FAILED(StringCchPrintfW(path, MAX_PATH, u"%s\\%s", s->dumpFolder, s->dumpFileName)))
        return;
    PruneDumpFiles(s, size);
    if (!s->largestDumpFiles || !s->largestDumpMegabytes) {
        s->dumpOn = 0;
        return;
    }
    ScopedHandle f{CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE)
        return;
    LARGE_INTEGER zero = {};
    SetFilePointerEx(f.h, zero, nullptr, FILE_END);
    DWORD n = 0;
    // The result is ignored: a dump that fails must not turn a successful print write into a
    // failure.
    WriteFile(f.h, data, size, &n, nullptr);
}
