// vkctl pic: the application printing interface as an application meets it, for a person. Printface is
// loaded from the module the printer's driver data file names, one instance is made and bound, and the
// printer description, the data or range record or a value text is printed, or items are written.
#include "command.h"
#include "printer_handle.h"

#include "appif/pic_records.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vkr::vkctl {

namespace {

constexpr int kMissing = 3;

// The caller's handle as the interface fills it.
struct Handle {
    int32_t kind = 0;
    uint8_t padding[4] = {};
    void* instance = nullptr;
};

using CreateProc = int32_t (*)(Handle*, int32_t);
using DisposeProc = void (*)(Handle*);
using DescribeWProc = int32_t (*)(Handle*, void*, const WCHAR*);
using DescribeAProc = int32_t (*)(Handle*, void*, const char*);
using GetDataWProc = int32_t (*)(Handle*, WCHAR*, PicDataW*);
using GetDataAProc = int32_t (*)(Handle*, char*, PicDataA*);
using SetDataWProc = int32_t (*)(Handle*, WCHAR*, const PicDataW*);
using SetDataAProc = int32_t (*)(Handle*, char*, const PicDataA*);
using GetRangeWProc = int32_t (*)(Handle*, PicRangeW*);
using GetRangeAProc = int32_t (*)(Handle*, PicRangeA*);
using GetStringWProc = int32_t (*)(Handle*, WCHAR*, int32_t, int32_t);
using GetStringAProc = int32_t (*)(Handle*, char*, int32_t, int32_t);
using GetDevModeProc = int32_t (*)(Handle*, void*, int32_t*);
using SetToDriverProc = int32_t (*)(Handle*);
using GetInfoAProc = int32_t (*)(Handle*, PicPrintingInfoA*);
using GetInfoWProc = int32_t (*)(Handle*, PicPrintingInfoW*);

long number(const std::string& s, const std::string& what) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || errno || n < INT32_MIN || n > INT32_MAX)
        throw Failure("'" + s + "' is not a valid " + what, 2);
    return n;
}

std::string fromAnsi(const char* text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::u16string wideText(n > 0 ? size_t(n) : 1, u'\0');
    if (n > 0)
        MultiByteToWideChar(CP_ACP, 0, text, -1, reinterpret_cast<WCHAR*>(wideText.data()), n);
    wideText.resize(std::char_traits<char16_t>::length(wideText.c_str()));
    return narrow(wideText);
}

// The module the printer's data file names under [ExportAPI] PICModule64, in the data file's folder.
std::u16string modulePath(const std::string& printerName) {
    std::string queue = printerName;
    if (queue.empty()) {
        WCHAR name[256];
        DWORD chars = 256;
        if (!GetDefaultPrinterW(name, &chars))
            throw Failure("no default printer");
        queue = narrow(name);
    }
    std::u16string path = driverModulePath(queue, u"ExportAPI", u"PICModule64");
    if (path.empty())
        throw Failure("the driver of '" + queue + "' names no application printing interface", kMissing);
    return path;
}

// One loaded interface module and one instance bound to the printer, disposed at the end of the run.
class Session {
public:
    // A preset instance takes the PICPreset_ creation and description; the rest is the same road.
    Session(const std::string& printerName, int32_t version, bool narrowForms, bool preset = false)
        : module_(LoadLibraryW(modulePath(printerName).c_str())), narrow_(narrowForms) {
        if (!module_)
            throw Failure("cannot load the application printing interface: " + errorText(GetLastError()), kMissing);
        const std::string family = preset ? "PICPreset_" : "PIC_";
        if (const int32_t code = bind<CreateProc>((family + "CreateInstance").c_str())(&handle_, version); code != 0)
            throw Failure(family + "CreateInstance answers " + std::to_string(code));
        created_ = true;
        desc_.resize(narrow_ ? 144 : 272);
        const int32_t code =
            narrow_ ? bind<DescribeAProc>((family + "PrinterSpecifies").c_str())(&handle_, desc_.data(),
                                                                                printerName.c_str())
                    : bind<DescribeWProc>((family + "PrinterSpecifiesW").c_str())(&handle_, desc_.data(),
                                                                                 wide(printerName).c_str());
        if (code != 0)
            throw Failure("'" + printerName + "' cannot be bound: " + std::to_string(code));
    }
    ~Session() {
        if (created_)
            bind<DisposeProc>("PIC_DisposeInstance")(&handle_);
        FreeLibrary(module_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    template <class Proc> Proc bind(const char* name) const {
        auto proc = reinterpret_cast<Proc>(GetProcAddress(module_, name));
        if (!proc)
            throw Failure(std::string("the interface lacks ") + name, kMissing);
        return proc;
    }
    Handle* handle() { return &handle_; }
    bool narrowForms() const { return narrow_; }
    const std::vector<uint8_t>& desc() const { return desc_; }

    // The data record in the wide form, whichever form was asked; the message goes to `message`.
    int32_t getData(PicDataW* out, std::string* message) {
        if (!narrow_) {
            WCHAR text[1024] = {};
            const int32_t code = bind<GetDataWProc>("PIC_GetDataW")(&handle_, text, out);
            *message = narrow(text);
            return code;
        }
        auto a = std::make_unique<PicDataA>();
        char text[1024] = {};
        const int32_t code = bind<GetDataAProc>("PIC_GetData")(&handle_, text, a.get());
        ConvertPicDataAToW(out, a.get());
        *message = fromAnsi(text);
        return code;
    }
    int32_t setData(const PicDataW* in, std::string* message) {
        if (!narrow_) {
            WCHAR text[1024] = {};
            const int32_t code = bind<SetDataWProc>("PIC_SetDataW")(&handle_, text, in);
            *message = narrow(text);
            return code;
        }
        auto a = std::make_unique<PicDataA>();
        ConvertPicDataWToA(a.get(), in);
        char text[1024] = {};
        const int32_t code = bind<SetDataAProc>("PIC_SetData")(&handle_, text, a.get());
        *message = fromAnsi(text);
        return code;
    }

private:
    HMODULE module_;
    bool narrow_;
    bool created_ = false;
    Handle handle_;
    std::vector<uint8_t> desc_;
};

// The fixed items in the data record's order, the hint entry left out.
constexpr int32_t kDataOrder[] = {1, 4, 5, 2, 6, 7, 8, 9, 10, 11, 3, 13, 14, 15, 16, 17, 12};

PicValueEntry* entryOf(PicDataW& data, int32_t item) {
    for (const PicItemPlace& p : kPicItemPlaces)
        if (p.item == item)
            return reinterpret_cast<PicValueEntry*>(reinterpret_cast<uint8_t*>(&data) + p.valueAt);
    return nullptr;
}

void printData(PicDataW& data) {
    for (int32_t item : kDataOrder) {
        const PicValueEntry& e = *entryOf(data, item);
        std::printf("item %d: value %d state %d hold %d auxiliary %d\n", item, e.value, e.state, e.hold, e.auxiliary);
    }
}

int32_t word(const std::vector<uint8_t>& bytes, size_t at) {
    int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

void printDesc(const Session& s) {
    const std::vector<uint8_t>& d = s.desc();
    const bool narrowForm = s.narrowForms();
    std::printf("kind %d\nclass %d\nflag-word kind %d\nspecial record %d\nmodel code %d\nmodel kind %d\n",
                word(d, 0), word(d, 4), word(d, 8), word(d, 12), word(d, 16), word(d, 24));
    void* table = nullptr;
    std::memcpy(&table, d.data() + 32, sizeof table);
    std::printf("function table %s\nheader flag %d\neffective features 0x%X\n", table ? "yes" : "none",
                word(d, 40), static_cast<unsigned>(word(d, narrowForm ? 120 : 232)));
}

int printRange(Session& s) {
    auto wideRange = std::make_unique<PicRangeW>();
    int32_t code = 0;
    if (s.narrowForms()) {
        auto a = std::make_unique<PicRangeA>();
        code = s.bind<GetRangeAProc>("PIC_GetRange")(s.handle(), a.get());
        for (const PicItemPlace& p : kPicItemPlaces) {
            if (p.headerAt < 0)
                continue;
            std::memcpy(wideRange->bytes + p.headerAt, a->bytes + p.narrowHeaderAt, sizeof(PicRangeHeaderA));
            for (int32_t k = 0; k < p.capacity; ++k)
                std::memcpy(wideRange->bytes + p.entriesAt + 48 * k, a->bytes + p.narrowEntriesAt + 28 * k,
                            sizeof(PicRangeEntryA));
        }
    } else {
        code = s.bind<GetRangeWProc>("PIC_GetRangeW")(s.handle(), wideRange.get());
    }
    if (code != 0)
        throw Failure("PIC_GetRange answers " + std::to_string(code));
    for (const PicItemPlace& p : kPicItemPlaces) {
        if (p.headerAt < 0)
            continue;
        const auto* h = reinterpret_cast<const PicRangeHeader*>(wideRange->bytes + p.headerAt);
        const auto* e = reinterpret_cast<const PicRangeEntry*>(wideRange->bytes + p.entriesAt);
        std::printf("item %d: count %d:", p.item, h->count);
        for (int32_t k = 0; k < h->count && k < p.capacity; ++k)
            std::printf(" %d%s", e[k].value, e[k].enabled ? "" : "(off)");
        std::printf("\n");
    }
    return 0;
}

int printText(Session& s, int32_t kind, int32_t value) {
    int32_t code = 0;
    std::string text;
    if (s.narrowForms()) {
        char t[256] = {};
        code = s.bind<GetStringAProc>("PIC_GetString")(s.handle(), t, kind, value);
        text = fromAnsi(t);
    } else {
        WCHAR t[256] = {};
        code = s.bind<GetStringWProc>("PIC_GetStringW")(s.handle(), t, kind, value);
        text = narrow(t);
    }
    if (code != 0) {
        std::printf("result %d\n", code);
        return 1;
    }
    std::printf("%s\n", text.c_str());
    return 0;
}

// The DEVMODE bytes of the bound settings, asked for their size first.
int writeDevMode(Session& s, const std::string& path) {
    const auto get = s.bind<GetDevModeProc>(s.narrowForms() ? "PIC_GetDevMode" : "PIC_GetDevModeW");
    int32_t size = 0;
    if (const int32_t code = get(s.handle(), nullptr, &size); code != 0)
        throw Failure("PIC_GetDevMode answers " + std::to_string(code));
    std::vector<uint8_t> bytes(size_t(size > 0 ? size : 0));
    if (const int32_t code = get(s.handle(), bytes.data(), &size); code != 0)
        throw Failure("PIC_GetDevMode answers " + std::to_string(code));
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw Failure("cannot write " + path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !written) {
        std::remove(path.c_str());
        throw Failure("cannot write " + path);
    }
    std::printf("%d bytes\n", size);
    return 0;
}

int printInfo(Session& s) {
    auto a = std::make_unique<PicPrintingInfoA>();
    int32_t code = 0;
    std::string device, model;
    if (s.narrowForms()) {
        code = s.bind<GetInfoAProc>("PIC_GetPrintingInfo")(s.handle(), a.get());
        device = fromAnsi(a->deviceName);
        model = a->modelId;
    } else {
        auto w = std::make_unique<PicPrintingInfoW>();
        code = s.bind<GetInfoWProc>("PIC_GetPrintingInfoW")(s.handle(), w.get());
        std::memcpy(a.get(), w->head, kPicInfoHeadBytes);
        std::memcpy(reinterpret_cast<uint8_t*>(a.get()) + kPicInfoTailAt, w->tail, kPicInfoTailBytes);
        device = narrow(reinterpret_cast<const WCHAR*>(w->deviceName));
        model = narrow(reinterpret_cast<const WCHAR*>(w->modelId));
    }
    if (code != 0) {
        std::printf("result %d\n", code);
        return 1;
    }
    const PicPrintingInfoA& i = *a;
    std::printf("orientation %d\npaper size %d %d\nprintable size %d %d\ndevice resolution %d %d\n"
                "physical size %d %d\noutput resolution %d %d\nprintable origin %d %d\ncut offset %d %d\n",
                i.item7, i.paperSize[0], i.paperSize[1], i.printableSize[0], i.printableSize[1],
                i.deviceResolution[0], i.deviceResolution[1], i.physicalSize[0], i.physicalSize[1],
                i.outputResolution[0], i.outputResolution[1], i.originElement0, i.originElement1, i.cutOffset,
                i.cutCompanion);
    std::printf("item 12 is 3 %d\nitem 12 is 7 %d\nroll length %d\ndevice name %s\nmodel id %s\nitem 9 %d\n"
                "optional area %d %d\nitem 50 %d\nsource status %d\n",
                i.item12IsThree, i.item12IsSeven, i.takesRollLength, device.c_str(), model.c_str(), i.item9,
                i.optionalArea[0], i.optionalArea[1], i.item50, i.sourceStatus);
    return 0;
}

int writeItems(Session& s, const std::vector<std::string>& assignments, bool toDriver) {
    auto data = std::make_unique<PicDataW>();
    std::string message;
    if (const int32_t code = s.getData(data.get(), &message); code != 0)
        throw Failure("PIC_GetData answers " + std::to_string(code));
    for (const std::string& a : assignments) {
        const size_t eq = a.find('=');
        if (eq == std::string::npos)
            throw Failure("'" + a + "' is not ITEM=VALUE", 2);
        const int32_t item = int32_t(number(a.substr(0, eq), "item number"));
        const int32_t value = int32_t(number(a.substr(eq + 1), "value"));
        PicValueEntry* e = entryOf(*data, item);
        if (!e) {
            // The record has no entry for it: the interface's answer for an unknown item.
            std::printf("result 5\nitem %d is no item of the data record\n", item);
            return 1;
        }
        e->value = value;
        e->changeRequest = 1;
    }
    int32_t code = s.setData(data.get(), &message);
    std::printf("result %d\nmessage %s\n", code, message.c_str());
    if (code == 0 && toDriver) {
        code = s.bind<SetToDriverProc>("PIC_SetToDriver")(s.handle());
        std::printf("driver result %d\n", code);
    }
    if (s.getData(data.get(), &message) == 0)
        printData(*data);
    return code == 0 ? 0 : 1;
}

using SelectPresetProc = int32_t (*)(Handle*, int32_t*, const WCHAR*, const PicPresetSelect*);
using GetPresetOfIndexProc = int32_t (*)(Handle*, PicPresetW*, int32_t);
using SetPresetOfIdProc = int32_t (*)(Handle*, int32_t, int32_t);

// The filters of a selection from FIELD=VALUE pairs separated by commas; every filter not named is -1.
PicPresetSelect presetFilters(const std::optional<std::string>& given) {
    PicPresetSelect select{};
    select.source = select.sourceOption = select.paperId = select.presetType = select.colorSetting = -1;
    const struct {
        const char* name;
        int32_t PicPresetSelect::*field;
    } kFields[] = {{"source", &PicPresetSelect::source},        {"source-option", &PicPresetSelect::sourceOption},
                   {"paper", &PicPresetSelect::paperId},        {"type", &PicPresetSelect::presetType},
                   {"color", &PicPresetSelect::colorSetting},   {"user-only", &PicPresetSelect::userOnly}};
    std::string rest = given.value_or("");
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string pair = rest.substr(0, comma);
        rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        const size_t eq = pair.find('=');
        const auto f = std::find_if(std::begin(kFields), std::end(kFields),
                                    [&](const auto& k) { return pair.substr(0, eq) == k.name; });
        if (eq == std::string::npos || f == std::end(kFields))
            throw Failure("'" + pair + "' is no filter (source, source-option, paper, type, color, user-only)", 2);
        select.*(f->field) = int32_t(number(pair.substr(eq + 1), "filter value"));
    }
    return select;
}

int listPresets(Session& s, const std::string& path, const PicPresetSelect& select) {
    int32_t count = 0;
    const int32_t code = s.bind<SelectPresetProc>("PICPreset_SelectPresetW")(s.handle(), &count, wide(path).c_str(), &select);
    std::printf("result %d\ncount %d\n", code, count);
    auto preset = std::make_unique<PicPresetW>();
    for (int32_t index = 0; code == 0 && index < count; ++index) {
        if (s.bind<GetPresetOfIndexProc>("PICPreset_GetPresetOfIndexW")(s.handle(), preset.get(), index) != 0)
            continue;
        std::printf("%d: id %d name %s message %s\n", index, preset->presetId, narrow(preset->name).c_str(),
                    narrow(preset->message).c_str());
    }
    return code == 0 ? 0 : 1;
}

int applyPreset(Session& s, int32_t id, int32_t orientation) {
    const int32_t code = s.bind<SetPresetOfIdProc>("PICPreset_SetPresetOfPresetID")(s.handle(), id, orientation);
    std::printf("result %d\n", code);
    auto data = std::make_unique<PicDataW>();
    std::string message;
    if (s.getData(data.get(), &message) == 0)
        printData(*data);
    return code == 0 ? 0 : 1;
}

int run(const Args& args) {
    args.expect(2, 64);
    const std::vector<std::string>& words = args.positional();
    const int32_t version = int32_t(args.number("version", INT32_MIN, INT32_MAX).value_or(800));
    const std::string& what = words[1];
    if (what == "presets" || what == "apply-preset") {
        Session presets(words[0], version, false, true);
        if (what == "presets") {
            args.expect(2, 3);
            return listPresets(presets, words.size() > 2 ? words[2] : "", presetFilters(args.option("filter")));
        }
        args.expect(3, 3);
        const int32_t orientation = int32_t(args.number("orientation", 1, 2).value_or(1));
        return applyPreset(presets, int32_t(number(words[2], "preset id")), orientation);
    }
    Session session(words[0], version, args.flag("narrow"));
    if (what == "describe") {
        args.expect(2, 2);
        printDesc(session);
        return 0;
    }
    if (what == "data") {
        args.expect(2, 2);
        auto data = std::make_unique<PicDataW>();
        std::string message;
        const int32_t code = session.getData(data.get(), &message);
        if (code != 0)
            throw Failure("PIC_GetData answers " + std::to_string(code));
        printData(*data);
        if (!message.empty())
            std::printf("message %s\n", message.c_str());
        return 0;
    }
    if (what == "range") {
        args.expect(2, 2);
        return printRange(session);
    }
    if (what == "text") {
        args.expect(4, 4);
        return printText(session, int32_t(number(words[2], "text kind")), int32_t(number(words[3], "value")));
    }
    if (what == "set") {
        args.expect(3, 64);
        return writeItems(session, std::vector<std::string>(words.begin() + 2, words.end()), args.flag("to-driver"));
    }
    if (what == "devmode") {
        args.expect(2, 2);
        const std::optional<std::string> out = args.option("out");
        if (!out || out->empty())
            throw Failure("devmode needs --out FILE", 2);
        return writeDevMode(session, *out);
    }
    if (what == "info") {
        args.expect(2, 2);
        return printInfo(session);
    }
    throw Failure("unknown pic request '" + what + "'", 2);
}

} // namespace

const Command picCommand{"pic",
                         "pic PRINTER describe|data|range|info|text KIND VALUE|set ITEM=VALUE... [--to-driver]|devmode "
                         "--out FILE|presets [FILE] [--filter FIELD=VALUE,...]|apply-preset ID [--orientation 1|2] [--version N] "
                         "[--narrow]",
                         "the printer's settings through the application printing interface",
                         {"version", "out", "filter", "orientation"},
                         {"narrow", "to-driver"},
                         run};

} // namespace vkr::vkctl
