#include "update_procedures.h"

#include "data_file.h"
#include "device_open.h"
#include "device_session.h"
#include "fw_update_worker.h"
#include "rcx_file.h"
#include "record_set.h"
#include "romwriter_session.h"
#include "scx_record_file.h"

#include <vkr/clock.h>
#include <vkr/machine.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace romwriter {

namespace {

constexpr int32_t kUnanswered = 65535;

const CNewRcxFile& package(const CRomwriterFWUpdate& w) {
    return *w.session->Package();
}
int32_t deviceType(const CRomwriterFWUpdate& w) {
    return w.session->DeviceType();
}
bool onCom(const CRomwriterFWUpdate& w) {
    return w.device->descriptor().kind == kPortCom;
}
// The package's text must equal the printer's unless the match checks are off.
int32_t checkMatch(const CRomwriterFWUpdate& w, const std::string& printer, const std::string& expected) {
    return (w.flags & 0x20) || printer == expected ? 0 : 85;
}
bool boardIdChecked(const CRomwriterFWUpdate& w) {
    uint8_t code = package(w).recordCode;
    return deviceType(w) == 100 && code != '3' && code != 'Z';
}
bool imagePackage(const CRomwriterFWUpdate& w) {
    if (w.raw)
        return false;
    const CNewRcxFile& p = package(w);
    for (int32_t i = 0; i < p.GetBlockCount(); ++i)
        if (const RcxBlockEntry* b = p.GetBlockEntry(i); b && _stricmp(b->kind.c_str(), "Image") == 0)
            return true;
    return false;
}
// The board id read and, where the package asks for it, matched with the record file's.
int32_t readAndMatchBoardId(CRomwriterFWUpdate& w, CBSTFile* part) {
    w.Step(600);
    char id[64] = {};
    if (!w.device->ReadBoardId(id, sizeof id))
        return 22;
    w.Step(700);
    if (boardIdChecked(w))
        return checkMatch(w, id, part && part->reader() ? part->reader()->BoardIdText() : std::string());
    return 0;
}
int32_t negotiate(CRomwriterFWUpdate& w) {
    w.Step(800);
    if (onCom(w) && (w.flags & 0x01)) {
        if (!w.device->NegotiateSerialSpeed())
            return 99;
        w.speedChanged = 1;
    }
    return 0;
}
// The text after the first "," of the image's S0 header, which names its firmware file.
bool headerFileName(const CRomwriterFWUpdate& w, std::string& out) {
    std::string h = w.session->HeaderText();
    size_t comma = h.find(',');
    if (comma == std::string::npos)
        return false;
    out = h.substr(comma + 1);
    return true;
}
int32_t fileNameMatch(CRomwriterFWUpdate& w, const char* fileName) {
    std::string expected;
    if (!headerFileName(w, expected))
        return 85;
    return checkMatch(w, fileName, expected);
}
// The file of device types 120 and 130: the data file, or the part the printer's selector names.
int32_t sendSelected(CRomwriterFWUpdate& w, int32_t selector) {
    CBSFile* file = w.data;
    if (!(w.flags & 0x08)) {
        if (selector & 1)
            file = w.session->GetPart1File();
        else if (selector & 2)
            file = w.session->GetPart2File();
        if (!file)
            return 1;
    }
    w.Step(1000);
    return w.SendFile(file);
}
// A spare session on the other side of the device at the USB location given; `connecting` is the step
// reported once that side is found.
std::unique_ptr<CDeviceSession> otherSide(const char* location, int32_t kind, CRomwriterFWUpdate* w = nullptr,
                                          int64_t connecting = 0) {
    DeviceRecord found{};
    int32_t n = 1;
    if (FindUsbDevice(location, kind, &found, &n) != 0 || n < 1)
        return nullptr;
    if (w)
        w->Step(connecting);
    found.port.syncMode = 1;
    auto t = std::make_unique<CDeviceSession>();
    if (!t->Connect(&found.port))
        return nullptr;
    return t;
}

} // namespace

int32_t UpdateClass100(CRomwriterFWUpdate& w) {
    char text[64] = {};
    int32_t level = w.device->ReadRccVersion(text, sizeof text) ? std::atoi(text) : 0;
    const int32_t required = package(w).e3;
    if (level > 0) {
        if (level == 1)
            return UpdateLevel1(w, level);
        if (level == 4)
            return required == 4 ? UpdateLevel4(w) : 3;
        return 23;
    }
    if (required > 0)
        return 3;
    w.Step(1000);
    return w.SendFile(w.data);
}

int32_t UpdateLevel1(CRomwriterFWUpdate& w, int32_t level) {
    CBSTFile* part1 = w.session->GetPart1File();
    if (!part1)
        return 1;
    w.Step(500);
    if (level < package(w).e3)
        return 3;
    w.Step(520);
    if (level != 1)
        return 23;
    w.Step(550);
    if (!w.device->IsPrinterReady())
        return 105;
    if (int32_t r = readAndMatchBoardId(w, part1))
        return r;
    if (int32_t r = negotiate(w))
        return r;
    w.Step(900);
    if (!w.device->IsPrinterReady())
        return 105;
    w.Step(1000);
    return w.SendFile(w.flags & 0x08 ? w.data : part1);
}

int32_t UpdateLevel4(CRomwriterFWUpdate& w) {
    int32_t size = 0;
    if (!w.device->ReadMemorySize(&size))
        return 609;
    CBSTFile* part = w.session->GetPartForSize(size);
    if (!part)
        return 1;
    w.Step(550);
    if (!w.device->IsPrinterReady())
        return 105;
    if (int32_t r = readAndMatchBoardId(w, part))
        return r;
    if (int32_t r = negotiate(w))
        return r;
    if (!w.device->IsPrinterReady())
        return 105;
    w.Step(1000);
    const CSCXFormatRecordInfoManager* set = part->reader() ? part->reader()->FindRecordSet(size) : nullptr;
    if (!set || set->entries.empty())
        return kUnanswered;
    if (w.Cancelled())
        return kResultCancelled;
    w.Report(kStageTransferBegins, set->totalDataBytes);
    int32_t r = w.device->SendRccRecords(part, size, &ForwardTransferProgress, reinterpret_cast<intptr_t>(&w));
    w.Report(kStageTransferEnded, 0);
    return r;
}

int32_t UpdateClass103(CRomwriterFWUpdate& w) {
    char text[64] = {};
    w.device->ReadRccVersion(text, sizeof text);
    w.Step(550);
    if (!w.device->IsPrinterReady())
        return 105;
    if (int32_t r = readAndMatchBoardId(w, nullptr))
        return r;
    if (int32_t r = negotiate(w))
        return r;
    if (!w.device->IsPrinterReady())
        return 105;
    if (!w.data || !w.data->GetData())
        return 100;
    std::vector<uint8_t> d(w.data->GetData(), w.data->GetData() + w.data->GetSize());
    size_t s2 = std::string::npos;
    for (size_t i = 0; i + 1 < d.size(); ++i)
        if (d[i] == 'S' && d[i + 1] == '2') {
            s2 = i;
            break;
        }
    if (s2 == std::string::npos || s2 < 6)
        return 100;
    static constexpr uint8_t kFrame[] = {0x1B, 0x7C, 0x00}, kMark[] = {0x7A, 0x85, 0x3D};
    if (std::memcmp(d.data(), kFrame, 3) != 0)
        std::memcpy(d.data(), kFrame, 3);
    if (std::memcmp(d.data() + s2 - 3, kMark, 3) != 0)
        std::memcpy(d.data() + s2 - 3, kMark, 3);
    // The prepared image goes out from a file of its own beside the data file, removed afterwards.
    // The data file lies in the run's folder of the machine: a machine path, written through the platform.
    const std::string path = w.data->path() + "." + std::to_string(w.index);
    const std::u16string wide = WidePath(path);
    const auto* name = reinterpret_cast<LPCWSTR>(wide.c_str());
    HANDLE f = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return 100;
    DWORD wrote = 0;
    const bool written =
        WriteFile(f, d.data(), static_cast<DWORD>(d.size()), &wrote, nullptr) && wrote == d.size();
    CloseHandle(f);
    int32_t r = 100;
    if (written) {
        CBSFile prepared(path);
        w.Step(1000);
        r = w.SendFile(&prepared);
    }
    DeleteFileW(name);
    return r;
}

int32_t UpdateClass110(CRomwriterFWUpdate& w) {
    const bool image = imagePackage(w);
    if (w.device->IsPacketMode()) {
        char version[64] = {};
        if (!w.device->ReadFirmwareVersion(deviceType(w), version, sizeof version))
            return 40;
        if (image && deviceType(w) == 110) {
            size_t skip = package(w).family.size();
            if (std::strlen(version) < skip || std::atoi(version + skip) < 7606)
                return 9;
        }
        if (std::strcmp(version, "00000000") != 0) {
            w.Step(800);
            if (!WaitLoaderReady(w, *w.device))
                return w.Cancelled() ? kResultCancelled : 16;
            w.Step(1000);
        }
    } else if (image) {
        return 9;
    }
    if (!w.data)
        return 100;
    return w.SendFile(w.data);
}

int32_t UpdateClass120(CRomwriterFWUpdate& w) {
    CDeviceSession& s = *w.device;
    const bool packet = s.IsPacketMode() != 0;
    w.Step(500);
    char model[128] = {}, version[64] = {}, fileName[64] = {};
    int32_t mode = 0, selector = 0;
    if (!s.ReadDeviceIdFields(sizeof model, model, &mode, &selector, nullptr, 0, fileName, sizeof fileName))
        return 85;
    if (int32_t r = fileNameMatch(w, fileName))
        return r;
    w.Step(550);
    if (!s.ReadFirmwareVersion(120, version, sizeof version))
        return 40;
    if (std::strcmp(version, "00000000") != 0 && packet && mode == 0) {
        w.Step(700);
        if (int32_t r = CheckLoaderStatus(s))
            return r;
        w.Step(750);
        char location[64] = {};
        if (!s.GetLocationId(location, sizeof location))
            return 16;
        w.Step(760);
        std::unique_ptr<CDeviceSession> t = otherSide(location, vkccc::kRecordHid, &w, 770);
        if (!t)
            return 16;
        w.Step(780);
        if (!IsLoaderSideReady(*t))
            return 16;
        w.Step(800);
        if (!WaitLoaderReady(w, s))
            return w.Cancelled() ? kResultCancelled : 16;
        if (!t->EnterRccLanguageNoLf())
            return 16;
    }
    return sendSelected(w, selector);
}

int32_t UpdateClass130(CRomwriterFWUpdate& w) {
    CDeviceSession& s = *w.device;
    w.Step(500);
    char model[128] = {}, version[64] = {}, fileName[64] = {};
    int32_t mode = 0, selector = 0;
    if (!s.ReadDeviceIdFields(sizeof model, model, &mode, &selector, version, sizeof version, fileName,
                              sizeof fileName))
        return 85;
    if (int32_t r = fileNameMatch(w, fileName))
        return r;
    w.Step(600);
    if (std::strcmp(version, "00000000") != 0 && mode == 0) {
        w.Step(700);
        if (!IsLoaderSideReady(s))
            return 16;
        char location[64] = {};
        if (!s.GetLocationId(location, sizeof location))
            return 16;
        w.Step(710);
        std::unique_ptr<CDeviceSession> t = otherSide(location, vkccc::kRecordUsbPrint, &w, 720);
        if (!t)
            return 16;
        w.Step(730);
        if (t->QueryPacketSupport())
            t->D4Initialize();
        int32_t status = -1, error = -1;
        if (!t->ReadStatusValues(120, &status, &error) ||
            !(status == 4 || (status == 0 && error != 0 && error != 16)))
            return 16;
        w.Step(800);
        if (!WaitLoaderReady(w, *t))
            return w.Cancelled() ? kResultCancelled : 16;
    }
    return sendSelected(w, selector);
}

int32_t UpdateClass900(CRomwriterFWUpdate& w) {
    w.Step(500);
    const uint64_t start = vkr::clock::nowMs();
    int32_t status = -1, error = -1;
    while (w.device->ReadStatusValues(900, &status, &error)) {
        uint64_t elapsed = vkr::clock::nowMs() - start;
        int64_t left = elapsed >= 80000 ? 0 : static_cast<int64_t>((80000 - elapsed) / 1000);
        w.Step((80 - left) * 500 / 80 + 500);
        if (status == 4) {
            w.Step(1000);
            return w.SendFile(w.data);
        }
        if ((status != 3 && status != 7) || elapsed >= 80000)
            break;
        if (!w.Wait(500))
            return kResultCancelled;
    }
    return 44;
}

int32_t WaitLoaderReady(CRomwriterFWUpdate& w, CDeviceSession& s) {
    const uint64_t start = vkr::clock::nowMs();
    for (;;) {
        int32_t state = -1;
        if (!s.QueryLoaderState(&state))
            return 0;
        if (state == 0)
            return 1;
        if (!w.Wait(1000))
            return 0;
        int32_t status = -1, error = -1;
        if (!s.ReadStatusValues(120, &status, &error))
            return 0;
        if (status != 4 && (status != 0 || error == 0 || error == 16))
            return 0;
        uint64_t elapsed = vkr::clock::nowMs() - start;
        if (elapsed > 80000)
            return 0;
        w.Step(800 + static_cast<int64_t>(elapsed * 100 / 80000));
    }
}

int32_t CheckLoaderStatus(CDeviceSession& s) {
    int32_t status = -1, error = -1;
    if (!s.ReadStatusValues(120, &status, &error))
        return kUnanswered;
    if (status == 4)
        return 0;
    if (status != 0)
        return kUnanswered;
    return error == 0 ? 41 : error == 16 ? 42 : 0;
}

int32_t IsLoaderSideReady(CDeviceSession& s) {
    char model[128] = {};
    int32_t mode = -1, selector = 0;
    if (!s.ReadDeviceIdFields(sizeof model, model, &mode, &selector, nullptr, 0, nullptr, 0) || mode != 0)
        return 0;
    uint32_t value = 0;
    uint16_t value2 = 0;
    uint8_t flags = 0;
    if (!s.ReadHidState(&value, &value2, &flags))
        return 0;
    return (value2 & 0x1000) == 0 && (value2 & 0x2000) == 0 && (flags & 0x04) == 0 ? 1 : 0;
}

namespace {

int32_t tick(void* worker) {
    return static_cast<CRomwriterFWUpdate*>(worker)->TickVerificationWait();
}

// The version name of the package's main block: its firmware or image block, else its first.
std::string mainVersionName(const CNewRcxFile& p) {
    for (int32_t i = 0; i < p.GetBlockCount(); ++i)
        if (const RcxBlockEntry* b = p.GetBlockEntry(i);
            b && (_stricmp(b->kind.c_str(), "Firmware") == 0 || _stricmp(b->kind.c_str(), "Image") == 0))
            return b->versionName;
    const RcxBlockEntry* first = p.GetBlockEntry(0);
    return first ? first->versionName : std::string();
}

// The version the printer reports, judged against the package: 0 equal, 8 not, -1 not decided yet.
int32_t judgeVersion(CRomwriterFWUpdate& w, CDeviceSession& s) {
    const int32_t type = deviceType(w);
    const CNewRcxFile& p = package(w);
    const std::string expected = mainVersionName(p);
    char v[64] = {};
    if (imagePackage(w)) {
        if (!s.ReadImageVersion(type, v, sizeof v))
            return -1;
        return _stricmp(v, expected.c_str()) == 0 ? 0 : 8;
    }
    if (type == 900) {
        // A settings stream names no version: the printer must answer its status and still run its
        // firmware; one back on its loader side lost power or was reset while it took the stream.
        int32_t status = -1, error = -1;
        char model[128] = {};
        int32_t mode = -1, selector = 0;
        if (!s.ReadStatusValues(900, &status, &error))
            return -1;
        // Ports that carry no device id (the bidirectional library's) leave the status as the word.
        const bool id = s.ReadDeviceIdFields(sizeof model, model, &mode, &selector, nullptr, 0, nullptr, 0);
        return id && mode == 0 ? 8 : 0;
    }
    const bool versioned = (type == 100 && p.recordCode != '3' && p.recordCode != 'Z') || type == 102 ||
                           type == 103 || type == 110 || type == 111 || type == 120 || type == 130;
    if (!versioned)
        return 0;
    if (!s.ReadFirmwareVersion(type, v, sizeof v))
        return -1;
    std::snprintf(w.record.rawFirmwareVersion, sizeof w.record.rawFirmwareVersion, "%s", v);
    std::string version = v;
    if (p.recordCode != '5' && version == "00000000")
        return type == 102 || type == 103 ? 0 : 8;
    if (type == 102 || type == 103) {
        size_t at = version.find(p.family);
        if (at == std::string::npos) {
            if (!w.TickVerificationWait())
                return -2; // look again
            version = "00000000";
        } else {
            version = version.substr(at, version.find(' ', at) - at);
        }
    } else if (version.size() > 8) {
        version.resize(8);
    }
    std::snprintf(w.record.firmwareIdPart, sizeof w.record.firmwareIdPart, "%s", version.c_str());
    // The package's version text is its main block's version name; the family code leads both.
    const char* digits = expected.c_str();
    while (*digits && (*digits < '0' || *digits > '9'))
        ++digits;
    if (version.size() < 4 || version.compare(0, 3, p.family) != 0)
        return 8;
    return std::atol(version.c_str() + 3) == std::atol(digits) ? 0 : 8;
}

} // namespace

int32_t VerifyUpdate(CRomwriterFWUpdate& w) {
    // The package's check time in seconds, each shortened like the restart wait's by the machine's
    // setting "romwriter_restart_second_ms" for tests that drive the programs.
    const int32_t second =
        static_cast<int32_t>(vkr::machine::millisecondsSetting("romwriter_restart_second_ms", 1000));
    w.waitTotal = std::max(0, package(w).b4) * second;
    w.Report(kStageVerifyWait, 0, w.waitTotal);
    w.waitStart = vkr::clock::nowMs();
    w.lastPerMille = 0;
    CDeviceSession& s = *w.device;
    const int32_t type = deviceType(w);
    for (;;) {
        if (w.Cancelled())
            return kResultCancelled;
        char location[64] = {};
        if (type == 120 && s.GetLocationId(location, sizeof location)) {
            if (std::unique_ptr<CDeviceSession> t = otherSide(location, vkccc::kRecordHid)) {
                t->SetPollCallback(&tick, &w);
                t->DriveControlSwitch();
            }
        }
        int32_t result = -1;
        if (!w.TickVerificationWait() && s.OpenPort()) {
            s.DrainInput();
            bool ready;
            const int32_t packet = s.QueryPacketSupport();
            if (packet == 1)
                ready = type == 100 || type == 102 || type == 103 ? s.IsPrinterReady() && s.EnterPacketMode()
                                                                    : s.D4Initialize() == 0 && s.IsPacketMode();
            else
                ready = s.IsPrinterReady() != 0;
            s.SetPollCallback(&tick, &w);
            if (ready && w.session->PrepareDevice(&s)) {
                std::memset(w.record.modelName, 0, sizeof w.record.modelName);
                std::memset(w.record.firmwareIdPart, 0, sizeof w.record.firmwareIdPart);
                s.ReadModelName(type, w.record.modelName, sizeof w.record.modelName);
                result = judgeVersion(w, s);
                if (result == 0)
                    result = WriteVerificationRecords(w, s);
            }
            s.SetPollCallback(nullptr, nullptr);
            s.Close();
            if (result == -2) {
                if (!w.Wait(500))
                    return kResultCancelled;
                continue;
            }
            if (result >= 0) {
                w.Report(kStageVerifyWait, 1000, w.waitTotal);
                return result;
            }
        }
        if (w.TickVerificationWait()) {
            w.Report(kStageVerifyWait, 1000, w.waitTotal);
            return w.Cancelled() ? kResultCancelled : 8;
        }
        if (!w.Wait(1000))
            return kResultCancelled;
    }
}

int32_t WriteVerificationRecords(CRomwriterFWUpdate& w, CDeviceSession& s) {
    const CNewRcxFile* p = w.session ? w.session->Package() : nullptr;
    if (!p)
        return 8;
    for (int32_t i = 0; i < p->GetE5CommandCount(); ++i) {
        const CRcxE5Command* c = p->GetE5Command(i);
        if (!c)
            return 8;
        const auto n = static_cast<int32_t>(c->command.size()), m = static_cast<int32_t>(c->reply.size());
        int32_t ok = c->kind == 0   ? s.WriteAndExpect(c->command.data(), n, c->reply.data(), m, 20000)
                     : c->kind == 1 ? s.WriteDataAndExpect(c->command.data(), n, c->reply.data(), m, 20000)
                                    : 0;
        if (!ok)
            return 8;
    }
    return 0;
}

} // namespace romwriter
