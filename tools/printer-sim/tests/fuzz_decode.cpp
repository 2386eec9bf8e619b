// Any bytes, in any pieces, are decoded or reported; never read out of bounds.
#include "decoder.h"
#include "output.h"

#include <cstddef>
#include <cstdint>

namespace {

const sim::Model& fuzzModel() {
    static sim::Model m = [] {
        std::string error;
        auto parsed = sim::parseModel("[model]\nname = fuzz\nmax-width = 2\nmax-length = 2\n"
                                      "[head-start]\n65 = -41\n32 = -20\n"
                                      "[inks]\nblack = 000000\ncyan = 00FFFF\n"
                                      "[codes]\n0 = black 0\n64 = black 1\n2 = cyan 0\n66 = cyan 1\n",
                                      error);
        return *parsed;
    }();
    return m;
}

// Reads every stored cell, as the image writers do.
struct Touch : sim::PageSink {
    unsigned sum = 0;
    void page(sim::Page& p) override {
        sim::summaryJson({}, fuzzModel());
        for (const auto& pl : p.planes)
            for (const auto& r : pl.rows)
                for (uint8_t v : r)
                    sum += v;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Touch touch;
    sim::Decoder d(fuzzModel(), sim::Framing::Auto, &touch);
    size_t piece = size ? data[0] % 64 + 1 : 1;
    for (size_t i = 0; i < size; i += piece)
        d.feed(data + i, std::min(piece, size - i));
    d.finish(size % 2 == 0);
    sim::summaryJson(d.summary(), fuzzModel());
    return 0;
}
