// The ids of Carekit's resources: strings, switches, byte lists and data items of the resource and
// language modules.
#pragma once

namespace carekit {

// --- language module ---
// Joiners of numbered item lists ("#1 and #2", "#1 through #5").
constexpr unsigned kTextJoinAnd = 4000;
constexpr unsigned kTextJoinThrough = 4001;
// Operation titles.
constexpr unsigned kTitleFirst = 1100, kTitleLast = 1122;
// The command could not be sent.
constexpr unsigned kMessageSendFailed = 1022;
// The common button texts.
constexpr unsigned kButtonFirst = 1151, kButtonLast = 1186;

// --- resource module ---
// Feature switches.
constexpr unsigned kSwitchInkReplaceWindow = 5000;
constexpr unsigned kSwitchInkReplaceUtility = 5001;
constexpr unsigned kSwitchAbsorberUtility = 5002;
constexpr unsigned kSwitchTankWindow = 5003;
constexpr unsigned kSwitchPaperJamWindow = 5008;
constexpr unsigned kSwitchAlwaysCheckCartridges = 5053;
constexpr unsigned kSwitchExtendedCleaning = 5054; // must read "YES"
constexpr unsigned kSwitchDeviceChannel = 5056;
constexpr unsigned kSwitchRegistryDeviceLibrary = 5057;
constexpr unsigned kSwitchRomVersions = 5059;
constexpr unsigned kSwitchDataOperations = 5060;
// Byte lists: exit packet mode, job start, job end.
constexpr unsigned kBytesExitPacketMode = 4300;
constexpr unsigned kBytesJobStart = 4301;
constexpr unsigned kBytesJobEnd = 4302;
// Operation icons; 1006 is the dialogs' big icon.
constexpr unsigned kIconFirst = 1000, kIconLast = 1015, kIconBig = 1006;
// Command templates.
constexpr unsigned kTemplateNozzleCheck = 1800;
constexpr unsigned kTemplatePaperDetection = 10513;
// The parameter list of the paper detection mode: field v is the byte of value v.
constexpr unsigned kParamsPaperDetection = 10540;
// The table of extra items of the gap alignment pattern.
constexpr unsigned kRcDataExtraItems = 1809;

} // namespace carekit
