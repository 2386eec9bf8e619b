// The settings adapter of a bound instance: it owns the settings object of the bound printer and turns
// the interface's numbered items into values, full lists (what the model has) and allowed lists (what
// the current combination of settings allows), and answers the per-value flag queries.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

class CData;
class CDriverUIResource;
struct _devicemodeA;

using PicList = std::vector<int32_t>;

class CDataWrapperForPic {
public:
    CDataWrapperForPic() = default;
    virtual ~CDataWrapperForPic();
    CDataWrapperForPic(const CDataWrapperForPic&) = delete;
    CDataWrapperForPic& operator=(const CDataWrapperForPic&) = delete;

    // Every operation answers a PicResult; an unbound adapter answers 8. The settings object reads the
    // printer through the instance's open handle, which stays the instance's.
    int32_t Attach(const DEVMODEW* devModeW, const _devicemodeA* devModeA, const WCHAR* printerName,
                   HANDLE printer, int bindToPrinter);
    void Detach();

    int32_t GetItemValue(int32_t item, int32_t* value, int32_t* auxiliary, int32_t which, int fromDefaults,
                         int extended);
    int32_t GetItemList(int32_t item, PicList* list, int32_t* auxiliary, int full);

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

private:
    CData* settings_ = nullptr;
    CDriverUIResource* resources_ = nullptr; // loaded with the adapter's texts
    const WCHAR* printerName_ = nullptr;     // the instance's, kept alive while bound
    uint8_t* cachedDevMode_ = nullptr;
    QualityScan scan_;
    int32_t optionOne_ = 0;
    int32_t optionTwo_ = 0;
};
