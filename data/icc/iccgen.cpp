// Makes the package's ICC profiles with LittleCMS: the two standard RGB spaces the driver recognises by
// file name, and the driver's own printer profiles with their private tags. Version 2 profiles, so that
// 'desc' is the text description the driver reads.
//
// usage: iccgen <output folder>
#include <lcms2.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Driver names that mark a profile as this driver's ('drvn').
constexpr const char* kDriverNames[] = {"VK-R2200", "VK-R2210", "VK-R2220"};
// Version of the driver's colour tables that the profiles were made for ('LUTI').
constexpr uint16_t kLutVersion = 1;

// How a printer reproduces device RGB on one kind of media, relative to the paper white: the darkest
// black it reaches and how much chroma the inks keep; paperTint is the b* of the paper itself.
struct PrinterModel {
    const char* file;
    const char* description;
    std::vector<uint32_t> media; // media type ids of 'mdea'; empty: media independent
    double blackL;
    double chroma;
    double paperL;
    double paperB;
};
const PrinterModel kPrinters[] = {
    {"VKR22RGB.icc", "VK-R2200 series RGB", {}, 9.0, 0.86, 95.0, -1.5},
    {"VKR22MAT.icc", "VK-R2200 series matte label", {1, 2, 5}, 12.0, 0.80, 94.0, -1.0},
    {"VKR22GLS.icc", "VK-R2200 series gloss label", {3, 4}, 6.0, 0.92, 96.0, -2.5},
};

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}
// Private tags start with their own signature and four reserved bytes, as ICC tag types do.
std::vector<uint8_t> privateTag(uint32_t sig) {
    std::vector<uint8_t> b;
    put32(b, sig);
    put32(b, 0);
    return b;
}

bool writeRaw(cmsHPROFILE h, uint32_t sig, const std::vector<uint8_t>& data) {
    return cmsWriteRawTag(h, cmsTagSignature(sig), data.data(), cmsUInt32Number(data.size()));
}

bool setText(cmsHPROFILE h, cmsTagSignature tag, const char* text) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    bool ok = mlu && cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(h, tag, mlu);
    cmsMLUfree(mlu);
    return ok;
}

// The creation date is fixed (2026-01-<day> 12:00:00), so that the build is reproducible and the
// driver's choice of the newest of its profiles is deterministic; LittleCMS would take the clock.
bool save(cmsHPROFILE h, const std::string& folder, const char* file, const char* description, int day) {
    cmsSetProfileVersion(h, 2.1);
    cmsUInt32Number size = 0;
    bool ok = setText(h, cmsSigProfileDescriptionTag, description) &&
              setText(h, cmsSigCopyrightTag, "No copyright, use freely") &&
              cmsSaveProfileToMem(h, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    ok = ok && size >= 128 && cmsSaveProfileToMem(h, bytes.data(), &size);
    if (ok) {
        std::vector<uint8_t> date;
        for (int v : {2026, 1, day, 12, 0, 0})
            put16(date, uint16_t(v));
        std::copy(date.begin(), date.end(), bytes.begin() + 24);
        std::string path = folder + "/" + file;
        FILE* f = std::fopen(path.c_str(), "wb");
        ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        ok = f && std::fclose(f) == 0 && ok;
    }
    if (!ok)
        std::fprintf(stderr, "iccgen: cannot write %s\n", file);
    return ok;
}

cmsHPROFILE standardRgb(double gamma, const cmsCIExyYTRIPLE& primaries) {
    cmsCIExyY d65;
    cmsWhitePointFromTemp(&d65, 6504);
    cmsToneCurve* curve = cmsBuildGamma(nullptr, gamma);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(curve);
    return h;
}

// Samplers of the printer tables. Device RGB goes to Lab through sRGB, then into the printer's range.
struct Sampling {
    const PrinterModel* model;
    cmsHTRANSFORM rgbToLab;
    cmsHTRANSFORM labToRgb;
};

int sampleAToB(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    auto* s = static_cast<Sampling*>(cargo);
    double rgb[3] = {in[0] / 65535.0, in[1] / 65535.0, in[2] / 65535.0};
    cmsCIELab lab;
    cmsDoTransform(s->rgbToLab, rgb, &lab, 1);
    const PrinterModel& m = *s->model;
    cmsCIELab dev;
    dev.L = m.blackL + lab.L * (100.0 - m.blackL) / 100.0;
    dev.a = lab.a * m.chroma;
    dev.b = lab.b * m.chroma;
    cmsFloat2LabEncodedV2(out, &dev);
    return TRUE;
}

int sampleBToA(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
    auto* s = static_cast<Sampling*>(cargo);
    cmsCIELab dev;
    cmsLabEncoded2FloatV2(&dev, in);
    const PrinterModel& m = *s->model;
    cmsCIELab lab;
    lab.L = (dev.L - m.blackL) * 100.0 / (100.0 - m.blackL);
    lab.L = std::fmax(0.0, std::fmin(100.0, lab.L));
    lab.a = dev.a / m.chroma;
    lab.b = dev.b / m.chroma;
    double rgb[3];
    cmsDoTransform(s->labToRgb, &lab, rgb, 1);
    for (int i = 0; i < 3; ++i)
        out[i] = cmsUInt16Number(std::lround(std::fmax(0.0, std::fmin(1.0, rgb[i])) * 65535.0));
    return TRUE;
}

cmsPipeline* table(int inChannels, int outChannels, cmsSAMPLER16 sampler, Sampling* s) {
    cmsPipeline* p = cmsPipelineAlloc(nullptr, cmsUInt32Number(inChannels), cmsUInt32Number(outChannels));
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 33, cmsUInt32Number(inChannels),
                                            cmsUInt32Number(outChannels), nullptr);
    if (!p || !clut || !cmsStageSampleCLut16bit(clut, sampler, s, 0) ||
        !cmsPipelineInsertStage(p, cmsAT_END, clut)) {
        if (p)
            cmsPipelineFree(p);
        return nullptr;
    }
    return p;
}

bool printerProfile(const std::string& folder, const PrinterModel& m, int day) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    Sampling s{&m, cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0),
               cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, 0)};
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);

    cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
    cmsSetDeviceClass(h, cmsSigOutputClass);
    cmsSetColorSpace(h, cmsSigRgbData);
    cmsSetPCS(h, cmsSigLabData);
    cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
    // The paper white in absolute terms; the tables are relative to it.
    cmsCIELab paper = {m.paperL, 0.0, m.paperB};
    cmsCIEXYZ white;
    cmsLab2XYZ(cmsD50_XYZ(), &white, &paper);
    cmsPipeline* a2b = table(3, 3, sampleAToB, &s);
    cmsPipeline* b2a = table(3, 3, sampleBToA, &s);
    bool ok = s.rgbToLab && s.labToRgb && a2b && b2a && cmsWriteTag(h, cmsSigMediaWhitePointTag, &white) &&
              cmsWriteTag(h, cmsSigAToB0Tag, a2b) && cmsWriteTag(h, cmsSigBToA0Tag, b2a);

    std::vector<uint8_t> drvn = privateTag(0x6472766E);
    put16(drvn, uint16_t(std::size(kDriverNames)));
    for (const char* name : kDriverNames) {
        std::string n = name;
        put16(drvn, uint16_t(n.size()));
        drvn.insert(drvn.end(), n.begin(), n.end());
    }
    put16(drvn, 0);
    std::vector<uint8_t> luti = privateTag(0x4C555449);
    put16(luti, kLutVersion);
    put16(luti, 0);
    ok = ok && writeRaw(h, 0x6472766E, drvn) && writeRaw(h, 0x4C555449, luti);
    if (!m.media.empty()) {
        std::vector<uint8_t> mdea = privateTag(0x6D646561);
        put16(mdea, 0); // k = 0: the media list follows at once
        put16(mdea, uint16_t(m.media.size()));
        for (uint32_t id : m.media)
            put32(mdea, id);
        ok = ok && writeRaw(h, 0x6D646561, mdea);
    }
    ok = ok && save(h, folder, m.file, m.description, day);
    if (a2b)
        cmsPipelineFree(a2b);
    if (b2a)
        cmsPipelineFree(b2a);
    if (s.rgbToLab)
        cmsDeleteTransform(s.rgbToLab);
    if (s.labToRgb)
        cmsDeleteTransform(s.labToRgb);
    cmsCloseProfile(h);
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: iccgen <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;

    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    ok = ok && srgb && save(srgb, folder, "sRGB Color Space Profile.icm", "sRGB IEC61966-2.1", 1);
    if (srgb)
        cmsCloseProfile(srgb);

    // The wide-gamut space with the 1998 primaries, D65 white and a 563/256 gamma.
    const cmsCIExyYTRIPLE wide = {{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
    cmsHPROFILE rgb98 = standardRgb(563.0 / 256.0, wide);
    ok = ok && rgb98 && save(rgb98, folder, "AdobeRGB1998.icc", "Compatible with RGB (1998)", 1);
    if (rgb98)
        cmsCloseProfile(rgb98);

    int day = 10;
    for (const PrinterModel& m : kPrinters)
        ok = printerProfile(folder, m, day++) && ok;
    return ok ? 0 : 1;
}
