// 602 and 603: the printer's media position detection and operating mode written to and read from a
// printer-settings file, through the maintenance module.
#include "devdata/oxdd_commands.h"

#include "devdata/oxdd_file_checks.h"
#include "devdata/oxdd_records.h"

#include <cstring>
#include <string>

namespace {

// The format's own spelling of the section and key.
constexpr const char16_t* kMediaPosition = u"MEDIAPOSITON";
constexpr const char16_t* kOperatingMode = u"OPERATINGMODE";
constexpr const char16_t* kVersionSection = u"VERSIONINFO";
constexpr const char16_t* kVersionKey = u"VERSION";
constexpr const char16_t* kFlagsSection = u"CALIBRIXS";
constexpr const char16_t* kValueKey = u"VALUE";
constexpr const char16_t* kWrittenVersion = u"2";
constexpr const char16_t* kExtension = u"bpf";
// A default no file can hold, so that a missing key is told from an empty one.
constexpr const char16_t* kMissing = u"\x01";

struct Setting {
    const char16_t* name;
    int settingType;
    int fromVersion;
};
constexpr Setting kSettings[] = {
    {kMediaPosition, CDevCommand::kMediaPositionDetection, 1},
    {kOperatingMode, CDevCommand::kOperatingMode, 2},
};

bool readKey(const std::u16string& file, const char16_t* section, const char16_t* key, std::u16string& out) {
    WCHAR text[64] = {};
    GetPrivateProfileStringW(section, key, kMissing, text, 64, file.c_str());
    out = text;
    return out != kMissing;
}

// The integer a profile reader takes from the text: an optional sign and the leading digits.
int32_t integerOf(const std::u16string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        negative = text[i++] == u'-';
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i)
        value = value * 10u + static_cast<uint32_t>(text[i] - u'0');
    return static_cast<int32_t>(negative ? 0u - value : value);
}

bool writeKey(const std::u16string& file, const char16_t* section, const char16_t* key,
              const std::u16string& v) {
    return WritePrivateProfileStringW(section, key, v.c_str(), file.c_str()) != 0;
}

std::u16string decimal(int16_t value) {
    std::string narrow = std::to_string(value);
    return std::u16string(narrow.begin(), narrow.end());
}

} // namespace

int32_t CCmCalibrixs::ExportData(void* data) {
    return data == nullptr ? kOxddBadArgument : CDevCommand::ExportData(data);
}

int32_t CCmCalibrixs::ImportData(void* data) {
    return data == nullptr ? kOxddBadArgument : CDevCommand::ImportData(data);
}

int32_t CCmCalibrixs::DoExportData(void* data) {
    std::u16string path;
    int32_t overwrite = 0, source = 0;
    OxddCalibrixsValues values{};
    if (Wide()) {
        OxddCalibrixsFileRequestW request;
        std::memcpy(&request, data, sizeof request);
        if (request.version != 2 || request.size != int32_t(sizeof request))
            return kOxddBadArgument;
        request.path[259] = 0;
        path = oxdd_files::Bounded(request.path);
        overwrite = request.overwrite;
        source = request.source;
        values = request.values;
    } else {
        OxddCalibrixsFileRequest request;
        std::memcpy(&request, data, sizeof request);
        if (request.version != 2 || request.size != int32_t(sizeof request))
            return kOxddBadArgument;
        request.path[259] = 0;
        if (!oxdd_files::FromAnsi(request.path, path))
            return kOxddUnavailable;
        overwrite = request.overwrite;
        source = request.source;
        values = request.values;
    }
    if (values.version != 2 || values.size != int32_t(sizeof values))
        return kOxddBadArgument;
    if (!oxdd_files::FolderExists(path))
        return kOxddBadArgument;
    if (!oxdd_files::HasExtension(path, kExtension))
        return kOxddWrongExtension;

    int16_t mediaPosition = 0, operatingMode = 0;
    if (source == 0) {
        if (const int32_t r = CallUtilityEntry(kUtilityGet, kMediaPositionDetection,
                                               reinterpret_cast<intptr_t>(&mediaPosition)))
            return r;
        if (const int32_t r =
                CallUtilityEntry(kUtilityGet, kOperatingMode, reinterpret_cast<intptr_t>(&operatingMode)))
            return r;
    } else if (source == 1) {
        mediaPosition = values.mediaPositionDetection;
        operatingMode = values.operatingMode;
    } else {
        return kOxddBadArgument;
    }

    if (oxdd_files::FileExists(path)) {
        if (overwrite != 1)
            return overwrite == 0 ? kOxddExists : kOxddBadArgument;
    } else {
        // The folder's own security: a file that is imported later is not opened to every user.
        HANDLE file =
            CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return kOxddWriteFailed;
        CloseHandle(file);
    }
    if (!writeKey(path, kVersionSection, kVersionKey, kWrittenVersion))
        return kOxddWriteFailed;
    const int16_t written[] = {mediaPosition, operatingMode};
    for (size_t i = 0; i < std::size(kSettings); ++i)
        if (!writeKey(path, kFlagsSection, kSettings[i].name, u"1") ||
            !writeKey(path, kSettings[i].name, kValueKey, decimal(written[i])))
            return kOxddWriteFailed;
    return kOxddOk;
}

int32_t CCmCalibrixs::DoImportData(void* data) {
    std::u16string path;
    if (Wide())
        path = oxdd_files::Bounded(static_cast<const WCHAR*>(data));
    else if (!oxdd_files::FromAnsi(static_cast<const char*>(data), path))
        return kOxddUnavailable;
    if (!oxdd_files::HasExtension(path, kExtension))
        return kOxddWrongExtension;
    if (!oxdd_files::FileExists(path))
        return kOxddNoFile;
    std::u16string text;
    if (!readKey(path, kVersionSection, kVersionKey, text))
        return kOxddBadContent;
    const int32_t version = integerOf(text);
    if (version != 1 && version != 2)
        return kOxddNameClash;

    int32_t result = kOxddOk;
    for (const Setting& setting : kSettings) {
        if (version < setting.fromVersion)
            continue;
        if (!readKey(path, kFlagsSection, setting.name, text))
            return kOxddBadContent;
        if (integerOf(text) == 0)
            continue;
        if (!readKey(path, setting.name, kValueKey, text))
            return kOxddBadContent;
        const int32_t value = integerOf(text);
        // A text that reads as 0 only stands for 0 when it says so.
        if ((value & 0xFFFF) == 0 && text != u"0" && text != u"\uFF10")
            return kOxddBadArgument;
        result = CallUtilityEntry(kUtilitySet, setting.settingType, value);
        if (result != kOxddOk)
            return result;
    }
    return result;
}
