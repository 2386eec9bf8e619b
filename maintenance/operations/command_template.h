// The expansion of a printer command template (an RT_RCDATA resource of the resource module: u16 N,
// then N entries of u16 operation, flags and parameter) into the bytes of a maintenance job.
#pragma once

#include "spooler_job.h"

#include <windows.h>

#include <vector>

class CCommandTemplate {
public:
    struct Entry {
        WORD code, flags, parameter;
    };

    CCommandTemplate(CUtContext& context, CSpoolerJob& job, const UtTemplateExtras& extras);
    CCommandTemplate(const CCommandTemplate&) = delete;
    CCommandTemplate& operator=(const CCommandTemplate&) = delete;

    // 0, or 10 without a resource module or with an item count or sub-count of 0; the job-end command
    // follows a complete expansion unless the template asked for none.
    WORD Expand(const BYTE* data, DWORD size);
    // 0, or 10 for no entries; *outIndex is where the enclosing level goes on.
    WORD ExpandEntries(const Entry* entries, int count, int start, WORD marker, int repeat, int* outIndex);

    WORD itemCount = 1, currentItem = 1, subCount = 1, currentSub = 1;

private:
    struct Table {
        const BYTE* data = nullptr;
        DWORD bytes = 0;
        DWORD words = 0;
        WORD at(DWORD i) const;
    };
    Table resource(UINT id) const;
    void write(const BYTE* bytes, DWORD length);
    void write(const std::vector<BYTE>& bytes) { write(bytes.data(), DWORD(bytes.size())); }
    bool selected(int item) const;
    int repeatCount(const Entry* entries, int count, int index) const;
    void writeNumber(unsigned value, unsigned limit);
    void stringCommand(const Entry* entries, int count, int& index);
    void resourceCommand(const Entry& e);
    void patchedCommand(WORD descriptor);
    // Parameter bytes are numbered from 1, as the items are; beyond the 15 they read 0.
    BYTE parameter(unsigned number) const { return number >= 1 && number <= 15 ? parameters_[number - 1] : 0; }

    CUtContext& context_;
    CSpoolerJob& job_;
    const UtSelectionList* list_;
    HMODULE module_;
    WORD positionA_ = 0xFFFF, positionB_ = 0xFFFF, positionC_ = 0xFFFF;
    BYTE parameters_[15];
    bool noJobEnd_ = false;
    WORD keyValue_;
    UINT rawResource_;
    BYTE byteValue_;
    int depth_ = 0;
    unsigned long steps_ = 0;
};
