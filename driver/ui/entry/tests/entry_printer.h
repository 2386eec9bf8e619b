// The installed "Labels" queue with the helpers the pre-print, BRS and job-data tests share: a model file
// of the installed model with changes of the test's own, printer values by id, the status-information
// stand-in's answer and a status library that answers a canned reply.
#pragma once

#include "c_data.h"
#include "driver_dev_mode.h"
#include "installed_printer.h"
#include "model_data.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

class EntryPrinter : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        devMode = driverDevMode();
        asDevMode(devMode)->dmPublic.dmColor = DMCOLOR_COLOR;
        fresh();
    }
    void TearDown() override {
        release();
        InstalledPrinter::TearDown();
    }
    void release() {
        if (settings_)
            CData::Release(settings_);
        settings_ = nullptr;
    }
    // A settings object over a copy of the test's DEVMODE, made afresh (after a model change).
    CData& fresh() {
        release();
        work = devMode;
        settings_ = CData::Create(work.data(), printer, nullptr, nullptr, 0);
        EXPECT_NE(settings_, nullptr);
        return *settings_;
    }
    CData& settings() { return *settings_; }

    std::u16string dataFile() {
        WCHAR path[260] = {};
        settings().GetDataFilePath(path, 260);
        return path;
    }
    // A model file of the installed model with changes, used from now on by every settings object.
    void useModel(const std::function<void(models::ModelData&)>& change) {
        models::ModelData m = models::buildModel(models::vkR2200());
        change(m);
        const std::vector<uint8_t> image = models::layOut(m);
        std::ofstream(driverFolder() / "TESTE.CFG", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        const std::u16string file = dataFile();
        for (const char16_t* key : {u"CfgFileI", u"Cfg2FileI"})
            ASSERT_TRUE(WritePrivateProfileStringW(u"User Mode Printer Driver Information", key, u"TESTE.CFG",
                                                   file.c_str()));
        fresh();
    }

public:
    static void orHeader(models::ModelData& m, size_t at, uint32_t bits) {
        m.dataHeader.u32(at, int64_t(uint32_t(m.dataHeader.s32(at)) | bits));
    }
    static void clearHeader(models::ModelData& m, size_t at, uint32_t bits) {
        m.dataHeader.u32(at, int64_t(uint32_t(m.dataHeader.s32(at)) & ~bits));
    }
    static void orRecords(models::ModelData& m, int table, size_t at, uint32_t bits) {
        for (models::Record& r : m.table(table))
            r.u32(at, int64_t(uint32_t(r.s32(at)) | bits));
    }

protected:
    void setDword(int id, DWORD v) { ASSERT_EQ(settings().RegSetById(id, &v, sizeof v, 0), 0); }
    void setBytes(int id, const void* data, DWORD size) {
        ASSERT_EQ(settings().RegSetById(id, data, size, 0), 0);
    }
    bool readDword(int id, DWORD* out) {
        DWORD size = sizeof *out;
        return settings().RegGetById(id, out, &size, 0) == 0;
    }
    DWORD dword(int id) {
        DWORD v = 0xDEADBEEF;
        readDword(id, &v);
        return v;
    }
    std::vector<uint8_t> bytes(int id, DWORD capacity) {
        std::vector<uint8_t> v(capacity, 0);
        DWORD size = capacity;
        if (settings().RegGetById(id, v.data(), &size, 0) != 0)
            return {};
        v.resize(size);
        return v;
    }
    // A per-printer value removed from both registry views.
    void removeValue(const char16_t* name) {
        for (REGSAM view : {REGSAM(KEY_WOW64_64KEY), REGSAM(KEY_WOW64_32KEY)}) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, settings().Reg().PrinterKey(), 0, KEY_ALL_ACCESS | view,
                              &key) == 0) {
                RegDeleteValueW(key, name);
                RegCloseKey(key);
            }
        }
    }

    // The status-information stand-in: its result (-1, 0, 2, or 1 with generation 1 or 2).
    void launcher(int result, int generation = 2) {
        machine.setSetting("wlx_result", std::to_string(result));
        machine.setSetting("wlx_generation", std::to_string(generation));
    }
    // A status library answering `reply`; the file `seen` names is written when it was asked.
    void statusReply(const std::string& reply) {
        namespace fs = std::filesystem;
        fs::copy_file(vkr::testing::outDir() / "StatusFake2.so", driverFolder() / "StatusFake2.so",
                      fs::copy_options::overwrite_existing);
        machine.setSetting("wlx_status_library", "StatusFake2.dll");
        const fs::path file = machine.root() / "status.bin";
        std::ofstream(file, std::ios::binary) << reply;
        machine.setSetting("status_fake_reply", file.string());
        machine.setSetting("status_fake_seen", seenFile().string());
        fs::remove(seenFile());
    }
    std::filesystem::path seenFile() const { return machine.root() / "status.seen"; }
    bool statusWasRead() const { return std::filesystem::exists(seenFile()); }

    // A binary status reply of (type, data) records; a printer status of 4 makes it usable.
    struct StatusRecord {
        uint8_t type;
        std::vector<uint8_t> data;
    };
    static std::string binaryReply(std::vector<StatusRecord> records) {
        records.insert(records.begin(), StatusRecord{1, {0x04}});
        std::string body;
        for (const StatusRecord& r : records) {
            body += char(r.type);
            body += char(r.data.size());
            body.append(r.data.begin(), r.data.end());
        }
        const size_t length = body.size() + 2;
        return "@BDC ST2\r\n" + std::string(1, char(length & 0xFF)) + std::string(1, char(length >> 8)) +
               body;
    }

    std::vector<uint8_t> devMode, work;

private:
    CData* settings_ = nullptr;
};
