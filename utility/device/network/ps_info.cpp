#include "ps_info.h"

#include <cstring>

namespace romwriter {

// Our own names for the print-server models; the emulator reports the same ones.
const char* const kPrintServerTypeNames[7] = {"NPA1", "NPA2", "NPA3", "NPB1", "NPB2", "NPC1", "NPD1"};

namespace {

struct PsRow {
    int32_t code, kind;
};
constexpr PsRow kPsRows[7] = {{0xEC01, 1}, {0xED01, 2}, {0xEE01, 3}, {1, 4}, {1, 4}, {2, 5}, {3, 6}};

struct StatusRange {
    int32_t low, high, value;
};
constexpr StatusRange kStatusRanges[] = {{200, 200, 0},   {100, 101, -1}, {201, 206, -1},
                                         {300, 305, -1}, {400, 415, -1}, {500, 505, -1}};

} // namespace

CPSInfo::CPSInfo() {
    for (size_t i = 0; i < 7; ++i) {
        auto e = std::make_unique<_PS_INFO>();
        std::memset(e.get(), 0, sizeof *e);
        std::strncpy(e->typeName, kPrintServerTypeNames[i], sizeof e->typeName - 1);
        e->code = kPsRows[i].code;
        e->kind = kPsRows[i].kind;
        entries_.push_back(std::move(e));
    }
    cursor_ = entries_.begin();
}

int32_t CPSInfo::GetNext(_PS_INFO* record) {
    if (entries_.empty()) {
        if (record)
            std::memset(record, 0, sizeof *record);
        return -1;
    }
    if (cursor_ == entries_.end())
        cursor_ = entries_.begin();
    if (record)
        *record = **cursor_;
    ++cursor_;
    if (cursor_ == entries_.end()) {
        cursor_ = entries_.begin();
        return 0;
    }
    return 1;
}

CHTTPStatus::CHTTPStatus() : buckets_(17) {
    for (const auto& r : kStatusRanges)
        for (int32_t s = r.low; s <= r.high; ++s)
            buckets_[static_cast<size_t>(s) % 17].emplace_back(s, r.value);
}

bool CHTTPStatus::Lookup(int32_t status, int32_t& value) const {
    if (status < 0)
        return false;
    for (const auto& [s, v] : buckets_[static_cast<size_t>(status) % 17])
        if (s == status) {
            value = v;
            return true;
        }
    return false;
}

bool CHTTPStatus::IsSuccess(int32_t status) const {
    int32_t v = -1;
    return Lookup(status, v) && v == 0;
}

} // namespace romwriter
