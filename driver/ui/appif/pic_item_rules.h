// The named rules behind the adapter's items: each answers one value or fills one list (emptied
// first), and raises a PicAdapterError for what it cannot answer.
#pragma once

#include "c_data_wrapper_for_pic.h"
#include "pic_model_records.h"

#include <cstdint>
#include <vector>

using PicValueReader = int32_t (*)(CDataWrapperForPic& a, int32_t* auxiliary, bool fromDefaults);
using PicListRule = void (*)(CDataWrapperForPic& a, PicList& out, int32_t* auxiliary, bool full);

namespace picrules {

// The value rules here share the PicValueReader signature and the list rules the PicListRule one,
// so their addresses can be stored in tables of those types. A rule must keep the whole parameter
// list even where it has no use for a parameter.
int32_t DefaultSource(CDataWrapperForPic& a, int32_t*, bool);
// The refresh passes ask for lists in both forms: the full one fills a range, the other decides
// which entries are enabled. The write checks use the allowed list too, so a value left out of it
// cannot be written.
void SourceIds(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t PaperSize(CDataWrapperForPic& a, int32_t*, bool);
void Papers(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
void PapersWithUserPapers(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t SourceOption(CDataWrapperForPic& a, int32_t*, bool);
void SourceOptions(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
// fromDefaults asks for the settings' default in place of the current value; NormaliseItem12 makes
// such a request through AdapterValue to learn item 12's default.
int32_t Copies(CDataWrapperForPic& a, int32_t*, bool fromDefaults);
// SetItemValue reads the item 6 list as exactly two numbers, lowest then highest, and reports a
// printer failure for another size.
void CopiesRange(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t Orientation(CDataWrapperForPic& a, int32_t*, bool);
void Orientations(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t Colour(CDataWrapperForPic& a, int32_t*, bool);
void Colours(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t MediaType(CDataWrapperForPic& a, int32_t*, bool);
void MediaTypes(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t ColourManagementFirst(CDataWrapperForPic& a, int32_t*, bool);
void ColourManagementsFirst(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t ColourManagementSecond(CDataWrapperForPic& a, int32_t*, bool);
void ColourManagementsSecond(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t Cut(CDataWrapperForPic& a, int32_t*, bool);
void Cuts(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t Bidirectional(CDataWrapperForPic& a, int32_t*, bool);
int32_t ExtendedArea(CDataWrapperForPic& a, int32_t*, bool);
void ExtendedAreas(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t Unused(CDataWrapperForPic& a, int32_t* auxiliary, bool);
void Empty(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
void SavedSettings(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t Switch(CDataWrapperForPic& a, int32_t*, bool);
void Switches(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t Count(CDataWrapperForPic& a, int32_t*, bool fromDefaults);
void Counts(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t Level(CDataWrapperForPic& a, int32_t*, bool fromDefaults);
void Levels(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t PrintModeOfColourManagement(CDataWrapperForPic& a, int32_t*, bool);
int32_t PaperHandling(CDataWrapperForPic& a, int32_t*, bool);
void PaperHandlings(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t Quality(CDataWrapperForPic& a, int32_t*, bool);
int32_t FiveStep(CDataWrapperForPic& a, int32_t*, bool);
void FiveSteps(CDataWrapperForPic& a, PicList& out, int32_t*, bool full);
int32_t Mode(CDataWrapperForPic& a, int32_t* auxiliary, bool fromDefaults);
// For item 17 the auxiliary word of the list serves as a mask of permitted options: SetItemValue
// rejects option bits outside it, and the write stores the permitted ones that were not asked for.
void Modes(CDataWrapperForPic& a, PicList& out, int32_t* auxiliary, bool full);
int32_t ColourModeCode(CDataWrapperForPic& a, int32_t*, bool);
int32_t SourcePairing(CDataWrapperForPic& a, int32_t*, bool);

// The print modes whose levels the current media, colour kind and source offer, in table order.
std::vector<int> AllowedLevelModes(CData& s);
// The source rule's duplex test of one source; shared with the source-option rule.
bool SourcePassesDuplex(CData& s, int sourceIndex);
// The current source's record and the current media's (10 when unreadable).
PicSourceRecord CurrentSource(CData& s);
// The record comes back by value, so it does not follow later changes of the settings. The writes
// call this again after a step that may have selected another media.
PicMediaRecord CurrentMedia(CData& s);

} // namespace picrules
