// vkctl oxdd: runs one command of the driver's device-data interface on a queue, with the record laid
// out as the escape bridge lays it out, and stores a DEVMODE the command changed.
#include "command.h"

#include <windows.h>
#include <winspool.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace vkr::vkctl {

namespace {

constexpr uint16_t kHeaderSize = 3032;
constexpr size_t kHeaderSizeAt = 130, kDeviceNameAt = 136, kPrinterNameAt = 646;
constexpr size_t kDeviceNameBytes = 32, kPrinterNameBytes = 260;

using RecordCall = int32_t (*)(void*);
using PairCall = int32_t (*)(void*, void*);
using LevelCall = int32_t (*)(void*, int32_t);
using DataCall = int32_t (*)(void*, int32_t, void*);

struct Interface {
    RecordCall open = nullptr, close = nullptr;
    PairCall updateDevMode = nullptr, getOrgDevMode = nullptr;
    LevelCall getCmdLevel = nullptr;
    DataCall setData = nullptr, getData = nullptr, getRange = nullptr, addData = nullptr, deleteData = nullptr,
             importData = nullptr, exportData = nullptr;
};

// What a device-data result says, for the line a failure prints.
struct ResultText {
    int32_t result;
    const char* text;
};
constexpr ResultText kResultTexts[] = {
    {-1, "the command does not offer this operation"},
    {-2, "a bad argument, record or value, or a missing folder"},
    {-5, "out of memory"},
    {-7, "the settings, the printer or a module are not available, or the operation failed"},
    {-9, "the name is a model paper's, the layout is in use, or the file's version is not supported"},
    {-12, "the file cannot be opened"},
    {-13, "the file has the wrong extension"},
    {-14, "the file's content is bad or a value is missing"},
    {-15, "the file cannot be written"},
    {-16, "the file or name exists and overwriting was not asked for"},
    {-17, "the name is too long"},
    {-18, "the list is full"},
};

// The record fields of a media layout after its version and size, in record order.
constexpr const char* kLayoutFields[] = {
    "id",    "form",      "coating",          "width",      "length",     "handling",
    "cut-interval", "saving", "quality",      "color-management", "color-mode", "gamma",
    "ink-profile", "ink-bkcmy", "ink-bk",     "brightness", "bidirectional", "banding",
};
constexpr size_t kLayoutFieldCount = std::size(kLayoutFields);

long number(const std::string& s, const std::string& what, long low, long high) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(s.c_str(), &end, 0);
    if (s.empty() || *end || errno || n < low || n > high)
        throw Failure("'" + s + "' is not a valid " + what, 2);
    return n;
}

std::string ansi(const std::u16string& text) {
    const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? size_t(n) : 1, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::vector<BYTE> query(HANDLE printer, DWORD level, bool driver) {
    DWORD needed = 0;
    if (driver)
        GetPrinterDriverW(printer, nullptr, level, nullptr, 0, &needed);
    else
        GetPrinterW(printer, level, nullptr, 0, &needed);
    std::vector<BYTE> block(needed ? needed : 1);
    const BOOL ok = driver ? GetPrinterDriverW(printer, nullptr, level, block.data(), needed, &needed)
                           : GetPrinterW(printer, level, block.data(), needed, &needed);
    if (!ok)
        failLast(driver ? "cannot read the printer's driver" : "cannot read the printer");
    return block;
}

// The record: header with the names, then the user's DEVMODE of the queue (or its default).
std::vector<uint8_t> layRecord(HANDLE printer, const std::u16string& printerName, const std::u16string& driverName) {
    const std::string printerAnsi = ansi(printerName), deviceAnsi = ansi(driverName);
    if (printerAnsi.size() >= kPrinterNameBytes || deviceAnsi.size() >= kDeviceNameBytes)
        throw Failure("the printer or driver name is too long for the record");
    const std::vector<BYTE> level9 = query(printer, 9, false);
    const DEVMODEW* devMode = reinterpret_cast<const PRINTER_INFO_9W*>(level9.data())->pDevMode;
    std::vector<BYTE> level2;
    if (!devMode) {
        level2 = query(printer, 2, false);
        devMode = reinterpret_cast<const PRINTER_INFO_2W*>(level2.data())->pDevMode;
    }
    const size_t devModeBytes = devMode ? size_t(devMode->dmSize) + devMode->dmDriverExtra : 0;
    std::vector<uint8_t> record(kHeaderSize + std::max<size_t>(devModeBytes, 220 + 18628));
    std::memcpy(record.data() + kHeaderSizeAt, &kHeaderSize, sizeof kHeaderSize);
    const uint16_t count = static_cast<uint16_t>(devModeBytes);
    std::memcpy(record.data() + 128, &count, sizeof count);
    std::memcpy(record.data() + kDeviceNameAt, deviceAnsi.data(), deviceAnsi.size());
    std::memcpy(record.data() + kPrinterNameAt, printerAnsi.data(), printerAnsi.size());
    if (devMode)
        std::memcpy(record.data() + kHeaderSize, devMode, devModeBytes);
    return record;
}

void* passed(long value) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(value));
}

void show(const char* what, int32_t result) {
    std::printf("%s result %d\n", what, result);
    std::fflush(stdout);
    for (const ResultText& r : kResultTexts)
        if (r.result == result)
            std::fprintf(stderr, "vkctl: %s: %s\n", what, r.text);
}

// A file the user names, as an absolute path the driver can find from any folder.
std::u16string userPath(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':')
        return wide(path);
    if (path.rfind("\\\\", 0) == 0)
        return wide(path);
    return wide(std::filesystem::absolute(path).lexically_normal().string());
}

template <class T> void put(std::vector<uint8_t>& b, size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}

std::vector<uint8_t> widePathRecord(size_t size, const std::u16string& path, size_t pathAt) {
    if (path.size() > 259)
        throw Failure("the path is longer than 259 characters", 2);
    std::vector<uint8_t> b(size);
    std::memcpy(b.data() + pathAt, path.data(), path.size() * sizeof(char16_t));
    return b;
}

int16_t layoutValue(const Args& args, const char* name, long fallback, long low, long high) {
    const std::optional<long> v = args.number(name, low, high);
    return static_cast<int16_t>(v ? *v : fallback);
}

int32_t layoutCommands(const Interface& api, uint8_t* record, const std::vector<std::string>& words,
                       const Args& args, bool* handled) {
    const std::string& what = words[1];
    *handled = true;
    if (what == "layouts") {
        args.expect(2, 2);
        uint8_t range[24] = {};
        const int32_t head[2] = {3, 24};
        std::memcpy(range, head, sizeof head);
        int32_t result = api.getRange(record, 502, range);
        if (result != 0)
            return result;
        int16_t count = 0;
        std::memcpy(&count, range + 8, sizeof count);
        std::vector<int16_t> ids(count > 0 ? size_t(count) : 1);
        void* pointer = ids.data();
        std::memcpy(range + 12, &pointer, sizeof pointer);
        result = api.getRange(record, 502, range);
        std::memcpy(&count, range + 8, sizeof count);
        int16_t maximum = 0;
        std::memcpy(&maximum, range + 22, sizeof maximum);
        for (int i = 0; result == 0 && i < count; ++i) {
            char name[128] = {};
            uint8_t request[28] = {};
            const int32_t text[5] = {1, 28, 0, 16, ids[size_t(i)]};
            std::memcpy(request, text, sizeof text);
            void* buffer = name;
            std::memcpy(request + 20, &buffer, sizeof buffer);
            api.getData(record, 213, request);
            std::printf("%d %s\n", ids[size_t(i)], name);
        }
        if (result == 0)
            std::printf("maximum %d\n", maximum);
        return result;
    }
    if (what == "layout") {
        args.expect(2, 2);
        uint8_t layout[48] = {};
        const int32_t head[2] = {3, 48};
        std::memcpy(layout, head, sizeof head);
        const int32_t result = api.getData(record, 502, layout);
        for (size_t i = 0; result == 0 && i < kLayoutFieldCount; ++i) {
            int16_t v = 0;
            std::memcpy(&v, layout + 8 + 2 * i, sizeof v);
            std::printf("%s %d\n", kLayoutFields[i], v);
        }
        return result;
    }
    if (what == "select-layout" || what == "delete-layout") {
        args.expect(3, 3);
        const long id = number(words[2], "layout id", 0, 32767);
        return what == "select-layout" ? api.setData(record, 502, passed(id)) : api.deleteData(record, 502, passed(id));
    }
    if (what == "add-layout") {
        args.expect(3, 3);
        for (const char* required : {"form", "coating", "width", "length"})
            args.required(required);
        const bool wideName = args.flag("wide");
        const std::u16string name = wide(words[2]);
        const size_t size = wideName ? 572 : 316, layoutAt = wideName ? 524 : 268, replaceAt = wideName ? 520 : 264;
        std::vector<uint8_t> b(size);
        put<int32_t>(b, 0, 3);
        put<int32_t>(b, 4, int32_t(size));
        if (wideName) {
            std::memcpy(b.data() + 8, name.data(), std::min<size_t>(name.size(), 255) * sizeof(char16_t));
        } else {
            const std::string text = ansi(name);
            std::memcpy(b.data() + 8, text.data(), std::min<size_t>(text.size(), 255));
        }
        put<int32_t>(b, replaceAt, args.flag("replace") ? 1 : 0);
        put<int32_t>(b, layoutAt, 3);
        put<int32_t>(b, layoutAt + 4, 48);
        const int16_t fields[kLayoutFieldCount] = {
            0,
            layoutValue(args, "form", 0, -32768, 32767),
            layoutValue(args, "coating", 0, -32768, 32767),
            layoutValue(args, "width", 0, -32768, 32767),
            layoutValue(args, "length", 0, -32768, 32767),
            layoutValue(args, "handling", 1, -32768, 32767),
            -32768, 0,
            layoutValue(args, "quality", 1, -32768, 32767),
            -1, -1, -1, -1, -32768, -32768, -32768, -1, -1};
        for (size_t i = 0; i < kLayoutFieldCount; ++i)
            put<int16_t>(b, layoutAt + 8 + 2 * i, fields[i]);
        return api.addData(record, wideName ? 503 : 502, b.data());
    }
    if (what == "export-settings" || what == "import-settings") {
        args.expect(3, 3);
        const std::u16string path = userPath(words[2]);
        if (what == "import-settings") {
            std::vector<uint8_t> b = widePathRecord(520, path, 0);
            return api.importData(record, 601, b.data());
        }
        std::vector<uint8_t> b = widePathRecord(532, path, 8);
        put<int32_t>(b, 0, 1);
        put<int32_t>(b, 4, 532);
        put<int32_t>(b, 528, args.flag("overwrite") ? 1 : 0);
        return api.exportData(record, 601, b.data());
    }
    if (what == "export-printer-settings" || what == "import-printer-settings") {
        args.expect(3, 3);
        const std::u16string path = userPath(words[2]);
        if (what == "import-printer-settings") {
            std::vector<uint8_t> b = widePathRecord(520, path, 0);
            return api.importData(record, 603, b.data());
        }
        std::vector<uint8_t> b = widePathRecord(548, path, 8);
        put<int32_t>(b, 0, 2);
        put<int32_t>(b, 4, 548);
        put<int32_t>(b, 528, args.flag("overwrite") ? 1 : 0);
        put<int32_t>(b, 536, 2);
        put<int32_t>(b, 540, 12);
        if (const std::optional<std::string> values = args.option("values")) {
            const size_t comma = values->find(',');
            if (comma == std::string::npos)
                throw Failure("--values takes MEDIA-POSITION,OPERATING-MODE", 2);
            put<int32_t>(b, 532, 1);
            put<int16_t>(b, 544, int16_t(number(values->substr(0, comma), "media position value", -32768, 32767)));
            put<int16_t>(b, 546, int16_t(number(values->substr(comma + 1), "operating mode value", -32768, 32767)));
        }
        return api.exportData(record, 603, b.data());
    }
    *handled = false;
    return 0;
}

// Runs the command named by the words after the printer; 0 when it answered 0.
int32_t runOn(const Interface& api, uint8_t* record, const std::vector<std::string>& words, const Args& args) {
    const std::string& what = words[1];
    if (what == "level") {
        args.expect(3, 3);
        const int32_t level = api.getCmdLevel(record, static_cast<int32_t>(number(words[2], "command id", INT32_MIN, INT32_MAX)));
        std::printf("%d\n", level);
        return level > 0 ? 0 : level;
    }
    if (what == "text") {
        args.expect(4, 4);
        const bool wideForm = args.flag("wide");
        const int32_t kind = static_cast<int32_t>(number(words[2], "text kind", INT32_MIN, INT32_MAX));
        const int32_t value = static_cast<int32_t>(number(words[3], "value", INT32_MIN, INT32_MAX));
        std::vector<uint8_t> buffer(1024);
        uint8_t request[28] = {};
        const int32_t head[5] = {1, 28, static_cast<int32_t>(buffer.size()), kind, value};
        std::memcpy(request, head, sizeof head);
        void* pointer = buffer.data();
        std::memcpy(request + 20, &pointer, sizeof pointer);
        const int32_t result = api.getData(record, wideForm ? 1024 : 213, request);
        if (result == 0)
            std::printf("%s\n", wideForm ? narrow(reinterpret_cast<const char16_t*>(buffer.data())).c_str()
                                         : reinterpret_cast<const char*>(buffer.data()));
        return result;
    }
    if (what == "unit") {
        args.expect(2, 3);
        if (words.size() == 3) {
            if (words[2] != "mm" && words[2] != "inch")
                throw Failure("the unit is mm or inch", 2);
            return api.setData(record, 351, passed(words[2] == "mm" ? 0 : 1));
        }
        int16_t unit = -1;
        const int32_t result = api.getData(record, 351, &unit);
        if (result == 0)
            std::printf("%d\n", unit);
        return result;
    }
    if (what == "head-cleaning") {
        args.expect(2, 4);
        if (words.size() == 2) {
            int16_t state = -1;
            const int32_t result = api.getData(record, 508, &state);
            if (result == 0)
                std::printf("%d\n", state);
            return result;
        }
        if (words[2] == "range" && words.size() == 3) {
            int16_t values[64] = {};
            uint8_t list[16] = {};
            const int16_t room = 64;
            std::memcpy(list, &room, sizeof room);
            void* pointer = values;
            std::memcpy(list + 8, &pointer, sizeof pointer);
            const int32_t result = api.getRange(record, 508, list);
            int16_t count = 0;
            std::memcpy(&count, list, sizeof count);
            for (int i = 0; result == 0 && i < std::min<int>(count, 64); ++i)
                std::printf("%d\n", values[i]);
            return result;
        }
        if (words[2] == "set" && words.size() == 4)
            return api.setData(record, 508, passed(number(words[3], "value", -32768, 32767)));
        throw Failure("head-cleaning takes nothing, range or set N", 2);
    }
    if (what == "media-types" || what == "forms") {
        args.expect(2, 2);
        const bool forms = what == "forms";
        const int32_t id = forms ? 61 : 60;
        uint8_t list[16] = {};
        int32_t result = api.getRange(record, id, list);
        int16_t count = 0;
        std::memcpy(&count, list, sizeof count);
        if (result != 0 || count <= 0)
            return result;
        std::vector<int32_t> elements(static_cast<size_t>(count) * (forms ? 7 : 1));
        std::memcpy(list, &count, sizeof count);
        void* pointer = elements.data();
        std::memcpy(list + 8, &pointer, sizeof pointer);
        result = api.getRange(record, id, list);
        std::memcpy(&count, list, sizeof count);
        for (int i = 0; result == 0 && i < count; ++i) {
            if (forms) {
                const int32_t* e = &elements[size_t(i) * 7];
                std::printf("form %d width %d-%d length %d-%d\n", e[6], e[4], e[2], e[5], e[3]);
            } else {
                std::printf("%d\n", reinterpret_cast<const int16_t*>(elements.data())[i]);
            }
        }
        return result;
    }
    if (what == "saved-settings") {
        args.expect(2, 2);
        uint8_t range[28] = {};
        const int32_t head[2] = {1, 28};
        std::memcpy(range, head, sizeof head);
        int32_t result = api.getRange(record, 500, range);
        int16_t count = 0;
        std::memcpy(&count, range + 8, sizeof count);
        if (result != 0)
            return result;
        std::vector<int16_t> ids(count > 0 ? size_t(count) : 1);
        void* pointer = ids.data();
        std::memcpy(range + 12, &pointer, sizeof pointer);
        result = api.getRange(record, 500, range);
        std::memcpy(&count, range + 8, sizeof count);
        int16_t maximum = 0;
        std::memcpy(&maximum, range + 24, sizeof maximum);
        for (int i = 0; result == 0 && i < count; ++i)
            std::printf("%d\n", ids[size_t(i)]);
        if (result == 0)
            std::printf("maximum %d\n", maximum);
        return result;
    }
    bool handled = false;
    const int32_t result = layoutCommands(api, record, words, args, &handled);
    if (handled)
        return result;
    throw Failure("unknown oxdd command '" + what + "'", 2);
}

int run(const Args& args) {
    const std::vector<std::string>& words = args.positional();
    args.expect(2, 4);
    const std::u16string printerName = wide(words[0]);
    HANDLE printer = nullptr;
    if (!OpenPrinterW(const_cast<LPWSTR>(printerName.c_str()), &printer, nullptr))
        failLast("cannot open printer '" + words[0] + "'");
    std::vector<uint8_t> record;
    std::u16string modulePath;
    try {
        const std::vector<BYTE> info = query(printer, 2, true);
        const auto* driver = reinterpret_cast<const DRIVER_INFO_2W*>(info.data());
        const std::u16string dataFile = driver->pDataFile ? driver->pDataFile : u"";
        WCHAR name[MAX_PATH] = {};
        GetPrivateProfileStringW(u"ExportAPI", u"OXDIModule64", u"", name, MAX_PATH, dataFile.c_str());
        if (!name[0])
            throw Failure("the driver of '" + words[0] + "' names no device-data module");
        modulePath = dataFile.substr(0, dataFile.rfind(u'\\') + 1) + name;
        record = layRecord(printer, printerName, driver->pName ? driver->pName : u"");
    } catch (...) {
        ClosePrinter(printer);
        throw;
    }
    ClosePrinter(printer);

    HMODULE module = LoadLibraryW(modulePath.c_str());
    if (!module)
        failLast("cannot load " + narrow(modulePath));
    Interface api;
    api.open = reinterpret_cast<RecordCall>(GetProcAddress(module, "OXDD_Open"));
    api.close = reinterpret_cast<RecordCall>(GetProcAddress(module, "OXDD_Close"));
    api.updateDevMode = reinterpret_cast<PairCall>(GetProcAddress(module, "OXDD_UpdateDevMode"));
    api.getOrgDevMode = reinterpret_cast<PairCall>(GetProcAddress(module, "OXDD_GetOrgDevMode"));
    api.getCmdLevel = reinterpret_cast<LevelCall>(GetProcAddress(module, "OXDD_GetCmdLevel"));
    api.setData = reinterpret_cast<DataCall>(GetProcAddress(module, "OXDD_SetData"));
    api.getData = reinterpret_cast<DataCall>(GetProcAddress(module, "OXDD_GetData"));
    api.getRange = reinterpret_cast<DataCall>(GetProcAddress(module, "OXDD_GetRange"));
    api.addData = reinterpret_cast<DataCall>(GetProcAddress(module, "OXDD_AddData"));
    api.deleteData = reinterpret_cast<DataCall>(GetProcAddress(module, "OXDD_DeleteData"));
    api.importData = reinterpret_cast<DataCall>(GetProcAddress(module, "OXDD_ImportData"));
    api.exportData = reinterpret_cast<DataCall>(GetProcAddress(module, "OXDD_ExportData"));
    if (!api.open || !api.close || !api.updateDevMode || !api.getOrgDevMode || !api.getCmdLevel || !api.setData ||
        !api.getData || !api.getRange || !api.addData || !api.deleteData || !api.importData || !api.exportData) {
        FreeLibrary(module);
        throw Failure(narrow(modulePath) + " lacks a device-data export");
    }
    // A queue without a stored DEVMODE starts from the driver's default.
    uint8_t* devMode = record.data() + kHeaderSize;
    if (reinterpret_cast<const DEVMODEW*>(devMode)->dmSize == 0)
        api.getOrgDevMode(record.data(), devMode);
    const std::vector<uint8_t> before(record.begin() + kHeaderSize, record.end());

    int32_t result = api.open(record.data());
    if (result == 0) {
        try {
            result = runOn(api, record.data(), words, args);
        } catch (...) {
            api.close(record.data());
            FreeLibrary(module);
            throw;
        }
    }
    api.close(record.data());
    int status = 0;
    if (result == 0 && !std::equal(before.begin(), before.end(), record.begin() + kHeaderSize) &&
        !api.updateDevMode(record.data(), devMode)) {
        std::fprintf(stderr, "vkctl: the changed settings could not be stored\n");
        status = 1;
    }
    FreeLibrary(module);
    show("oxdd", result);
    return result == 0 ? status : 1;
}

} // namespace

const Command oxddCommand = {
    "oxdd",
    "oxdd PRINTER level ID | text KIND VALUE [--wide] | unit [mm|inch] | media-types | forms | saved-settings | "
    "head-cleaning [range|set N] | layouts | layout | select-layout ID | add-layout NAME --form F --coating C "
    "--width W --length L [--quality Q] [--handling H] [--replace] [--wide] | delete-layout ID | "
    "export-settings FILE [--overwrite] | import-settings FILE | export-printer-settings FILE [--values MP,OM] "
    "[--overwrite] | import-printer-settings FILE",
    "runs a device-data command of the driver on the printer (sizes in 0.1 mm)",
    {"form", "coating", "width", "length", "quality", "handling", "values"},
    {"wide", "replace", "overwrite"},
    run};

} // namespace vkr::vkctl
