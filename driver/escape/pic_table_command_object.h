// Commands 200 to 245: the functions of the printer description's table, one table slot per command,
// their records carried across in the escape forms of converters 12 to 34.
#pragma once

#include "command_object.h"
#include "escape_converters.h"
#include "handed_out_table.h"

#include <array>
#include <cstdint>

namespace escape {

class PicTableCommandObject;

enum class TableKind : uint8_t { None, List, Buffer, Range, Set, Get, Exchange, Direct };

// One command as data: its slot, form, sizes and the handler of its kind. request and firstReply are
// -1 where the handler works them out from the payload.
struct TableCommand {
    int16_t command;
    TableKind kind;
    bool wide;
    uint8_t slot;
    int32_t request;
    int32_t firstReply;
    int8_t converter; // -1 without an escape form
    int32_t (PicTableCommandObject::*handler)(const TableCommand&, const CommandCall&);
};

class PicTableCommandObject {
public:
    PicTableCommandObject(PicModuleBinding& binding, EscapeInstance& owner)
        : binding_(binding), owner_(owner) {}
    int32_t Dispatch(const CommandCall& call);
    // The module's lists are gone with a new printer or a released module.
    void ModuleChanged() { handedOut_.ForgetModuleLists(); }
    const HandedOutTable& HandedOut() const { return handedOut_; }

    static const std::array<TableCommand, 46> kCommands;

private:
    int32_t OnNothing(const TableCommand&, const CommandCall&);
    int32_t OnList(const TableCommand& c, const CommandCall& call);
    int32_t OnBuffer(const TableCommand& c, const CommandCall& call);
    int32_t OnRange(const TableCommand& c, const CommandCall& call);
    int32_t OnSet(const TableCommand& c, const CommandCall& call);
    int32_t OnGet(const TableCommand& c, const CommandCall& call);
    int32_t OnEntryList(const TableCommand& c, const CommandCall& call);
    int32_t OnChoiceList(const TableCommand& c, const CommandCall& call);
    int32_t OnStatusSpec(const TableCommand& c, const CommandCall& call);
    int32_t OnInkInfo(const TableCommand& c, const CommandCall& call);
    int32_t OnInkStatus(const TableCommand& c, const CommandCall& call);
    int32_t OnInkStatusEx(const TableCommand& c, const CommandCall& call);
    int32_t OnValue(const TableCommand& c, const CommandCall& call);
    int32_t OnAddNamed(const TableCommand& c, const CommandCall& call);
    int32_t OnAddNamed2(const TableCommand& c, const CommandCall& call);
    int32_t OnInkName(const TableCommand& c, const CommandCall& call);
    int32_t OnTimer(const TableCommand& c, const CommandCall& call);
    int32_t OnPrinterStatus(const TableCommand& c, const CommandCall& call);
    int32_t OnSupport(const TableCommand& c, const CommandCall& call);

    // Step 3 and 4 of every slot command: the command's slot (a wide command's wide slot, then on
    // empty or 11 its ANSI slot), called through call(slot, ansi); formWord tells which answered.
    template <typename Call> int32_t CallSlot(const TableCommand& c, int32_t& formWord, Call&& call);
    void* Context() const;
    size_t Place(uint8_t slot, bool wideTable) const;
    // One converter call under the two flags, cleared after it.
    int32_t Convert(bool reply, int32_t converter, int32_t formFlag, bool skipTexts, int32_t size,
                    const void* source, int32_t* produced, void* destination);

    PicModuleBinding& binding_;
    [[maybe_unused]] EscapeInstance& owner_;
    EscapeConverters converters_;
    HandedOutTable handedOut_;
};

} // namespace escape
