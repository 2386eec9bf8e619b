// Commands 100 to 132: the application printing interface, one Printface export per command.
#pragma once

#include "command_object.h"
#include "escape_converters.h"
#include "pic_interface.h"

#include <array>

namespace escape {

// One instance's view of the printing commands. It keeps no printer state of its own: that lives
// in the referenced binding, so what one command changes there is what the next one sees.
class PicCommandObject {
public:
    // Both arguments are kept as references and must outlive this object.
    PicCommandObject(PicModuleBinding& binding, EscapeInstance& owner);
    // index = command - 100; outside 0 to 32: 5; an empty entry: 10.
    int32_t Dispatch(const CommandCall& call);

private:
    using Operation = int32_t (PicCommandObject::*)(const CommandCall&);
    // The handlers share one signature so that the command table can hold them. They mostly choose
    // an export, a form slot and a character type for the templates below.
    int32_t OnCreate(const CommandCall& call);
    int32_t OnDispose(const CommandCall& call);
    int32_t OnPrinterSpecifiesA(const CommandCall& call);
    int32_t OnPrinterSpecifiesW(const CommandCall& call);
    int32_t OnSetToDriver(const CommandCall& call);
    int32_t OnGetDevModeA(const CommandCall& call);
    int32_t OnGetDevModeW(const CommandCall& call);
    int32_t OnSetDevModeA(const CommandCall& call);
    int32_t OnSetDevModeW(const CommandCall& call);
    int32_t OnGetPrintingInfoA(const CommandCall& call);
    int32_t OnGetPrintingInfoW(const CommandCall& call);
    int32_t OnSetDataA(const CommandCall& call);
    int32_t OnSetDataW(const CommandCall& call);
    int32_t OnGetDataA(const CommandCall& call);
    int32_t OnGetDataW(const CommandCall& call);
    int32_t OnGetRangeA(const CommandCall& call);
    int32_t OnGetRangeW(const CommandCall& call);
    int32_t OnGetStringA(const CommandCall& call);
    int32_t OnGetStringW(const CommandCall& call);
    int32_t OnCreatePreset(const CommandCall& call);
    int32_t OnPresetPrinterSpecifiesA(const CommandCall& call);
    int32_t OnPresetPrinterSpecifiesW(const CommandCall& call);
    int32_t OnSelectPresetA(const CommandCall& call);
    int32_t OnSelectPresetW(const CommandCall& call);
    int32_t OnGetPresetOfIndexA(const CommandCall& call);
    int32_t OnGetPresetOfIndexW(const CommandCall& call);
    int32_t OnSetPresetOfIndex(const CommandCall& call);
    int32_t OnGetPresetOfPresetIDA(const CommandCall& call);
    int32_t OnGetPresetOfPresetIDW(const CommandCall& call);
    int32_t OnSetPresetOfPresetID(const CommandCall& call);

    // Stores kind in the binding: 1 for command 100, 2 for command 120.
    int32_t Create(const CommandCall& call, int32_t kind);
    // Char decides the name field's size and which function table copy is used; Fn is deduced from
    // the export, so Char has to be given explicitly.
    template <typename Char, typename Fn>
    int32_t DescribePrinter(const CommandCall& call, Fn PicEntryPoints::*entry, int32_t slot);
    template <typename Fn> int32_t GetDevMode(const CommandCall& call, Fn PicEntryPoints::*entry);
    // minimum is the offset where dmDriverExtra ends and sizeAt that of dmSize, as the two DEVMODE
    // layouts differ.
    template <typename Fn>
    int32_t SetDevMode(const CommandCall& call, Fn PicEntryPoints::*entry, int32_t minimum, int32_t sizeAt);
    template <typename Fn> int32_t GetRecord(const CommandCall& call, Fn PicEntryPoints::*entry, int32_t slot);
    template <typename Char, typename Fn>
    int32_t SetData(const CommandCall& call, Fn PicEntryPoints::*entry, int32_t slot);
    template <typename Char, typename Fn>
    int32_t GetData(const CommandCall& call, Fn PicEntryPoints::*entry, int32_t slot);
    template <typename Char, typename Fn> int32_t GetString(const CommandCall& call, Fn PicEntryPoints::*entry);
    template <typename Char, typename Fn>
    int32_t SelectPreset(const CommandCall& call, Fn PicEntryPoints::*entry, int32_t slot);
    template <typename Fn> int32_t GetPreset(const CommandCall& call, Fn PicEntryPoints::*entry, int32_t slot);
    template <typename Fn> int32_t SetPreset(const CommandCall& call, Fn PicEntryPoints::*entry);
    // record must hold the slot's full record size and form its full form size.
    int32_t ReplyFrom(int32_t slot, const uint8_t* record, uint8_t* form) const;

    // Shared by all instances. Its length is also Dispatch's upper bound, so a new command needs
    // both a larger array and an entry at command - 100; an entry left out is null and answers 10.
    static const std::array<Operation, 33> kCommands;
    PicModuleBinding& binding_;
    EscapeInstance& owner_;
    EscapeConverters converters_;
};

} // namespace escape
