// Cartridge names: a string of the language resource module followed by the cartridge number that the
// printer's driver data file lists for the colour in its [InkInfo] section.
#pragma once

#include "c_base_object.h"

#include <windows.h>

class CPrnInkInfo : public CBaseObject {
public:
    static constexpr int kNameChars = 127;
    static constexpr int kResultChars = 259;
    static constexpr int kVerticalChars = 128;

    // module: NULL for the library's current string module.
    CPrnInkInfo(const WCHAR* printerName, HMODULE module);
    CPrnInkInfo(const CPrnInkInfo&) = delete;
    CPrnInkInfo& operator=(const CPrnInkInfo&) = delete;
    ~CPrnInkInfo() override;

    // Name and number joined; owned by the object until the next call. NULL on any failure.
    const WCHAR* GetCardridgeTypeNum(const WCHAR* printerName, UINT cartNameId, int cartridgeNum);
    // The number list, one number per line; FALSE when missing or longer than 128 characters.
    BOOL GetVifInkInfoVertical(const WCHAR* printerName, int cartridgeNum, WCHAR* out);
    BOOL GetCardridgeTypeName(UINT cartNameId, WCHAR* out);
    // The [InkInfo] key of a colour number, NULL for none.
    static const WCHAR* InkInfoKey(int cartridgeNum);

private:
    BOOL GetCardridgeType(const WCHAR* printerName, int cartridgeNum, WCHAR* out, int chars);

    HMODULE m_module;
    WCHAR* m_printerName = nullptr;
    WCHAR* m_result = nullptr;
};
