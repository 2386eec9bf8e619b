/*
 * Drives a print job from start to end. StartJob copies the caller's records, loads the companion
 * modules and builds the settings, output, geometry, raster and command objects; StartPage creates
 * a page processor, BandOut feeds it bands, and lines come back through drawLines into the raster
 * module. EndPage and EndJob then close the page and the job. The calls must nest in that order,
 * and started_ and pageOpen_ turn a misplaced one into -2. With page positioning on, a page takes
 * two passes, one that measures and one that prints, and position_ carries the measured lines from
 * the first to the second.
 */
#include "band_job.h"

#include "band_errors.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace bandout {

namespace {

// n must lie in 0 to 31, since a shift by the width of the word or more is undefined.
constexpr bool bit(uint32_t word, int n) {
    return (word >> n) & 1u;
}

// The raster entry points are cast to these signatures at the call, so a change here must match
// the module's own functions exactly; the compiler cannot check it.
typedef int32_t (*IracStartPageFn)(IracJob*, int32_t, const uint8_t*);
typedef int32_t (*IracEndPageFn)(IracJob*);
typedef int32_t (*IracDrawDataFn)(IracJob*, const IracLineRecord*);

constexpr int kStringBound = 260;

// Copies a record string of at most 259 characters: -40 without a terminator within the bound.
int copyString(const char* text, std::string& to) {
    to.clear();
    // An absent text is not an error: the target is left empty and the result is 0.
    if (!text)
        return 0;
    const size_t n = strnlen(text, kStringBound);
    // strnlen stops at the bound, so 259 characters pass, while 260 or more give n = 260 and -40
    // without reading further.
    if (n >= kStringBound)
        return -40;
    try {
        to.assign(text, n);
    } catch (const std::bad_alloc&) {
        return -41;
    }
    return 0;
}

} // namespace

// A job still running is ended here, which can write its closing commands. The caller's write
// callback and user pointer must therefore outlive this object.
BandJob::~BandJob() {
    if (started_)
        EndJob();
    release();
}

// Tears down users before what they use: the processor was given pointers to the mode, geometry
// and data module, and the command writer was built over the mode and output. An open raster page
// is ended while its job handle still exists, and the module sets go last because the entry points
// lead into them. Calling it twice is harmless, as each pointer is null the second time.
void BandJob::release() {
    processor_.reset();
    second_.reset();
    if (raster_ && rasterPageOpen_)
        reinterpret_cast<IracEndPageFn>(rasterEntries_.endPage)(raster_->Handle());
    rasterPageOpen_ = false;
    raster_.reset();
    commands_.reset();
    geometry_.reset();
    out_.reset();
    mode_.reset();
    halftoneSet_.reset();
    rasterSet_.reset();
    data_.reset();
}

void BandJob::loadCompanions(const BandModuleRecord& modules) {
    // Between 1 and 16 data modules are accepted, so dataNames[0] below exists.
    if (!modules.halftoneName || !modules.rasterName || !modules.dataNames || modules.dataCount < 1 ||
        modules.dataCount > 16)
        throw TextException{kParameterException};
    std::vector<std::string> dataNames;
    for (int i = 0; i < modules.dataCount; ++i) {
        if (!modules.dataNames[i])
            throw TextException{kParameterException};
        dataNames.emplace_back(modules.dataNames[i]);
    }
    halftoneSet_ = std::make_unique<ModuleSet>(std::vector<std::string>{modules.halftoneName});
    halftone_ = BindHalftoneEntries(*halftoneSet_);
    rasterSet_ = std::make_unique<ModuleSet>(std::vector<std::string>{modules.rasterName});
    // This failure is thrown as an int, which startJob returns unchanged as -401; a TextException
    // from the same place would come back as -10.
    if (!BindRasterEntries(*rasterSet_, rasterEntries_)) {
        rasterSet_.reset();
        throw -401;
    }
    data_ = std::make_unique<DataModuleSet>(dataNames);
    firstDataName_ = dataNames[0];
}

int BandJob::StartJob(const BandJobRecord& job, const BandModuleRecord& modules,
                      const BandOptionRecord& option) {
    return lastResult = startJob(job, modules, option);
}

int BandJob::startJob(const BandJobRecord& job, const BandModuleRecord& modules,
                      const BandOptionRecord& option) {
    if (started_)
        return -2;
    // Local copies of the sub-records, so that nothing of the caller's is read after the start.
    job_ = job;
    option_ = option;
    // Cleared before the copying starts, so that a start failing halfway does not leave a flag of
    // the previous job set over a record that was not filled.
    hasAdjustment_ = hasNames_ = hasPaper_ = false;
    if (job.adjustment) {
        if (ConvertAdjustmentRecord(job.adjustment, adjustment_) != 0)
            return -1;
        hasAdjustment_ = true;
    }
    if (job.names) {
        uint16_t version;
        std::memcpy(&version, job.names, 2);
        if (version == 0)
            return -1;
        // The name record is copied in steps by version: bytes 0 to 63 for version 1, up to 79 for
        // version 2, 111 for version 3 and 127 for version 4. What an older caller lacks stays
        // zero, except value68, whose -1 keeps the "JH" command from being written.
        std::memset(&names_, 0, sizeof names_);
        std::memcpy(&names_, job.names, 64);
        auto* src = static_cast<const uint8_t*>(job.names);
        if (version >= 2)
            std::memcpy(reinterpret_cast<uint8_t*>(&names_) + 56, src + 56, 24);
        else
            names_.value68 = -1;
        if (version >= 3)
            std::memcpy(reinterpret_cast<uint8_t*>(&names_) + 80, src + 80, 32);
        if (version >= 4)
            std::memcpy(reinterpret_cast<uint8_t*>(&names_) + 112, src + 112, 16);
        // The order fixes the index in strings_: text112 lands in strings_[5], where compare()
        // looks for it. The pointers in names_ are then redirected to these owned copies, so
        // strings_ must not change while names_ is in use.
        const char** texts[] = {&names_.text24, &names_.text40, &names_.text56,
                                &names_.text80, &names_.text96, &names_.text112};
        for (int i = 0; i < 6; ++i) {
            if (!*texts[i])
                continue;
            if (int r = copyString(*texts[i], strings_[i]))
                return r;
            *texts[i] = strings_[i].c_str();
        }
        // The key length is clamped to 0 to 7: a count of 9 keeps seven bytes and -1 keeps none.
        // Without a key pointer the count becomes 0 whatever the caller said.
        const int keys = std::max(0, std::min(names_.keyCount, 7));
        nameBytes_.assign(names_.keyBytes ? names_.keyBytes : nullptr,
                          names_.keyBytes ? names_.keyBytes + keys : nullptr);
        names_.keyBytes = nameBytes_.empty() ? nullptr : nameBytes_.data();
        names_.keyCount = static_cast<int32_t>(nameBytes_.size());
        hasNames_ = true;
    }
    if (job.paper) {
        paper_ = *job.paper;
        if (paper_.version > 1)
            return -10;
        hasPaper_ = true;
    }
    if (int r = copyString(job.keptPath, keptPath_))
        return r;
    if (job.remoteBlock && job.remoteBlock->length < 0)
        return -10;
    // From here on the job record leads to the converted copies, which ResetJob also relies on
    // when it builds trial settings from job_.
    job_.adjustment = hasAdjustment_ ? &adjustment_ : nullptr;
    job_.names = hasNames_ ? &names_ : nullptr;
    job_.paper = hasPaper_ ? &paper_ : nullptr;
    const BandAdjustmentRecord* adjustment = hasAdjustment_ ? &adjustment_ : nullptr;
    const BandNameRecord* names = hasNames_ ? &names_ : nullptr;

    try {
        if (!halftoneSet_ && !rasterSet_ && !data_)
            loadCompanions(modules);
        const DataModuleSet* data = data_.get();
        // The lookup captures a raw pointer into data_, which is why release() drops the mode
        // settings before the data modules.
        mode_ = std::make_unique<PrintModeSettings>(job_, adjustment, names,
                                                    [data](int id) { return data->Find(id, 3000); });
        out_ = std::make_unique<OutputBuffer>(modules.write, modules.user, bit(job_.flags2, 1));
        geometry_ = std::make_unique<LineGeometry>(BuildLineGeometry(*mode_));
        const auto* second = static_cast<const SecondRasterRecord*>(job_.secondRaster);
        // The second raster module is loaded when bit 8 of job flags word 1 is set and its record
        // names both a file and a data path; otherwise second_ stays null and the later steps skip
        // it.
        if (bit(job_.flags1, 8) && second && second->fileName && second->dataPath && !second_)
            second_ = std::make_unique<SecondRasterModule>(*second);
        commands_ = std::make_unique<CommandWriter>(*mode_, option_, names, adjustment, *out_);
        RasterRecords records = FillRasterRecords(*mode_, *geometry_);
        raster_ = std::make_unique<RasterJob>(rasterEntries_, records, MakeAllocatorTable(*out_, *data_),
                                              job_.rasterParams);
        if (int r = raster_->Start()) {
            release();
            return r;
        }
    } catch (const TextException&) {
        release();
        return -10;
    } catch (int code) {
        release();
        return code;
    } catch (const std::bad_alloc&) {
        release();
        return -10;
    }

    const int o = option_.printKind;
    // For these print kinds, and for media code 2000, startPage does not shorten the page to its
    // measured lines.
    printKind_ = o == 0 || o == 1 || o == 2 || o == 4 || o == 6 || o == 7 || job_.mediaCode == 2000;
    const bool alt = bit(job_.flags2, 4);
    pageLines_ = (alt ? job_.printableLengthAlt : job_.printableLength) * geometry_->verticalRatio;
    const int d = option_.startDistance ? (alt ? 150 : 120) : (alt ? 80 : 50);
    // The inner division truncates before the ratio is applied: with imageYRes 360, d 50 and a
    // ratio of 2, 18000 / 254 gives 70 and the distance is 140 lines.
    startDistance_ = geometry_->verticalRatio * (job_.imageYRes * d / 254);

    // This has to follow the raster start, because the second module is handed the running raster
    // job's handle and record values.
    if (second_) {
        SecondRasterJob values;
        values.verticalSize = raster_->Records().size.pageLines;
        values.variant = raster_->Records().mode.variant;
        values.flag = bit(job_.flags1, 2) ? 0 : 1;
        values.media = mode_->Item(10000);
        if (int r = second_->Start(raster_->Handle(), rasterEntries_.getValue, values, raster_->Table())) {
            release();
            return r;
        }
    }

    // The header is the last step that can fail. started_ is set after it, so a failed start
    // leaves a job that answers -2 to page calls and can be started again.
    if (int r = commands_->WriteJobStart(restart_)) {
        release();
        return r;
    }
    started_ = true;
    pageCount_ = 0;
    position_ = PagePosition{};
    position_.flags = option_.pagePosition;
    // With positioning on, the first page of the job is a measuring pass.
    position_.measuring = option_.pagePosition != 0;
    return 0;
}

int BandJob::StartPage(const BandPageRecord& page) {
    return lastResult = startPage(page);
}

int BandJob::startPage(const BandPageRecord& page) {
    ++pageCount_;
    if (!started_ || pageOpen_)
        return -2;
    if ((page.pageKind == 10 || page.pageKind == 11) && bit(job_.flags2, 18))
        return -1;
    const bool measuring = position_.flags && position_.measuring;
    int offset = 0;
    position_.printFirst = position_.printLast = -1;
    // The printing pass drops the blank lines above and below the measured range. With 1000 page
    // lines, first 100 and last 799, the offset is 100 + 1000 - 799 - 1 = 300. A measured -1
    // counts as 0, and a side whose flag bit is clear keeps its full margin.
    if (position_.flags && !measuring) {
        int first = (position_.flags & 1) ? position_.measuredFirst : 0;
        int last = (position_.flags & 2) ? position_.measuredLast : pageLines_ - 1;
        first = std::max(first, 0);
        last = std::max(last, 0);
        offset = printKind_ ? 0 : first + pageLines_ - last - 1;
        // At least startDistance_ lines must remain. If the page itself is shorter than that, the
        // offset turns negative and the page start command, which subtracts it, makes the page
        // longer.
        if (pageLines_ - offset < startDistance_)
            offset = pageLines_ - startDistance_;
        position_.printFirst = first;
        position_.printLast = last;
    }
    // A measuring pass writes no page commands and opens no raster page; it just runs the
    // processor to find the printed range.
    if (int r = measuring ? 0 : commands_->WritePageStart(page.pageFlag & 1, offset))
        return r;

    processor_.reset();
    PageSetup setup;
    setup.job = &job_;
    setup.mode = mode_.get();
    setup.geometry = geometry_.get();
    setup.halftone = &halftone_;
    setup.dataModule = data_->Handle(0);
    setup.adjustment = hasAdjustment_ ? &adjustment_ : nullptr;
    setup.dataModuleName = firstDataName_;
    setup.draw = drawLines;
    setup.drawContext = this;
    setup.position = &position_;
    if (second_ && second_->Handle()) {
        setup.refresh = second_->Refresh();
        setup.refreshContext = second_->Handle();
    }
    // The new processor is stored after its Start succeeds, so a failure leaves processor_ null
    // and the page closed.
    try {
        auto p = std::make_unique<PageProcessor>(setup, page);
        if (int r = p->Start())
            return r;
        processor_ = std::move(p);
    } catch (const std::bad_alloc&) {
        return -10;
    }

    uint8_t codes[16] = {};
    const int planes = processor_->ColourOrder(codes);
    // A negative plane count is an error code of the processor and is passed on as it is.
    if (planes < 0)
        return planes;
    raster_->nextLine = 0;
    raster_->failed = false;
    if (!measuring) {
        const int32_t r = reinterpret_cast<IracStartPageFn>(rasterEntries_.startPage)(
            raster_->Handle(), raster_->Records().xStart, codes);
        if (r != 0)
            return RasterCode(r);
        rasterPageOpen_ = true;
    }
    if (second_) {
        if (int r = second_->StartPage()) {
            // The page does not open: its raster page is ended again, so the next page can start.
            if (rasterPageOpen_)
                reinterpret_cast<IracEndPageFn>(rasterEntries_.endPage)(raster_->Handle());
            rasterPageOpen_ = false;
            return r;
        }
    }
    // Cleared at the page start, so SetPageEnd has an effect only when it is called between
    // StartPage and EndPage.
    abandoned_ = false;
    pageOpen_ = true;
    return 0;
}

// Receives finished lines from the page processor; self is the BandJob given as drawContext. A
// failure is remembered in raster_->failed, because EndPage has to close a failed raster job in
// another way. On success nextLine moves past the block: first 240 and count 16 give 256, which
// EndPage later reports as the lines drawn.
int BandJob::drawLines(void* self, const uint8_t* const* lines, int32_t stride, int16_t count,
                       int32_t first) {
    auto* job = static_cast<BandJob*>(self);
    IracLineRecord record{lines, stride, count, {}, first};
    const int32_t r =
        reinterpret_cast<IracDrawDataFn>(job->rasterEntries_.drawData)(job->raster_->Handle(), &record);
    if (r != 0) {
        job->raster_->failed = true;
        return RasterCode(r);
    }
    job->raster_->nextLine = first + count;
    return 0;
}

int BandJob::BandOut(const BandRect* band, const BandImage* image, const BandImage* second,
                     const BandRect* imageRect, const void* position) {
    if (!pageOpen_)
        return lastResult = -2;
    if (!band)
        return lastResult = -203;
    // An empty band succeeds before the image pointers are checked, so a caller may pass null
    // images with it.
    if (band->right == band->left || (band->right == 0 && band->bottom == 0))
        return lastResult = 0;
    if (!image || !image->first || !imageRect || !position)
        return lastResult = -203;
    // The count sits 8 bytes into the untyped position record and is read with memcpy, which needs
    // no alignment.
    int32_t consumed;
    std::memcpy(&consumed, static_cast<const uint8_t*>(position) + 8, 4);
    return lastResult = processor_->Band(*band, image, second, *imageRect, consumed);
}

int BandJob::EndPage() {
    if (!pageOpen_)
        return lastResult = -2;
    // Cleared before the work, so a page whose end fails cannot be ended a second time.
    pageOpen_ = false;
    const bool measuring = position_.flags && position_.measuring;
    int result = processor_ ? processor_->FinishLines(abandoned_) : 0;
    if (abandoned_ && !measuring) {
        // Aborting leaves a raster job that failed in its page behind: that one is ended instead.
        if (raster_->failed && rasterPageOpen_)
            reinterpret_cast<IracEndPageFn>(rasterEntries_.endPage)(raster_->Handle());
        raster_->End(!raster_->failed);
        rasterPageOpen_ = false;
    } else if (rasterPageOpen_) {
        rasterPageOpen_ = false;
        const int r = RasterCode(reinterpret_cast<IracEndPageFn>(rasterEntries_.endPage)(raster_->Handle()));
        // The first error is the one reported, but later steps still run: the halftone page end
        // below is called even when drawing failed.
        result = result ? result : r;
    }
    const int ht = processor_ ? processor_->HalftonePageEnd() : -201;
    result = result ? result : ht;
    // The passes alternate. After a measuring pass the next page prints with the measured lines;
    // after a printing pass both are reset to -1 for the next measurement.
    if (position_.flags) {
        position_.measuring = !measuring;
        if (position_.measuring)
            position_.measuredFirst = position_.measuredLast = -1;
    }
    if (result)
        return lastResult = result;
    if (measuring)
        return lastResult = 0;
    PageValues values;
    values.abandoned = abandoned_;
    values.pageCount = pageCount_;
    values.linesDrawn = raster_->nextLine;
    values.fill = processor_ && processor_->Fill();
    commands_->SetPageValues(values);
    const bool pageFlag = position_.flags ? position_.printFirst > 0 || position_.printLast > 0
                                          : bit(job_.flags2, 9) || raster_->nextLine > 0;
    if (int r = commands_->WritePageEnd(pageFlag))
        return lastResult = r;
    return lastResult = 0;
}

int BandJob::EndJob() {
    if (!started_)
        return lastResult = -2;
    int result = 0;
    // A page left open ends its raster page before the raster job can end.
    if (raster_ && rasterPageOpen_) {
        reinterpret_cast<IracEndPageFn>(rasterEntries_.endPage)(raster_->Handle());
        rasterPageOpen_ = false;
    }
    pageOpen_ = false;
    // A restart in place omits the closing commands. If writing them fails, the teardown below
    // still completes and the code is returned at the end.
    if (int r = restart_ ? 0 : commands_->WriteJobEnd())
        result = r;
    processor_.reset();
    // The second module ends before the raster job whose handle it was started with.
    if (second_)
        second_->End();
    if (raster_)
        raster_->End();
    release();
    started_ = false;
    return lastResult = result;
}

// Sorts a new job record into no change, a change of resolution and mode fields, or anything else.
// A record that cannot be compared reliably counts as Other, which costs a full end and start but
// is correct.
BandJob::Change BandJob::compare(const BandJobRecord& j) const {
    const BandJobRecord& r = job_;
    // Fields that a restart in place may change: colour mode, print resolutions, bits per dot, job
    // flags word 1 and the mode key of +104.
    const bool resolution = j.colourMode == r.colourMode && j.printXRes == r.printXRes &&
                            j.printYRes == r.printYRes && j.bitsPerDot == r.bitsPerDot &&
                            j.flags1 == r.flags1 && j.modeKey11 == r.modeKey11;
    const bool fields =
        j.pixelFormat == r.pixelFormat && j.imageXRes == r.imageXRes && j.imageYRes == r.imageYRes &&
        std::memcmp(&j.paperWidth, &r.paperWidth, 7 * sizeof(int32_t)) == 0 &&
        j.bottomDistance == r.bottomDistance && j.mediaId == r.mediaId && j.copies == r.copies &&
        j.flags2 == r.flags2 && j.mediaCode == r.mediaCode && j.paperCode == r.paperCode &&
        j.modeKey12 == r.modeKey12 && j.exValue == r.exValue && j.flags3 == r.flags3;
    // Remote blocks and colour offsets are not compared by content: their presence in either job
    // is enough for a full restart.
    if (!fields || j.remoteBlock || j.colourOffset || r.remoteBlock || r.colourOffset)
        return Change::Other;
    if (!j.paper != !hasPaper_ ||
        (j.paper &&
         (j.paper->version > 1 || std::memcmp(j.paper->values, paper_.values, sizeof paper_.values))))
        return Change::Other;
    if (!j.adjustment != !hasAdjustment_)
        return Change::Other;
    // The whole structure can be compared as bytes because ConvertAdjustmentRecord clears it
    // first, which makes the padding equal too.
    if (j.adjustment) {
        BandAdjustmentRecord a;
        if (ConvertAdjustmentRecord(j.adjustment, a) != 0 || a.version > 3 || adjustment_.version > 3 ||
            std::memcmp(&a, &adjustment_, sizeof a) != 0)
            return Change::Other;
    }
    if (!j.names != !hasNames_)
        return Change::Other;
    // The caller's record is compared in its own version: text112 and count120 are read from
    // version 4 on and count as null and 0 before. Of the names, these two and the key bytes
    // decide.
    if (j.names) {
        const auto* n = static_cast<const BandNameRecord*>(j.names);
        const int keys = std::max(0, std::min(n->keyCount, 7));
        if (keys != static_cast<int>(nameBytes_.size()) ||
            (keys && std::memcmp(n->keyBytes, nameBytes_.data(), keys) != 0))
            return Change::Other;
        uint16_t version;
        std::memcpy(&version, j.names, 2);
        const char* text = version >= 4 ? n->text112 : nullptr;
        const int32_t count = version >= 4 ? n->count120 : 0;
        if (count != names_.count120 || !text != !names_.text112 ||
            (text && strnlen(text, kStringBound) != strings_[5].size()) ||
            (text && std::memcmp(text, strings_[5].data(), strings_[5].size()) != 0))
            return Change::Other;
    }
    return resolution ? Change::None : Change::ResolutionOnly;
}

int BandJob::ResetJob(const BandJobRecord& job, const BandModuleRecord& modules,
                      const BandOptionRecord& option) {
    if (!started_)
        return StartJob(job, modules, option);
    const Change change = compare(job);
    if (change == Change::None)
        return lastResult = 0;
    if (change == Change::ResolutionOnly) {
        // The new mode continues the running one when its raster key is the running mode's item 11032.
        try {
            // The trial settings use the local copies of the sub-records, which compare() has just
            // found equivalent to the caller's.
            BandJobRecord next = job;
            next.adjustment = job_.adjustment;
            next.names = job_.names;
            next.paper = job_.paper;
            const DataModuleSet* data = data_.get();
            PrintModeSettings settings(next, hasAdjustment_ ? &adjustment_ : nullptr,
                                       hasNames_ ? &names_ : nullptr,
                                       [data](int id) { return data->Find(id, 3000); });
            const int key = settings.Item(11025), running = mode_->Item(11032);
            // -1 marks a missing item, so two missing items must not pass for a match.
            restart_ = key != -1 && running != -1 && key == running;
        } catch (const TextException&) {
            return lastResult = -10;
        } catch (const std::bad_alloc&) {
            return lastResult = -10;
        }
    }
    // restart_ must be set before this call, since EndJob and StartJob both read it. It is cleared
    // on either way out; if it stayed set, a later independent job would be written without its
    // header.
    const int ended = EndJob();
    if (ended) {
        restart_ = false;
        return ended;
    }
    const int r = StartJob(job, modules, option);
    restart_ = false;
    return r;
}

} // namespace bandout
