/*
 * Turns numbered module keys into file paths and finds a language-specific copy of a resource
 * module. A key number is looked up in the table for its name, the name is read from the driver
 * data file, and the value is joined to that file's own directory. The language half reads a
 * selected and a default language through the caller's HelperEntries, builds a folder under
 * Program Files from the selected one, and swaps a module path for the copy there when it can be
 * opened. Apart from the constant table, nothing is kept between calls.
 */
#include "module_keys.h"

#include <winspool.h>

#include <cstring>
#include <string>
#include <vector>

namespace job {

// Rows are found by their number field, not by index: the numbers have gaps, so key 6 sits at
// index 2. The spelling of a name is what gets looked up in the data file, so even odd spellings
// must stay.
const DriverModuleKey DriverModuleKeyTable[kModuleKeyCount] = {
    {1, u"SplResourceModule64"},
    {2, u"UserIFModule"},
    {6, u"CompressModule"},
    {7, u"OutputModule"},
    {10, u"OutputModule95"},
    {11, u"OjlGenModule"},
    {12, u"PtnGenModule"},
    {13, u"NameDBModuleP"},
    {14, u"NameDBModuleI"},
    {16, u"DrvPageModule"},
    {17, u"PrnPageModule"},
    {19, u"CMTableData"},
    {20, u"ColorTransModule"},
    {21, u"PrnMonoModule"},
    {22, u"DrvMonoModule"},
    {24, u"Form3Module"},
    {25, u"HelpFile"},
    {26, u"HelpFileS"},
    {27, u"IMMDModule64"},
    {28, u"JobConModule"},
    {29, u"CfgFileI"},
    {30, u"DatFileI"},
    {31, u"UcfFileI"},
    {32, u"WatFileI"},
    {33, u"ReplayModuleI"},
    {34, u"OutputModuleI"},
    {35, u"UIModuleI64"},
    {36, u"UIRESModuleI64"},
    {37, u"UIRES2ModuleI64"},
    {38, u"UtilModuleI"},
    {39, u"DispMsgModule"},
    {40, u"PrnInfoModuleI"},
    {41, u"PrnInfo2ModuleI"},
    {42, u"PrnModelIDI"},
    {43, u"UMDModule"},
    {44, u"LangIDI"},
    {45, u"WLNModuleI"},
    {46, u"WLN2ModuleI"},
    {47, u"ModelNameI"},
    {48, u"ICMCheckSumI"},
    {49, u"ProgressMeterI"},
    {50, u"ExeNameI"},
    {51, u"ManualSetData"},
    {52, u"StampMarkData"},
    {53, u"MNLFile"},
    {54, u"WLNFile"},
    {55, u"TagData"},
    {56, u"RAWHandlerModule"},
    {57, u"PrePrnI"},
    {58, u"PreviewUII"},
    {59, u"PrePrnJobConI"},
    {60, u"PrePrnUMRI"},
    {61, u"PrePrnIMMDI"},
    {62, u"PrePrnOutputI"},
    {65, u"MWModule"},
    {66, u"HalftoneEngineModule"},
    {67, u"OutPutResource"},
    {68, u"WaterMarkDialog"},
    {69, u"InkDispControl"},
    {70, u"OutPutResouceNum"},
    {71, u"PreviewUI2I"},
    {72, u"InfFileNameI"},
    {73, u"WLN3ModuleI64"},
    {74, u"OXWSRUN"},
    {75, u"OXWSENV"},
    {76, u"OXWSTMS"},
    {77, u"OXWSRCV"},
    {79, u"UMDModule95"},
    {80, u"FreePaperData"},
    {81, u"FRPFile"},
    {82, u"UserIFModuleHighEnd"},
    {83, u"UMDModuleNT4"},
    {85, u"StampResourceModule64"},
    {86, u"StampMarkDll"},
    {87, u"IMMDMonoModule"},
    {88, u"NameDBModuleMonoP"},
    {89, u"OutputModuleI_QRLN3"},
    {93, u"EventLogI"},
    {94, u"StampSpec"},
    {95, u"WLN3Module"},
    {96, u"LocalizeFileI"},
    {97, u"SAInstI"},
    {98, u"SADatI"},
    {100, u"BDPLPTI"},
    {101, u"BDPrflI"},
    {102, u"BDAPII"},
    {103, u"BDPShareI"},
    {104, u"BDPSAgentI"},
    {105, u"BDAPIX"},
    {106, u"D4PacketI"},
    {107, u"DevIDNCT"},
    {108, u"StatusNCT"},
    {109, u"BDRcvCTO"},
    {110, u"ZCRRES"},
    {111, u"ZCROKA0164"},
    {112, u"OXAUDF0164"},
    {113, u"NXTPGEXT"},
    {114, u"DevEscapeForPicEntryModule"},
    {256, u"BMGModuleI64"},
    {257, u"BCDModuleI64"},
    {258, u"BSPModuleI64"},
};

namespace {

constexpr WCHAR kSection[] = u"User Mode Printer Driver Information";
// Handed to the profile read as its default, so a key whose stored value is exactly "Error" also
// counts as missing.
constexpr WCHAR kMissing[] = u"Error";
constexpr WCHAR kPrinterRoot[] = u"SOFTWARE\\Orvex\\PRINTER\\";
constexpr uint16_t kKeyAsItStands = 113;

#ifdef JOB_MODULE_32
constexpr bool k32 = true;
#else
constexpr bool k32 = false;
#endif

// A value names a file beside the data file; anything that could lead elsewhere is refused.
bool isBareName(std::u16string_view v) {
    if (v.empty() || v.find_first_of(u"\\/:") != std::u16string_view::npos)
        return false;
    // Two dots are refused wherever they stand, so a name such as "a..b" fails too.
    return v.find(u"..") == std::u16string_view::npos;
}

// False means the text has reached 260 characters and leaves no room for a terminator in a 260
// buffer. The part has been added even then, so the caller must drop the string.
bool append(std::u16string& s, std::u16string_view part) {
    s += part;
    return s.size() < 260;
}

} // namespace

std::u16string_view ModuleKeyName(uint16_t key) {
    for (const auto& k : DriverModuleKeyTable) {
        if (k.number != key)
            continue;
        std::u16string_view name = k.name;
        // Shortens the view, not the literal: in the 32-bit build "UIModuleI64" is read as
        // "UIModuleI". The text after the view is then still "64", not a terminator.
        if (k32 && name.size() > 2 && name.ends_with(u"64"))
            name.remove_suffix(2);
        return name;
    }
    return {};
}

bool ReadDriverModuleKey(uint16_t key, LPCWSTR dataFile, WCHAR value[260]) {
    std::u16string_view name = ModuleKeyName(key);
    if (name.empty() || !dataFile)
        return false;
    // The copy supplies a terminator at the view's end; passing the view's data directly would
    // bring a removed "64" back.
    std::u16string keyName(name);
    GetPrivateProfileStringW(kSection, keyName.c_str(), kMissing, value, 260, dataFile);
    // A key that is present but empty still returns true; GetDriverModulePath then refuses it
    // through isBareName, except for key 113.
    return std::u16string_view(value) != kMissing;
}

int32_t GetDriverModulePath(uint16_t key, WCHAR out[260], LPCWSTR dataFile) {
    if (!out)
        return 0;
    WCHAR value[260] = {};
    if (!ReadDriverModuleKey(key, dataFile, value))
        return 0;
    std::u16string_view v(value);
    // This key's value is copied whole, without the bare-name test and without the data file's
    // directory.
    if (key == kKeyAsItStands) {
        size_t n = v.size() < 259 ? v.size() : 259;
        std::memcpy(out, value, n * sizeof(WCHAR));
        out[n] = 0;
        return 1;
    }
    std::u16string_view file(dataFile);
    size_t slash = file.rfind(u'\\');
    if (slash == std::u16string_view::npos || !isBareName(v))
        return 0;
    // The backslash is kept: "C:\drv\job.dat" with the value "x.dll" gives "C:\drv\x.dll".
    std::u16string path(file.substr(0, slash + 1));
    path += v;
    // A joined path of 260 characters or more leaves out empty while the result is still 1, so a
    // caller has to look at out as well.
    out[0] = 0;
    if (path.size() < 260)
        std::memcpy(out, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return 1;
}

// On success the caller owns the opened key and must close it through the same entries.
LONG OpenDriverLangKey(LPCWSTR driverName, HKEY* key, int32_t withLangId, const HelperEntries* entries) {
    if (!entries || !entries->open)
        return ERROR_INVALID_DATA; // 13
    std::u16string path(kPrinterRoot);
    if (!driverName || !append(path, driverName) || !append(path, withLangId ? u"\\LangID" : u"\\Lang"))
        return ERROR_INVALID_PARAMETER; // 87
    return entries->open(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key);
}

uint32_t ReadDriverLanguage(LPCWSTR driverName, int32_t which, const HelperEntries* entries) {
    if (!entries || !entries->query || !entries->close || (which != 2 && which != 3))
        return 0;
    HKEY key = nullptr;
    if (OpenDriverLangKey(driverName, &key, 0, entries) != ERROR_SUCCESS)
        return 0;
    DWORD type = REG_DWORD, size = 4, value = 0;
    LONG r = entries->query(key, which == 2 ? u"SelectLang" : u"DefaultLang", nullptr, &type,
                            reinterpret_cast<LPBYTE>(&value), &size);
    // Closed before the result is looked at, so a failed query releases the key too.
    entries->close(key);
    return r == ERROR_SUCCESS ? value : 0;
}

int32_t GetLanguageFolder(LPCWSTR driverName, WCHAR out[260], const HelperEntries* entries) {
    if (!out || !driverName)
        return 0;
    WCHAR programFiles[130] = {};
    DWORD size = sizeof programFiles - sizeof(WCHAR);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", u"ProgramFilesDir",
                     RRF_RT_REG_SZ, nullptr, programFiles, &size) != ERROR_SUCCESS)
        programFiles[0] = 0;
    if (!programFiles[0])
        return 0;
    std::u16string folder(programFiles);
    if (!append(folder, u"\\Orvex") || !append(folder, u"\\") || !append(folder, driverName) ||
        !append(folder, u"\\Lang"))
        return 0;
    uint32_t lang = ReadDriverLanguage(driverName, 2, entries);
    if (!lang)
        return 0;
    WCHAR id[16] = {};
    // Four hexadecimal digits at least: language 1041 becomes "0411" and 9 becomes "0009".
    StringCchPrintfW(id, 16, u"%04x", lang);
    if (!append(folder, u"\\") || !append(folder, id) || !append(folder, u"\\"))
        return 0;
    // out is written just here, once every append has proved that the text and its terminator fit.
    std::memcpy(out, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
    return 1;
}

// Takes over the printer handle and closes it before each return. The path is replaced in place,
// or left as it was when no localized copy is found.
void FindLanguageModule(WCHAR path[260], const HelperEntries* entries, HANDLE printer) {
    DWORD needed = 0;
    GetPrinterDriverW(printer, nullptr, 2, nullptr, 0, &needed);
    std::vector<BYTE> info(needed ? needed : 1);
    if (!needed || !GetPrinterDriverW(printer, nullptr, 2, info.data(), needed, &needed)) {
        ClosePrinter(printer);
        return;
    }
    // The name points into info, so that buffer has to live as long as the name is used.
    LPCWSTR name = reinterpret_cast<DRIVER_INFO_2W*>(info.data())->pName;
    bool localize = false;
    HKEY key = nullptr;
    // This key is opened merely to see that it exists; the two language values come from the other
    // key, which ReadDriverLanguage opens itself.
    if (entries && OpenDriverLangKey(name, &key, 1, entries) == ERROR_SUCCESS) {
        uint32_t s = ReadDriverLanguage(name, 2, entries);
        uint32_t d = ReadDriverLanguage(name, 3, entries);
        if (entries->close)
            entries->close(key);
        localize = s && d && s != d;
    }
    WCHAR folder[260] = {};
    if (localize && path && GetLanguageFolder(name, folder, entries)) {
        std::u16string_view p(path);
        size_t slash = p.rfind(u'\\');
        std::u16string candidate(folder);
        candidate += slash == std::u16string_view::npos ? p : p.substr(slash + 1);
        if (candidate.size() < 260) {
            // Opening the file for reading proves that the copy exists before the path is given
            // up.
            HANDLE f = CreateFileW(candidate.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (f != INVALID_HANDLE_VALUE) {
                CloseHandle(f);
                std::memcpy(path, candidate.c_str(), (candidate.size() + 1) * sizeof(WCHAR));
            }
        }
    }
    ClosePrinter(printer);
}

} // namespace job
