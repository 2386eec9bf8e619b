// The transports' debug log: tick-stamped entries and hex dumps appended to "@NDXBTLib.log" in the
// temporary folder. Off unless the machine setting ROMWRITER_LOG is "yes".
#pragma once

#include "tstring.h"

#include <mutex>

namespace vkccc {

class CWriteLog {
public:
    virtual ~CWriteLog() = default;
    static CWriteLog& GetLog();

    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void VPrintf(const char* format, va_list args);
    void WriteText(const char* text, bool withPrefix);
    void DumpHex(const void* bytes, int32_t length);
    void WriteSeparator();
    void PrintfWithSeparator(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Whether entries are written now (the switch is read again at each call).
    bool Enabled() {
        TString path;
        return Ready(path);
    }
    // The file the entries go to ("" while the log is off).
    TString Path();

private:
    // One log serves every transport on every thread: the path is worked out for each entry into the
    // caller's own string, and entries are appended one at a time.
    static bool Ready(TString& path);
    void Append(const TString& path, const char* text, size_t length);
    std::mutex appendLock_;
};

// The separators the layer above writes around its entries.
inline constexpr char kLogOpening[] = "++++++++++++++++++++++++++++++++++++++++++++++++++++++\n";
inline constexpr char kLogClosing[] = "++++++++++++++++++++++++++++++++++++++++++++++++++++++\n\n";

} // namespace vkccc
