// The stand-in Printface's two function tables: every slot 1 to 28 a function of the slot's shape
// that writes records of Printface's layouts from a script, keeps what it hands out until its next call
// (freeing the old, so that a stale handle is a use after free under the sanitizers) and logs its call.
#pragma once

#include <cstdint>
#include <string>

namespace escfake {

inline constexpr int kSlots = 29;

struct TableScript {
    // [0] the ANSI table, [1] the wide one.
    bool filled[2][kSlots] = {};
    int32_t answer[2][kSlots] = {};
    int32_t count = 2;          // items of every list, element array, range, ink array
    std::string text = "entry"; // the texts of the lists: text, then " " and the item's index
    int32_t rawLength = 12;     // bytes of slot 22's status reply
    int32_t timer[2] = {5, -1};
};

TableScript& Script();
// Where the slots log their calls (none by default).
void SetNote(void (*note)(const std::string&));
// A table of 130 pointers: slot 0 the context, the filled slots' functions, the rest null.
void FillTable(void** table, bool wide, void* context);
// Frees everything the slots still hold.
void ReleaseAll();

} // namespace escfake
