// The network side's readers and answers: device protocol datagrams, scrambling, the password check,
// web requests and both multipart dialects.
#include "http_server.h"
#include "udp_device.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

using sim::Bytes;

// Builds a request with a 14-byte header: the five magic letters, the request letter at 5, the
// code big-endian at 6 to 9, two zero bytes at 10, then the payload length big-endian at 12. The
// payload starts at 14, which is why the tests read replies at 14 plus a field's offset.
Bytes packet(char letter, uint32_t code, const Bytes& payload = {}) {
    Bytes b{'O', 'R', 'V', 'E', 'X', static_cast<uint8_t>(letter), static_cast<uint8_t>(code >> 24),
            static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0, 0,
            static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Reads n bytes as one big-endian number, so {0x12, 0x34} with n = 2 gives 0x1234. Four bytes is
// the most that fits the result. at() makes a reply that is too short throw, which fails the test
// instead of reading past the end.
uint32_t be(const Bytes& b, size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | b.at(at + i);
    return v;
}

// Tests change st, id and password before asking, since each reply is worked out from their values
// at that moment. An unset password means the device has none.
struct Udp : ::testing::Test {
    sim::State st;
    sim::NetIdentity id{{0x00, 0x00, 0x5E, 0x00, 0x53, 0x17}, "VK-R2200"};
    std::optional<std::string> password;
    // Gives the reply as a list of datagrams: empty when the request is dropped, more than one
    // when a fault splits the answer. The two explanation strings are thrown away.
    std::vector<Bytes> ask(const Bytes& req) {
        std::string why, what;
        return sim::udpDeviceReply(req.data(), req.size(), st, id, password, why, what);
    }
    Bytes one(const Bytes& req) {
        auto r = ask(req);
        EXPECT_EQ(r.size(), 1u);
        return r.empty() ? Bytes{} : r[0];
    }
    // Lays out the set payload as six MAC bytes, 0xF0, two zeros, the password length in two bytes
    // and then the password. The MAC is fixed here, so a test that changes id.mac must put its own
    // into the request.
    Bytes setRequest(const std::string& pw, bool scrambled) {
        Bytes p{0x00, 0x00, 0x5E, 0x00, 0x53, 0x17, 0xF0, 0, 0, static_cast<uint8_t>(pw.size() >> 8),
                static_cast<uint8_t>(pw.size())};
        p.insert(p.end(), pw.begin(), pw.end());
        // The length is taken before scrambling, which pads an odd payload to a whole word.
        // "s3cret" makes 6 + 5 + 6 = 17 bytes, scrambled to 18; packet() would write 18, so the
        // header is set back to 17 below.
        size_t n = p.size();
        if (scrambled)
            sim::scramble(p, sim::scrambleKey(id.mac.data()), true);
        Bytes b = packet('S', 0x100, p);
        b[12] = static_cast<uint8_t>(n >> 8);
        b[13] = static_cast<uint8_t>(n);
        return b;
    }
};

TEST_F(Udp, EachQueryPutsItsFieldsAtTheirOffsets) {
    st.net.classWord = 0xE4A0;
    st.net.firmwareVersion = 0x0123;
    st.net.level = 'C';
    st.net.capabilities = 8;
    st.net.series = 7;
    st.net.secondValue = 9;
    st.net.webLevel = 3;
    st.net.fourthValue = 0xBEEF;
    Bytes block = one(Bytes{'O', 'R', 'V', 'E', 'X', 'Q', 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(block.size(), 512u);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 6), "ORVEXq");
    EXPECT_EQ(be(block, 10, 2), 0xE4A0u);
    EXPECT_EQ(be(block, 52, 2), 0x0123u);
    EXPECT_EQ(Bytes(block.begin() + 54, block.begin() + 60), Bytes(id.mac.begin(), id.mac.end()));
    EXPECT_EQ(block[68], 'C');
    EXPECT_EQ(be(block, 72, 4), 8u);
    // The code 5 reply packs its fields without gaps from 14: three 4-byte values and one 2-byte
    // value, which makes 14 + 14 = 28 bytes in all.
    Bytes v = one(packet('Q', 5));
    EXPECT_EQ(be(v, 14, 4), 7u);
    EXPECT_EQ(be(v, 18, 4), 9u);
    EXPECT_EQ(be(v, 22, 4), 3u);
    EXPECT_EQ(be(v, 26, 2), 0xBEEFu);
    Bytes m10 = one(packet('Q', 0x10));
    // In this reply the MAC starts one byte into the payload, at 15, unlike the three codes below,
    // where it starts at 14.
    EXPECT_EQ(Bytes(m10.begin() + 15, m10.begin() + 21), Bytes(id.mac.begin(), id.mac.end()));
    for (uint32_t code : {0x100u, 0x101u, 0x102u}) {
        Bytes r = one(packet('Q', code));
        EXPECT_EQ(Bytes(r.begin() + 14, r.begin() + 20), Bytes(id.mac.begin(), id.mac.end())) << code;
    }
    struct Name {
        uint32_t code;
        size_t lengthAt;
    };
    for (Name n : {Name{0x2000000, 17}, Name{0x4000000, 23}}) {
        Bytes r = one(packet('Q', n.code));
        // The length counts its own two bytes, so the name begins l bytes after the start of the
        // length field. The comparison also needs a zero byte right after the name.
        size_t l = be(r, n.lengthAt, 2);
        EXPECT_STREQ(reinterpret_cast<const char*>(r.data() + n.lengthAt + 2 + (l - 2)), "VK-R2200");
    }
    EXPECT_EQ(one(packet('Q', 0x2000001))[7], 0);
}

TEST_F(Udp, TransportAndDiscoveryRequests) {
    st.status = 1; // busy
    Bytes ready = one(packet('Q', 0x03000020));
    EXPECT_EQ(ready[5], 'q');
    EXPECT_EQ(ready.at(14), 1);
    EXPECT_EQ(one(packet('Q', 0x03000000)).at(15), 4);
    Bytes ext = one(packet('Q', 0x03000001));
    EXPECT_EQ(ext.at(14 + 38), 4);
    EXPECT_EQ(std::string(ext.begin() + 20, ext.begin() + 24), sim::kBoardNames[0]);
    // Status 1 gave 1 in this byte and status 4 gives 0, so the reply translates the status
    // instead of copying it.
    st.status = 4;
    EXPECT_EQ(one(packet('Q', 0x03000020)).at(14), 0);
    for (uint32_t code : {0x03000012u, 0x03000015u}) {
        Bytes r = one(packet('C', code, {0x01}));
        EXPECT_EQ(r[5], 'c');
        EXPECT_EQ(r.at(14), 0x01);
    }
    Bytes probe = one(packet('P', 0));
    EXPECT_EQ(probe[5], 'p');
    EXPECT_EQ(be(probe, 10, 2), 0xE000u);
    EXPECT_EQ(probe.at(14 + 61), 2); // capability flags' low byte: the discovery takes it
    // With a class word of 0 the same code 0 query is answered with the board prefix at 14, and
    // bytes 10 and 11 read 0.
    st.net.classWord = 0;
    Bytes wired = one(packet('Q', 0));
    EXPECT_EQ(be(wired, 10, 2), 0u);
    EXPECT_EQ(std::string(wired.begin() + 14, wired.begin() + 18), sim::kBoardPrefix);
}

TEST_F(Udp, ScrambleRoundTripsAndPadsOddPayloads) {
    for (uint16_t key : {0x0000, 0x5E00, 0x1234, 0xFFFF}) {
        Bytes p{1, 2, 3, 4, 5};
        Bytes s = p;
        sim::scramble(s, key, true);
        EXPECT_EQ(s.size(), 6u);
        sim::scramble(s, key, false);
        // Descrambling leaves the padding byte in place, so the caller has to know the true length
        // and cut to it.
        s.resize(5);
        EXPECT_EQ(s, p) << key;
    }
    // The word rule itself: rotate-left(w ^ K, table[K & 7]).
    Bytes w{0x12, 0x34};
    sim::scramble(w, 0x0003, true);
    uint16_t x = 0x1234 ^ 0x0003;
    // Worked through: 0x1234 ^ 0x0003 is 0x1237, and key 3 picks a rotation of 7, giving 0x1B89.
    // The cast drops the bits that the shift pushes above 16.
    uint16_t expect = static_cast<uint16_t>(x << 7 | x >> 9);
    EXPECT_EQ(be(w, 0, 2), expect);
    EXPECT_EQ(sim::scrambleKey(id.mac.data()), 0x0000);
}

TEST_F(Udp, SetRequestChecksThePasswordPlainAndScrambled) {
    for (bool scrambled : {false, true}) {
        st.net.scramble = scrambled;
        id.mac = {0x12, 0x34, 0x5E, 0x00, 0x53, 0x17};
        Bytes mac(id.mac.begin(), id.mac.end());
        auto status = [&](const std::string& pw) {
            Bytes req = setRequest(pw, scrambled);
            // Enough for a plain request, where the MAC lies openly at 14 to 19. In a scrambled
            // one the MAC must go in before scrambling, hence the rebuild below.
            std::copy(mac.begin(), mac.end(), req.begin() + 14);
            if (scrambled) { // build again with this MAC inside
                Bytes p(mac);
                p.insert(p.end(), {0xF0, 0, 0, static_cast<uint8_t>(pw.size() >> 8), static_cast<uint8_t>(pw.size())});
                p.insert(p.end(), pw.begin(), pw.end());
                size_t n = p.size();
                sim::scramble(p, sim::scrambleKey(id.mac.data()), true);
                req = packet('S', 0x100, p);
                // Only the low byte needs setting: the longest payload here is 17 bytes, so
                // packet() has already written 0 in the high one.
                req[13] = static_cast<uint8_t>(n);
            }
            Bytes r = one(req);
            Bytes payload(r.begin() + 14, r.end());
            // The reply's payload is scrambled with the same key as the request, while its header,
            // with the status at 10, is readable as it comes.
            if (scrambled)
                sim::scramble(payload, sim::scrambleKey(id.mac.data()), false);
            EXPECT_EQ(r[5], 's');
            EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 6), mac);
            return be(r, 10, 2);
        };
        // The second pass of the loop starts with the password left by the first, so it has to be
        // cleared again. A missing password and a wrong one then get different statuses, 1 and
        // 0x2000.
        password.reset();
        EXPECT_EQ(status(""), 0u);
        password = "s3cret";
        EXPECT_EQ(status(""), 1u);
        EXPECT_EQ(status("s3cret"), 0u) << scrambled;
        EXPECT_EQ(status("wrong"), 0x2000u) << scrambled;
    }
}

TEST_F(Udp, MalformedDatagramsAreDroppedAndFaultsShapeReplies) {
    Bytes good = packet('Q', 5);
    // In order: nothing at all, a header one byte short, a wrong first letter, an unknown request
    // letter, an unknown code, and a length of 40 with no payload behind it.
    for (const Bytes& bad : {Bytes{}, Bytes(good.begin(), good.begin() + 13), Bytes{'X', 'R', 'V', 'E', 'X', 'Q', 0, 0, 0, 0, 0, 0, 0, 0},
                             packet('Z', 0), packet('Q', 0x77), [&] { Bytes b = good; b[13] = 40; return b; }()})
        EXPECT_TRUE(ask(bad).empty());
    // Starts from a fresh state each time, so that one fault at a time is in force. The fault
    // stays in st after the call, and later requests meet it too.
    auto withFault = [&](const char* name) {
        st = sim::State();
        st.faults.push_back({name, std::nullopt, 1});
        return ask(good);
    };
    auto two = withFault("udp-two-replies");
    ASSERT_EQ(two.size(), 1u);
    // Both replies arrive glued together in one datagram: 2 * 28 = 56 bytes.
    EXPECT_EQ(two[0].size(), 56u);
    auto split = withFault("udp-split");
    ASSERT_EQ(split.size(), 2u);
    EXPECT_EQ(split[0].size() + split[1].size(), 28u);
    auto longer = withFault("udp-long-reply");
    // The length field claims 600 bytes of payload, whatever the request would normally get.
    EXPECT_EQ(be(longer.at(0), 12, 2), 600u);
    auto other = withFault("udp-other-mac");
    // The code 5 reply asked for by withFault has no MAC field to look at, so a second request,
    // code 0x100, is sent while the fault is still set.
    Bytes mac = ask(packet('Q', 0x100)).at(0);
    EXPECT_NE(Bytes(mac.begin() + 14, mac.begin() + 20), Bytes(id.mac.begin(), id.mac.end()));
}

// Parses the text as if it were all that had arrived, with a limit of 1 << 20 = 1048576 bytes.
sim::HttpParse parse(const std::string& text, sim::HttpRequest& r) {
    Bytes in(text.begin(), text.end());
    size_t used = 0;
    std::string why;
    return sim::parseHttpRequest(in, 1 << 20, r, used, why);
}

TEST(Http, RequestsAreReadWithPaddingAndBounds) {
    sim::HttpRequest r;
    // The five zero bytes are built by count because a literal would end at the first of them. The
    // parser has to skip them to find the method.
    std::string get = std::string(5, '\0') + "GET /dnver.htm HTTP/1.1\r\nAccept: */*\r\nConnection: Keep-Alive\r\n\r\n";
    ASSERT_EQ(parse(get, r), sim::HttpParse::Done);
    EXPECT_EQ(r.path, "/dnver.htm");
    EXPECT_EQ(*r.header("connection"), "Keep-Alive");
    // The empty line that ends the headers has not come, so this is unfinished rather than wrong.
    // The 9000-byte header below does have its empty line and is refused for its size.
    EXPECT_EQ(parse("GET / HTTP/1.1\r\nAccept: */*\r\n", r), sim::HttpParse::Incomplete);
    EXPECT_EQ(parse("GET / HTTP/1.1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n", r), sim::HttpParse::Bad);
    EXPECT_EQ(parse("GET nopath HTTP/1.1\r\n\r\n", r), sim::HttpParse::Bad);
    // 99999999 is above the 1048576 limit, so the request is refused on its header alone, without
    // waiting for a body.
    EXPECT_EQ(parse("POST /update.cgi HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n", r), sim::HttpParse::Bad);
    EXPECT_EQ(parse("POST /update.cgi HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", r), sim::HttpParse::Bad);
}

TEST(Http, MultipartInBothDialects) {
    const std::string type = "multipart/form-data; boundary=BND";
    struct Case {
        std::string body;
        bool taken;
    } cases[] = {
        {"--BND\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\nDATA\r\n--BND--\r\n", true},
        {"BND\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n"
         "Content-Type: application/octet-stream\r\n\r\nDATA\r\nBND--\r\n", true},
        {"--BND\r\nContent-Disposition: form-data; name=\"g\"\r\n\r\nxx\r\n--BND\r\nContent-Disposition: form-data; "
         "name=\"f\"\r\n\r\nDATA\r\n--BND--", true},
        {"--BND\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nDATA\r\n--BND", false},   // cut short
        {"--BND\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nDATA\r\n--BND--xyz", false}, // runs past
        {"--BND\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\nDATA\r\n--BND--", false},
    };
    // The field's data must come out without the line break that precedes the boundary, so exactly
    // "DATA". The closing boundary may end the body or be followed by a line break, but not by
    // other text.
    for (const auto& c : cases) {
        auto got = sim::multipartField(Bytes(c.body.begin(), c.body.end()), type, "f");
        EXPECT_EQ(got.has_value(), c.taken) << c.body;
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), "DATA");
        }
    }
}

TEST(Http, PagesByModeAndAuthorization) {
    sim::State st;
    sim::HttpRequest r;
    auto none = [](void*, const std::string&, const Bytes&) { return std::string(); };
    ASSERT_EQ(parse("GET / HTTP/1.1\r\n\r\n", r), sim::HttpParse::Done);
    struct Mode {
        sim::UpdatePage page;
        int status;
        const char* phrase;
    } modes[] = {{sim::UpdatePage::Normal, 200, "print server"},
                 {sim::UpdatePage::VersionCheck, 200, "Version Check"},
                 {sim::UpdatePage::NotFound, 404, "404 Not Found"},
                 {sim::UpdatePage::Refresh, 200, "HTTP-EQUIV=\"refresh\""}};
    // The parsed request stays the same throughout; only the page mode changes the answer. Each
    // page must be whole, closing tag included, and shorter than 2048 bytes.
    for (const auto& m : modes) {
        st.net.updatePage = m.page;
        auto a = sim::httpAnswer(r, st, std::nullopt, "VK-R2200", none, nullptr);
        EXPECT_EQ(a.status, m.status);
        EXPECT_NE(a.page.find(m.phrase), std::string::npos) << a.page;
        EXPECT_EQ(a.page.substr(a.page.size() - 7), "</HTML>");
        EXPECT_LT(a.page.size(), 2048u);
    }
    ASSERT_EQ(parse("GET /firmwareupdate/ HTTP/1.1\r\nAuthorization: Basic OnNlY3JldA==\r\n\r\n", r), sim::HttpParse::Done);
    // One and the same header is accepted for one password and gets 401 for another. With no
    // password set the header does not matter. st still holds the loop's last mode, Refresh.
    EXPECT_EQ(sim::httpAnswer(r, st, std::string("secret"), "M", none, nullptr).status, 200);
    EXPECT_EQ(sim::httpAnswer(r, st, std::string("other"), "M", none, nullptr).status, 401);
    EXPECT_EQ(sim::httpAnswer(r, st, std::nullopt, "M", none, nullptr).status, 200);
}

} // namespace
