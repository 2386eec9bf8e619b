// Request, session, plan and lifecycle of the pipeline.
#include <gtest/gtest.h>

#include <cstring>

#include "engine_double.h"
#include "fault_guard.h"
#include "qc_tree.h"

namespace {

// The value is 16.16 fixed point: 0x168 is 360, so 360 dpi is 360 * 65536 = 23592960. The other
// resolutions in these tests read the same way, 0x960000 being 150, 0x780000 being 120 and
// 0xB40000 being 180.
constexpr uint32_t DPI360 = 0x1680000;

// Holds one session and one pipeline for a test. The engine double is declared first, so it is
// constructed before the session is made and destroyed only after ~Pipe has run. The arguments of
// MakeRequest are mode, sub-mode, level and noise, in the order the case tables below use them.
struct Pipe {
    EngineDouble engine;
    QCSession* session = nullptr;
    QCPipeline* pipe = nullptr;
    explicit Pipe(QCCorrRequest request = MakeRequest(6, -1, 0, 0), int scaling = 1) {
        EXPECT_EQ(QCSession_Create(scaling, &request, nullptr, &session), 0);
        EXPECT_EQ(QCPipe_Create(session, nullptr, &pipe), 0);
    }
    // The pipeline was created from the session, so it goes first. A test that destroys the
    // pipeline itself has to set pipe to null, or it would be destroyed twice here.
    ~Pipe() {
        if (pipe)
            QCPipe_Destroy(pipe);
        QCSession_Destroy(session);
    }
    // Runs QCPipe_Begin and keeps what it writes back: resolution, margins and factor go straight
    // into the members, the destination geometry is copied out afterwards. A destLayout of 0 means
    // the same layout as the source.
    int begin(int kind, int w, int h, int dw, int dh, uint32_t res = DPI360, uint32_t layout = 1,
              int fast = 0, uint32_t destLayout = 0) {
        QCBitmapGeometry src = Geometry(w, h, layout),
                         dst = Geometry(dw, dh, destLayout ? destLayout : layout);
        resolution = res;
        int rc = QCPipe_Begin(pipe, kind, &src, &dst, &resolution, &margins[0], &margins[1], &margins[2],
                              &margins[3], &factor, fast);
        dest = dst;
        return rc;
    }
    uint32_t resolution = 0;
    int32_t margins[4] = {}, factor = 0;
    QCBitmapGeometry dest{};
};

// Each case gets a fresh Pipe, and a refused Begin has to leave begun at 0. The first row has
// equal layouts, so only its 150 dpi can cause the 15; the other rows keep 360 dpi and vary the
// pair of layouts.
TEST(ImagingBegin, CodesBeforeAnythingElse) {
    struct Case {
        uint32_t res, src, dst;
        int expected;
    } cases[] = {
        {0x960000, 3, 3, 15}, // off the ladder before the layouts are looked at
        {DPI360, 1, 2, 17},
        {DPI360, 3, 1, 4},
        {DPI360, 1, 3, 6},
    };
    for (const auto& c : cases) {
        Pipe p;
        EXPECT_EQ(p.begin(1, 100, 100, 300, 300, c.res, c.src, 0, c.dst), c.expected)
            << c.res << " " << c.src;
        EXPECT_EQ(p.pipe->begun, 0);
    }
}

// With factor 2, h lines become 2 * h - 1, so 100 gives 199 and 1 stays 1. The effective
// resolution is divided by the destination height first and truncated: 23592960 / 300 = 78643,
// times 199 = 15649957. At 120 and 180 dpi the factor stays 1 even for 10 lines enlarged to 3000.
TEST(ImagingBegin, EnlargementFactor) {
    struct Case {
        uint32_t res;
        int h, dh, factor, scaledH;
        uint32_t effective;
    } cases[] = {
        {DPI360, 100, 300, 2, 199, 15649957},
        {0x780000, 10, 3000, 1, 10, 0},
        {0xB40000, 10, 3000, 1, 10, 0},
        {DPI360, 1, 3, 2, 1, 23592960u / 3},
    };
    for (const auto& c : cases) {
        int32_t k, sw, sh;
        uint32_t eff;
        ASSERT_EQ(QCPipe_PlanFactor(c.res, c.h, c.h, c.dh, &k, &sw, &sh, &eff), 0);
        EXPECT_EQ(k, c.factor) << c.res << " " << c.h;
        EXPECT_EQ(sh, c.scaledH);
        // An effective value of 0 in the table means that the resolution is not compared for that
        // row.
        if (c.effective) {
            EXPECT_EQ(eff, c.effective);
        }
    }
    int32_t k, sw, sh;
    uint32_t eff;
    // 65536 lines no longer wrap to a resolution of 0.
    ASSERT_EQ(QCPipe_PlanFactor(DPI360, 70000, 70000, 70000, &k, &sw, &sh, &eff), 0);
    // Equal heights must give the resolution back unchanged. Dividing first would lose some of it
    // here: 23592960 / 70000 truncates to 337, and 337 * 70000 is only 23590000.
    EXPECT_EQ(k, 1);
    EXPECT_EQ(eff, DPI360);
    // A height of zero on either the source or the destination side is refused with 11.
    EXPECT_EQ(QCPipe_PlanFactor(DPI360, 0, 10, 10, &k, &sw, &sh, &eff), 11);
    EXPECT_EQ(QCPipe_PlanFactor(DPI360, 10, 10, 0, &k, &sw, &sh, &eff), 11);
}

// The caller's destination geometry and resolution are replaced by the planned ones: the 300 x 300
// asked for comes back as 199 x 199 at the lower effective resolution. A second Begin on the same
// pipeline is refused with 14.
TEST(ImagingBegin, PlanWritesBackAndMargins) {
    Pipe p;
    ASSERT_EQ(p.begin(1, 100, 100, 300, 300), 0);
    EXPECT_EQ(p.factor, 2);
    EXPECT_EQ(p.dest.width, 199);
    EXPECT_EQ(p.dest.height, 199);
    EXPECT_EQ(p.resolution, 15649957u);
    EXPECT_EQ(p.margins[0], 1);
    EXPECT_EQ(p.margins[2], 2);
    EXPECT_EQ(p.begin(1, 100, 100, 300, 300), 14);
}

// Both runs use the same unscaled picture and differ only in the noise value, 0 against 2, so the
// 10 added to each of the four margins comes from noise reduction alone. The base margin at index
// 0 is 2, hence 12 with noise.
TEST(ImagingBegin, NoiseMarginsGrowByTen) {
    int32_t without[4], with[4];
    {
        Pipe p(MakeRequest(6, 0, 0, 0));
        ASSERT_EQ(p.begin(0, 100, 100, 100, 100), 0);
        std::memcpy(without, p.margins, sizeof without);
    }
    {
        Pipe p(MakeRequest(6, 0, 0, 2));
        ASSERT_EQ(p.begin(0, 100, 100, 100, 100), 0);
        std::memcpy(with, p.margins, sizeof with);
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(with[i], without[i] + 10);
    EXPECT_EQ(without[0], 2);
}

TEST(ImagingBegin, FastModeWithoutCorrectionStageIsNothingToDo) {
    Pipe p(MakeRequest(-1, 0, 0, 0));
    EXPECT_EQ(p.begin(1, 100, 100, 100, 100, DPI360, 1, 1), 18);
    // The pipeline whose Begin failed frees only itself.
    EXPECT_EQ(p.pipe->chain, nullptr);
    // Destroyed by hand so that the engine's calls can be counted afterwards; clearing pipe keeps
    // ~Pipe from doing it again. No release may reach the engine, because this pipeline never
    // started anything there.
    EXPECT_EQ(QCPipe_Destroy(p.pipe), 0);
    p.pipe = nullptr;
    EXPECT_EQ(p.engine.count("release"), 0);
}

// Here 0x10000 is an outcome of its own and not a refusal: with equal sizes and sub-mode -1 no
// stage chain is built, yet the analysis is still wanted.
TEST(ImagingBegin, PassThroughWithoutScalingOrFilters) {
    Pipe p(MakeRequest(6, -1, 0, 0));
    EXPECT_EQ(p.begin(0, 50, 40, 50, 40), 0x10000);
    EXPECT_EQ(p.pipe->analysisWanted, 1);
    EXPECT_EQ(p.pipe->chain, nullptr);
}

// Whether a level is accepted depends on the rest of the request: 7 is refused for mode 12 with
// sub-mode 0 but passes for mode 3 with sub-mode -1. Noise 3 is refused where 2 passes.
TEST(ImagingRequest, Validation) {
    struct Case {
        int mode, subMode, level, noise, expected;
    } cases[] = {
        {0, -1, 0, 0, 11}, {1, -1, 0, 0, 11}, {2, -1, 0, 0, 11}, {4, -1, 0, 0, 11},
        {5, -1, 0, 0, 11}, {12, 0, 7, 0, 11}, {12, 0, 5, 3, 11}, {12, 1, 0, 0, 11},
        {3, -1, 7, 0, 0},  {-1, -1, 0, 0, 0}, {12, 0, 10, 2, 0},
    };
    for (const auto& c : cases) {
        QCCorrRequest r = MakeRequest(c.mode, c.subMode, c.level, c.noise);
        EXPECT_EQ(QCRequest_Validate(&r), c.expected) << c.mode << " " << c.level;
    }
}

// With sub-mode 0 the sharpness follows the requested level, 0 giving 2, 5 giving 3 and 10 giving
// 4, while the rows with sub-mode -1 get 0. Noise 1 becomes the word 2 for mode 10 but 0 for mode
// 9, whose row differs in colorInfo instead.
TEST(ImagingRequest, Translation) {
    struct Case {
        int mode, subMode, level, noise;
        int scene, contrast, sharpness, noiseWord, colorInfo;
    } cases[] = {
        {12, 0, 5, 0, 5, 3, 3, 0, 0},  {7, 0, 0, 2, 1, 3, 2, 0, 1},   {10, 0, 10, 1, 2, 2, 4, 2, 0},
        {11, -1, 5, 0, 3, 4, 0, 0, 0}, {-1, -1, 0, 0, 0, 0, 0, 0, 0}, {9, 0, 0, 1, 1, 3, 2, 0, 5},
    };
    for (const auto& c : cases) {
        QCCorrRequest r = MakeRequest(c.mode, c.subMode, c.level, c.noise);
        // Left uninitialised, so the translation itself has to write every field compared below.
        QCCorrSettings s;
        ASSERT_EQ(QCRequest_Translate(&r, &s), 0);
        EXPECT_EQ(s.customScene, c.scene) << c.mode;
        EXPECT_EQ(s.contrast, c.contrast) << c.mode;
        EXPECT_EQ(s.sharpness, c.sharpness) << c.mode;
        EXPECT_EQ(s.noiseSetting, c.noiseWord) << c.mode;
        EXPECT_EQ(s.colorInfo, c.colorInfo) << c.mode;
        // The translated level is 5 in each row, whatever level the request carried; 0 and 10
        // occur too.
        EXPECT_EQ(s.level, 5);
    }
}

TEST(ImagingSession, TablePathAndVersion) {
    QCCorrRequest r = MakeRequest(6, -1, 0, 0);
    QCSessionParams t{};
    t.version = 1;
    std::memset(t.paramFilePath, 'a', sizeof t.paramFilePath); // no terminator: too long
    QCSession* s = nullptr;
    EXPECT_EQ(QCSession_Create(1, &r, &t, &s), 11);
    // With the terminator in the last place, 259 characters are the longest path this test
    // accepts.
    t.paramFilePath[259] = 0;
    ASSERT_EQ(QCSession_Create(1, &r, &t, &s), 0);
    EXPECT_EQ(std::strlen(s->tablePath), 259u);
    EXPECT_EQ(s->tablePathAddress, s->tablePath);
    EXPECT_EQ(QCSession_Destroy(s), 0);
    t.version = 2;
    EXPECT_EQ(QCSession_Create(1, &r, &t, &s), 11);
    QCCorrRequest bad = MakeRequest(4, -1, 0, 0);
    EXPECT_EQ(QCSession_Create(1, &bad, nullptr, &s), 11);
}

// A table holds 256 products per weight, one after the other, so entry i * 256 + v is v times
// weight i; checking v = 1 and v = 255 pins the slope. For factor 2 the weights add up to 512, as
// 0 + 512 and -256 + 768 do.
TEST(ImagingSession, WeightTables) {
    struct Case {
        int subMode, level, k;
        int32_t w[6];
    } cases[] = {
        {-1, 0, 2, {0, 512}},
        {0, 5, 2, {-256, 768}},
        {-1, 0, 3, {-152, 834, 417, -76}},
        {0, 10, 4, {-216, 936, 376, -72, -192, 704}},
    };
    for (const auto& c : cases) {
        QCCorrRequest r = MakeRequest(6, c.subMode, c.level, 0);
        QCSession* s = nullptr;
        ASSERT_EQ(QCSession_Create(1, &r, nullptr, &s), 0);
        int32_t* t = nullptr;
        ASSERT_EQ(QCSession_GetWeights(s, c.k, 0, &t), 0);
        // Factors 2, 3 and 4 have 2, 4 and 6 weights. Factor 5 has no table and gives -1 below.
        int n = c.k == 2 ? 2 : c.k == 3 ? 4 : 6;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(t[i * 256 + 1], c.w[i]);
            EXPECT_EQ(t[i * 256 + 255], 255 * c.w[i]);
        }
        // A second request must return the same pointer: the session builds a table once and keeps
        // it, and callers don't free it.
        int32_t* again = nullptr;
        QCSession_GetWeights(s, c.k, 0, &again);
        EXPECT_EQ(again, t);
        int32_t* plain = nullptr;
        ASSERT_EQ(QCSession_GetWeights(s, 2, 1, &plain), 0);
        // With the third argument 1 the second weight is 512 in every case (2 * 512 = 1024), even
        // where the request's sub-mode and level made it 768.
        EXPECT_EQ(plain[256 + 2], 1024);
        EXPECT_EQ(QCSession_GetWeights(s, 5, 0, &t), -1);
        EXPECT_EQ(QCSession_Destroy(s), 0);
    }
}

// The short side is limited to 240 and the long side to 320, each on its own: 300 x 2000 becomes
// 240 x 320, where keeping the proportions would give 48 x 320. A width of 239 is refused with
// 1006 and leaves both outputs at 0, while 240 x 300 passes unchanged.
TEST(ImagingAnalysis, SamplingSize) {
    struct Case {
        int w, h, sw, sh, rc;
    } cases[] = {{300, 2000, 240, 320, 0},
                 {1600, 1200, 320, 240, 0},
                 {239, 1000, 0, 0, 1006},
                 {240, 300, 240, 300, 0}};
    for (const auto& c : cases) {
        int32_t sw = 0, sh = 0;
        EXPECT_EQ(QCAnalysis_SamplingSize(c.w, c.h, &sw, &sh), c.rc);
        EXPECT_EQ(sw, c.sw);
        EXPECT_EQ(sh, c.sh);
    }
}

// Without camera data the level follows the picture size: the height stays 300 and widths of 400,
// 900 and 3000 give 1, 2 and 3. With the camera data the level still drops from 3 to 2 for the
// smaller picture.
TEST(ImagingAnalysis, DenoiseLevel) {
    QCCameraInfo cam{};
    cam.present = 1;
    cam.isoSpeed = {1, 800};
    // 10^8 / 1581.14^2 = 40 square micrometres per pixel
    cam.focalPlaneXResolution = {1, 158114, 100};
    cam.focalPlaneYResolution = {1, 158114, 100};
    cam.focalPlaneResolutionUnit = {1, 3};
    struct Case {
        const QCCameraInfo* camera;
        int w, h, level;
    } cases[] = {{&cam, 3000, 2000, 3},
                 {&cam, 900, 600, 2},
                 {nullptr, 400, 300, 1},
                 {nullptr, 900, 300, 2},
                 {nullptr, 3000, 300, 3}};
    for (const auto& c : cases) {
        QCColorControl d{};
        d.sourceWidth = c.w, d.sourceHeight = c.h;
        d.camera = const_cast<QCCameraInfo*>(c.camera);
        QCCorrObject rec{};
        QCCorrSettings s{};
        s.noiseSetting = 2;
        QCAnalysisResult a{};
        QCAmounts dec{};
        ASSERT_EQ(QCPipe_ChooseDenoiseLevel(&d, &rec, &s, &a, &dec), 0);
        EXPECT_EQ(dec.noiseReduction, c.level) << c.w;
    }
}

// The last argument of the feed is 0 for more to come and 1 for the final call; 2 is refused with
// 11 before the engine is touched. The engine starts at the first accepted feed and gets one call
// per line, three for this piece. The final feed needs no lines and runs finish, releaseBuffers
// and calculate in that order. Any feed after that gives 14.
TEST(ImagingAnalysis, CallOrder) {
    Pipe p(MakeRequest(6, -1, 0, 0));
    // Stages wait for the analysis; the final feed builds them.
    ASSERT_EQ(p.begin(1, 100, 100, 300, 300), 0);
    EXPECT_EQ(p.pipe->analysisState, 0);
    uint8_t line[300 * 3] = {};
    QCBitmapGeometry piece = Geometry(100, 3, 1);
    EXPECT_EQ(QCPipe_FeedAnalysisLines(p.pipe, 0, 0, &piece, line, 2), 11);
    EXPECT_EQ(QCPipe_FeedAnalysisLines(p.pipe, 0, 0, &piece, line, 0), 0);
    EXPECT_EQ(QCPipe_FeedAnalysisLines(p.pipe, 0, 3, nullptr, nullptr, 1), 0);
    EXPECT_EQ(p.pipe->analysisState, 3);
    EXPECT_NE(p.pipe->chain, nullptr);
    std::vector<std::string> expected = {"begin",  "feed",           "feed",     "feed",
                                         "finish", "releaseBuffers", "calculate"};
    EXPECT_EQ(p.engine.calls, expected);
    EXPECT_EQ(QCPipe_FeedAnalysisLines(p.pipe, 0, 0, &piece, line, 0), 14);
}

TEST(ImagingAnalysis, NotWantedAndRefusedFormat) {
    {
        Pipe p(MakeRequest(-1, 0, 0, 0));
        // With correction switched off the final feed succeeds without a single call to the
        // engine.
        p.pipe->correction = 0;
        EXPECT_EQ(QCPipe_FeedAnalysisLines(p.pipe, 0, 0, nullptr, nullptr, 1), 0);
        EXPECT_TRUE(p.engine.calls.empty());
    }
    Pipe p;
    // The engine's code surfaces at the first feed and not in Begin, which still returns 0. The
    // engine's 1002 becomes 24 and its 1006 becomes 7, and the second feed shows that a failed
    // start is tried again.
    p.engine.beginCode = 1002;
    ASSERT_EQ(p.begin(1, 100, 100, 300, 300), 0);
    EXPECT_EQ(QCPipe_FeedAnalysisLines(p.pipe, 0, 0, nullptr, nullptr, 0), 24);
    p.engine.beginCode = 1006;
    EXPECT_EQ(QCPipe_FeedAnalysisLines(p.pipe, 0, 0, nullptr, nullptr, 0), 7);
}

// State 2 is set by hand so that Begin itself runs the calculation and would build the stages.
// Codes 1, 1107 and 1200 all come out as 7 and the 5 as 20; after any of them no chain may exist.
TEST(ImagingAnalysis, CalculationFailures) {
    for (int code : {1, 1107, 1200, 5}) {
        Pipe p(MakeRequest(6, 0, 0, 0));
        p.engine.calculateCode = code;
        p.pipe->analysisState = 2; // analysis done: Begin builds
        EXPECT_EQ(p.begin(0, 50, 50, 50, 50), code == 5 ? 20 : 7) << code;
        EXPECT_EQ(p.pipe->chain, nullptr);
    }
}

// Every allocation refused in turn gives 7 and leaves nothing behind.
TEST(ImagingFaults, EachAllocationRefused) {
    EngineDouble engine;
    engine.tables.noiseSize = 7;
    for (int kind : {0, 1}) {
        // Refuses the n-th allocation and repeats with the next n until a run makes fewer than n,
        // which means nothing was refused. If a full run made 12, passes 1 to 12 would each lose
        // one and pass 13 would end the loop.
        for (long n = 1;; ++n) {
            FaultGuard guard(n);
            QCCorrRequest r = MakeRequest(6, 0, 5, 2);
            QCSession* s = nullptr;
            int rc = QCSession_Create(1, &r, nullptr, &s);
            if (rc) {
                EXPECT_EQ(rc, 7);
                EXPECT_EQ(guard.faults.live, 0) << n;
                // A session that failed has used up this n, so the loop goes on without the end
                // check; there is nothing to destroy.
                continue;
            }
            QCPipeline* p = nullptr;
            rc = QCPipe_Create(s, nullptr, &p);
            if (rc == 0) {
                // Treating the analysis as done makes Begin build the stages at once, so their
                // allocations are refused in turn as well.
                p->analysisState = 2;
                QCBitmapGeometry src = Geometry(60, 50, 2), dst = Geometry(180, 150, 2);
                uint32_t res = DPI360;
                int32_t m[4], f;
                rc = QCPipe_Begin(p, kind, &src, &dst, &res, &m[0], &m[1], &m[2], &m[3], &f, 0);
                // Destroy follows a failed Begin too and has to free whatever part was built, or
                // the live count below is not 0.
                EXPECT_EQ(QCPipe_Destroy(p), 0);
            }
            EXPECT_TRUE(rc == 0 || rc == 7) << n << " " << rc;
            QCSession_Destroy(s);
            EXPECT_EQ(guard.faults.live, 0) << n;
            if (guard.faults.allocCalls < n)
                break;
        }
    }
}

} // namespace

namespace {

TEST(ImagingAnalysis, BeginWritesTheBasicKeys) {
    QCCorrRequest r = MakeRequest(6, -1, 0, 0);
    QCSession* s = nullptr;
    ASSERT_EQ(QCSession_Create(1, &r, nullptr, &s), 0);
    // The record is a copy, but the keys are read back through the session's own root: the start
    // writes into the session's tree, while flags and faceDetection are checked on the copy.
    QCCorrObject record = s->record;
    QCColorControl d{};
    d.sampleBits = 8;
    d.pixelKind = 1;
    d.lineWidth = d.sourceWidth = 300;
    d.lineCount = d.sourceHeight = 2000;
    QCSampling* handle = nullptr;
    // Both refusals come before the good start and use the same record and handle. Width 239 is
    // one below the minimum that the sampling size accepts.
    d.pixelKind = 9;
    EXPECT_EQ(QCAnalysis_Begin(&d, &record, &handle), 1002);
    d.pixelKind = 1;
    d.lineWidth = 239;
    EXPECT_EQ(QCAnalysis_Begin(&d, &record, &handle), 1006);
    d.lineWidth = 300;
    ASSERT_EQ(QCAnalysis_Begin(&d, &record, &handle), 0);
    EXPECT_EQ(record.flags, 768u);
    EXPECT_EQ(record.faceDetection, 1u);
    uint32_t sw = 0, sh = 0, w = 0;
    const char* format = nullptr;
    int32_t use = -1;
    double gamma = 0;
    // Each entry names a key, the type expected and where to store the value; the entry with a
    // null name ends the list. The variable behind ptr must match the type given.
    const QCParamEntry get[] = {
        {".BasicInfo.SamplingWidth", QCV_UINT, 0, {.ptr = &sw}},
        {".BasicInfo.SamplingHeight", QCV_UINT, 0, {.ptr = &sh}},
        {".BasicInfo.OrgImageWidth", QCV_UINT, 0, {.ptr = &w}},
        {".BasicInfo.PixelFormat", QCV_STRING, 0, {.ptr = &format}},
        {".BasicInfo.ColorSpace.Gamma", QCV_DOUBLE, 0, {.ptr = &gamma}},
        {".Preset.QCParamP.Okao.1.Use.Index", QCV_INT, 0, {.ptr = &use}},
        {nullptr, 0, 0, {}},
    };
    EXPECT_EQ(QCTree_GetValues(s->root, get), 0);
    EXPECT_EQ(sw, 240u);
    EXPECT_EQ(sh, 320u);
    EXPECT_EQ(w, 300u);
    EXPECT_STREQ(format, "BGR24");
    EXPECT_DOUBLE_EQ(gamma, 2.2);
    EXPECT_EQ(use, 1);
    ASSERT_NE(handle, nullptr);
    // The sampling handle belongs to the test once the start has succeeded, so its buffers are
    // released here, before the session goes.
    QCEngine_DefaultOps().releaseBuffers(&d, handle);
    EXPECT_EQ(QCSession_Destroy(s), 0);
}

} // namespace
