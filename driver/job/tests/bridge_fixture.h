// A job whose output table is built over the render module stand-in and the Printface and band
// writer doubles, with the doubles' call log at hand.
#pragma once

#include "job_fixture.h"
#include "output_bridge.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace jobtest {

// Gives each test a job whose output table loads doubles in place of the real modules, and takes
// both down afterwards. SetUp names the log file in the environment and places the doubles under
// the names the data file lists; a test may then adjust the record or the modules, call build()
// and read what the doubles logged through calls(). Such changes must come before build(), which
// copies the record into the job.
class BridgeJob : public ::testing::Test {
protected:
    void SetUp() override {
        logPath = machine.root() / "calls.log";
        setenv("VKR_DOUBLE_LOG", logPath.c_str(), 1);
        // Values left in the environment would make doubles fail or write images in a test that
        // did not ask for it.
        unsetenv("VKR_DOUBLE_FAIL");
        unsetenv("VKR_DOUBLE_BANDWRITER");
        unsetenv("VKR_DOUBLE_PNG");
        useModules("jobtestpf.so", "jobtestbw_full.so");
        record = plainRecord();
        record->recordFlags = 0x4000;
        record->sheetWidth = 300;
        record->sheetHeight = 200;
        info.handOverWord = 1;
    }
    void TearDown() override {
        if (job) {
            // The table is aborted while the job is still whole; its heap goes next and the job's
            // own memory last. A job from makeJob() alone may have no table.
            if (OutTable(job))
                OutAbortJob(job);
            if (job->rendererHeap)
                HeapDestroy(job->rendererHeap);
            GlobalFree(job);
        }
        for (const char* v : {"VKR_DOUBLE_LOG", "VKR_DOUBLE_FAIL", "VKR_DOUBLE_BANDWRITER", "VKR_DOUBLE_PNG"})
            unsetenv(v);
    }

    void useModules(const std::string& ui, const std::string& bandWriter) {
        writeDataFile(machine, "IMMDModule64=immd.dll\r\nUIModuleI64=pf.dll\r\nOutputModuleI=bw.dll\r\n");
        placeModule(machine, "Rendermodule.so", "immd.so");
        placeModule(machine, ui, "pf.so");
        placeModule(machine, bandWriter, "bw.so");
    }

    // The job context as JCStartDoc leaves it, over the current record.
    JobContext* makeJob() {
        // GPTR zeroes the block, so whatever is not set below starts as zero or null.
        job = static_cast<JobContext*>(GlobalAlloc(GPTR, sizeof(JobContext)));
        std::memcpy(&job->record, record.get(), sizeof(JobRecord));
        job->printerInfo = &info;
        job->currentOutput = -1;
        return job;
    }
    // Null means the table could not be created; the job stays in place for the test to inspect
    // and for TearDown to free.
    OutputOpsTable* build() {
        makeJob();
        return OutCreateTable(job) ? OutTable(job) : nullptr;
    }

    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(logPath);
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    void clearCalls() const { std::ofstream(logPath, std::ios::trunc); }
    static bool loaded(const char16_t* name) { return GetModuleHandleW(name) != nullptr; }
    static bool anyLoaded() {
        return loaded(u"C:\\drv\\immd.dll") || loaded(u"C:\\drv\\pf.dll") || loaded(u"C:\\drv\\bw.dll");
    }

    vkr::testing::Machine machine;
    std::filesystem::path logPath;
    std::unique_ptr<JobRecord> record;
    PrinterInfoRecord info{};
    JobContext* job = nullptr;
};

} // namespace jobtest
