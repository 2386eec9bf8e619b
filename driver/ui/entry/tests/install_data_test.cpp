// The page record's install-data paths: the model's "CCM.DAT" and the printer's calibration file, from
// install-data files or the registry, over the installed model and over a model file of version 3.
#include "entry/job_records.h"
#include "entry/mirel_info.h"
#include "entry/mirel_request.h"
#include "entry/page_parameter_record.h"

#include "c_data.h"
#include "driver_dev_mode.h"
#include "installed_printer.h"
#include "model_data.h"

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

namespace {

using models::ModelData;
using models::Record;

class SettingsScope {
public:
    explicit SettingsScope(CData* s) : s_(s) {}
    ~SettingsScope() {
        if (s_)
            CData::Release(s_);
    }
    CData* operator->() const { return s_; }

private:
    CData* s_;
};

class InstallData : public InstalledPrinter {
protected:
    void SetUp() override {
        InstalledPrinter::SetUp();
        devMode = driverDevMode();
        asDevMode(devMode)->dmPublic.dmColor = DMCOLOR_COLOR;
        request.devMode = devMode.data();
        request.jobFlags = &jobFlags;
        request.printerName = printerName.c_str();
    }
    // The page record of a fresh handle; null when none was made.
    PageParameterRecord* page() {
        release();
        info = CreateMirelInfo(&request);
        if (!info)
            return nullptr;
        record = reinterpret_cast<PageParameterRecord*>(CreateStruct(kStructPage, info, nullptr, nullptr));
        return record;
    }
    void release() {
        if (record)
            DestroyStruct(kStructPage, record, info);
        if (info)
            DestroyMirelInfo(info);
        record = nullptr;
        info = nullptr;
    }
    void TearDown() override {
        release();
        InstalledPrinter::TearDown();
    }
    void writeFile(const std::u16string& windowsPath, const std::string& text) {
        const auto host = machine.path(windowsPath);
        std::filesystem::create_directories(host.parent_path());
        std::ofstream(host, std::ios::binary) << text;
    }
    std::u16string dataFile() {
        const std::vector<BYTE> block = [&] {
            DWORD needed = 0;
            GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
            std::vector<BYTE> b(needed);
            GetPrinterDriverW(printer, nullptr, 2, b.data(), needed, &needed);
            return b;
        }();
        return reinterpret_cast<const DRIVER_INFO_2W*>(block.data())->pDataFile;
    }
    // A model file of the installed model with its header and print modes changed, used from now on.
    void useModel(const std::function<void(ModelData&)>& change) {
        ModelData m = models::buildModel(models::vkR2200());
        change(m);
        const std::vector<uint8_t> image = models::layOut(m);
        std::ofstream(driverFolder() / "TESTJ.CFG", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        // Both model-file keys: the user-interface language picks one of them.
        for (const char16_t* key : {u"CfgFileI", u"Cfg2FileI"})
            ASSERT_TRUE(WritePrivateProfileStringW(u"User Mode Printer Driver Information", key, u"TESTJ.CFG",
                                                   dataFile().c_str()));
    }
    void setValue(int id, const void* data, DWORD size) {
        SettingsScope s(CData::Create(devMode.data(), printer, nullptr, nullptr, 0));
        ASSERT_EQ(s->RegSetById(id, data, size, 0), 0);
    }

    std::vector<uint8_t> devMode;
    MirelJobFlags jobFlags{nullptr, 0, 0};
    MirelRequest request{};
    MirelInfo* info = nullptr;
    PageParameterRecord* record = nullptr;
};

TEST_F(InstallData, TheCcmPathComesFromTheInstallDataElseTheRegistry) {
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(record->ccmPath, nullptr);
    // The install data's file, when its flag has bit 0x1 or 0x2.
    const std::u16string ccm = u"C:\\ProgramData\\Orvex\\VK-R2200\\XXXXXXXXXXXXXXXXXX\\CCM.DAT";
    writeFile(ccm, "[CCM]\r\nFlag=4\r\n");
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(record->ccmPath, nullptr);
    writeFile(ccm, "[CCM]\r\nFlag=1\r\n");
    ASSERT_NE(page(), nullptr);
    ASSERT_NE(record->ccmPath, nullptr);
    EXPECT_EQ(std::string(record->ccmPath), "C:\\ProgramData\\Orvex\\VK-R2200\\XXXXXXXXXXXXXXXXXX\\CCM.DAT");
    // Without the file, the registry's flag gives the key path itself.
    std::filesystem::remove(machine.path(ccm));
    HKEY key = nullptr;
    const char16_t path[] = u"SOFTWARE\\Orvex\\PRINTER\\CCM\\VK-R2200\\XXXXXXXXXXXXXXXXXX";
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    const DWORD two = 2;
    RegSetValueExW(key, u"Flag", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4);
    RegCloseKey(key);
    ASSERT_NE(page(), nullptr);
    ASSERT_NE(record->ccmPath, nullptr);
    EXPECT_EQ(std::string(record->ccmPath), "SOFTWARE\\Orvex\\PRINTER\\CCM\\VK-R2200\\XXXXXXXXXXXXXXXXXX");
}

TEST_F(InstallData, TheCalibrationFileOfAVersion3Model) {
    auto model = [&](int version, int32_t calibrationId) {
        useModel([&](ModelData& m) {
            m.dataHeader.u8(141, uint32_t(version));
            m.dataHeader.u32(24, m.dataHeader.s32(24) | 0x20000);
            for (Record& mode : m.table(8))
                mode.u32(112, calibrationId);
            // The job's print mode: the model's first, whose colour variant carries the id.
            const Record& first = m.table(8).front();
            asDevMode(devMode)->pvMediaTypeId = first.s32(12);
            asDevMode(devMode)->pvModeId = int16_t(first.s16(0));
        });
    };
    const DWORD one = 1;
    setValue(158, &one, 4);
    const char16_t serial[] = u"SN123";
    setValue(159, serial, sizeof serial);
    writeFile(u"C:\\ProgramData\\Orvex\\VK-R2200\\CLBASE.DAT",
              "[SN123.000005]\r\nFlag=1\r\nCalFN=C:\\cal\\sn123.cal\r\n");
    writeFile(u"C:\\cal\\sn123.cal", "calibration");
    model(3, 5);
    ASSERT_NE(page(), nullptr);
    ASSERT_EQ(record->version, 3);
    ASSERT_NE(record->calibrationPath, nullptr);
    EXPECT_EQ(std::string(record->calibrationPath), "C:\\cal\\sn123.cal");
    // A file that does not exist, a calibration id 0, a monochrome job and a version 2 model: none.
    std::filesystem::remove(machine.path(u"C:\\cal\\sn123.cal"));
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(record->calibrationPath, nullptr);
    writeFile(u"C:\\cal\\sn123.cal", "calibration");
    asDevMode(devMode)->dmPublic.dmColor = DMCOLOR_MONOCHROME;
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(record->calibrationPath, nullptr);
    asDevMode(devMode)->dmPublic.dmColor = DMCOLOR_COLOR;
    model(3, 0);
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(record->calibrationPath, nullptr);
    model(2, 5);
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(record->version, 2);
    EXPECT_EQ(record->calibrationPath, nullptr);
}

} // namespace
