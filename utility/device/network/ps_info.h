// The print servers the routes know, and the HTTP status numbers the update client accepts.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

namespace romwriter {

struct _PS_INFO {
    char typeName[260];
    int32_t code;
    int32_t kind;
};

// The known print-server types in table order, read with a cursor.
class CPSInfo {
public:
    CPSInfo();
    // Copies the entry at the cursor and moves on: 1 when more follow, 0 for the last (the cursor then
    // starts again at the head), -1 for an empty list (the record cleared).
    int32_t GetNext(_PS_INFO* record);
    void Clear() { entries_.clear(), cursor_ = entries_.end(); }

private:
    std::list<std::unique_ptr<_PS_INFO>> entries_;
    std::list<std::unique_ptr<_PS_INFO>>::iterator cursor_;
};

// The four-character type names, as a print server's system object identifier carries them.
extern const char* const kPrintServerTypeNames[7];

// Status numbers of HTTP replies: 200 maps to 0, the other known numbers to -1 (17 buckets).
class CHTTPStatus {
public:
    CHTTPStatus();
    // True when the number is known; `value` gets its mapping.
    bool Lookup(int32_t status, int32_t& value) const;
    // Known and mapping to 0.
    bool IsSuccess(int32_t status) const;

private:
    std::vector<std::vector<std::pair<int32_t, int32_t>>> buckets_;
};

} // namespace romwriter
