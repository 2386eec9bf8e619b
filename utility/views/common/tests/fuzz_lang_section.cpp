// Section text of any content (UTF-16 lines, each ending in a zero, as the profile functions answer)
// through every kind's line handling, the common lists first so that references have something to
// resolve against.
#include "c_lang_res_mgr.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<WCHAR> lines(size / 2 + 2, 0);
    std::memcpy(lines.data(), data, size / 2 * 2);
    CLangResMgr mgr;
    for (auto kind : {CLangResMgr::Kind::CmnStr, CLangResMgr::Kind::CmnMsg, CLangResMgr::Kind::Caption,
                      CLangResMgr::Kind::ComboBox, CLangResMgr::Kind::ListCtrl, CLangResMgr::Kind::ModuleMsg,
                      CLangResMgr::Kind::ModuleStr, CLangResMgr::Kind::Common})
        mgr.LoadSectionOfKind(kind, lines.data(), size / 2);
    CString text;
    mgr.GetString(u"STR_001_00", text);
    for (int32_t i = -1; i < 4; ++i)
        mgr.GetListText(i, &text);
    return 0;
}
