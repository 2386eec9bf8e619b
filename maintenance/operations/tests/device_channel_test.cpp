// The bidirectional library as Carekit binds it, over the BDAPI stand-in and a served printer: the
// channel list and choice, a status read into the parsed reply, the "ex" and cartridge-origin
// queries, and the library's failures kept as the last error.
#include "device_channel.h"

#include "installed_printer.h"
#include "sim_server.h"

#include <cstring>
#include <fstream>
#include <string>

namespace {

int ex(const char* reply) { return UtExAnswer(reinterpret_cast<const BYTE*>(reply), int(std::strlen(reply))); }
int origin(const std::string& reply) {
    return UtOriginAnswer(reinterpret_cast<const BYTE*>(reply.data()), int(reply.size()));
}

class Channel : public InstalledPrinter {};

} // namespace

TEST(CarekitDeviceAnswers, ExCapability) {
    EXPECT_EQ(ex("ex:01;"), 1);
    EXPECT_EQ(ex("ex:00;"), 0);
    EXPECT_EQ(ex("ex:01"), 0);
    EXPECT_EQ(ex("01;"), 0);
    EXPECT_EQ(ex("ex:NA;01;"), 0);
    EXPECT_EQ(UtExAnswer(nullptr, 4), 0);
}

TEST(CarekitDeviceAnswers, CartridgeOrigin) {
    const std::string head = "@BDC PS\r\nII:01;PDY:1A;";
    EXPECT_EQ(origin(head + "LOG:Orvex;\f"), 1);
    EXPECT_EQ(origin(head + "LOG:Orv;\f"), 1);
    EXPECT_EQ(origin(head + "LOG:Orvex Inks;\f"), 1);
    EXPECT_EQ(origin(head + "LOG:Orvex\f"), 1);
    EXPECT_EQ(origin(head + "LOG:Orvex Inks!;"), 0);
    EXPECT_EQ(origin(head + "LOG:orvex;"), 0);
    EXPECT_EQ(origin(head + "LOG:;"), 0);
    EXPECT_EQ(origin(head), 0);
    EXPECT_EQ(origin("LOG:Orvex;II:01;"), 0);
    EXPECT_EQ(origin(head + "\fLOG:Orvex;"), 0);
    EXPECT_EQ(origin(head + std::string(1, '\0') + "LOG:Orvex;"), 0);
}

TEST_F(Channel, LibraryThatCannotBeLoadedOrBound) {
    CUtBdLibrary missing;
    EXPECT_EQ(missing.Load(u"NoSuchLibrary.dll"), 0);
    EXPECT_EQ(missing.LastError(), bdlib::kNotLoadable);
    // A module without the library's names.
    CUtBdLibrary other;
    EXPECT_EQ(other.Load((std::u16string(kFolder) + u"\\Carekit.dll").c_str()), 0);
    EXPECT_EQ(other.LastError(), bdlib::kNameMissing);
    EXPECT_EQ(other.OpenChannel("x", 4), bdlib::kNotBound);
    BYTE* list = nullptr;
    int count = 0;
    EXPECT_EQ(other.GetChannelList("x", &list, &count), bdlib::kNotBound);
    EXPECT_EQ(other.GetChannelList(nullptr, &list, &count), bdlib::kMissingArgument);
    EXPECT_EQ(other.Send(reinterpret_cast<const BYTE*>("st"), 2), bdlib::kNotOpen);
    // BDInitialize refusing unloads the library again.
    m.setSetting("bdapi_init", "-3");
    CUtBdLibrary refused;
    EXPECT_EQ(refused.Load(u"BDAPI.DLL"), 0);
    EXPECT_EQ(refused.LastError(), -3);
    EXPECT_FALSE(refused.Initialized());
}

TEST_F(Channel, ServedPrinterThroughTheLibrary) {
    vkctltest::SimServer sim(m, "chan");
    ASSERT_EQ(vkctl("add-printer Chan --driver VK-R2200 --port SIM:chan"), 0);
    CUtDeviceChannel c;
    EXPECT_EQ(c.OpenChannel(bdlib::kPacketChannel), 0); // not initialised
    ASSERT_EQ(c.Initialize(u"Chan", u"BDAPI.DLL"), 1);
    EXPECT_EQ(c.Initialize(u"Chan", u"BDAPI.DLL"), 1);
    EXPECT_EQ(c.ChooseChannelType(), bdlib::kPacketChannel);
    EXPECT_EQ(c.HasPacketChannel(), bdlib::kPacketChannel);
    EXPECT_EQ(c.ReadStatus(), 0); // no channel open
    EXPECT_EQ(c.OpenChannel(0), 0);
    ASSERT_EQ(c.OpenChannel(bdlib::kPacketChannel), 1);
    EXPECT_EQ(c.OpenChannel(bdlib::kPacketChannel), 1);
    ASSERT_EQ(c.ReadStatus(), 1);
    ASSERT_NE(c.Status(), nullptr);
    EXPECT_EQ(c.Status()->form, 1);
    EXPECT_EQ(c.Status()->status, 4);
    int length = 0;
    const BYTE* raw = c.ReadStatusRaw(&length);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(std::memcmp(raw, "@BDC ST2\r\n", 10), 0);
    EXPECT_EQ(c.Status(), nullptr);
    // The served printer has the capability; its cartridges are the maker's.
    EXPECT_EQ(c.QueryExStatus(), 1);
    EXPECT_EQ(c.IsGenuineCartridge(1), 1);
    const BYTE st[] = {'s', 't', 0x01, 0x00, 0x01};
    ASSERT_EQ(c.Transact(st, int(sizeof st)), 1);
    int replyLength = 0;
    ASSERT_NE(c.Reply(&replyLength), nullptr);
    EXPECT_GT(replyLength, 10);
    // The emulator's cartridges carry the maker's name as their origin text.
    const BYTE ii[] = {'i', 'i', 0x02, 0x00, 0x01, 0x02};
    ASSERT_EQ(c.Transact(ii, int(sizeof ii)), 1);
    const char* chip = reinterpret_cast<const char*>(c.Reply(&replyLength));
    const std::string cartridge(chip, size_t(replyLength));
    EXPECT_NE(cartridge.find(std::string("LOG:") + kUtOriginTexts[0] + ";"), std::string::npos) << cartridge;
    // Another type closes the open one first; a refused open stays closed with the library's answer.
    ASSERT_EQ(c.OpenChannel(bdlib::kSecondData), 1);
    EXPECT_EQ(c.OpenType(), bdlib::kSecondData);
    const std::string before = vkctltest::slurp(sim.out() / "commands.log");
    EXPECT_EQ(c.IsGenuineCartridge(1), 1); // no exchange off the packet channel
    EXPECT_EQ(vkctltest::slurp(sim.out() / "commands.log"), before);
    c.CloseChannel();
    m.setSetting("bdapi_answer_BDOpenChannel", "-7");
    EXPECT_EQ(c.OpenChannel(bdlib::kPacketChannel), 0);
    EXPECT_EQ(c.LastError(), -7);
    m.setSetting("bdapi_answer_BDOpenChannel", "");
    c.Terminate();
    EXPECT_EQ(c.ChooseChannelType(), 0u);
}

TEST_F(Channel, UnknownPrinterLeavesTheChannelUninitialised) {
    CUtDeviceChannel c;
    EXPECT_EQ(c.Initialize(u"Nobody", u"BDAPI.DLL"), 0);
    EXPECT_LT(c.LastError(), 0);
    c.Terminate();
}

// The status items the maintenance library reads, named in the emulator's state, in both reply forms.
TEST_F(Channel, NamedStatusItemsInBothForms) {
    const auto state = m.root() / "items.state";
    const std::string items = "preset = ready\n[status]\ntp = 2\ntc = 0x1234\nvariant = 5\npresence = yes\n"
                              "solid-id = 01 02 0A\nresult-byte = 128\n";
    std::ofstream(state) << items;
    vkctltest::SimServer sim(m, "items", {"--state", state.string()});
    ASSERT_EQ(vkctl("add-printer Items --driver VK-R2200 --port SIM:items"), 0);
    CUtDeviceChannel c;
    ASSERT_EQ(c.Initialize(u"Items", u"BDAPI.DLL"), 1);
    ASSERT_EQ(c.OpenChannel(c.ChooseChannelType()), 1);
    ASSERT_EQ(c.ReadStatus(), 1);
    const UtStatusRecord* s = c.Status();
    EXPECT_EQ(s->form, 1);
    EXPECT_EQ(s->tp, 2);
    EXPECT_EQ(s->tc, 0x1234);
    EXPECT_EQ(s->variant, 5);
    EXPECT_EQ(s->field2F, 1);
    int length = 0;
    const BYTE* raw = c.ReadStatusRaw(&length);
    ASSERT_NE(raw, nullptr);
    const std::string bytes(reinterpret_cast<const char*>(raw), size_t(length));
    EXPECT_NE(bytes.find(std::string("\x1F\x03\x01\x02\x0A", 5)), std::string::npos);
    EXPECT_NE(bytes.find(std::string("\x1A\x01\x80", 3)), std::string::npos);
    std::ofstream(state) << items << "reply = ascii\nascii-end = 0c\n";
    c.CloseChannel(); // a new channel reads the changed state
    ASSERT_EQ(c.OpenChannel(c.ChooseChannelType()), 1);
    ASSERT_EQ(c.ReadStatus(), 1);
    s = c.Status();
    EXPECT_EQ(s->form, 0);
    EXPECT_EQ(s->status, 4);
    EXPECT_EQ(s->tp, 2);
    EXPECT_EQ(s->tc, 0x1234);
}
