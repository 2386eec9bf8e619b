// A decoded job on disk: job-NNNN/ with a composite and one plane image per ink for every page and
// summary.json, built in a hidden folder and renamed into place when whole.
#pragma once

#include "decoder.h"

#include <filesystem>
#include <string>

namespace sim {

bool writePlanePng(const std::filesystem::path& file, const Page& page, const Plane& plane,
                   std::string& error);
bool writeCompositePng(const std::filesystem::path& file, const Page& page, const Model& model,
                       std::string& error);
std::string summaryJson(const JobSummary& job, const Model& model);

class JobFolder : public PageSink {
public:
    // Picks the next free job number in `out`; `error` is set when the folder cannot be made.
    JobFolder(const std::filesystem::path& out, const Model& model);
    ~JobFolder() override;
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    void page(Page& page) override;
    // Writes summary.json and renames the folder into place; false when anything could not be written.
    bool commit(const JobSummary& job);
    const std::filesystem::path& path() const { return final_; }

private:
    const Model& model_;
    std::filesystem::path temp_, final_;
    std::string error_;
    bool committed_ = false;
};

} // namespace sim
