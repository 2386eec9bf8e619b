#include "output.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sim {

namespace {

// Writes rows produced one at a time by `row(y, buffer)`.
template <class RowFn>
bool writePng(const fs::path& file, int64_t width, int64_t height, bool colour, RowFn row,
              std::string& error) {
    if (width <= 0 || height <= 0 || width > 1000000 || height > 1000000) {
        error = file.filename().string() + ": no image of " + std::to_string(width) + " x " +
                std::to_string(height);
        return false;
    }
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) {
        error = "cannot write " + file.string();
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<uint8_t> buffer(static_cast<size_t>(width) * (colour ? 3 : 1));
    bool ok = png && info;
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int64_t y = 0; y < height; ++y) {
            row(y, buffer.data());
            png_write_row(png, buffer.data());
        }
        png_write_end(png, info);
    } else
        ok = false;
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    if (std::fclose(f) != 0)
        ok = false;
    if (!ok)
        error = "cannot write " + file.string();
    return ok;
}

uint8_t at(const Plane& p, int64_t x, int64_t y) {
    if (y < 0 || static_cast<size_t>(y) >= p.rows.size())
        return 0;
    const auto& r = p.rows[static_cast<size_t>(y)];
    return x >= 0 && static_cast<size_t>(x) < r.size() ? r[static_cast<size_t>(x)] : 0;
}

std::string esc(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            o += '\\', o += c;
        else if (static_cast<unsigned char>(c) < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else
            o += c;
    }
    return o + "\"";
}

std::string inches(int64_t dots, int unit) {
    char b[32];
    std::snprintf(b, sizeof b, "%.4f", unit ? static_cast<double>(dots) / unit : 0.0);
    return b;
}

} // namespace

bool writePlanePng(const fs::path& file, const Page& page, const Plane& plane, std::string& error) {
    return writePng(
        file, page.widthDots, page.lengthDots, false,
        [&](int64_t y, uint8_t* out) {
            for (int64_t x = 0; x < page.widthDots; ++x)
                out[x] = static_cast<uint8_t>(255 - 85 * at(plane, x, y));
        },
        error);
}

bool writeCompositePng(const fs::path& file, const Page& page, const Model& model, std::string& error) {
    // Square pixels at the vertical resolution: a pixel averages the cells of the dot grid it covers.
    int64_t num = page.vUnit, den = page.hUnit;
    int64_t width = (page.widthDots * num + den - 1) / den;
    std::vector<double> cover(static_cast<size_t>(width));
    return writePng(
        file, width, page.lengthDots, true,
        [&](int64_t y, uint8_t* out) {
            std::vector<double> rgb(static_cast<size_t>(width) * 3, 1.0);
            for (const Plane& pl : page.planes) {
                if (pl.ink < 0)
                    continue;
                const auto& ink = model.inks[static_cast<size_t>(pl.ink)].rgb;
                std::fill(cover.begin(), cover.end(), 0.0);
                for (int64_t px = 0; px < width; ++px) {
                    int64_t from = px * den / num, to = std::max(from + 1, (px + 1) * den / num);
                    double sum = 0;
                    for (int64_t cx = from; cx < to; ++cx)
                        sum += model.coverage[at(pl, cx, y)];
                    cover[static_cast<size_t>(px)] = sum / static_cast<double>(to - from);
                }
                for (int64_t px = 0; px < width; ++px)
                    for (int c = 0; c < 3; ++c)
                        rgb[static_cast<size_t>(px * 3 + c)] *=
                            1.0 - cover[static_cast<size_t>(px)] * (1.0 - ink[c]);
            }
            for (size_t i = 0; i < rgb.size(); ++i)
                out[i] = static_cast<uint8_t>(std::lround(std::clamp(rgb[i], 0.0, 1.0) * 255));
        },
        error);
}

std::string summaryJson(const JobSummary& job, const Model& model) {
    std::string s = "{\n";
    s += "  \"model\": " + esc(model.name) + ",\n";
    s += "  \"framing\": " + esc(job.framing) + ",\n";
    s += "  \"complete\": " + std::string(job.complete ? "true" : "false") + ",\n";
    s += "  \"bytes\": " + std::to_string(job.bytes) + ",\n";
    s += "  \"copies\": " + std::to_string(job.copies) + ",\n";
    s += "  \"fillers\": {\"xon\": " + std::to_string(job.fillers.xon) +
         ", \"zeros\": " + std::to_string(job.fillers.zeros) +
         ", \"ojl\": " + std::to_string(job.fillers.ojl) + ", \"pads\": " + std::to_string(job.fillers.pads) +
         "},\n";
    s += "  \"pages\": [";
    for (size_t i = 0; i < job.pages.size(); ++i) {
        const Page& p = job.pages[i];
        s += i ? ",\n    {" : "\n    {";
        s += "\"number\": " + std::to_string(p.number) + ", \"offset\": " + std::to_string(p.offset);
        s += ", \"refused\": " + std::string(p.refused ? "true" : "false");
        s += ", \"ejected\": " + std::string(p.ejected ? "true" : "false");
        s += ", \"copies\": " + std::to_string(p.copies);
        s += ", \"resolution\": {\"horizontal\": " + std::to_string(p.hUnit) +
             ", \"vertical\": " + std::to_string(p.vUnit) + "}";
        s += ", \"size_dots\": {\"width\": " + std::to_string(p.widthDots) +
             ", \"length\": " + std::to_string(p.lengthDots) + "}";
        s += ", \"size_inches\": {\"width\": " + inches(p.widthDots, p.hUnit) +
             ", \"length\": " + inches(p.lengthDots, p.vUnit) + "}";
        s += ", \"dots\": {";
        for (size_t k = 0; k < p.planes.size(); ++k) {
            const Plane& pl = p.planes[k];
            s += (k ? ", " : "") + esc(pl.name) + ": {\"1\": " + std::to_string(pl.dots[1]) +
                 ", \"2\": " + std::to_string(pl.dots[2]) + ", \"3\": " + std::to_string(pl.dots[3]) +
                 ", \"total\": " + std::to_string(pl.dots[1] + pl.dots[2] + pl.dots[3]) + "}";
        }
        s += "}, \"outside\": " + std::to_string(p.outside);
        s += ", \"collisions\": {\"count\": " + std::to_string(p.collisions) + ", \"first\": [";
        for (size_t k = 0; k < p.firstCollisions.size(); ++k) {
            const Collision& c = p.firstCollisions[k];
            s += (k ? ", " : "") + std::string("{\"plane\": ") + esc(c.plane) +
                 ", \"x\": " + std::to_string(c.x) + ", \"y\": " + std::to_string(c.y) +
                 ", \"pass\": " + std::to_string(c.pass) + ", \"offset\": " + std::to_string(c.offset) + "}";
        }
        s += "]}, \"files\": [";
        for (size_t k = 0; k < p.files.size(); ++k)
            s += (k ? ", " : "") + esc(p.files[k]);
        s += "]}";
    }
    s += job.pages.empty() ? "],\n" : "\n  ],\n";
    s += "  \"problems\": [";
    for (size_t i = 0; i < job.problems.size(); ++i) {
        const Problem& p = job.problems[i];
        s += (i ? ",\n    " : "\n    ") + std::string("{\"offset\": ") + std::to_string(p.offset) +
             ", \"kind\": " + esc(p.kind) + ", \"text\": " + esc(p.text) + "}";
    }
    s += job.problems.empty() ? "],\n" : "\n  ],\n";
    // The maintenance commands with the values the printer takes from them.
    s += "  \"maintenance\": [";
    for (size_t i = 0; i < job.maintenance.size(); ++i) {
        const MaintenanceEntry& e = job.maintenance[i];
        std::string bytes;
        for (size_t k = 0; k < e.parameters.size(); ++k)
            bytes += (k ? ", " : "") + std::to_string(e.parameters[k]);
        s += (i ? ",\n    " : "\n    ") + std::string("{\"offset\": ") + std::to_string(e.offset) +
             ", \"command\": " + esc(e.name) + ", \"parameters\": [" + bytes + "]" +
             (e.item >= 0 ? ", \"item\": " + std::to_string(e.item) + ", \"value\": " + std::to_string(e.value) : "") +
             "}";
    }
    s += job.maintenance.empty() ? "],\n" : "\n  ],\n";
    if (!job.nozzleCheck.empty())
        s += "  \"nozzle_check\": " + job.nozzleCheck + ",\n";
    if (!job.alignment.empty())
        s += "  \"alignment\": " + job.alignment + ",\n";
    if (!job.text.empty())
        s += "  \"text\": " + esc(job.text) + ",\n";
    if (job.sheet.asked) {
        std::string kinds;
        for (size_t i = 0; i < job.sheet.kinds.size(); ++i)
            kinds += (i ? ", " : "") + std::to_string(job.sheet.kinds[i]);
        s += "  \"settings_sheet\": {\"kinds\": [" + kinds + "], \"time\": " + job.sheet.time + "},\n";
    }
    s += "  \"commands_left_out\": " + std::to_string(job.commandsLeftOut) + ",\n";
    s += "  \"commands\": [";
    for (size_t i = 0; i < job.commands.size(); ++i) {
        const Entry& e = job.commands[i];
        s += (i ? ",\n    " : "\n    ") + std::string("{\"offset\": ") + std::to_string(e.offset) +
             ", \"command\": " + esc(e.name) + ", \"values\": " + e.values + "}";
    }
    s += job.commands.empty() ? "]\n" : "\n  ]\n";
    return s + "}\n";
}

JobFolder::JobFolder(const fs::path& out, const Model& model) : model_(model) {
    std::error_code ec;
    fs::create_directories(out, ec);
    if (!fs::is_directory(out, ec)) {
        error_ = "cannot make " + out.string();
        return;
    }
    // The next number after every job folder there, finished or being written.
    int last = 0;
    for (const auto& e : fs::directory_iterator(out, ec)) {
        std::string n = e.path().filename().string();
        if (n.rfind(".job-", 0) == 0)
            n = n.substr(1);
        if (n.rfind("job-", 0) == 0)
            last = std::max(last, std::atoi(n.c_str() + 4));
    }
    for (int number = last + 1;; ++number) {
        char name[32];
        std::snprintf(name, sizeof name, "job-%04d", number);
        final_ = out / name;
        temp_ = out / ("." + std::string(name) + "." + std::to_string(getpid()));
        if (fs::exists(final_, ec))
            continue;
        if (fs::create_directory(temp_, ec))
            break;
        if (ec) {
            error_ = "cannot make " + temp_.string() + ": " + ec.message();
            return;
        }
    }
}

JobFolder::~JobFolder() {
    if (!committed_ && !temp_.empty()) {
        std::error_code ec;
        fs::remove_all(temp_, ec);
    }
}

void JobFolder::page(Page& page) {
    if (!error_.empty())
        return;
    char name[64];
    std::snprintf(name, sizeof name, "page-%03d.png", page.number);
    std::string err;
    if (!writeCompositePng(temp_ / name, page, model_, err)) {
        if (page.widthDots <= 0 || page.lengthDots <= 0)
            return; // a page without an extent has no image; the summary says so
        error_ = err;
        return;
    }
    page.files.push_back(name);
    for (const Plane& pl : page.planes) {
        std::snprintf(name, sizeof name, "page-%03d-%s.png", page.number, pl.name.c_str());
        if (!writePlanePng(temp_ / name, page, pl, err)) {
            error_ = err;
            return;
        }
        page.files.push_back(name);
    }
}

bool JobFolder::commit(const JobSummary& job) {
    if (!error_.empty())
        return false;
    {
        std::ofstream f(temp_ / "summary.json", std::ios::binary);
        f << summaryJson(job, model_);
        f.flush();
        if (!f) {
            error_ = "cannot write " + (temp_ / "summary.json").string();
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp_, final_, ec);
    if (ec) {
        error_ = "cannot rename " + temp_.string() + " to " + final_.string() + ": " + ec.message();
        return false;
    }
    committed_ = true;
    return true;
}

} // namespace sim
