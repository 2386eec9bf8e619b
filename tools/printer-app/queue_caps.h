// What a queue of the machine offers, read from its driver (DeviceCapabilitiesW, its DEVMODE and an
// information DC), and the job's DEVMODE made from IPP's job attributes through DocumentPropertiesW.
#pragma once

#include "vkr/win/gdi.h"
#include "vkr/unicode.h"
#include "vkr/win/spooler.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vkr::printapp {

// A queue of the machine opened for use and closed with the object; h() is null when it could not be.
class OpenQueue {
public:
    explicit OpenQueue(const std::u16string& name) {
        PRINTER_DEFAULTSW d{nullptr, nullptr, PRINTER_ACCESS_USE};
        if (!OpenPrinterW(const_cast<LPWSTR>(name.c_str()), &h_, &d))
            h_ = nullptr;
    }
    explicit OpenQueue(const std::string& name) : OpenQueue(vkr::toUtf16(name)) {}
    ~OpenQueue() {
        if (h_)
            ClosePrinter(h_);
    }
    OpenQueue(const OpenQueue&) = delete;
    OpenQueue& operator=(const OpenQueue&) = delete;
    HANDLE h() const { return h_; }

private:
    HANDLE h_ = nullptr;
};

struct Paper {
    WORD id = 0;
    std::string name;           // the driver's
    long width = 0, length = 0; // 0.1 mm
    std::string pwg;            // media keyword
};

struct Medium {
    DWORD id = 0;
    std::string name, keyword;
};

struct Bin {
    WORD id = 0;
    std::string name, keyword;
};

struct QueueCaps {
    std::string queue, driver;
    std::vector<Paper> papers;
    std::vector<Medium> media;
    std::vector<Bin> bins;
    std::vector<std::pair<long, long>> resolutions;                // the driver's, coarsest first
    long minWidth = 0, minLength = 0, maxWidth = 0, maxLength = 0; // custom sizes, 0.1 mm
    bool colour = true;
    int maxCopies = 1;
    // The printable area's offsets on the queue's default paper, 1/100 mm.
    int marginLeftRight = 0, marginTopBottom = 0;
    // The queue's own settings.
    short defaultPaper = 0;
    long defaultWidth = 0, defaultLength = 0; // a custom default paper, 0.1 mm
    DWORD defaultMedium = 0;
    long defaultX = 0, defaultY = 0;
};

// The driver's answers for a queue; false with a one-line reason.
bool ReadQueueCaps(const std::string& queue, QueueCaps& out, std::string& error);

// What an IPP job asks of the driver; unset fields keep the queue's settings.
struct JobSettings {
    std::optional<WORD> paper;              // one of the driver's papers
    long customWidth = 0, customLength = 0; // else a custom size, 0.1 mm
    std::optional<DWORD> medium;
    std::optional<WORD> bin;
    std::optional<std::pair<long, long>> resolution;
    std::optional<bool> landscape, colour;
    int copies = 1;
};

// The queue's DEVMODE with the settings merged by the driver; empty with the reason when the driver
// does not take them (a size larger than it prints names its largest).
std::vector<uint8_t> JobDevmode(HANDLE printer, const QueueCaps& caps, const JobSettings& s,
                                std::string& error);

// The platform's reason for an error number, in a few words.
std::string ErrorText(DWORD error);

std::string Narrow(const WCHAR* s);

} // namespace vkr::printapp
