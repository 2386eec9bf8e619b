// The registry accessor's key kinds and value ids: the only names the driver interface has for its
// registry and printer-data values.
#pragma once

#include <windows.h>

namespace regtab {

// Where a kind's path starts; the names come from the accessor.
enum class Base : unsigned char {
    None,          // the tail alone
    PrinterKey,    // printer root + driver + "\" + printer with commas
    DriverKey,     // printer root + driver
    PrinterRoot,   // "SOFTWARE\Orvex\PRINTER\"
    SpoolerKey,    // the spooler's per-printer driver data
    AgentRoot,     // "SOFTWARE\Orvex\BDPrinter4"
    UserKey,       // driver key + "\" + user name
    ColourBase,    // printer root + "Orvex ColorBase\" + driver + "\"
    MakerDriver,   // "SOFTWARE\Orvex\" + driver
    PrintersComma, // the tail + printer with commas
};

// How the caller's suffix takes part in the path.
enum class Suffix : unsigned char {
    Ignored,
    Appended,    // base + tail + suffix (none: nothing appended)
    Whole,       // the suffix is the path; required
    WholeOrTail, // the suffix when given, else the tail
    Before,      // suffix + tail; required
};

// Predefined keys are not constant expressions; the tables name them by this.
enum class Root : unsigned char { Kind, LocalMachine, CurrentUser, Users };

inline HKEY rootKey(Root r) {
    switch (r) {
    case Root::CurrentUser:
        return HKEY_CURRENT_USER;
    case Root::Users:
        return HKEY_USERS;
    default:
        return HKEY_LOCAL_MACHINE;
    }
}

struct KeyKind {
    int kind;
    Root root;
    Base base;
    const WCHAR* tail;
    Suffix suffix;
};

// Kinds 40 and 41 are the accessor's own: the keys that Get and OpenKey use for ids 132 and 133.
inline constexpr int kKindPsolverDirect = 40;
inline constexpr int kKindTsUrlDirect = 41;

inline constexpr KeyKind kKeyKinds[] = {
    {0, Root::LocalMachine, Base::PrinterKey, u"", Suffix::Ignored},
    {1, Root::LocalMachine, Base::DriverKey, u"", Suffix::Ignored},
    {2, Root::CurrentUser, Base::DriverKey, u"", Suffix::Ignored},
    {3, Root::LocalMachine, Base::PrinterRoot, u"", Suffix::Ignored},
    {4, Root::LocalMachine, Base::SpoolerKey, u"", Suffix::Ignored},
    {5, Root::LocalMachine, Base::AgentRoot, u"", Suffix::Ignored},
    {6, Root::LocalMachine, Base::AgentRoot, u"\\BDAPI4", Suffix::Ignored},
    {7, Root::LocalMachine, Base::AgentRoot, u"\\OldBDAPIPorts", Suffix::Ignored},
    {8, Root::LocalMachine, Base::AgentRoot, u"\\LPT4", Suffix::Ignored},
    {9, Root::LocalMachine, Base::AgentRoot, u"\\SHARE4", Suffix::Ignored},
    {10, Root::LocalMachine, Base::AgentRoot, u"\\SAgent4", Suffix::Ignored},
    {11, Root::LocalMachine, Base::AgentRoot, u"\\Profile", Suffix::Ignored},
    {12, Root::LocalMachine, Base::AgentRoot, u"\\LPT4\\Env", Suffix::Ignored},
    {13, Root::LocalMachine, Base::AgentRoot, u"\\SHARE4\\Env", Suffix::Ignored},
    {14, Root::LocalMachine, Base::AgentRoot, u"\\SAgent4\\Env", Suffix::Ignored},
    {15, Root::LocalMachine, Base::None, u"SOFTWARE\\Orvex\\BDProvider3\\LPT", Suffix::Ignored},
    {16, Root::LocalMachine, Base::None, u"SOFTWARE\\Orvex\\SA\\Profile", Suffix::Ignored},
    {17, Root::LocalMachine, Base::None, u"SOFTWARE\\Orvex", Suffix::Ignored},
    {18, Root::LocalMachine, Base::None, u"SOFTWARE\\Orvex\\BDProvider3", Suffix::Ignored},
    {19, Root::LocalMachine, Base::None, u"SOFTWARE\\Orvex\\SA", Suffix::Ignored},
    {21, Root::LocalMachine, Base::UserKey, u"", Suffix::Ignored},
    {22, Root::LocalMachine, Base::None, u"Control Panel\\desktop\\ResourceLocale", Suffix::Ignored},
    {23, Root::LocalMachine, Base::DriverKey, u" PSOLVER\\", Suffix::Appended},
    {24, Root::LocalMachine, Base::DriverKey, u" TS_URL\\", Suffix::Appended},
    {25, Root::LocalMachine, Base::None, u"Software\\Microsoft\\Windows\\CurrentVersion", Suffix::Ignored},
    {26, Root::LocalMachine, Base::ColourBase, u"", Suffix::Appended},
    {27, Root::LocalMachine, Base::None, u"SOFTWARE\\Orvex\\Orvex Wide Remote Console", Suffix::Ignored},
    {28, Root::LocalMachine, Base::None,
     u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders", Suffix::Ignored},
    {29, Root::LocalMachine, Base::DriverKey, u"\\", Suffix::Appended},
    {30, Root::LocalMachine, Base::PrintersComma, u"System\\CurrentControlSet\\control\\Print\\Printers\\",
     Suffix::Ignored},
    {32, Root::LocalMachine, Base::None, u"SOFTWARE\\Orvex\\PreInstall\\", Suffix::Ignored},
    {33, Root::LocalMachine, Base::None,
     u"SOFTWARE\\Microsoft\\Internet Explorer\\Low Rights\\ElevationPolicy\\", Suffix::WholeOrTail},
    {34, Root::Users, Base::None, u"\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
     Suffix::Before},
    {35, Root::Users, Base::None, u"\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Devices",
     Suffix::Before},
    {100, Root::LocalMachine, Base::None, u"", Suffix::Whole},
    {kKindPsolverDirect, Root::LocalMachine, Base::MakerDriver, u" PSOLVER", Suffix::Appended},
    {kKindTsUrlDirect, Root::LocalMachine, Base::MakerDriver, u" TS_URL", Suffix::Appended},
};

// Operations that know an id.
enum Ops : unsigned {
    G = 1,  // Get
    S = 2,  // Set
    D = 4,  // DeleteValue
    T = 8,  // GetByTable, SetByTable, GetById, SetById
    N = 16, // GetNative
    W = 32, // SetNative
};

// How the value name is found.
enum class Name : unsigned char {
    Fixed,          // the row's name ("" is the unnamed value)
    Given,          // the caller's; required
    GivenOrUnnamed, // the caller's, or the unnamed value without one
    None,           // no value: the operation tests the key
};

struct ValueId {
    int id;
    const WCHAR* name;
    Name nameRule;
    int kind;         // key of the table-driven operations
    int getKind;      // key of Get, Set and DeleteValue
    Root root;        // Root::Kind: the kind's root
    DWORD setType;    // type that Set gives (0: the caller's)
    DWORD tableType;  // type of the table-driven writes and SetNative (0: the caller's)
    DWORD size;       // bytes that Get puts into the caller's size (0: the caller's own)
    DWORD nativeSize; // the same for GetNative
    unsigned ops;
    bool suffixRequired; // Get and Set take the key path argument as a required suffix
};

inline constexpr DWORD kSz = REG_SZ, kBin = REG_BINARY, kDw = REG_DWORD;

#define VKR_UNNAMED(n, o)                                                                                    \
    { n, u"", Name::Fixed, n, n, Root::Kind, 0, 0, 0, 0, o, false }
#define VKR_VAL(n, name, kind, type, size, o)                                                                \
    { n, name, Name::Fixed, kind, kind, Root::Kind, type, type, size, size, o, false }

inline constexpr ValueId kValueIds[] = {
    VKR_UNNAMED(0, G | T),
    VKR_UNNAMED(1, G | T),
    VKR_UNNAMED(2, G | T),
    VKR_UNNAMED(3, G | T),
    VKR_UNNAMED(4, G | T),
    VKR_UNNAMED(5, G | T),
    VKR_UNNAMED(6, G | T),
    VKR_UNNAMED(7, G | T),
    VKR_UNNAMED(8, G | T),
    VKR_UNNAMED(9, G | T),
    VKR_UNNAMED(10, G | T),
    VKR_UNNAMED(11, G | T),
    VKR_UNNAMED(12, G | T),
    VKR_UNNAMED(13, G | T),
    VKR_UNNAMED(14, G | T),
    VKR_UNNAMED(15, G | T),
    VKR_UNNAMED(16, G | T),
    VKR_UNNAMED(17, G | T),
    VKR_UNNAMED(18, G | T),
    VKR_UNNAMED(19, G | T),
    VKR_UNNAMED(21, G | T),
    VKR_UNNAMED(22, T),
    VKR_UNNAMED(23, T),
    VKR_UNNAMED(24, T),
    VKR_UNNAMED(25, T),
    VKR_UNNAMED(26, T),
    VKR_UNNAMED(27, T),
    VKR_UNNAMED(28, T),
    VKR_UNNAMED(29, T),
    VKR_UNNAMED(30, T),
    VKR_UNNAMED(32, T),
    // GetNative of id 33 only tests the key.
    {33, u"", Name::Fixed, 33, 33, Root::Kind, 0, 0, 0, 0, T | N, false},
    VKR_UNNAMED(34, T),
    VKR_UNNAMED(35, T),
    {100, nullptr, Name::GivenOrUnnamed, 100, 100, Root::Kind, 0, 0, 0, 0, G | S | D | T | N | W, false},
    VKR_VAL(101, u"BD_TIME", 0, kBin, 16, G | T),
    VKR_VAL(102, u"BD_STATUS", 0, kBin, 256, G | S | T),
    VKR_VAL(103, u"TempFilePath", 21, kSz, 520, G | S | D | T),
    VKR_VAL(104, u"BD_HJFKOPTION", 0, kBin, 2, G | S | T),
    VKR_VAL(105, u"OXFilesPath", 1, kSz, 520, G | S | D | T),
    {107, u"PMFlag", Name::Fixed, 1, 1, Root::Kind, kBin, kDw, 2, 2, G | S | T, false},
    VKR_VAL(108, u"INKINF", 0, kBin, 32, G | S | T),
    VKR_VAL(109, u"INKCHECK", 0, kDw, 4, G | S | T),
    VKR_VAL(110, u"BDPaperFlag", 0, kDw, 4, G | S | T),
    VKR_VAL(111, u"PaperCheck", 1, kDw, 4, G | S | D | T),
    VKR_VAL(112, u"BD_PRNSTATUS", 0, kBin, 20, G | S | T),
    VKR_VAL(113, u"BD_FLAG", 0, kBin, 4, G | S | T),
    VKR_VAL(114, u"TempFilePath", 21, kSz, 520, G | S | D | T),
    VKR_VAL(115, u"CUTTERINFO", 0, kDw, 4, G | S | T),
    VKR_VAL(116, u"BD_HEADID", 0, kBin, 112, G | S | T),
    VKR_VAL(120, u"MESDLG_FLAG", 2, kDw, 4, G | S | T),
    VKR_VAL(121, u"PLATENINF", 1, kDw, 4, G | S | T),
    VKR_VAL(125, u"TempFilePathUser", 21, kSz, 520, G | S | T),
    VKR_VAL(126, u"ZCRParamFile", 1, kSz, 520, G | S | T | N | W),
    VKR_VAL(127, u"Silent", 1, kDw, 4, G | S | T),
    VKR_VAL(128, u"BD_STACKER", 0, kDw, 4, G | S | T),
    VKR_VAL(129, u"BD_PGPOS", 0, kDw, 4, G | S | T),
    VKR_VAL(130, u"BD_OVTEMP", 0, kDw, 4, G | S | T),
    VKR_VAL(131, u"OX_BININFO", 0, kDw, 4, G | S | T),
    {132, u"KeyFile", Name::Fixed, 23, kKindPsolverDirect, Root::Kind, kSz, kSz, 520, 520, G | T | N, true},
    {133, u"TSupportURL", Name::Fixed, 24, kKindTsUrlDirect, Root::Kind, kSz, kSz, 520, 520, G | T | N, true},
    VKR_VAL(134, u"OX_INKLEVEL", 0, kDw, 4, G | S | T),
    VKR_VAL(135, u"Path", 6, kSz, 520, G | S | D | T),
    VKR_VAL(136, u"Path", 8, kSz, 520, G | S | D | T),
    VKR_VAL(137, u"Path", 9, kSz, 520, G | S | D | T),
    VKR_VAL(138, u"Path", 10, kSz, 520, G | S | D | T),
    VKR_VAL(139, u"AllowMonitoring", 10, kDw, 4, G | S | D | T),
    {140, nullptr, Name::Given, 11, 11, Root::Kind, kSz, kSz, 520, 520, G | S | D | T, false},
    VKR_VAL(141, u"DevIDNoChkTime", 12, kDw, 4, G | S | T),
    VKR_VAL(142, u"StatusNoChkTime", 13, kDw, 4, G | S | T),
    VKR_VAL(143, u"SS_BDRcvCmdTimeOut", 14, kDw, 4, G | S | T),
    VKR_VAL(144, u"LPTSA", 15, kSz, 520, G | S | D | T),
    {145, nullptr, Name::Given, 16, 16, Root::Kind, kSz, kSz, 520, 520, G | S | D | T, false},
    VKR_VAL(146, u"OXIWF_INFO", 0, kBin, 8, G | S | T),
    VKR_VAL(147, u"OXHT_INFO", 0, kBin, 8, G | S | T),
    VKR_VAL(150, u"OXRT_INFO", 0, kDw, 4, G | S | T),
    VKR_VAL(151, u"WLNSetting", 1, kDw, 4, G | S | D | T | N),
    VKR_VAL(156, u"HPIInfo", 0, kDw, 4, G | S | T),
    VKR_VAL(157, u"HighPrecisionID", 0, kBin, 0, G | S | T),
    VKR_VAL(158, u"CRIInfo", 0, kDw, 4, G | S | T),
    VKR_VAL(159, u"SerialNo", 0, kSz, 0, G | S | T),
    {160, u"Flag", Name::Fixed, 26, 26, Root::Kind, kDw, kDw, 4, 4, G | S | T | N, true},
    {161, u"CalFN", Name::Fixed, 26, 26, Root::Kind, kSz, kSz, 0, 520, G | S | T | N, true},
    VKR_VAL(162, u"PaperRemain", 0, kDw, 4, G | S | T),
    VKR_VAL(184, u"DLGPOS", 2, kBin, 0, T),
    VKR_VAL(185, u"PMSetting", 1, kDw, 4, T | N),
    VKR_VAL(186, u"UserRegFlag", 21, kDw, 4, G | S | D | T),
    VKR_VAL(187, u"LogFilePath", 21, kSz, 520, G | S | D | T),
    VKR_VAL(188, u"LogEnableDefFilePath", 21, kDw, 4, G | S | D | T),
    VKR_VAL(189, u"LogEnable", 21, kDw, 4, G | S | D | T),
    VKR_VAL(190, u"LogPrintSet", 21, kDw, 4, G | S | D | T),
    VKR_VAL(191, u"LogMaxFileSize", 21, kDw, 4, G | S | D | T),
    VKR_VAL(192, u"PrnUtyBtnEnable", 1, kDw, 4, G | S | D | T),
    VKR_VAL(193, u"RearfanTypeEnable", 1, kDw, 4, G | S | D | T),
    VKR_VAL(256, u"InstallPath", 27, kSz, 520, T | N),
    VKR_VAL(257, u"EXE", 27, kSz, 520, T | N),
    {258, u"Personal", Name::Fixed, 28, 28, Root::CurrentUser, kSz, kSz, 0, 0, T, false},
    VKR_VAL(259, u"BRSInfo", 0, kDw, 0, T),
    VKR_VAL(260, u"BRSResult", 29, kDw, 0, T),
    VKR_VAL(261, u"BRSFileName", 29, kSz, 0, T),
    VKR_VAL(262, u"BRSExtractFileName", 29, kSz, 0, T),
    VKR_VAL(263, u"PPCK", 0, kDw, 0, T),
    VKR_VAL(264, u"DefaultPrinter", 32, kDw, 4, T | N | W),
    VKR_VAL(265, u"DUPLEXINFO", 0, kDw, 0, T),
    VKR_VAL(266, u"PRINTPREVIEWOFF", 1, kDw, 0, T),
    VKR_VAL(276, u"AUTO_BIN_DEF_MEDIA", 0, kDw, 0, T),
    VKR_VAL(277, u"AUTO_BIN_DEF_SIZE", 0, kDw, 0, T),
    {278, nullptr, Name::Given, 1, 1, Root::Kind, kSz, kSz, 0, 0, D | T, false},
    {279, nullptr, Name::Given, 33, 33, Root::Kind, kSz, kSz, 0, 0, T | W, false},
    {280, nullptr, Name::GivenOrUnnamed, 33, 33, Root::Kind, kDw, kDw, 0, 0, T | W, false},
    VKR_VAL(281, u"IKInfo", 0, kBin, 0, T),
    {282, u"Device", Name::Fixed, 34, 34, Root::Kind, 0, 0, 520, 520, N | W, false},
    {283, nullptr, Name::Given, 35, 35, Root::Kind, 0, 0, 520, 520, N, false},
    VKR_VAL(284, u"PRINTPREVIEWOFF", 0, kDw, 0, T),
};

#undef VKR_UNNAMED
#undef VKR_VAL

constexpr const ValueId* findValueId(int id) {
    for (const auto& row : kValueIds)
        if (row.id == id)
            return &row;
    return nullptr;
}

constexpr const KeyKind* findKind(int kind) {
    for (const auto& row : kKeyKinds)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

} // namespace regtab
