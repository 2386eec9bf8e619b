// vkctl barcode-font: the queue's barcode fonts, as the driver's barcode settings dialog keeps them in
// the user data file.
#include "command.h"
#include "printer_handle.h"
#include "queue_settings.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace vkr::vkctl {

namespace {

struct Symbology {
    const char* name;
    int32_t type;
};

// The symbologies by the names a user types; a number is taken as it stands.
constexpr Symbology kSymbologies[] = {
    {"upc-a", 0},
    {"upc-e", 1},
    {"ean-13", 2},
    {"ean-8", 3},
    {"code39", 4},
    {"itf", 5},
    {"codabar", 6},
    {"code93", 7},
    {"code128", 8},
    {"gs1-128", 9},
    {"databar", 10},
    {"databar-expanded", 13},
    {"pdf417", 257},
    {"qr", 258},
    {"maxicode", 259},
    {"databar-stacked", 260},
    {"databar-expanded-stacked", 262},
    {"aztec", 263},
    {"datamatrix", 264},
};

bool knownType(int32_t t) {
    return (t >= 0 && t <= 15) || (t >= 257 && t <= 265);
}

int32_t typeOf(const std::string& s) {
    for (const auto& k : kSymbologies)
        if (s == k.name)
            return k.type;
    char* end = nullptr;
    long n = std::strtol(s.c_str(), &end, 10);
    if (!s.empty() && !*end && knownType(int32_t(n)))
        return int32_t(n);
    std::string valid;
    for (const auto& k : kSymbologies)
        valid += (valid.empty() ? "" : ", ") + std::string(k.name);
    throw Failure("unknown barcode type '" + s + "'; valid: " + valid + " or a symbology number", 2);
}

std::string nameOf(int32_t type) {
    for (const auto& k : kSymbologies)
        if (k.type == type)
            return k.name;
    return std::to_string(type);
}

template <size_t N>
std::optional<int16_t> choice(const Args& args, const char* name, const char* const (&names)[N]) {
    auto v = args.option(name);
    if (!v)
        return std::nullopt;
    std::string valid;
    for (size_t i = 0; i < N; ++i) {
        if (*v == names[i])
            return int16_t(i);
        valid += (i ? ", " : "") + std::string(names[i]);
    }
    throw Failure(std::string("unknown --") + name + " '" + *v + "'; valid: " + valid, 2);
}

// The symbol's settings as the barcode settings dialog offers them, within its ranges.
BarcodeSymbolOptions symbolOptions(const Args& args, int32_t type) {
    static const char* const kHri[] = {"none", "above", "below", "both"};
    static const char* const kRotation[] = {"0", "90", "180", "270"};
    static const char* const kEcc[] = {"L", "M", "Q", "H"};
    static const char* const kYesNo[] = {"no", "yes"};
    const bool linear = type <= 15;
    BarcodeSymbolOptions o;
    if (auto m = args.number("module", 3, linear ? 9 : 29))
        o.module = int32_t(*m);
    o.rotation = choice(args, "rotation", kRotation);
    if (auto q = choice(args, "quiet-zone", kYesNo))
        o.quietZone = *q == 1;
    if (linear) {
        if (auto bars = args.number("height", 9, 999))
            o.barHeight = int32_t(*bars);
        o.hri = choice(args, "text", kHri);
    } else if (args.option("height") || args.option("text")) {
        throw Failure("--height and --text are for linear barcodes", 2);
    }
    if (type == 8) {
        if (auto m = choice(args, "minimize", kYesNo))
            o.minimizeWidth = *m == 1;
    } else if (args.option("minimize")) {
        throw Failure("--minimize is for Code 128", 2);
    }
    if (type == 258) {
        if (auto e = choice(args, "ecc", kEcc))
            o.eccLevel = int32_t(*e);
    } else if (args.option("ecc")) {
        throw Failure("--ecc is for QR Code", 2);
    }
    return o;
}

int run(const Args& args) {
    args.expect(1, 1);
    const std::string verb = args.positional()[0];
    const std::string printerName = args.required("printer");
    Printer printer(printerName, PRINTER_ACCESS_USE);
    const std::u16string device = wide(printerName);
    if (verb == "list") {
        QueueSettings s = ReadQueueSettings(nullptr, printer.handle(), device.c_str());
        if (!s.valid)
            throw Failure("cannot read the settings of printer '" + printerName + "'");
        for (const auto& f : s.barcodeFonts)
            std::printf("%s\t%s\t%d\n", narrow(f.face).c_str(), nameOf(f.type).c_str(), f.id);
        return 0;
    }
    const std::u16string face = wide(args.required("face"));
    if (face.size() > 31)
        throw Failure("a barcode face has at most 31 characters", 2);
    BarcodeFontChange r;
    if (verb == "add") {
        const int32_t type = typeOf(args.required("type"));
        r = AddBarcodeFont(printer.handle(), device.c_str(), face, type, symbolOptions(args, type),
                           args.flag("replace"));
    } else if (verb == "remove") {
        r = RemoveBarcodeFont(printer.handle(), device.c_str(), face);
    } else {
        throw Failure("unknown action '" + verb + "'; valid: add, list, remove", 2);
    }
    const std::string f = narrow(face);
    switch (r) {
    case BarcodeFontChange::Added:
    case BarcodeFontChange::Replaced:
        std::printf("barcode font '%s' %s on %s\n", f.c_str(),
                    r == BarcodeFontChange::Added ? "added" : "replaced", printerName.c_str());
        return 0;
    case BarcodeFontChange::Removed:
        std::printf("barcode font '%s' removed from %s\n", f.c_str(), printerName.c_str());
        return 0;
    case BarcodeFontChange::NameExists:
        throw Failure("barcode font '" + f + "' exists on " + printerName + " (--replace to change it)");
    case BarcodeFontChange::NoRoom:
        throw Failure("no room for another barcode font on " + printerName);
    case BarcodeFontChange::NotFound:
        throw Failure("no barcode font '" + f + "' on " + printerName);
    default:
        throw Failure("cannot change the barcode fonts of " + printerName);
    }
}

} // namespace

const Command barcodeFontCommand{
    "barcode-font",
    "barcode-font add --printer NAME --face F --type T [--module DOTS] [--height DOTS]\n"
    "            [--text none|above|below|both] [--rotation 0|90|180|270] [--quiet-zone yes|no]\n"
    "            [--minimize yes|no] [--ecc L|M|Q|H] [--replace]\n"
    "       barcode-font list|remove --printer NAME [--face F]",
    "the barcode fonts of a printer (text in such a face prints as a barcode); unset settings are the "
    "model's defaults",
    {"printer", "face", "type", "module", "height", "text", "rotation", "quiet-zone", "minimize", "ecc"},
    {"replace"},
    run};

} // namespace vkr::vkctl
