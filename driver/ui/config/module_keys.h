// The module keys of the driver data file, by the numbers the driver interface names them.
#pragma once

#include <windows.h>

namespace modkeys {

inline constexpr const WCHAR* kModuleSection = u"User Mode Printer Driver Information";
inline constexpr const WCHAR* kExportSection = u"ExportAPI";

struct ModuleKey {
    WORD id;
    const WCHAR* key;
    const WCHAR* section;
};

#define VKR_KEY(n, k)                                                                                        \
    { n, k, kModuleSection }

inline constexpr ModuleKey kModuleKeys[] = {
    VKR_KEY(0, u"OutPutResource"),
    VKR_KEY(1, u"CfgFileI"),
    VKR_KEY(2, u"UcfFileI"),
    VKR_KEY(3, u"LangIDI"),
    VKR_KEY(4, u"UIModuleI"),
    VKR_KEY(5, u"UIRESModuleI"),
    VKR_KEY(6, u"UIRES2ModuleI"),
    VKR_KEY(7, u"HelpFile"),
    VKR_KEY(8, u"HelpFileS"),
    VKR_KEY(9, u"WatFileI"),
    VKR_KEY(10, u"WLN3ModuleI"),
    VKR_KEY(11, u"OutputModuleI"),
    VKR_KEY(12, u"OutputModuleI_QRLN3"),
    VKR_KEY(13, u"MWModule"),
    VKR_KEY(14, u"HalftoneEngineModule"),
    VKR_KEY(15, u"OutPutResouceNum"),
    VKR_KEY(16, u"WaterMarkDialog"),
    VKR_KEY(17, u"InkDispControl"),
    VKR_KEY(18, u"PrePrnI"),
    VKR_KEY(19, u"PreviewUII"),
    VKR_KEY(20, u"PreviewUI2I"),
    VKR_KEY(21, u"SAInstI"),
    VKR_KEY(22, u"SADatI"),
    VKR_KEY(23, u"BDAPII"),
    VKR_KEY(24, u"BDPLPTI"),
    VKR_KEY(25, u"BDPShareI"),
    VKR_KEY(26, u"BDPSAgentI"),
    VKR_KEY(27, u"BDPrflI"),
    VKR_KEY(28, u"ExeNameI"),
    VKR_KEY(29, u"ZCRRES"),
    VKR_KEY(30, u"UMDModuleNT4"),
    VKR_KEY(31, u"UMDModule"),
    VKR_KEY(32, u"ModelNameI"),
    VKR_KEY(33, u"UtilModuleI"),
    VKR_KEY(34, u"BDAPIX"),
    VKR_KEY(35, u"DevIDNCT"),
    VKR_KEY(36, u"StatusNCT"),
    VKR_KEY(37, u"BDRcvCTO"),
    VKR_KEY(38, u"BDPMONI"),
    VKR_KEY(39, u"QCBTEGI"),
    VKR_KEY(40, u"BDPCHPI"),
    VKR_KEY(41, u"PelmoI"),
    VKR_KEY(42, u"BRSModule"),
    VKR_KEY(43, u"ZCROKA01"),
    {44, u"PICPreset", kExportSection},
    VKR_KEY(45, u"BDPPrgSrvI"),
    VKR_KEY(50, u"UtilModuleIEXE"),
    VKR_KEY(51, u"UIRESModuleI64"),
    VKR_KEY(52, u"UIRES2ModuleI64"),
    VKR_KEY(53, u"WLN3ModuleI64"),
    VKR_KEY(54, u"UIRESModuleCommon"),
    VKR_KEY(55, u"UIRESModuleCommon64"),
    VKR_KEY(56, u"ZCROKA0164"),
    VKR_KEY(57, u"OXAUDF01"),
    VKR_KEY(58, u"OXAUDF0164"),
    VKR_KEY(59, u"UIRESPTModuleI"),
    VKR_KEY(60, u"UIRES2PTModuleI"),
    VKR_KEY(61, u"UIRESPTModuleI64"),
    VKR_KEY(62, u"UIRES2PTModuleI64"),
    VKR_KEY(256, u"BMGModuleI64"),
    VKR_KEY(257, u"BCDModuleI64"),
    VKR_KEY(258, u"BSPModuleI64"),
    VKR_KEY(259, u"DefDmFileI"),
    VKR_KEY(260, u"CommonAgentModule"),
    VKR_KEY(261, u"TIconModule"),
    VKR_KEY(262, u"LogEnvFileI"),
    VKR_KEY(263, u"Cfg2FileI"),
};

#undef VKR_KEY

constexpr const ModuleKey* findModuleKey(WORD id) {
    for (const auto& row : kModuleKeys)
        if (row.id == id)
            return &row;
    return nullptr;
}

} // namespace modkeys
