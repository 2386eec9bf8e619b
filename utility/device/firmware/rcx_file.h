// The package file (.rcx): two header lines, a text part of sections and keys, one form feed, then the
// blocks of Z_1 ... Z_n. CNewRcxFile reads it for the firmware session and the network routes.
#pragma once

#include <afxwin.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace romwriter {

// Result codes of the reader.
enum RcxResult : int32_t {
    kRcxOk = 0,
    kRcxCannotOpen = 1,
    kRcxFormatVersion = 64,
    kRcxNoTargetKind = 65,
    kRcxBadTargetKind = 66,
    kRcxNoModel = 67,
    kRcxNoFamily = 69,
    kRcxNoSeries = 70,
    kRcxNoFirmwareValue = 71,
    kRcxNoWebLevel = 72,
    kRcxNoBlockVersion = 74,
    kRcxBadVersionName = 75,
    kRcxBadBlock = 76,
    kRcxNoE1 = 86,
    kRcxNoE2 = 87,
    kRcxNoE3 = 88,
    kRcxBadCommandLines = 89,
    kRcxNoMemory = 0xFFFF
};

// One device command line of [E] 5.k: "D4" or "ND4", ":", command digits, ":", reply digits.
struct CRcxE5Command {
    std::vector<uint8_t> command, reply;
    int32_t kind = -1; // 0 "D4", 1 "ND4"
    // False for an invalid line; the object is then left as it was.
    bool Parse(const std::string& value);
};

// Hex digits to bytes, high half first; an odd count makes the first digit alone a high half. False
// for an empty text or any other character.
bool HexToBytes(const std::string& digits, std::vector<uint8_t>& out);

// "TRUE" and "FALSE" in any letter case; anything else the default.
int32_t ParseBoolText(const std::string& text, int32_t fallback);

// What a result of the reader or of the package set preparation means, as a person reads it.
const char* RcxResultText(int32_t code);

struct RcxBlockEntry {
    int32_t present = -1; // bit 0 key 1, bit 1 key 2, bit 3 key 4, bit 5 key 6 (cleared when absent)
    std::string kind, name, version, versionTemplate, versionName;
    int32_t size = 0, number = 1;
};

#pragma pack(push, 1)
struct RcxTargetPort {
    int32_t targetKind;
    char text[260];
    int32_t b1, b2, b3, b4, c1, c2;
};
#pragma pack(pop)
static_assert(sizeof(RcxTargetPort) == 288);

// The package readers' base: an update file knows its state and its description.
class CUpdateFile : public CFile {
public:
    ~CUpdateFile() override = default;
    virtual int32_t QueryState() = 0;
    // Copies the description (this reader sets none) into the buffer.
    virtual void GetDescription(char* buffer, size_t size);

protected:
    std::string description_;
};

class CNewRcxFile : public CUpdateFile {
public:
    explicit CNewRcxFile(std::string path);
    ~CNewRcxFile() override = default;
    int32_t QueryState() override { return 0xFFFF; }
    virtual int32_t GetTransferClass();

    int32_t Parse();
    int32_t IsRcxFile();
    int32_t GetBlockOffset(int32_t index, uint32_t* offset, uint32_t* size);
    int32_t GetBlockCount() const { return static_cast<int32_t>(blocks_.size()); }
    const RcxBlockEntry* GetBlockEntry(int32_t index) const;
    int32_t GetContentKinds(int32_t* mask) const;
    void GetTargetPort(RcxTargetPort* record) const;
    int32_t GetModelName(char* buffer, size_t size) const;
    int32_t GetA4Text(char* buffer, size_t size) const;
    std::string GetModelNameString() const { return model_; }
    std::string GetA9Text() const { return {}; }
    std::string GetDeviceKeyText() const { return deviceKey_; }
    int32_t GetE5CommandCount() const { return static_cast<int32_t>(commands_.size()); }
    const CRcxE5Command* GetE5Command(int32_t index) const;
    void ClearE5Commands() { commands_.clear(); }
    int32_t RequiresTargetMatch() const;
    int32_t IsFirmwareMethod() const { return deviceType != 900; }
    const std::string& path() const { return path_; }

    // Where the fixed device key of the "VK-Q946" fix-up is read: [Package] FixedDeviceKey of this
    // Setting.ini (none: the built-in default).
    static void SetSettingFile(const std::string& path);

    // The parsed values (Data model), read by the consumers directly.
    uint32_t presentA = 0, presentB = 0, presentC = 0, presentE = 0;
    int32_t formatVersion = 0, targetKind = 0, series = 0, firmwareValue = 0, webLevel = 0;
    int32_t b1 = 0, b2 = 0, b3 = 0, b4 = 0, c1 = 2, c2 = 2;
    int32_t e1 = 0, deviceType = 0, e3 = 0;
    uint8_t recordCode = 0;
    int32_t imageFlag = 0, transferClass = 0;
    std::string family, versionPrefix;

private:
    int32_t ParseCommandLines(const struct TextPart& t);
    int32_t BuildVersionName(const std::string& version, const std::string& tmpl, std::string& out,
                             size_t capacity) const;

    std::string path_, model_, deviceKey_;
    std::vector<RcxBlockEntry> blocks_;
    std::vector<CRcxE5Command> commands_;
};

// An ANSI path in the wide form the file calls take.
std::u16string WidePath(const std::string& path);

// The whole file, or false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out, int32_t& code);

} // namespace romwriter
