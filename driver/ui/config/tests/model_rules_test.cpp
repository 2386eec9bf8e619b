// What the readers of the model data rely on, checked on the build's generated files of every model
// through the accessors the readers use.
#include "cfg_dat_fixture.h"

#include "model_data.h"

#include "vkr/testing/machine.h"
#include "vkr/unicode.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

namespace {

using namespace models::flags;

struct Loaded {
    std::string stem;
    std::unique_ptr<MemoryCfgDat> cfg;
};

std::vector<Loaded> generatedModels() {
    std::vector<Loaded> out;
    for (const char* stem : {"VKR2200", "VKR2210", "VKR2220"})
        for (const char* language : {"J", "E"}) {
            auto cfg = std::make_unique<MemoryCfgDat>(generatedModelFile(stem, language));
            EXPECT_TRUE(cfg->EnsureLoaded()) << stem << language;
            out.push_back({std::string(stem) + language, std::move(cfg)});
        }
    return out;
}

int count(bool (CCfgDat::*getter)(int*), CCfgDat& cfg) {
    int n = 0;
    (cfg.*getter)(&n);
    return n;
}

int get(bool (CCfgDat::*getter)(WORD, int*), CCfgDat& cfg, int index) {
    int v = 0;
    EXPECT_TRUE((cfg.*getter)(static_cast<WORD>(index), &v));
    return v;
}

// The print mode of a media with a mode id, or -1.
int modeIndex(CCfgDat& cfg, int media, int id) {
    for (int i = 0; i < count(&CCfgDat::GetPrintModeCount, cfg); ++i)
        if (get(&CCfgDat::GetPrintModeAt12, cfg, i) == media && get(&CCfgDat::GetPrintModeAt0, cfg, i) == id)
            return i;
    return -1;
}

int qualityValue(CCfgDat& cfg, int mode, int kind) {
    return get(kind == 1 ? &CCfgDat::GetPrintModeWord116 : &CCfgDat::GetPrintModeWord204, cfg, mode);
}

struct Rule {
    const char* what;
    std::function<void(CCfgDat&)> check;
};

const Rule kRules[] = {
    {"the preset scans over the first B records see a preset of every mode and colour kind",
     [](CCfgDat& cfg) {
         const int a = count(&CCfgDat::GetPrintSettingCountA, cfg),
                   b = count(&CCfgDat::GetPrintSettingCountB, cfg);
         EXPECT_GE(b, a);
         for (int m = 0; m < count(&CCfgDat::GetPrintModeCount, cfg); ++m) {
             if (cfg.TestPrintModeAt24(static_cast<WORD>(m), kModeHidden))
                 continue;
             const int mask = get(&CCfgDat::GetPrintModeAt48, cfg, m);
             for (int kind : {0, 1}) {
                 if ((mask & (kind == 1 ? kKindMask1 : kKindMask0)) == 0)
                     continue;
                 bool found = false;
                 for (int i = 0; i < b && !found; ++i)
                     found = get(&CCfgDat::GetPrintSettingAt8, cfg, i) ==
                                 get(&CCfgDat::GetPrintModeAt12, cfg, m) &&
                             get(&CCfgDat::GetPrintSettingAt6, cfg, i) ==
                                 get(&CCfgDat::GetPrintModeAt0, cfg, m) &&
                             get(&CCfgDat::GetPrintSettingAt12, cfg, i) == kind;
                 EXPECT_TRUE(found) << "mode " << m << " kind " << kind;
             }
         }
         std::set<int> groupC;
         for (int i = count(&CCfgDat::GetPrintSettingCountAB, cfg);
              i < count(&CCfgDat::GetPrintSettingCount, cfg); ++i)
             groupC.insert(get(&CCfgDat::GetPrintSettingAt0, cfg, i));
         EXPECT_TRUE(groupC.count(6) && groupC.count(7));
     }},
    {"a changed media lands on a preset of its default quality, for colour and the other kinds",
     [](CCfgDat& cfg) {
         for (int t = 0; t < count(&CCfgDat::GetMediaTypeCount, cfg); ++t) {
             const int media = get(&CCfgDat::GetMediaTypeAt0, cfg, t);
             for (int kind : {1, 0}) {
                 const int want =
                     get(kind == 1 ? &CCfgDat::GetMediaTypeByte44 : &CCfgDat::GetMediaTypeByte45, cfg, t);
                 bool offered = false;
                 for (int i = 0; i < count(&CCfgDat::GetPrintSettingCount, cfg) && !offered; ++i) {
                     if (get(&CCfgDat::GetPrintSettingAt8, cfg, i) != media ||
                         (get(&CCfgDat::GetPrintSettingAt12, cfg, i) == 1) != (kind == 1))
                         continue;
                     const int m = modeIndex(cfg, media, get(&CCfgDat::GetPrintSettingAt6, cfg, i));
                     offered = m >= 0 && qualityValue(cfg, m, kind) == want;
                 }
                 EXPECT_TRUE(offered) << "media " << media << " kind " << kind;
             }
         }
     }},
    {"one default media of each kind, one default media and a default paper size",
     [](CCfgDat& cfg) {
         int first = 0, second = 0, defaultMedia = 0, defaultPaper = 0;
         for (int t = 0; t < count(&CCfgDat::GetMediaTypeCount, cfg); ++t) {
             first += cfg.TestMediaTypeAt8(static_cast<WORD>(t), kMediaDefaultKindFirst);
             second += cfg.TestMediaTypeAt8(static_cast<WORD>(t), kMediaDefaultKindSecond);
             defaultMedia += cfg.TestMediaTypeAt12(static_cast<WORD>(t), kMediaBDefault);
         }
         for (int p = 0; p < count(&CCfgDat::GetPaperSizeCount, cfg); ++p)
             defaultPaper += cfg.TestPaperSizeAt20(static_cast<WORD>(p), kPaperDefaultSize);
         EXPECT_EQ(first, 1);
         EXPECT_EQ(second, 1);
         EXPECT_EQ(defaultMedia, 1);
         EXPECT_EQ(defaultPaper, 1);
     }},
    {"a paper is offered by exactly the sources whose size limits it fits, and by one at least",
     [](CCfgDat& cfg) {
         for (int p = 0; p < count(&CCfgDat::GetPaperSizeCount, cfg); ++p) {
             int32_t size[2] = {};
             ASSERT_TRUE(cfg.GetPaperSizeQword8(static_cast<WORD>(p), size, 8));
             const int w = models::tenthMm(size[0]), h = models::tenthMm(size[1]);
             uint32_t expected = 0;
             for (int s = 0; s < count(&CCfgDat::GetPaperSourceCount, cfg); ++s)
                 if (get(&CCfgDat::GetPaperSourceAt60, cfg, s) <= w &&
                     w <= get(&CCfgDat::GetPaperSourceAt56, cfg, s) &&
                     get(&CCfgDat::GetPaperSourceAt68, cfg, s) <= h &&
                     h <= get(&CCfgDat::GetPaperSourceAt64, cfg, s))
                     expected |= 3u << (2 * s);
             const int id = get(&CCfgDat::GetPaperSizeAt0, cfg, p);
             EXPECT_EQ(static_cast<uint32_t>(get(&CCfgDat::GetPaperSizeAt16, cfg, p)), expected) << id;
             EXPECT_NE(expected, 0u) << id;
             EXPECT_LE(get(&CCfgDat::GetPaperSizeAt6, cfg, p), 1) << id;
         }
     }},
    {"the locale's first default paper, metric and inch, is taken by the default source",
     [](CCfgDat& cfg) {
         for (uint32_t bit : {kPaperClassMetric, kPaperClassInch}) {
             int p = 0;
             const int n = count(&CCfgDat::GetPaperSizeCount, cfg);
             while (p < n && !cfg.TestPaperSizeAt4(static_cast<WORD>(p), bit))
                 ++p;
             ASSERT_LT(p, n) << bit;
             EXPECT_NE(get(&CCfgDat::GetPaperSizeAt16, cfg, p) & 3, 0) << bit;
         }
     }},
    {"photo correction is offered by colour modes exactly when the header advertises it",
     [](CCfgDat& cfg) {
         int photo = 0;
         for (int m = 0; m < count(&CCfgDat::GetPrintModeCount, cfg); ++m)
             if (cfg.TestPrintModeAt24(static_cast<WORD>(m), kModePhotoCorrection)) {
                 ++photo;
                 EXPECT_NE(get(&CCfgDat::GetPrintModeAt48, cfg, m) & kKindMask1, 0) << m;
             }
         EXPECT_EQ(cfg.TestHeaderFlagsB(kHeaderPhotoCorrection), photo > 0);
     }},
    {"media exclude only paper-handling classes the model offers",
     [](CCfgDat& cfg) {
         for (int t = 0; t < count(&CCfgDat::GetMediaTypeCount, cfg); ++t) {
             const WORD i = static_cast<WORD>(t);
             EXPECT_TRUE(!cfg.TestMediaTypeAt8(i, kMediaNotSourceKind1) ||
                         cfg.TestHeaderFlagsA(kHeaderSourceKind1))
                 << t;
             EXPECT_TRUE(!cfg.TestMediaTypeAt8(i, kMediaNotSourceKind2) ||
                         cfg.TestHeaderFlagsD(kHeaderSourceKind2))
                 << t;
             EXPECT_TRUE(!cfg.TestMediaTypeAt12(i, kMediaBNotKind3Variant1 | kMediaBNotKind3Variant2) ||
                         cfg.TestHeaderFlagsD(kHeaderSourceKind3))
                 << t;
         }
     }},
    {"the job records are built in the versions the job engine reads",
     [](CCfgDat& cfg) {
         uint8_t bytes[16] = {};
         ASSERT_TRUE(cfg.CopyDataHeaderBytes140(bytes, 16));
         for (int k = 0; k < 10; ++k)
             EXPECT_TRUE(k == 2 || bytes[k] == models::kJobRecordVersions[k]) << 140 + k;
     }},
};

} // namespace

TEST(ModelRules, GeneratedFilesGiveTheirReadersWhatTheyRelyOn) {
    auto loaded = generatedModels();
    for (const Rule& rule : kRules)
        for (auto& m : loaded) {
            SCOPED_TRACE(m.stem + ": " + rule.what);
            rule.check(*m.cfg);
        }
}

// Every name the model tables refer to exists in every UI language.
TEST(ModelRules, NamedStringsExistInEveryLanguage) {
    vkr::testing::Machine machine;
    std::set<int> ids;
    for (auto traits : {models::vkR2200(), models::vkR2210(), models::vkR2220()})
        for (int id : models::referencedStringIds(models::buildModel(traits)))
            ids.insert(id);
    for (const char* module : {"UitextE.so", "UitextJ.so", "UitextC.so", "UitextT.so"}) {
        const std::u16string path = vkr::toUtf16((vkr::testing::outDir() / module).string());
        HMODULE h = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(h, nullptr) << module;
        for (int id : ids) {
            WCHAR text[128] = {};
            EXPECT_GT(LoadStringW(h, static_cast<UINT>(id), text, 128), 0) << module << " string " << id;
        }
        FreeLibrary(h);
    }
}
