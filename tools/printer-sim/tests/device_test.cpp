// The device side on its own: the 1284.4 peripheral's packets and errors, the plain-channel dialogue
// with its RCC frames, "fl" and "vi", and the device keys of models and states.
#include "d4_peripheral.h"
#include "model.h"
#include "rcc_dialogue.h"
#include "replies.h"
#include "status_state.h"

#include <gtest/gtest.h>

using namespace sim;

namespace {

std::string deviceText(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Parses into a fresh State, so assigning the result drops the settings and faults a test had
// before.
State deviceParsed(const std::string& body) {
    State st;
    std::string error;
    EXPECT_TRUE(parseState(body, st, nullptr, error)) << error;
    return st;
}

// Holds zero bytes at the start, hence the explicit length of 27.
const Bytes kMagic = bytes(std::string_view("\x00\x00\x00\x1B\x01@OJL 1284.4\n@OJL\n@OJL\n", 27));
// As long as the magic string and the same up to its first line end, but with one padded line
// where the other has two short ones.
const Bytes kFiller = bytes(std::string_view("\x00\x00\x00\x1B\x01@OJL 1284.4\n@OJL     \n", 27));

// A transaction on socket 0: header with credit 1, then the command and its fields.
Bytes transaction(Bytes body) {
    // The length counts the header, so the two-byte init command gives 8.
    size_t n = body.size() + 6;
    Bytes b{0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 1, 0};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Credit is 0 here, so a data packet does not grant the printer credit on the side.
Bytes dataPacket(uint8_t socket, const Bytes& payload) {
    size_t n = payload.size() + 6;
    Bytes b{socket, socket, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0, 0};
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Runs the peripheral with a limit of 512 and a stand-alone handler that records each payload. On
// the control socket the handler echoes it after "reply:", on other sockets it returns nothing.
// The handler captures this, so the object must not be copied or moved. The state goes in with
// each write, so a test can change it between packets.
struct Peripheral {
    State st;
    std::vector<Bytes> requests;
    D4Peripheral d4{512, [this](uint8_t socket, const Bytes& p) {
                        requests.push_back(p);
                        return socket == kD4Control ? bytes("reply:" + deviceText(p)) : Bytes{};
                    }};
    // Expects the bytes to be taken as packet traffic and returns the reply, which is empty when
    // none is due. Plain data has to go through d4.write, where a false result is allowed.
    Bytes send(const Bytes& b) {
        Bytes out;
        EXPECT_TRUE(d4.write(b.data(), b.size(), st, out));
        return out;
    }
    void open(uint8_t socket) {
        send(transaction({0x01, socket, socket, 0x00, 0x40, 0x02, 0x00, 0, 0, 0, 0}));
        send(transaction({0x03, socket, socket, 0x00, 0x01}));
        send(transaction({0x04, socket, socket, 0xFF, 0xFF, 0x00, 0x01}));
    }
};

TEST(D4Peripheral, WalksTheSessionByteForByte) {
    Peripheral p;
    Bytes out;
    // These six bytes are also the first six of the magic string. The beginning alone must not
    // switch to packet mode.
    EXPECT_FALSE(p.d4.write(kFiller.data(), 6, p.st, out)) << "plain data before the magic string";
    EXPECT_EQ(p.send(kMagic), (Bytes{0, 0, 0, 8, 1, 0, 0xCF, 0}));
    EXPECT_TRUE(p.d4.active());
    EXPECT_TRUE(p.send(kFiller).empty()) << "the filler changes nothing";
    EXPECT_EQ(p.send(transaction({0x00, 0x10})), (Bytes{0, 0, 0, 9, 1, 0, 0x80, 0, 0x10}));
    // Asked 0x0040 and 0x0200; the model allows 512, so both stand.
    EXPECT_EQ(p.send(transaction({0x01, 2, 2, 0x00, 0x40, 0x02, 0x00, 0, 0, 0, 0})),
              (Bytes{0, 0, 0, 16, 1, 0, 0x81, 0, 2, 2, 0x00, 0x40, 0x02, 0x00, 0, 0}));
    EXPECT_EQ(p.send(transaction({0x03, 2, 2, 0x00, 0x01})), (Bytes{0, 0, 0, 10, 1, 0, 0x83, 0, 2, 2}));
    EXPECT_EQ(p.send(transaction({0x04, 2, 2, 0xFF, 0xFF, 0x00, 0x01})),
              (Bytes{0, 0, 0, 12, 1, 0, 0x84, 0, 2, 2, 0x00, 0x01}));
    // The control socket's request passes through the handler, and its echo comes back in a data
    // packet from the same write.
    Bytes reply = p.send(dataPacket(2, bytes("st\x01\x00\x01")));
    EXPECT_EQ(reply, dataPacket(2, bytes("reply:st\x01\x00\x01")));
    // The one credit granted above was spent by that packet.
    EXPECT_EQ(p.d4.channel(2).hostCredit, 0);
    EXPECT_EQ(p.send(transaction({0x02, 2, 2, 0})), (Bytes{0, 0, 0, 10, 1, 0, 0x82, 0, 2, 2}));
    EXPECT_FALSE(p.d4.channel(2).open);
    EXPECT_EQ(p.send(transaction({0x08})), (Bytes{0, 0, 0, 8, 1, 0, 0x88, 0}));
    EXPECT_FALSE(p.d4.active());
}

// Provokes each refusal in turn on one session. An error packet must not end the session, as the
// later good requests show.
TEST(D4Peripheral, FaultyPacketsGetTheirErrorPacketAndTheNextRequestIsAnswered) {
    Peripheral p;
    p.send(kMagic);
    p.send(transaction({0x00, 0x10}));
    // An error reply is a ten-byte packet: command 0x7F, the socket twice, then the code.
    auto error = [](uint8_t psid, uint8_t code) { return Bytes{0, 0, 0, 10, 1, 0, 0x7F, psid, psid, code}; };
    // A header whose length says more than came, and a transaction longer than its kind.
    EXPECT_EQ(p.send({0, 0, 0, 40, 1, 0, 0x00, 0x10}), error(0, 0x80));
    // Init takes one field, so an extra byte is refused although the header's length is right.
    EXPECT_EQ(p.send(transaction({0x00, 0x10, 0x00})), error(0, 0x80));
    // Three bytes are less than the six-byte header.
    EXPECT_EQ(p.send({0, 0, 0}), error(0, 0x80));
    EXPECT_EQ(p.send(dataPacket(2, bytes("st\x01\x00\x01"))), error(2, 0x84)) << "channel not open";
    // Opening alone gives no credit, so the data packet is refused with 0x81 until command 0x04
    // has been granted.
    p.send(transaction({0x01, 2, 2, 0x00, 0x40, 0x02, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(p.send(dataPacket(2, bytes("st\x01\x00\x01"))), error(2, 0x81)) << "no credit yet";
    p.send(transaction({0x04, 2, 2, 0xFF, 0xFF, 0x00, 0x01}));
    EXPECT_EQ(p.send(dataPacket(2, bytes("st\x01\x00\x01"))), dataPacket(2, bytes("reply:st\x01\x00\x01")));
    // Three malformed packets, one to a closed channel and one without credit make five. The good
    // requests between them add nothing.
    EXPECT_EQ(p.d4.errorPackets(), 5);
}

TEST(D4Peripheral, ScriptedFaultsShapeTheReplies) {
    // Each case pairs one fault with the exact reply. A fault set for command 0x04 leaves the open
    // command alone. A grant of 32 cuts both sizes asked for, 4096 and 512, to 32. A bad reply
    // answers init with 0x81 in place of 0x80, and a short one stops after five bytes.
    struct Case {
        const char* faults;
        Bytes request;
        Bytes reply;
    } cases[] = {
        {"d4-error = 0x84@0x01\n", transaction({0x01, 2, 2, 0, 0x40, 2, 0, 0, 0, 0, 0}),
         {0, 0, 0, 10, 1, 0, 0x7F, 0, 0, 0x84}},
        {"d4-error = 0x85@0x04\n", transaction({0x01, 2, 2, 0, 0x40, 2, 0, 0, 0, 0, 0}),
         {0, 0, 0, 16, 1, 0, 0x81, 0, 2, 2, 0, 0x40, 2, 0, 0, 0}},
        {"d4-grant = 32\n", transaction({0x01, 64, 64, 0x10, 0x00, 2, 0, 0, 0, 0, 0}),
         {0, 0, 0, 16, 1, 0, 0x81, 0, 64, 64, 0, 32, 0, 32, 0, 0}},
        {"d4-bad-reply = yes\n", transaction({0x00, 0x10}), {0, 0, 0, 9, 1, 0, 0x81, 0, 0x10}},
        {"d4-short-reply = yes\n", transaction({0x00, 0x10}), {0, 0, 0, 9, 1}},
    };
    for (const auto& c : cases) {
        Peripheral p;
        p.send(kMagic);
        // Byte 6 is the command, just after the header. Cases that do not test init itself need it
        // done first.
        if (c.request[6] != 0x00)
            p.send(transaction({0x00, 0x10}));
        // The fault is set only after the setup packets, so that they get their normal replies.
        p.st = deviceParsed(std::string("[faults]\n") + c.faults);
        EXPECT_EQ(p.send(c.request), c.reply) << c.faults;
    }
}

TEST(D4Peripheral, ZeroCreditIsGrantedTheScriptedNumberOfTimes) {
    Peripheral p;
    p.send(kMagic);
    p.send(transaction({0x00, 0x10}));
    p.send(transaction({0x01, 64, 64, 0x10, 0x00, 2, 0, 0, 0, 0, 0}));
    // The first two requests for credit are granted zero, and the third gets the 50 it asks for.
    p.st = deviceParsed("[faults]\nd4-zero-credit = 2\n");
    Bytes ask = transaction({0x04, 64, 64, 0xFF, 0xFF, 0x00, 50});
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(p.send(ask), (Bytes{0, 0, 0, 12, 1, 0, 0x84, 0, 64, 64, 0, 0}));
    EXPECT_EQ(p.send(ask), (Bytes{0, 0, 0, 12, 1, 0, 0x84, 0, 64, 64, 0, 50}));
    // Only the real grant is added to the credit.
    EXPECT_EQ(p.d4.channel(64).hostCredit, 50);
    EXPECT_TRUE(p.send(dataPacket(64, bytes("print data"))).empty()) << "data goes without a reply";
    // The payload still reaches the handler, without its header, although no reply is sent.
    EXPECT_EQ(p.requests.back(), bytes("print data"));
}

TEST(D4Peripheral, WithoutPacketModeTheMagicStringIsPlainData) {
    Peripheral p;
    p.st = deviceParsed("[usb]\npacket-mode = no\n");
    Bytes out;
    // False tells the caller to treat the bytes as plain data, and the output must stay empty.
    EXPECT_FALSE(p.d4.write(kMagic.data(), kMagic.size(), p.st, out));
    EXPECT_TRUE(out.empty());
}

// A model with known values for the answers below. Without a key, frames with the default key
// field are accepted. With one, a frame must carry its complement.
DeviceModel keyed(std::optional<uint16_t> key) {
    DeviceModel m;
    m.key = key;
    m.version = "2.10";
    m.serialNumber = "AB12345678";
    m.boardId = "B7";
    m.memoryKb = 16;
    m.rccLevel = 4;
    m.serialSettings = "5102";
    return m;
}

// Holds the plain-channel dialogue with the model and state it works on. The facts point to the
// model member, so the model is declared first and the object must stay where it is.
struct Dialogue {
    DeviceModel model;
    PlainDialogue d;
    State st;
    explicit Dialogue(DeviceModel m) : model(std::move(m)), d(DeviceFacts{&model, "VK-R2200", "MFG:Orvex;MDL:VK-R2200;", nullptr, {}, false}) {}
    // Returns the answers as text. Print data goes to the given buffer, or is dropped when a test
    // does not look at it. The garbled flag marks the bytes as line noise.
    std::string feed(const Bytes& b, Bytes* data = nullptr, bool garbled = false) {
        Bytes out, sink;
        d.feed(b.data(), b.size(), st, out, data ? *data : sink, garbled);
        return deviceText(out);
    }
};

const Bytes kEnterRcc = bytes("\x1B\x01@OJL ENTER LANGUAGE = RCC\r\n");
const Bytes kTestData{0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0xFF};

TEST(PlainDialogue, RccFramesGetTheirAnswers) {
    // Pins down the frame layout first, since the requests below are built with the same function.
    EXPECT_EQ(rccFrame(0x74, kTestData),
              (Bytes{0x1B, 0x7C, 0x00, 0x0F, 0x00, 0x00, 0x00, 0x74, 0x8B, 0x3A, 0x00, 0x01, 0x02, 0x04, 0x08, 0x10,
                     0x20, 0x40, 0x80, 0xFF}));
    Dialogue g(keyed(std::nullopt));
    EXPECT_EQ(g.feed(kEnterRcc), "");
    EXPECT_TRUE(g.d.rcc());
    // Covers a known answer for each query, then test data that is too short, which gives NG, and
    // an unknown command, which gives ER:CMD.
    struct Case {
        uint8_t command;
        Bytes data;
        const char* answer;
    } cases[] = {
        {0x21, {}, "VR:2.10;\x0C"},          {0x70, {}, "RCC:4;\x0C"},     {0x71, {}, "SN:AB12345678;\x0C"},
        {0x72, {}, "SR:5102;\x0C"},          {0x74, kTestData, "RCV:OK;\x0C"}, {0x75, {}, "ID:B7;\x0C"},
        {0x76, {}, "SIZE:16;\x0C"},          {0x74, {0, 1, 2}, "RCV:NG;\x0C"}, {0x55, {}, "ER:CMD;\x0C"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(g.feed(rccFrame(c.command, c.data)), c.answer) << int(c.command);
    // Byte by byte the same.
    Bytes frame = rccFrame(0x75, {});
    // Collects the answer over single-byte calls, so the dialogue has to keep an unfinished frame
    // between them.
    std::string got;
    for (uint8_t b : frame)
        got += g.feed({b});
    EXPECT_EQ(got, "ID:B7;\x0C");
    EXPECT_EQ(g.feed(rccFrame(0x73, bytes("7102"))), "");
    // The speed command itself is not answered. The new setting is left for the caller to fetch
    // and apply to the line.
    EXPECT_EQ(g.d.takeLineSwitch(), "7102");
    // Check bytes that disagree with C, and impossible lengths, are refused and the next frame answered.
    Bytes bad = rccFrame(0x70, {});
    // Byte 8 is the complement of the command. For 0x70 it is 8F, and the flipped bit makes it 8E.
    bad[8] ^= 1;
    EXPECT_EQ(g.feed(bad), "ER:CMD;\x0C");
    // A length must cover at least the five bytes of key, command and check bytes, so 3 is too
    // small. Both this and FFFF are refused from the first five bytes, without waiting for more.
    EXPECT_EQ(g.feed({0x1B, 0x7C, 0x00, 0x03, 0x00}), "ER:LEN;\x0C");
    EXPECT_EQ(g.feed({0x1B, 0x7C, 0x00, 0xFF, 0xFF}), "ER:LEN;\x0C");
    // A good frame straight after shows that nothing of the refused ones was left in the buffer.
    EXPECT_EQ(g.feed(rccFrame(0x70, {})), "RCC:4;\x0C");
}

TEST(PlainDialogue, QueriesNeedNoLanguageSwitch) {
    Dialogue g(keyed(std::nullopt));
    Bytes data;
    EXPECT_EQ(g.feed(rccFrame(0x21, {}), &data), "VR:2.10;\x0C");
    EXPECT_EQ(g.feed(rccFrame(0x75, {}), &data), "ID:B7;\x0C");
    EXPECT_FALSE(g.d.rcc()) << "answering is no switch";
    EXPECT_TRUE(data.empty());
    // The S2 image opens with 1B 7C 00 but is no frame: it stays print data, unanswered.
    Bytes image{0x1B, 0x7C, 0x00, 0x10, 0x00, 'T', 'S', 'T', '1', '0', '3', 0x00, 0x00, 0x7A, 0x85, 0x3D, 'S', '2'};
    // The command position holds 'T', 54, whose complement is AB, but the next byte is '1', 31.
    // The check fails, and outside RCC mode this makes the bytes print data rather than an error.
    EXPECT_EQ(g.feed(image, &data), "");
    EXPECT_EQ(data, image);
}

TEST(PlainDialogue, TheKeyBytesAreTheKeysComplement) {
    Dialogue g(keyed(12345));
    g.feed(kEnterRcc);
    EXPECT_EQ(g.feed(rccFrame(0x71, {})), "ER:KEY;\x0C") << "a session without the key";
    // The key 12345 is 3039 in hexadecimal, so the frame carries CFC6. The cast is needed because
    // the complement is worked out as a wider int.
    EXPECT_EQ(g.feed(rccFrame(0x71, {}, static_cast<uint16_t>(~12345))), "SN:AB12345678;\x0C");
    EXPECT_EQ(g.feed(rccFrame(0x71, {}, 12345)), "ER:KEY;\x0C") << "the key itself is not its complement";
}

TEST(PlainDialogue, ScriptedFaults) {
    Dialogue g(keyed(std::nullopt));
    g.feed(kEnterRcc);
    g.st = deviceParsed("[faults]\nvr-missing-once = yes\nsize = 3\ntest-line-ng = yes\n");
    // The fault hits one version request only, and the next one is answered as usual.
    EXPECT_EQ(g.feed(rccFrame(0x21, {})), "OK;\x0C");
    EXPECT_EQ(g.feed(rccFrame(0x21, {})), "VR:2.10;\x0C");
    EXPECT_EQ(g.feed(rccFrame(0x76, {})), "SIZE:3;\x0C");
    EXPECT_EQ(g.feed(rccFrame(0x74, kTestData)), "RCV:NG;\x0C");
    g.st = deviceParsed("[faults]\nrcc-silent = yes\n");
    // The new state replaces the earlier faults, so only the silence is tested here.
    EXPECT_EQ(g.feed(rccFrame(0x21, {})), "");
    // Noise on a line whose two ends disagree: frames go unanswered, the test line says NG.
    g.st = State();
    EXPECT_EQ(g.feed(rccFrame(0x21, {}), nullptr, true), "");
    // The test line is the one command here that is answered despite noise, since its purpose is
    // to report a bad line.
    EXPECT_EQ(g.feed(rccFrame(0x74, kTestData), nullptr, true), "RCV:NG;\x0C");
}

TEST(PlainDialogue, JobLanguageAndRemoteRequestsAmongPrintData) {
    Dialogue g(keyed(std::nullopt));
    g.st.device.version = "2.10";
    Bytes data;
    // The block has 24 bytes with zeros inside, hence the explicit length. It asks no question, so
    // it belongs to the print data.
    Bytes remoteBlock = bytes(std::string_view("\x1B(R\x08\x00\x00REMOTE1PP\x03\x00\x00\x01\x00\x1B\x00\x00\x00", 24));
    Bytes in = bytes("\x1B@print");
    in.insert(in.end(), remoteBlock.begin(), remoteBlock.end());
    EXPECT_EQ(g.feed(in, &data), "");
    EXPECT_EQ(g.feed(bytes("\x1B\x01@OJL ID\r\n"), &data), "@OJL ID\r\nMFG:Orvex;MDL:VK-R2200;\x0C");
    // The version 2.10 is filled up with zeros to 002.10 in this answer.
    EXPECT_EQ(g.feed(bytes(std::string_view("\x1B(R\x08\x00\x00REMOTE1VI\x02\x00\x01\x00\x1B\x00\x00\x00", 23)), &data),
              "VI:002.10;\x0C");
    // Turning status on sends a status reply at once, closed by a form feed.
    std::string on = g.feed(bytes(std::string_view("\x1B(R\x08\x00\x00REMOTE1ST\x02\x00\x00\x01\x1B\x00\x00\x00", 23)), &data);
    EXPECT_EQ(on.rfind("@BDC ST2\r\n", 0), 0u);
    EXPECT_EQ(on.back(), '\x0C');
    EXPECT_TRUE(g.d.statusOn());
    // A request cut in two still is one.
    EXPECT_EQ(g.feed(bytes("\x1B\x01@OJL"), &data), "");
    EXPECT_EQ(g.feed(bytes(" ID\r\n"), &data).rfind("@OJL ID\r\n", 0), 0u);
    // The data must equal the first input alone: the answered requests, also the one cut in two,
    // leave no bytes behind.
    Bytes want = in;
    EXPECT_EQ(data, want) << "print data passes whole, its remote block too";
    // The language switch without its line feed, then a reset back to plain.
    g.feed(bytes("\x1B\x01@OJL ENTER LANGUAGE = RCC\r"));
    EXPECT_TRUE(g.d.rcc());
    // The reset closes RCC mode from within and is counted, so the caller can see that it took
    // place.
    g.feed(bytes("\x1B\x01\x1B\x01@OJL \r\n@OJL PRINTERRESET EXEC\r\n"));
    EXPECT_FALSE(g.d.rcc());
    EXPECT_EQ(g.d.resets(), 1);
}

TEST(CommandDialogue, FlAndViAnswersAndTheirRefusals) {
    DeviceModel m = keyed(std::nullopt);
    DeviceFacts facts{&m, "VK-R2200", {}, nullptr, {}, false};
    // Kept outside the calls because the loader's preparation time runs across several requests.
    // It is cleared before the preparing case, so that one starts afresh.
    std::optional<std::chrono::steady_clock::time_point> since;
    // Gives "none" when the dialogue does not handle the command, which keeps that apart from an
    // empty answer.
    auto ask = [&](const State& st, std::string_view c, bool local = true) {
        auto r = dialogueReply(bytes(c), st, facts, local, since);
        return r ? deviceText(*r) : std::string("none");
    };
    State st;
    EXPECT_EQ(ask(st, std::string_view("fl\x01\x00\x01", 5)), "fl:01:OK;");
    EXPECT_EQ(ask(st, std::string_view("vi\x01\x00\x00", 5)), "@BDC PS\r\nvi:00:VK-R2200  KAD31000 2.10 VKR;\x0C");
    State raw = deviceParsed("[firmware]\nvi-reply = 40 42 43 0C\n");
    EXPECT_EQ(ask(raw, std::string_view("vi\x01\x00\x00", 5)), "@BC\x0C") << "the state's bytes in its place";
    // The scripted bytes replace only the answer to request 00. Request 03 is still built from the
    // model.
    EXPECT_EQ(ask(raw, std::string_view("vi\x01\x00\x03", 5)), "@BDC PS\r\nvi:03:2.10;\x0C");
    EXPECT_EQ(ask(st, std::string_view("vi\x01\x00\x03", 5)), "@BDC PS\r\nvi:03:2.10;\x0C");
    // The status command is not answered by this function, even though it has the same form.
    EXPECT_EQ(ask(st, std::string_view("st\x01\x00\x01", 5)), "none");
    State busy = deviceParsed("[faults]\nstatus-busy = yes\n[firmware]\nna-end = ff\n");
    EXPECT_EQ(ask(busy, std::string_view("vi\x01\x00\x03", 5)), "vi:03:BUSY;\xFF");
    // The scripted end byte FF applies only to local requests. Inside SNMP the answer ends with a
    // form feed whatever the state says.
    EXPECT_EQ(ask(busy, std::string_view("vi\x01\x00\x03", 5), false), "vi:03:BUSY;\x0C") << "inside SNMP";
    State loader = deviceParsed("[usb]\nidentity = drive\n[firmware]\nna-end = 0c\n");
    EXPECT_EQ(ask(loader, std::string_view("vi\x01\x00\x00", 5)), "vi:00:NA;\x0C");
    State refusing = deviceParsed("[firmware]\ntakes-firmware = no\n");
    EXPECT_EQ(ask(refusing, std::string_view("fl\x01\x00\x01", 5)), "fl:01:NA;");
    // Ten minutes, so that the test can't outlast the preparation and the answer stays BUSY.
    State preparing = deviceParsed("[firmware]\nloader-prepare-ms = 600000\n");
    since.reset();
    EXPECT_EQ(ask(preparing, std::string_view("fl\x01\x00\x01", 5)), "fl:01:BUSY;");
}

TEST(CommandDialogue, StatusRepliesCarryTheRunningVersion) {
    State st;
    st.device.version = "2.10";
    std::string binary = deviceText(statusReply(st, ReplyForm::Binary));
    // The bytes 08 04 are followed by the four characters of the version. The length of 6 covers
    // both parts.
    EXPECT_NE(binary.find(std::string("\x08\x04" "2.10", 6)), std::string::npos);
    EXPECT_NE(deviceText(statusReply(st, ReplyForm::Ascii)).find("RV:2.10;"), std::string::npos);
    // The first field is 0 in the drive identity and follows the state's mode otherwise. A version
    // in the state goes before the model's 2.10.
    EXPECT_EQ(firmwareId(keyed(std::nullopt), deviceParsed("[usb]\nidentity = drive\n")),
              "BSFU:0,1,2.10,VKR2200.BSF;");
    EXPECT_EQ(firmwareId(keyed(std::nullopt), deviceParsed("[firmware]\nmode = 2\nversion = 3.00\n")),
              "BSFU:2,1,3.00,VKR2200.BSF;");
}

TEST(DeviceKeys, ModelsAndStatesRefuseWhatTheyDoNotKnow) {
    // Used for models and for states. The line number in each message counts from the start of its
    // own body.
    struct Case {
        const char* body;
        const char* error;
    } models[] = {
        {"[usb]\nvendor-id = 0x10000\n", "line 2: bad vendor-id"},
        {"[usb]\ncolour = red\n", "line 2: unknown key colour"},
        {"[firmware]\nrcc-level = 2\n", "line 2: bad rcc-level"},
        {"[firmware]\nkey = 1234\n", "line 2: bad key"},
        {"[firmware]\nfamily = VKRX\n", "line 2: bad family"},
        {"[firmware]\nmemory-kb = 33\n", "line 2: bad memory-kb"},
        {"[firmware]\nserial-number = 123\n", "line 2: bad serial-number"},
        {"[firmware]\nfirmware-id = KAD3100\n", "line 2: bad firmware-id"},
    };
    for (const auto& c : models) {
        std::string error;
        EXPECT_FALSE(parseModel(std::string("[model]\nname = X\n") + c.body, error));
        std::string want = c.error;
        // Index 5 is the digit after "line ", so '2' becomes '4'. This works only while the sum
        // stays a single digit.
        want[5] += 2; // after the two [model] lines
        EXPECT_EQ(error, want) << c.body;
    }
    Case states[] = {
        {"[usb]\nidentity = disc\n", "line 2: identity is printer or drive"},
        {"[usb]\nfilter = maybe\n", "line 2: filter is on, off or unsupported"},
        {"[serial]\nspeed = 9600\n", "line 2: unknown key speed"},
        {"[faults]\nd4-error = 0x10@1\n", "line 2: d4-error is CODE@STEP"},
        {"[faults]\nd4-grant = lots\n", "line 2: bad d4-grant"},
        {"[firmware]\nvi-reply = 40 4\n", "line 2: vi-reply is 1 to 255 hexadecimal bytes"},
        {"[firmware]\nvi-reply = 40 zz\n", "line 2: vi-reply is hexadecimal bytes"},
    };
    for (const auto& c : states) {
        State st;
        std::string error;
        EXPECT_FALSE(parseState(c.body, st, nullptr, error));
        EXPECT_EQ(error, c.error) << c.body;
    }
    std::string error;
    // The five digits 01234 are accepted and read as decimal, while the four digits 1234 were
    // refused above.
    auto m = parseModel("[model]\nname = X\nmax-width = 4\nmax-length = 10\n[firmware]\nkey = 01234\n[usb]\nstring3 = Printer\n", error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->device.key, 1234);
    // Setting only the third string makes the list three long, with the unset ones before it.
    ASSERT_EQ(m->device.strings.size(), 3u);
    EXPECT_EQ(m->device.strings[2], "Printer");
}

} // namespace

namespace {

TEST(DeviceModels, FamilyAndTestModelsLoadWithTheirDeviceTypes) {
    std::string dir = SIM_MODELS_DIR;
    for (const char* family : {"vk-r2200", "vk-r2210", "vk-r2220"}) {
        std::string error;
        auto m = loadModel(dir + "/" + family + ".ini", error);
        ASSERT_TRUE(m) << error;
        EXPECT_EQ(m->device.vendorId, kVendorId);
        EXPECT_EQ(m->device.deviceType, 120);
        EXPECT_EQ(m->device.settingsType, 900);
        // The second string must be the model's name. at() throws if the list is too short, which
        // fails the test.
        EXPECT_EQ(m->device.strings.at(1), m->name);
        // The report length includes four header bytes, so it is 1024 in all.
        EXPECT_EQ(m->device.hidDataLength - 4, 1020) << "data blocks of 1020 bytes";
    }
    // The test models differ in device type and RCC level, where 0 stands for those that set no
    // level above it.
    struct Case {
        const char* file;
        int type, level;
    } tests[] = {{"rcc-level1", 100, 1}, {"rcc-level4", 102, 4}, {"s2-image", 103, 0},
                 {"hid-device", 130, 0}, {"net-board-a", 110, 0}, {"net-board-b", 111, 0}};
    for (const auto& c : tests) {
        std::string error;
        auto m = loadModel(dir + "/test/" + c.file + ".ini", error);
        ASSERT_TRUE(m) << c.file << ": " << error;
        EXPECT_EQ(m->device.deviceType, c.type) << c.file;
        EXPECT_EQ(m->device.rccLevel, c.level) << c.file;
    }
}

} // namespace
