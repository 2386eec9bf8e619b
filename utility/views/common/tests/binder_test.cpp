// The host's plug-in binder and its data store, against plug-in libraries loaded through the platform.
#include "c_menu_dll_proc.h"
#include "c_plugin_data_mgr.h"
#include "manager_entry_table.h"

#include "vkr/testing/machine.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

using vkr::testing::Machine;

namespace {

// Widens byte by byte, which is right for ASCII paths only.
std::u16string Path(const char* file) {
    std::string s = file;
    return std::u16string(s.begin(), s.end());
}

} // namespace

// The first stub has no menu name export and must still bind; the second has it and goes through
// the whole name lookup.
TEST(MenuDllProcTest, BindsTenNamesAndTheOptionalMenuName) {
    Machine machine;
    MenuItemPlugin item;
    item.DllName = CString(Path(STUB_PLUGIN_NOMENU).c_str());
    HostSharedBlock block{};
    ASSERT_EQ(item.LoadItemPlugin(nullptr, nullptr, &block), 1);
    EXPECT_TRUE(item.IsItemValid());
    EXPECT_EQ(item.proc.m_getMenuName, nullptr);
    size_t needed = 0;
    // The library is bound, so the answer is -7 for the absent export and not the -1 of an unbound
    // object.
    EXPECT_EQ(item.proc.GetMenuName(nullptr, 0, nullptr, 0, &needed), -7);
    EXPECT_TRUE(item.ItemMenuName(u"K").IsEmpty());

    MenuItemPlugin named;
    named.DllName = CString(Path(STUB_PLUGIN_FULL).c_str());
    ASSERT_EQ(named.LoadItemPlugin(nullptr, nullptr, &block), 1);
    // The two-call size protocol: the size first, then the text.
    EXPECT_EQ(named.ItemMenuName(u"Key").str(), u"Stub:Key");
    // An empty key is passed on as null with length 0, and the stub then answers with its prefix
    // alone.
    EXPECT_EQ(named.ItemMenuName(u"").str(), u"Stub:");
    // The destructor does not free the library, so each test that binds one has to unbind it.
    item.proc.Unbind();
    named.proc.Unbind();
}

// The library itself loads, and Bind fails only on its names, so everything set up to that point
// has to be undone.
TEST(MenuDllProcTest, MissingRequiredNameFreesTheLibrary) {
    Machine machine;
    std::u16string path = Path(STUB_PLUGIN_NOUPDATE);
    CMenuDLLProc proc;
    EXPECT_EQ(proc.Bind(path.c_str()), -1);
    EXPECT_FALSE(proc.IsLoaded());
    EXPECT_EQ(proc.m_module, nullptr);
    EXPECT_EQ(proc.m_initialize, nullptr);
    // A null handle shows that the reference taken by Bind was released and the library has left
    // the process.
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
    // The loaded check comes first, so the null size pointer is never passed on.
    EXPECT_EQ(proc.GetMenuName(nullptr, 0, nullptr, 0, nullptr), -1);

    MenuItemPlugin item;
    item.DllName = CString(path.c_str());
    // Bind fails before m_initialize is called, so the null block is not used.
    EXPECT_EQ(item.LoadItemPlugin(nullptr, nullptr, nullptr), 0);
    EXPECT_FALSE(item.IsItemValid());
    EXPECT_TRUE(item.ItemMenuName(u"K").IsEmpty());
    // This time loading itself fails, on the object whose earlier Bind failed.
    EXPECT_EQ(proc.Bind(u"C:\\nowhere\\Nothing.dll"), -1);
}

TEST(MenuDllProcTest, FailedInitialisationKeepsTheBinding) {
    Machine machine;
    MenuItemPlugin item;
    item.DllName = CString(Path(STUB_PLUGIN_NOMENU).c_str());
    HostSharedBlock block{};
    // The stub refuses to initialise with this language id, which separates a failed
    // initialisation from a failed binding.
    block.LanguageId = -1;
    EXPECT_EQ(item.LoadItemPlugin(nullptr, nullptr, &block), 0);
    EXPECT_TRUE(item.proc.IsLoaded());
    item.proc.Unbind();
}

// Without a plug-in name loading succeeds at once, and validity rests on the ids: either one being
// nonzero is enough.
TEST(MenuDllProcTest, ItemWithoutPluginIsValidUnlessBothIdsAreZero) {
    MenuItemPlugin item;
    EXPECT_EQ(item.LoadItemPlugin(nullptr, nullptr, nullptr), 1);
    EXPECT_FALSE(item.IsItemValid());
    item.ParentItemId = 3;
    EXPECT_TRUE(item.IsItemValid());
    item.ParentItemId = 0;
    item.ItemId = 2;
    EXPECT_TRUE(item.IsItemValid());
}

TEST(PluginDataMgrTest, AddEntryNeedsRoomPastTheHeader) {
    CPluginDataMgr mgr;
    // The braces give id, second value and data size. The header takes 32 bytes, so 32 is the
    // largest size refused and 33 the smallest accepted.
    EXPECT_EQ(mgr.AddEntry({7, 0x10000, 32}), -5);
    EXPECT_EQ(mgr.AddEntry({7, 0x10000, 0}), -5);
    EXPECT_TRUE(mgr.Entries().empty());
    ASSERT_EQ(mgr.AddEntry({7, 0x10000, 33}), 0);
    ASSERT_EQ(mgr.Entries().size(), 1u);
    const PluginDataEntry& e = mgr.Entries()[0];
    for (const CMemFile* store : {e.working.get(), e.defaults.get()}) {
        ASSERT_EQ(store->GetLength(), 33u);
        // The fields are little-endian: id 7 at byte 4, and 0x10000 at byte 8, which puts the 1 in
        // byte 10. The size field at byte 12 is still zero, since only SetData fills it.
        const BYTE expected[16] = {'P', 'N', 'D', 0, 7, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
        EXPECT_EQ(memcmp(store->Data(), expected, sizeof expected), 0);
        // Covers the rest of the header, bytes 16 to 31, and the single data byte behind it.
        for (size_t i = 16; i < 33; ++i)
            EXPECT_EQ(store->Data()[i], 0) << i;
    }
    EXPECT_EQ(mgr.FindIndex(7), 0);
    EXPECT_EQ(mgr.FindIndex(8), -1);
    mgr.RemoveAll();
    EXPECT_EQ(mgr.FindIndex(7), -1);
}

TEST(PluginDataMgrTest, SetDataWritesTheLengthAndGetDataReadsWhatWasStored) {
    CPluginDataMgr mgr;
    ASSERT_EQ(mgr.AddEntry({0x00010007, 0x10000, 64}), 0);
    std::array<BYTE, 40> block{};
    // Each byte holds its own index, so data stored at a shifted position would not compare equal.
    for (size_t i = 16; i < block.size(); ++i)
        block[i] = (BYTE)i;
    ASSERT_EQ(mgr.SetData(0x00010007, block.data(), 40), 0);
    uint32_t written = 0;
    // SetData changes the caller's own array: the size field at byte 12 now holds 40.
    memcpy(&written, block.data() + 12, 4);
    EXPECT_EQ(written, 40u);

    std::array<BYTE, 100> out;
    // The fill value shows which bytes GetData leaves alone.
    out.fill(0xEE);
    ASSERT_EQ(mgr.GetData(0x00010007, out.data(), 100), 0);
    EXPECT_EQ(memcmp(out.data(), block.data(), 40), 0);
    EXPECT_EQ(out[40], 0xEE); // 40 bytes, not the 64 of the first block
    // The default store keeps the first block.
    EXPECT_EQ(mgr.Entries()[0].defaults->GetLength(), 64u);
    EXPECT_EQ(mgr.GetData(0x99, out.data(), 100), -1);
}

TEST(PluginDataMgrTest, SetDataRefusesUnknownIdsAndBlocksShorterThanTheHeader) {
    CPluginDataMgr mgr;
    ASSERT_EQ(mgr.AddEntry({5, 0, 48}), 0);
    std::array<BYTE, 40> block;
    block.fill(0xAB);
    // The id is looked up before the size field is written, so an unknown id leaves the caller's
    // block as it was.
    EXPECT_EQ(mgr.SetData(6, block.data(), 40), -1);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](BYTE b) { return b == 0xAB; }));
    // No room for the size field at bytes 12-15: refused, the caller's bytes and the store untouched.
    std::array<BYTE, 8> small;
    small.fill(0xCD);
    EXPECT_EQ(mgr.SetData(5, small.data(), 8), -7);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](BYTE b) { return b == 0xCD; }));
    // One byte short of the 32-byte header, the largest length that is refused.
    EXPECT_EQ(mgr.SetData(5, block.data(), 31), -7);
    std::array<BYTE, 48> out{};
    // Still reads the 48 bytes from AddEntry. A zero at byte 20, not 0xAB, shows that nothing of
    // the refused blocks was stored.
    ASSERT_EQ(mgr.GetData(5, out.data(), 48), 0);
    EXPECT_EQ(out[0], 'P');
    EXPECT_EQ(out[20], 0);
}

// The host writes the block at the fixed byte positions; a plug-in built in its own target reads the
// fields there.
TEST(SharedBlockTest, APluginBuiltApartReadsTheFieldsAtTheirOffsets) {
    Machine machine;
    // Raw bytes in place of a HostSharedBlock object: the fields are placed by number, so the test
    // does not depend on how this target lays out the structure.
    auto bytes = std::make_unique<std::array<uint8_t, 12168>>();
    bytes->fill(0);
    const char16_t port[] = u"USB003";
    // sizeof includes the terminator, so the stub finds a complete string.
    memcpy(bytes->data() + 5776, port, sizeof port);
    (*bytes)[11641] = 1;
    ManagerEntryTable table{};
    ManagerEntryTable* pointer = &table;
    memcpy(bytes->data() + 11632, &pointer, sizeof pointer);
    auto* block = reinterpret_cast<HostSharedBlock*>(bytes->data());

    CMenuDLLProc proc;
    ASSERT_EQ(proc.Bind(Path(STUB_PLUGIN_NOMENU).c_str()), 0);
    // The block has to stay alive from here on, because the stub is asked about it later.
    ASSERT_EQ(proc.m_initialize(nullptr, nullptr, block), 0);
    using ReadBlock = int32_t (*)(LPWSTR, size_t, int32_t*, ManagerEntryTable**);
    // Bind does not look this name up, so it is fetched from the module directly; the pointer is
    // good only until Unbind.
    auto read = reinterpret_cast<ReadBlock>(reinterpret_cast<void*>(GetProcAddress(proc.m_module, "StubReadBlock")));
    ASSERT_NE(read, nullptr);
    WCHAR seen[32] = {};
    int32_t quiet = 0;
    ManagerEntryTable* seenTable = nullptr;
    // The call takes no block, so the stub can only report what it was handed at initialisation.
    ASSERT_EQ(read(seen, 32, &quiet, &seenTable), 0);
    EXPECT_EQ(std::u16string(seen), u"USB003");
    EXPECT_EQ(quiet, 1);
    // Compares addresses: the stub must see the very same table, not an equal one.
    EXPECT_EQ(seenTable, &table);
    proc.Unbind();
}
