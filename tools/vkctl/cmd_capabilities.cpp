#include "command.h"
#include "vkr/win/spooler.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vkr::vkctl {

namespace {

constexpr WORD kPapers = 2, kPaperSize = 3, kBins = 6, kBinNames = 12, kResolutions = 13, kPaperNames = 16,
               kMediaTypeNames = 34, kMediaTypes = 35;

// The text of slot i of a list of fixed-size name slots.
std::string slot(const std::vector<WCHAR>& names, size_t i, size_t chars) {
    std::u16string text;
    for (size_t k = i * chars; k < (i + 1) * chars && k < names.size() && names[k]; ++k)
        text += names[k];
    return narrow(text);
}

struct Capabilities {
    std::u16string device;
    int ask(WORD index, void* out = nullptr) const {
        return DeviceCapabilitiesW(device.c_str(), nullptr, index, static_cast<LPWSTR>(out), nullptr);
    }
    // A list's count, failing when the driver cannot answer it.
    size_t count(WORD index, const char* what) const {
        const int n = ask(index);
        if (n < 0)
            throw Failure(std::string("the driver of this printer cannot list its ") + what);
        return size_t(n);
    }
};

// A list of ids with their names in slots of `chars` characters.
template <class Id>
void listNamed(const Capabilities& c, WORD ids, WORD names, size_t chars, const char* what) {
    const size_t n = c.count(ids, what);
    std::vector<Id> id(n + 1);
    std::vector<WCHAR> name(chars * (n + 1));
    c.ask(ids, id.data());
    c.ask(names, name.data());
    std::printf("%s %zu\n", what, n);
    for (size_t i = 0; i < n; ++i)
        std::printf("  %5u  %s\n", unsigned(id[i]), slot(name, i, chars).c_str());
}

int run(const Args& args) {
    args.expect(1, 1);
    const Capabilities c{wide(args.positional()[0])};

    const size_t papers = c.count(kPapers, "papers");
    std::vector<WORD> paperIds(papers + 1);
    std::vector<POINT> sizes(papers + 1);
    std::vector<WCHAR> paperNames(64 * (papers + 1));
    c.ask(kPapers, paperIds.data());
    c.ask(kPaperSize, sizes.data());
    c.ask(kPaperNames, paperNames.data());
    std::printf("papers %zu\n", papers);
    for (size_t i = 0; i < papers; ++i)
        std::printf("  %5u  %-40s %5ld x %5ld (0.1 mm)\n", paperIds[i], slot(paperNames, i, 64).c_str(),
                    long(sizes[i].x), long(sizes[i].y));

    listNamed<WORD>(c, kBins, kBinNames, 24, "bins");
    listNamed<DWORD>(c, kMediaTypes, kMediaTypeNames, 64, "media types");

    const int resolutions = c.ask(kResolutions);
    std::printf("resolutions %d\n", resolutions < 0 ? 0 : resolutions);
    if (resolutions > 0) {
        std::vector<LONG> pairs(2 * size_t(resolutions));
        c.ask(kResolutions, pairs.data());
        for (int i = 0; i < resolutions; ++i)
            std::printf("  %ld x %ld dpi\n", long(pairs[2 * i]), long(pairs[2 * i + 1]));
    }
    return 0;
}

} // namespace

const Command capabilitiesCommand{"capabilities",
                                  "capabilities PRINTER",
                                  "list a printer's papers, bins, media types and resolutions as the driver "
                                  "answers them",
                                  {},
                                  {},
                                  run};

} // namespace vkr::vkctl
