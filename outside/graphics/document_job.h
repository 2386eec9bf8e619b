// A document as a job of the job engine: the engine bound from the driver data file, the records it
// reads filled, every page spooled to files and handed over, copies made once, and the preview
// control block while the job runs with preview.
#pragma once

#include "graph_device.h"
#include "job_record.h"
#include "preview_job.h"
#include "spool_format.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct DocumentSettings {
    HANDLE printer = nullptr;
    DWORD jobId = 0;
    std::u16string printerName, documentName, userName;
    std::u16string driverName, dataFile; // the queue's driver and its data file (full Windows path)
    std::vector<uint8_t> devmode;        // the job's DEVMODE, empty when there is none
    DeviceGeometry geometry;
    QueueSettings settings;
    bool discardOutput = false; // the printer data is counted and dropped: a trial job, no spooler job
};

// Fills the job record the engine copies at start. The DEVMODE's copies are not the printer's: they
// are made by sending pages again.
void FillJobRecord(const DocumentSettings& s, JobRecord& r);
// The stamp of every page of the job in its first spool header: the page's watermark record and the
// stamp-on-page value.
void FillPageStamp(const QueueStamp& stamp, SpoolFileHeader& header);
// The job's log and output dump settings from the driver's log settings.
void FillLogSettings(const DocumentSettings& s, LogSettings& log);

// The preview control block and its two guard mutexes, named after the job, with the page headers and
// page items the preview program reads, each published before its count rises.
class PreviewBlock {
public:
    // Null when the names are taken (another job of the same id runs with preview) or cannot be made.
    static std::unique_ptr<PreviewBlock> Create(DWORD jobId);
    ~PreviewBlock();
    HANDLE Mapping() const { return mapping_; }
    HANDLE CommandMutex() const { return command_; }
    // The next page header (the first one also describes the job); false when it cannot be made.
    bool AddHeader(const PreviewPageHeader& header);
    // The next spooled page, its first spool file by its Windows path.
    bool AddPage(const std::u16string& spoolPath, bool newHeader);
    // No further page comes.
    void SpoolDone();

    enum class Decision { Print, Cancel, NoAnswer, NoPreview, JobGone };
    // Waits for the person's print or cancel in the preview. A preview that never runs within
    // `startMs`, or ends without a word, is no preview and a cancel respectively; the spooler's
    // cancel of the job ends the wait too.
    Decision Wait(HANDLE printer, DWORD jobId, uint32_t startMs, uint32_t answerMs);
    // Spooling is over; state 2 the job ended, 3 it was abandoned.
    void Finish(int32_t state);

private:
    bool publish(const std::u16string& name, const void* bytes, size_t size, size_t countOffset);
    uint32_t word(size_t offset) const;
    void setWord(size_t offset, uint32_t value);
    void setCommand(int32_t command);

    std::u16string name_;
    HANDLE mapping_ = nullptr, control_ = nullptr, command_ = nullptr;
    std::vector<HANDLE> items_;
};

class DocumentJob {
public:
    // Binds the engine and starts its job; null with the last error set.
    static std::unique_ptr<DocumentJob> Start(DocumentSettings settings);
    ~DocumentJob();

    // Spools the page and hands it over, once per uncollated copy; false with the last error set, the
    // job then abandoned.
    bool SendPage(PageRecorder& page);
    bool End();
    void Abort();

    // How large one spool file may grow before the page goes on in the next (tests shrink it).
    static size_t SpoolFileLimit();

    struct Engine;
    struct Output;

private:
    // A spooled page: its chain of files, or its block in memory when no files are made.
    struct Chain {
        std::vector<std::filesystem::path> files;
        std::u16string first; // Windows path of the first file
        uint8_t* block = nullptr;
        int32_t blockSize = 0;
    };

    DocumentJob() = default;
    bool inMemory(size_t payload) const;
    bool send(const Chain& chain, int32_t lastCopy);
    void fail(DWORD error);
    void removeChain(Chain& chain);
    bool writeChain(PageRecorder& page, Chain& out);
    bool writeJobData();
    bool publishJob();
    bool sendHeld();
    bool printedInPreview(const Chain& chain) const;

    DocumentSettings settings_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<Output> output_;
    std::unique_ptr<JobRecord> record_;
    PrinterInfoRecord info_{};
    PageInfoRecord pageInfo_{};
    std::unique_ptr<PreviewBlock> preview_;
    void* context_ = nullptr;
    std::u16string spoolFolder_;
    std::vector<Chain> kept_; // collated copies send the whole document again at the end; a previewed
                              // job sends nothing before the person says print
    std::u16string jobData_;  // the job data file the preview reads, bare name in the spool folder
    int copies_ = 1;
    bool collate_ = false;
    uint32_t pages_ = 0;
    bool failed_ = false;
};

// Spool files of processes that are gone, left in the spool folder by a crash; removed.
void RemoveDeadSpoolFiles(const std::filesystem::path& folder);
