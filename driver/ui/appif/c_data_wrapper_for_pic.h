// The settings adapter of a bound instance: it owns the settings object of the bound printer and turns
// the interface's numbered items into values, full lists (what the model has) and allowed lists (what
// the current combination of settings allows), and answers the per-value flag queries.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class CData;
class CDriverUIResource;

using PicList = std::vector<int32_t>;

class CDataWrapperForPic {
public:
    CDataWrapperForPic() = default;
    virtual ~CDataWrapperForPic();
    CDataWrapperForPic(const CDataWrapperForPic&) = delete;
    CDataWrapperForPic& operator=(const CDataWrapperForPic&) = delete;

    // Every operation answers a PicResult; an unbound adapter answers 8. The settings object reads the
    // printer through the instance's open handle, which stays the instance's.
    int32_t Attach(const DEVMODEW* devModeW, const DEVMODEA* devModeA, const WCHAR* printerName,
                   HANDLE printer, int bindToPrinter);
    void Detach();

    int32_t GetItemValue(int32_t item, int32_t* value, int32_t* auxiliary, int32_t which, int fromDefaults,
                         int extended);
    int32_t GetItemList(int32_t item, PicList* list, int32_t* auxiliary, int full);
    // Writes an item's value after checking it against the item's allowed list.
    int32_t SetItemValue(int32_t item, int32_t value, int32_t auxiliary, int extended);

    int32_t GetPaperSourceFlags(int32_t sourceId, int32_t* partnerId, uint32_t* flags);
    int32_t GetPaperSizeFlags(int32_t paperId, uint32_t* flags);
    int32_t GetMediaFlags(int32_t mediaId, uint32_t* flags);
    int32_t GetQualityId(int32_t colorKind, int32_t printModeIndex, int32_t* id);
    int32_t GetSecondQualityList(PicList* list);

    // Positions in the model tables and the user data; 5 when absent.
    int32_t FindPaperSourceIndex(int32_t id, int32_t* index);
    int32_t FindMediaTypeIndex(int32_t id, int32_t* index);
    int32_t FindUserSettingIndex(int32_t id, int32_t* index);
    int32_t FindPaperSizeIndex(int32_t id, int exact, int32_t* index);
    int32_t FindUserPaperIndex(int32_t id, int exact, int32_t* index);

    // Whole DEVMODEs in both forms: 220 (wide) or 156 (ANSI) public bytes and the private part.
    int32_t GetDevModeW(DEVMODEW* buffer, int32_t* size);
    int32_t GetDevModeA(DEVMODEA* buffer, int32_t* size);
    int32_t SetDevModeW(const DEVMODEW* devMode, int checkName);
    int32_t SetDevModeA(const DEVMODEA* devMode, int checkName);
    int32_t WriteThrough();
    int32_t SetDialogStartMarker(int32_t kind);
    // `out` holds the whole converted form (its public part and the source's dmDriverExtra bytes).
    static int32_t ConvertDevModeAToW(DEVMODEW* out, const DEVMODEA* ansi);
    static int32_t ConvertDevModeWToA(DEVMODEA* out, const DEVMODEW* wide);

    // Texts: the names of values, fixed texts, the driver's version strings and module paths. Wide
    // texts are the model's strings; the ANSI forms convert them with the ANSI code page.
    int32_t GetValueStringId(int32_t kind, int32_t value, int32_t* id);
    int32_t GetValueTextW(int32_t kind, int32_t value, std::u16string* text);
    int32_t GetValueTextA(int32_t kind, int32_t value, std::string* text);
    int32_t GetFixedTextW(int32_t kind, int32_t value, std::u16string* text);
    int32_t GetFixedTextA(int32_t kind, int32_t value, std::string* text);
    // The summary of the current settings (-1) or of a saved setting: label and value text by setting id.
    template <class Text> struct ItemText {
        Text label, value;
        int32_t id = 0;
    };
    int32_t GetItemTextsW(int32_t userSettingId, std::map<int32_t, ItemText<std::u16string>>* texts);
    int32_t GetItemTextsA(int32_t userSettingId, std::map<int32_t, ItemText<std::string>>* texts);
    // The warning about the current combination of settings; an empty text when there is none.
    int32_t GetMessageTextW(std::u16string* text);
    int32_t GetMessageText(std::string* text);
    int32_t GetVersionString(int32_t kind, std::u16string* text);
    int32_t GetPresetFilePath(std::u16string* path);
    // Keys 1 to 4: the label engine's modules (two builds), its resources and the status interface;
    // key 5 is known and has no module.
    int32_t GetModulePathW(int32_t key, std::u16string* path);
    int32_t GetModulePathA(int32_t key, std::string* path);
    const CDriverUIResource* Resources() const { return resources_; }

    // The user-defined size ({length, width} pairs in 0.1 mm) and the user paper list.
    int32_t GetUserSizeLimits(int32_t minimum[2], int32_t maximum[2]);
    int32_t SetUserDefinedSize(const int32_t pair[2]);
    // A paper's size in 0.1 mm (-1: the current paper): the user-defined size clamped into its limits.
    int32_t GetPaperSizePair(int32_t paperId, int32_t pair[2]);
    // The current paper in 0.1 mm from the printing information, within the user-defined size limits
    // (only `full` 0 is answered).
    int32_t GetClampedPaperSize(int32_t pair[2], int full);
    int32_t AddUserPaperW(const WCHAR* name, const int32_t pair[2], int replace, int32_t* id);
    int32_t AddUserPaperA(const char* name, const int32_t pair[2], int replace, int32_t* id);

    // The colour profile that a print mode prints with: its own (kind 1), the settings' current one
    // (kind 2) or none (kind 0); present once the mode's question was answered.
    template <class Text> struct ColorProfileEntry {
        Text path;
        int32_t present = 0;
        int32_t kind = 0;
    };
    int32_t GetColorProfileEntriesW(int32_t modeId, std::vector<ColorProfileEntry<std::u16string>>* list);
    int32_t GetColorProfileEntriesA(int32_t modeId, std::vector<ColorProfileEntry<std::string>>* list);

    // Paper and printable area in device units, as the instance stores them; every pair is {element 0,
    // element 1} by the orientation.
    struct PrintingInfo {
        int32_t paperSize[2], printableSize[2], deviceResolution[2], physicalSize[2], outputResolution[2],
            printableOrigin[2], optionalArea[2], cutOffset[2];
    };
    int32_t GetPrintingInfo(PrintingInfo* info);

    // Printer identification.
    int32_t GetDeviceNameW(WCHAR* out, int32_t chars);
    int32_t GetDeviceNameA(char* out, int32_t bytes);
    int32_t GetModelId(uint32_t* id);
    int32_t GetModelKind(int32_t* kind);

    bool Bound() const { return settings_ != nullptr; }
    CData& Settings() const { return *settings_; }
    void SetOptions(int32_t one, int32_t two) {
        optionOne_ = one;
        optionTwo_ = two;
    }

    // The quality scan behind item 10: lists are emptied at its start, also after a failed scan.
    struct QualityScan {
        uint8_t scanAll = 0;
        int32_t wantedColorKind = 0;
        int32_t wantedMediaId = 0;
        int32_t recordMediaId = 0;
        int32_t recordColorKind = 0;
        int32_t wantedSourceBit = 0;
        uint8_t textSearch = 0;
        PicList qualities;
        PicList markedQualities;
        int32_t searchedQualityId = 0;
        int32_t foundTextId = 0;
    };
    const QualityScan& Scan() const { return scan_; }
    void ScanQualities(bool full);
    int32_t OptionOne() const { return optionOne_; }
    int32_t OptionTwo() const { return optionTwo_; }

    // A paper's size pair {length, width} as stored, and its unit per inch (-1: the current paper).
    int32_t GetPaperSizeInUnit(int32_t paperId, int32_t pair[2], int32_t* unit, uint32_t* flags);

private:
    int32_t CheckDevModeCompatible(const DEVMODEW* devMode, int checkName);
    int32_t reload(const DEVMODEW* wide);

    CData* settings_ = nullptr;
    CDriverUIResource* resources_ = nullptr; // loaded with the adapter's texts
    const WCHAR* printerName_ = nullptr;     // the instance's, kept alive while bound
    HANDLE printer_ = nullptr;               // the instance's open handle
    uint8_t* cachedDevMode_ = nullptr;
    QualityScan scan_;
    int32_t optionOne_ = 0;
    int32_t optionTwo_ = 0;
};
