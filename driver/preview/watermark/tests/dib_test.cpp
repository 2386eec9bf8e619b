// The bitmap reader's result codes and packed DIBs, its fallbacks, and thumbnails.
#include "watermark/watermark_dib.h"
#include "watermark/watermark_files.h"
#include "wm_fixture.h"

using namespace watermark;
using namespace wmtest;

namespace {

// The packed DIB of a bitmap file, in a block of its own (aligned as a global memory block is).
std::vector<uint8_t> packedOf(const std::vector<uint8_t>& file) {
    // The 14 bytes of the file header are dropped, and the copy starts at the information header,
    // so it can be read through a BITMAPINFOHEADER pointer.
    return {file.begin() + 14, file.end()};
}

// The tests go through the entry PreReadDib as a caller would. The block it returns is copied into
// a vector and released at once, so that a failed check later in a test leaves no global memory
// behind.
class Dib : public Fixture {
protected:
    using ReadFn = short (*)(const WCHAR*, void**, DWORD*, int, HINSTANCE, WORD);
    struct Result {
        short code;
        std::vector<uint8_t> dib;
    };
    Result read(const std::u16string& name, int flags = 0, WORD id = 0) {
        auto fn = entry<ReadFn>("PreReadDib");
        void* dib = nullptr;
        DWORD size = 0;
        Result r{fn(name.c_str(), &dib, &size, flags, resources, id), {}};
        // A null pointer leaves r.dib empty, which the tests take as "no picture". The copy has to
        // come before the unlock and free, and the handle is found again from the locked pointer.
        if (dib != nullptr) {
            r.dib.assign(static_cast<uint8_t*>(dib), static_cast<uint8_t*>(dib) + size);
            GlobalUnlock(GlobalHandle(dib));
            GlobalFree(GlobalHandle(dib));
        }
        return r;
    }
    Result readBytes(const std::vector<uint8_t>& bytes) {
        // Each call overwrites the same file, so only the latest bytes are on disk.
        writeAll(host(u"C:\\WM\\in.bmp"), bytes);
        return read(u"C:\\WM\\in.bmp");
    }
    // The result must hold at least 40 bytes, since the copy does not look at the length of the
    // vector.
    static BITMAPINFOHEADER header(const Result& r) {
        BITMAPINFOHEADER h{};
        std::memcpy(&h, r.dib.data(), sizeof h);
        return h;
    }
};

TEST_F(Dib, ResultCodes) {
    // The headers promise 4000 rows of 12000 bytes, 48,000,000 in all, in a file of 100 bytes.
    std::vector<uint8_t> lying(100, 0);
    {
        auto h = makeBmp(4000, 4000, 24);
        std::copy(h.begin(), h.begin() + 54, lying.begin());
    }
    // 0xF00000 bytes is the largest file accepted and one byte more gives code 1. The zeros added
    // behind the pixels do no harm to the smaller one.
    auto big = makeBmp(8, 8, 24);
    auto tooBig = big;
    big.resize(0xF00000);
    tooBig.resize(0xF00001);
    auto lyingColours = makeBmp(4, 4, 8);
    // Offset 46 is biClrUsed, 32 bytes into the information header. At four bytes a colour this
    // count makes 2^32, which is 0 in 32-bit arithmetic, so a check done that way would let it
    // through.
    put<uint32_t>(lyingColours, 46, 0x40000000); // a billion colours
    auto lyingSize = makeBmp(4, 4, 8, 40, 1);    // RLE8 claiming more bits than there are
    // Offset 34 is biSizeImage. The length of run-length data does not follow from width and
    // height, so the reader has to hold this field against the bytes present.
    put<uint32_t>(lyingSize, 34, 0x7FFFFFFF);
    auto shortBits = makeBmp(16, 16, 24);
    // A row of 16 pixels takes 48 bytes and needs no padding, so the byte removed belongs to a
    // pixel.
    shortBits.resize(shortBits.size() - 1);
    auto badHeader = makeBmp(4, 4, 24);
    // The next edits spoil one header field each: biSize at offset 14, biBitCount at 28 and
    // biWidth at 18. The last picture is cut to 40 bytes, which leaves 26 of its information
    // header.
    put<uint32_t>(badHeader, 14, 56);
    auto badDepth = makeBmp(4, 4, 24);
    put<uint16_t>(badDepth, 28, 2);
    auto noWidth = makeBmp(4, 4, 24);
    put<int32_t>(noWidth, 18, 0);
    auto cut = makeBmp(4, 4, 24);
    cut.resize(40);
    const std::string textFile = "just some text, not a picture at all\n";
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        short code;
    } cases[] = {
        {"24-bit", makeBmp(5, 3, 24), 0},
        {"top-down 8-bit", makeBmp(5, -3, 8), 0},
        {"15,728,640 bytes", big, 0},
        {"15,728,641 bytes", tooBig, 1},
        {"text named .bmp", std::vector<uint8_t>(textFile.begin(), textFile.end()), 4},
        {"short file header", {'B', 'M', 0, 0}, 3},
        {"header cut", cut, 4},
        {"header size 56", badHeader, 4},
        {"2 bits per pixel", badDepth, 4},
        {"width 0", noWidth, 4},
        {"4000 x 4000 in 100 bytes", lying, 4},
        {"lying colour count", lyingColours, 4},
        {"lying image size", lyingSize, 4},
        {"bits one byte short", shortBits, 4},
    };
    for (const Case& c : cases) {
        const Result r = readBytes(c.bytes);
        EXPECT_EQ(r.code, c.code) << c.what;
        // A refused file must leave the pointer null, and an accepted one must give a block.
        EXPECT_EQ(r.dib.empty(), c.code != 0) << c.what;
    }
    EXPECT_EQ(read(u"C:\\WM\\missing.bmp").code, 3);
    EXPECT_EQ(read(u"C:\\WM\\missing.bmp", 2, 16022).code, 0); // resource picture
}

TEST_F(Dib, PackedFormsOfTheHeaderKinds) {
    // A core header becomes an information header with its colours widened.
    auto core = makeBmp(3, 2, 4, 12);
    Result r = readBytes(core);
    ASSERT_EQ(r.code, 0);
    BITMAPINFOHEADER h = header(r);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 3);
    EXPECT_EQ(h.biHeight, 2);
    EXPECT_EQ(h.biClrUsed, 16u);
    // The 16 colours grow from 3 to 4 bytes each, 64 in all. A row of three 4-bit pixels is padded
    // to 4 bytes, so two rows make 8.
    EXPECT_EQ(r.dib.size(), 40u + 64 + 8);
    for (int i = 0; i < 16; ++i) {
        // In the file the colours start at 26, behind the 14-byte and 12-byte headers. Each triple
        // is copied in its order and the fourth byte is set to zero.
        EXPECT_EQ(std::memcmp(r.dib.data() + 40 + i * 4, core.data() + 26 + i * 3, 3), 0) << i;
        EXPECT_EQ(r.dib[40 + i * 4 + 3], 0);
    }
    // The pixels move from 26 + 48 = 74 in the file to 40 + 64 = 104 in the block.
    EXPECT_EQ(std::memcmp(r.dib.data() + 104, core.data() + 26 + 48, 8), 0);

    // A version-4 header stays whole, the bits right behind it.
    auto v4 = makeBmp(2, 2, 32, 108, 3);
    r = readBytes(v4);
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(header(r).biSize, 108u);
    // The masks of this kind lie inside the 108-byte header, so no 12 extra bytes come before the
    // 16 bytes of pixels.
    ASSERT_EQ(r.dib.size(), 108u + 16);
    EXPECT_EQ(std::memcmp(r.dib.data(), v4.data() + 14, 108 + 16), 0);

    // 32 bits with masks: the masks sit between header and bits.
    auto masked = makeBmp(2, 2, 32, 40, 3);
    r = readBytes(masked);
    ASSERT_EQ(r.code, 0);
    ASSERT_EQ(r.dib.size(), 40u + 12 + 16);
    EXPECT_EQ(std::memcmp(r.dib.data() + 40, masked.data() + 54, 12 + 16), 0);
    const auto* ph = reinterpret_cast<const BITMAPINFOHEADER*>(r.dib.data());
    // The three masks count as the colour table, which puts the bits at 40 + 12 = 52. They are not
    // colours, so no palette is made from them.
    EXPECT_EQ(DibColourTableBytes(ph), 12u);
    EXPECT_EQ(DibBits(ph), r.dib.data() + 52);
    EXPECT_EQ(MakeDibPalette(ph), nullptr);

    // A 1-bit picture gets its colour count filled in.
    r = readBytes(makeBmp(9, 2, 1));
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(header(r).biClrUsed, 2u);
    // Nine 1-bit pixels need two bytes, padded to four, and two rows make 8.
    EXPECT_EQ(header(r).biSizeImage, 8u);
}

TEST_F(Dib, FallbacksRebuildOrUseTheResource) {
    struct Case {
        const char* what;
        int flags;
        WORD id;
        short code;
        bool fileMade;
    } cases[] = {
        {"create-info rebuilds the picture", 2, 16020, 0, true},  {"resource picture", 3, 16022, 0, false},
        {"no string and no resource", 2, 16030, 5, false},        {"resource too short", 2, 16023, 5, false},
        {"create-info that cannot be drawn", 2, 16025, 5, false}, {"no fallback flags", 4, 16020, 3, false},
    };
    for (const Case& c : cases) {
        // The name takes the last digit of the id, so 16020 gives P0.WBF in both the first and the
        // last case.
        const std::u16string name = u"C:\\WM\\P" + std::u16string(1, char16_t(u'0' + c.id % 10)) + u".WBF";
        // Without this the file rebuilt by the first case would still be there for the last one,
        // which expects code 3 for a missing file.
        fs::remove(host(name));
        const Result r = read(name, c.flags, c.id);
        EXPECT_EQ(r.code, c.code) << c.what;
        EXPECT_EQ(fs::exists(host(name)), c.fileMade) << c.what;
        if (c.code == 0 && c.fileMade) {
            EXPECT_EQ(header(r).biCompression, DWORD{BI_RLE4});
            // Read again without flags or id, the picture can only come from the file that the
            // rebuild left on disk.
            EXPECT_EQ(read(name).code, 0) << "kept";
        }
        if (c.code == 0 && !c.fileMade) {
            EXPECT_EQ(header(r).biWidth, 8);
            EXPECT_EQ(header(r).biHeight, 2);
            EXPECT_EQ(r.dib.size(), 40u + 64 + 8);
        }
    }
    // A resource image read directly: lying sizes are refused without reading past it.
    auto image = makeBmp(4000, 4000, 24);
    image.resize(100);
    void* dib = nullptr;
    DWORD size = 0;
    // Sizes that do not fit the image give 5 here, where the same lie in a file gives 4.
    EXPECT_EQ(ReadWatermarkDibImage(image.data(), image.size(), &dib, &size), 5);
    EXPECT_EQ(dib, nullptr);
}

// The longer side becomes 128 and the other follows in proportion, rounded down: 3 x 1000 gives 3
// * 128 / 1000, which is 0. Small pictures are enlarged, as 50 x 50 shows.
TEST_F(Dib, ThumbnailSizesAndFiles) {
    struct Case {
        int32_t w, h;
        LONG tw, th;
    } cases[] = {{200, 100, 128, 64}, {100, 200, 64, 128}, {3, 1000, 0, 128}, {50, 50, 128, 128}};
    using SmallFn = int (*)(HWND, const BITMAPINFO*, int, WCHAR*, const WCHAR*, int, const WCHAR*);
    auto small = entry<SmallFn>("PreCreateSmallDIB");
    ASSERT_NE(small, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const auto file = makeBmp(c.w, c.h, 24);
        const auto packed = packedOf(file);
        WCHAR name[260] = {};
        const std::u16string source =
            u"C:\\Pictures\\pic" + std::u16string(1, char16_t(u'0' + c.w % 10)) + u".bmp";
        const int n = small(nullptr, reinterpret_cast<const BITMAPINFO*>(packed.data()), 8, name,
                            source.c_str(), 0, u"C:\\WM\\");
        // The pixels take one byte each, and the widths used here are multiples of four, so no row
        // padding enters the sum. For 128 x 64 it is 1024 + 8192 + 552 = 9768.
        EXPECT_EQ(n, 256 * 4 + c.tw * c.th + 552);
        WCHAR expected[260];
        ThumbnailName(source.c_str(), u"C:\\WM\\", expected);
        EXPECT_EQ(std::u16string(name), std::u16string(expected));
        auto swb = readAll(host(name));
        // The returned size leaves out the 14-byte file header.
        ASSERT_EQ(swb.size(), size_t(n) + 14);
        BITMAPINFOHEADER h;
        std::memcpy(&h, swb.data() + 14, 40);
        EXPECT_EQ(h.biWidth, c.tw);
        EXPECT_EQ(h.biHeight, c.th);
        EXPECT_EQ(h.biClrUsed, 256u);
        WatermarkRecord record{};
        std::memcpy(record.thumbnailPath, name, sizeof name);
        // The check, given the record with this path, must report the same size as the call that
        // wrote the file.
        EXPECT_EQ(CheckThumbnail(&record, 0, 1), DWORD(n));
        // The 3 x 1000 picture has a thumbnail of width 0, which an image tool could not open.
        if (c.tw > 0) {
            // With the offset of the pixels in its header the file is a plain bitmap file.
            put<uint32_t>(swb, 10, 14 + 40 + 1024);
            const fs::path copy = host(u"C:\\WM\\copy.bmp");
            writeAll(copy, swb);
            EXPECT_EQ(run("identify -format '%w %h' '" + copy.string() + "'"),
                      std::to_string(c.tw) + " " + std::to_string(c.th));
        }
    }
    // A fresh name is made in the folder.
    const auto file = packedOf(makeBmp(10, 10, 24));
    WCHAR name[260] = {};
    // Here the folder comes without its closing backslash, and the expected name shows that one is
    // put in.
    small(nullptr, reinterpret_cast<const BITMAPINFO*>(file.data()), 1, name, u"x.bmp", 1, u"C:\\WM");
    const std::u16string fresh(name);
    EXPECT_EQ(fresh.substr(0, 9), u"C:\\WM\\SWB");
    EXPECT_EQ(fresh.substr(fresh.size() - 4), u".SWB");
}

TEST(DibHelpers, PaletteOfAColourTableAndTheCube) {
    auto file = packedOf(makeBmp(2, 2, 4));
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(file.data());
    HPALETTE p = MakeDibPalette(h);
    ASSERT_NE(p, nullptr);
    PALETTEENTRY e[16];
    EXPECT_EQ(GetPaletteEntries(p, 0, 16, e), 16u);
    // Entry 15 starts 60 bytes into the table behind the 40-byte header. Colours are stored as
    // blue, green, red, so red is at + 2.
    EXPECT_EQ(e[15].peRed, file[40 + 60 + 2]);
    DeleteObject(p);
    auto rgb = packedOf(makeBmp(2, 2, 24));
    p = MakeDibPalette(reinterpret_cast<const BITMAPINFOHEADER*>(rgb.data()));
    ASSERT_NE(p, nullptr);
    PALETTEENTRY cube[256];
    EXPECT_EQ(GetPaletteEntries(p, 0, 256, cube), 256u);
    // The index holds three bits of red, three of green and two of blue. 73 is 64 + 8 + 1, which
    // gives red 32, green 32 and blue 64.
    EXPECT_EQ(cube[73].peRed, 32 * (73 % 8));
    EXPECT_EQ(cube[73].peGreen, 32 * ((73 / 8) % 8));
    EXPECT_EQ(cube[73].peBlue, 64 * (73 / 64));
    DeleteObject(p);
    const auto topDown = packedOf(makeBmp(2, -7, 24));
    // A negative height marks a top-down picture; the helper gives the number of rows.
    EXPECT_EQ(DibHeight(reinterpret_cast<const BITMAPINFOHEADER*>(topDown.data())), 7);
}

} // namespace
