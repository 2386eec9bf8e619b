// The link of a bound instance to the printer's status module: the module's seven optional entry points,
// its cached printer description and the conversions of its answers into the records of the status slots.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The records the callers of the status slots lay out; their text buffers hold 260 characters (wide or
// ANSI by table).
struct PicStatusSpec {
    int32_t value; // the printer description's byte 556 plus 1
    int32_t inkCount;
    int32_t secondCount;
    int32_t textSize; // 260 wide, 520 ANSI
    int32_t ten;
    uint8_t reserved20[4];
    void* shortText;
    void* longText;
};
static_assert(sizeof(PicStatusSpec) == 40 && offsetof(PicStatusSpec, longText) == 32);

struct PicInkEntry {
    void* text;
    int32_t value;
    int32_t fields[7]; // -2 unless filled
    void* secondText;
    uint8_t rest[1024];
};
static_assert(sizeof(PicInkEntry) == 1072 && offsetof(PicInkEntry, secondText) == 40);

struct PicInkPair {
    int32_t first;
    int32_t second;
    uint8_t rest[1024];
};
static_assert(sizeof(PicInkPair) == 1032);

struct PicInkStatus {
    int32_t value;
    int32_t entryCapacity;
    PicInkEntry* entries;
    int32_t pairCapacity;
    uint8_t reserved20[4];
    PicInkPair* pairs;
    uint8_t* area; // 10 bytes
};
static_assert(offsetof(PicInkStatus, pairCapacity) == 16 && offsetof(PicInkStatus, area) == 32);

struct PicInkStatusEx {
    int32_t capacity;
    int32_t filled;
    PicInkEntry* entries;
};
static_assert(sizeof(PicInkStatusEx) == 16);

// Binding flags: which entry points the module exports.
enum PicStatusBinding : int32_t {
    kPicBindSpec = 0x1,
    kPicBindInkName = 0x2,
    kPicBindStaticInk = 0x4,
    kPicBindTimer = 0x8,
    kPicBindInkStatus = 0x10,
    kPicBindInkStatusEx = 0x20,
    kPicBindPrinterStatus = 0x40,
};

// A status module's return value as a PicResult; the printer status has a numbering of its own.
int32_t MapStatusResult(int32_t raw, bool printerStatus);

class CWlnWrapper {
public:
    CWlnWrapper() = default;
    virtual ~CWlnWrapper();
    CWlnWrapper(const CWlnWrapper&) = delete;
    CWlnWrapper& operator=(const CWlnWrapper&) = delete;

    int32_t Init(const WCHAR* infoModulePath, const WCHAR* printer, const WCHAR* driver, int32_t* flags);

    int32_t GetSpecW(PicStatusSpec* record);
    int32_t GetSpecA(PicStatusSpec* record);
    int32_t GetInkNameW(int32_t kind, int32_t index, WCHAR* buffer, int32_t* length);
    int32_t GetInkNameA(int32_t kind, int32_t index, char* buffer, int32_t* length);
    int32_t GetStaticInkInfoW(PicInkEntry* entries);
    int32_t GetStaticInkInfoA(PicInkEntry* entries);
    int32_t GetMonitorTimer(int32_t* first, int32_t* second, void* extra);
    int32_t GetInkStatusW(PicInkStatus* record);
    int32_t GetInkStatusA(PicInkStatus* record);
    int32_t GetInkStatusExW(PicInkStatusEx* record);
    int32_t GetInkStatusExA(PicInkStatusEx* record);
    int32_t GetPrinterStatus(HGLOBAL* reply, int32_t* raw);

    using BufferFn = LONG (*)(const WCHAR*, int, int*, BYTE*, DWORD*);
    using InkNameFn = LONG (*)(const WCHAR*, int, WCHAR*, DWORD*);
    using TimerFn = LONG (*)(const WCHAR*, int*, int*, void*);
    using PrinterStatusFn = LONG (*)(const char*, HGLOBAL*);

private:
    int32_t fillPrinterInfo();
    template <bool Wide> int32_t getPrinterInfo(PicStatusSpec* record);
    template <bool Wide> int32_t getStaticInkInfo(PicInkEntry* entries);
    template <bool Wide> int32_t getInkStatus(PicInkStatus* record);
    template <bool Wide> int32_t getInkStatusEx(PicInkStatusEx* record);

    HMODULE module_ = nullptr;
    BufferFn wlnSpec_ = nullptr;
    InkNameFn inkName_ = nullptr;
    BufferFn staticInk_ = nullptr;
    TimerFn timer_ = nullptr;
    BufferFn inkStatus_ = nullptr;
    BufferFn inkStatusEx_ = nullptr;
    PrinterStatusFn printerStatus_ = nullptr;
    std::u16string printer_;
    uint8_t printerInfo[560] = {};
    uint8_t specCached = 0;
};
