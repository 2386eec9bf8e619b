// The fuzz target's entry run over seeded mutations of good replies, so that builds without libFuzzer
// (the sanitizer preset among them) still drive both walks with damaged input.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(StatusReplyMutations, DamagedRepliesStayInBounds) {
    const std::vector<std::string> seeds = {
        std::string("@BDC ST2\r\n\x1a\x00\x01\x01\x00\x02\x01\x05\x0f\x07\x03\x00\x01r\x00\x02\x32"
                    "\x0b\x03\x00\x01\x02\x12\x02SB\x28\x02\x01\x02",
                    40),
        "@BDC ST\r\nST:04;ER:00;WR:10,19;IQ:NA64FFreWEci07;PP:0201;CD:01ABCD0203NAVL04051E9xyz;"
        "AI:MI:12,CW:05NA0a;RC:3C;INK:0001,0002;SB:hello;\f",
    };
    std::mt19937 random(20261216);
    for (const std::string& seed : seeds) {
        for (int round = 0; round < 20000; ++round) {
            std::vector<uint8_t> bytes(seed.begin(), seed.end());
            const int edits = 1 + int(random() % 4);
            for (int e = 0; e < edits && !bytes.empty(); ++e) {
                const size_t at = random() % bytes.size();
                switch (random() % 4) {
                case 0:
                    bytes[at] = uint8_t(random());
                    break;
                case 1:
                    bytes.erase(bytes.begin() + long(at));
                    break;
                case 2:
                    bytes.insert(bytes.begin() + long(at), uint8_t(random()));
                    break;
                default:
                    bytes.resize(at);
                    break;
                }
            }
            // The entry prefixes each header itself; skip the seed's own header half of the time.
            const size_t skip = (round & 1) && bytes.size() > 10 ? 10 : 0;
            LLVMFuzzerTestOneInput(bytes.data() + skip, bytes.size() - skip);
        }
    }
}
