// The adapter's texts: names of values, fixed texts, the driver's version strings and module paths.
#include "c_data_wrapper_for_pic.h"

#include "c_driver_ui_resource.h"
#include "pic_item_rules.h"
#include "pic_result.h"

#include <algorithm>
#include <iterator>

namespace {

CData& bound(const CDataWrapperForPic& a) {
    if (!a.Bound())
        throw PicAdapterError{kPicNotReady};
    return a.Settings();
}

HMODULE resourceModule(const CDataWrapperForPic& a) {
    if (!a.Resources())
        throw PicAdapterError{kPicNotReady};
    return a.Resources()->Module();
}

void check(int32_t code) {
    if (code != kPicSuccess)
        throw PicAdapterError{code};
}

template <class Wide> int32_t ansiOf(std::string* text, Wide wide) {
    if (text)
        text->clear();
    return picAdapterGuard([&]() -> int32_t {
        if (!text)
            throw PicAdapterError{kPicBadArgument};
        std::u16string w;
        check(wide(&w));
        return WideToAnsiString(text, w.c_str());
    });
}

struct ColourName {
    int32_t value, stringId;
};
constexpr ColourName kColourNames[] = {{1, 17018}, {2, 17019}, {4, 17020}};

struct FixedText {
    int32_t value, stringId;
};
constexpr FixedText kQualityOptionTexts[] = {{1, 2202}, {2, 5030}, {3, 5031}};

// The module-map keys of the module paths, by the interface's key.
constexpr WORD kModuleKeys[] = {56, 43, 29, 23};
constexpr int32_t kModuleKeyWithoutModule = 5;
constexpr WORD kPresetFileKey = 44;
constexpr DWORD kPathChars = 261;

} // namespace

int32_t CDataWrapperForPic::GetValueStringId(int32_t kind, int32_t value, int32_t* id) {
    return picAdapterGuard([&]() -> int32_t {
        CData& s = bound(*this);
        if (!id)
            throw PicAdapterError{kPicBadArgument};
        PicModel model(s);
        int32_t index = 0;
        switch (kind) {
        case 1:
            check(FindPaperSourceIndex(value, &index));
            *id = 1530 + model.Source(index).nameIndex;
            return kPicSuccess;
        case 2: {
            check(FindPaperSizeIndex(value, 0, &index));
            const int32_t textId = model.Paper(index).textId;
            *id = textId == -1 ? value : textId;
            return kPicSuccess;
        }
        case 3:
            check(FindMediaTypeIndex(value, &index));
            *id = 1100 + model.Media(index).nameIndex;
            return kPicSuccess;
        case 4: {
            // The allowed quality scan, searching the text of the id.
            scan_.textSearch = 1;
            scan_.searchedQualityId = value;
            scan_.foundTextId = 0;
            try {
                ScanQualities(false);
            } catch (...) {
                scan_.textSearch = 0;
                throw;
            }
            scan_.textSearch = 0;
            if (!scan_.foundTextId)
                throw PicAdapterError{kPicBadArgument};
            *id = scan_.foundTextId;
            return kPicSuccess;
        }
        case 7:
            for (const ColourName& c : kColourNames)
                if (c.value == value) {
                    *id = c.stringId;
                    return kPicSuccess;
                }
            break;
        default:
            break;
        }
        throw PicAdapterError{kPicBadArgument};
    });
}

int32_t CDataWrapperForPic::GetValueTextW(int32_t kind, int32_t value, std::u16string* text) {
    if (text)
        text->clear();
    return picAdapterGuard([&]() -> int32_t {
        CData& s = bound(*this);
        const HMODULE module = resourceModule(*this);
        if (!text)
            throw PicAdapterError{kPicBadArgument};
        uint32_t paperFlags = 0;
        if (kind == 2 && GetPaperSizeFlags(value, &paperFlags) == kPicSuccess && (paperFlags & 0x1000)) {
            // A user paper is named by its stored name.
            int32_t position = 0;
            check(FindUserPaperIndex(value, 0, &position));
            const UserMediaRecord* paper = s.UserMediaAt(static_cast<WORD>(position));
            if (!paper)
                throw PicAdapterError{kPicPrinterFailure};
            const WCHAR* name = paper->name;
            text->assign(name, std::find(name, name + 64, WCHAR{0}));
            return kPicSuccess;
        }
        int32_t id = 0;
        check(GetValueStringId(kind, value, &id));
        return LoadUiString(module, static_cast<UINT>(id), text);
    });
}

int32_t CDataWrapperForPic::GetValueTextA(int32_t kind, int32_t value, std::string* text) {
    return ansiOf(text, [&](std::u16string* w) { return GetValueTextW(kind, value, w); });
}

int32_t CDataWrapperForPic::GetFixedTextW(int32_t kind, int32_t value, std::u16string* text) {
    if (text)
        text->clear();
    return picAdapterGuard([&]() -> int32_t {
        const HMODULE module = resourceModule(*this);
        if (!text)
            throw PicAdapterError{kPicBadArgument};
        if (kind == 6 && (value == 1 || value == 2))
            return GetVersionString(value, text);
        if (kind == 9)
            for (const FixedText& t : kQualityOptionTexts)
                if (t.value == value)
                    return LoadUiString(module, static_cast<UINT>(t.stringId), text);
        throw PicAdapterError{kPicBadArgument};
    });
}

int32_t CDataWrapperForPic::GetFixedTextA(int32_t kind, int32_t value, std::string* text) {
    if (!Bound()) {
        if (text)
            text->clear();
        return kPicNotReady;
    }
    return ansiOf(text, [&](std::u16string* w) { return GetFixedTextW(kind, value, w); });
}

int32_t CDataWrapperForPic::GetVersionString(int32_t kind, std::u16string* text) {
    if (text)
        text->clear();
    return picAdapterGuard([&]() -> int32_t {
        CData& s = bound(*this);
        if (!text || (kind != 1 && kind != 2))
            throw PicAdapterError{kPicBadArgument};
        WCHAR dataFile[MAX_PATH] = {};
        if (!s.GetDriverDataFilePath(dataFile, MAX_PATH) || !dataFile[0])
            throw PicAdapterError{kPicPrinterFailure};
        WCHAR value[32] = {};
        GetPrivateProfileStringW(u"VersionInformation", kind == 1 ? u"DriverVersion" : u"DiskRevision", u"", value,
                                 32, dataFile);
        text->assign(value);
        if (kind == 1 && text->size() < 2) {
            text->clear();
            throw PicAdapterError{kPicPrinterFailure};
        }
        return kPicSuccess;
    });
}

namespace {

int32_t moduleMapPath(CData& s, WORD key, std::u16string* path) {
    WCHAR buffer[kPathChars] = {};
    if (!s.GetModulePath(key, buffer, kPathChars) || !buffer[0])
        throw PicAdapterError{kPicPrinterFailure};
    path->assign(buffer);
    return kPicSuccess;
}

} // namespace

namespace {

// A path query of a bound adapter: the output emptied first, then the body's answer.
template <class Body> int32_t pathQuery(const CDataWrapperForPic& a, std::u16string* path, Body body) {
    if (path)
        path->clear();
    return picAdapterGuard([&]() -> int32_t {
        CData& s = bound(a);
        if (!path)
            throw PicAdapterError{kPicBadArgument};
        return body(s);
    });
}

} // namespace

int32_t CDataWrapperForPic::GetPresetFilePath(std::u16string* path) {
    return pathQuery(*this, path, [&](CData& s) { return moduleMapPath(s, kPresetFileKey, path); });
}

int32_t CDataWrapperForPic::GetModulePathW(int32_t key, std::u16string* path) {
    return pathQuery(*this, path, [&](CData& s) {
        if (key == kModuleKeyWithoutModule)
            throw PicAdapterError{kPicPrinterFailure};
        if (key < 1 || key > static_cast<int32_t>(std::size(kModuleKeys)))
            throw PicAdapterError{kPicBadArgument};
        return moduleMapPath(s, kModuleKeys[key - 1], path);
    });
}

int32_t CDataWrapperForPic::GetModulePathA(int32_t key, std::string* path) {
    return ansiOf(path, [&](std::u16string* w) { return GetModulePathW(key, w); });
}
