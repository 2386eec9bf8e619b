// One firmware session: a package (or, raw, any file) bound for its whole life, and the list operations
// the exports run with it: opening devices, reading versions, names, revisions, board ids and serial
// numbers, and the update by one of two flows (a worker per local printer, or the network engine).
#pragma once

#include "data_file.h"
#include "romwriter.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace romwriter {

class CDeviceSession;
class CEFUtoRCX;
class CNewRcxFile;
class CScxRecordFile;

class CRomwriterFWUpdate;

// One target of a routed update as the network engine takes it.
struct UpdateTarget {
    int32_t size;
    int32_t addressKind;
    const char* address;
    const char* password;
    uint32_t result;
    uint32_t reserved;
};
static_assert(sizeof(UpdateTarget) == 32);
// What the network engine has reported nothing for yet.
inline constexpr uint32_t kNdxPending = 0xFFFF0000u;

// The network engine's side of the session, filled by the engine; without it every target stays
// pending and the network queries find nothing.
struct NetworkSeam {
    int32_t (*runRoutedUpdate)(const char* file, UpdateTarget* targets, int32_t count, uint32_t flags,
                               int32_t raw);
    int32_t (*readFirmwareVersion)(int32_t queryKind, const char* address, char* out, size_t size);
    int32_t (*readModelName)(int32_t queryKind, const char* address, char* out, size_t size);
    void (*setProgressHook)(int64_t (*hook)(int64_t, int64_t, int64_t, int64_t));
    void (*cancelAll)();
};
void SetNetworkSeam(const NetworkSeam* seam);

// The first 32 bits of a network device's request-5 reply, asked over the UDP device protocol when its
// status block allows it: 1, or 0.
int32_t QueryPrintServerValue(const char* address, uint32_t* value);

// Process-wide values the exports set.
void SetComLptBase(int32_t base);
int32_t ComLptBase();
void SetEtherTimeout(int32_t seconds);
DWORD EtherTimeoutMs();
// Under the emergency lock: the record reader deletes its work files, the last loader its folder.
void EmergencyCleanUp();

class CRomwriter {
public:
    CRomwriter(const char* file, int32_t raw);
    virtual ~CRomwriter();
    CRomwriter(const CRomwriter&) = delete;
    CRomwriter& operator=(const CRomwriter&) = delete;

    int32_t GetInfo(PackageInfoRecord* out) const;
    void SetProgressCallback(RomwriterProgressCallback callback) { callback_ = callback; }
    int64_t ReportProgress(int32_t index, int32_t stage, int64_t progress, int64_t extra);

    int32_t OpenDevices(DeviceRecord* list, int32_t count);
    int32_t CloseDevices(DeviceRecord* list, int32_t count);
    int32_t QueryVersionAndName(DeviceRecord* list, int32_t count, int32_t what);
    int32_t ReadRevisions(DeviceRecord* list, int32_t count);
    int32_t ReadBoardIds(DeviceRecord* list, int32_t count);
    char* ReadSerialNumber(DeviceRecord* entry);
    int32_t UpdateByPortList(DeviceRecord* list, int32_t count, int32_t flags);
    int32_t RunDeviceUpdates(DeviceRecord* list, int32_t count, int32_t flags, int32_t raw);
    int32_t RunRoutedUpdates(DeviceRecord* list, int32_t count, int32_t flags, int32_t raw);
    int32_t Cancel();

    CBSTFile* GetPart1File();
    CBSTFile* GetPartForSize(int32_t size);
    CBSTFile* GetPart2File();

    // Opening and preparing devices.
    CDeviceSession* OpenDeviceSession(DeviceRecord* entry);
    int32_t PrepareDevice(CDeviceSession* session);

    const char* FilePath() const { return path_.c_str(); }
    const PackageInfoRecord& Info() const { return info_; }
    int32_t DeviceType() const { return info_.deviceType; }
    bool HasPackage() const { return package_ != nullptr; }
    bool HasKey() const { return keyPresent_ != 0; }
    int32_t Key() const { return key_; }
    bool Raw() const { return raw_ != 0; }
    const CNewRcxFile* Package() const { return package_.get(); }
    const char* HeaderText() const { return header_.c_str(); }

private:
    bool needsKeyMissing() const;
    bool hasBlock(const char* contentKind) const;
    void clearParts();
    CDeviceSession* sessionFor(DeviceRecord& entry, bool& temporary);
    CBSTFile* cachedPart(std::unique_ptr<CBSTFile>& part,
                         int32_t (CScxRecordFile::*write)(const std::string&),
                         const std::string& (CScxRecordFile::*name)() const);
    template <typename Ask> int32_t forLocalEntries(DeviceRecord* list, int32_t count, Ask ask);

    std::string path_;
    int32_t packageClass_ = 0;
    std::unique_ptr<CNewRcxFile> package_;
    std::unique_ptr<CEFUtoRCX> loader_;
    PackageInfoRecord info_{};
    int32_t keyPresent_ = 0;
    int32_t key_ = 0;
    int32_t raw_ = 0;
    RomwriterProgressCallback callback_ = nullptr;
    CRITICAL_SECTION partLock_;
    std::atomic<int32_t> updateRunning_{0};
    std::string imagePath_;
    CScxRecordFile* reader_ = nullptr;
    std::unique_ptr<CBSTFile> part1_, part2_;
    std::string header_;
    std::atomic<int32_t> workerCount_{0};
    std::atomic<CRomwriterFWUpdate**> workers_{nullptr};
    int32_t part1Size_ = 0;
    std::vector<std::unique_ptr<char[]>> serials_;
};

// The firmware image of a package: the text between the first form feed and the data header, written
// with the extension ".rcc" beside the package, or in `folder` when one is given; the S0 header's data
// into header. 1, or 0.
int32_t ExtractFirmwareImage(const char* packagePath, char* imagePath, std::string& header,
                             const std::string& folder = {});

// A private folder of this run in the machine's temporary folder, for the image and the parts
// converted from it, removed with everything in it when the object ends; the folders that runs of
// processes no longer alive left behind go when a new one is made. Empty when none could be made.
class CWorkFolder {
public:
    CWorkFolder();
    ~CWorkFolder();
    CWorkFolder(const CWorkFolder&) = delete;
    CWorkFolder& operator=(const CWorkFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace romwriter
