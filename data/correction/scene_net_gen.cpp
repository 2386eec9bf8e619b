// Trains the scene network of the correction engine on procedural photos and writes its byte tables.
// A fixed seed, one thread and no contracted arithmetic: every run writes the same bytes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "scene_photos.h"

namespace {

constexpr int kIn = 41, kHidden = 38, kHiddenCols = 39, kOut = 2;
constexpr int kMin1 = -107, kMax1 = 109, kMin2 = -124, kMax2 = 85;

// The bytes that stand fixed: row 0 of the first layer whole, the first six values and the bias of row
// 1, the first five values and the bias of both output rows.
constexpr int kRow0[kIn] = {-10, -10, 10,  15,  13, -1,  0,   -12, -3, -11, 0,   -11, -8, 5,
                            -14, -32, -22, -23, 4,  -26, -26, -13, 13, -36, -2,  2,   -4, 2,
                            -6,  14,  -1,  0,   14, -2,  0,   -4,  22, -10, -19, 12,  9};
constexpr int kRow1Head[6] = {43, -3, 41, 7, 7, 98}, kRow1Bias = -34;
constexpr int kOutHead[2][5] = {{-37, 55, -31, -82, -42}, {0, 44, 17, 64, -39}};
constexpr int kOutBias[2] = {-28, -82};

struct Net {
    double w1[kHidden][kIn];
    double w2[kOut][kHiddenCols];
    bool fixed1[kHidden][kIn] = {};
    bool fixed2[kOut][kHiddenCols] = {};
};

double sigmoid(double x) {
    return 1.0 / (std::exp(-x) + 1.0);
}

void setFixed(Net& n) {
    for (int c = 0; c < kIn; ++c)
        n.w1[0][c] = kRow0[c] / 6.0, n.fixed1[0][c] = true;
    for (int c = 0; c < 6; ++c)
        n.w1[1][c] = kRow1Head[c] / 6.0, n.fixed1[1][c] = true;
    n.w1[1][kIn - 1] = kRow1Bias / 6.0, n.fixed1[1][kIn - 1] = true;
    for (int o = 0; o < kOut; ++o) {
        for (int c = 0; c < 5; ++c)
            n.w2[o][c] = kOutHead[o][c] / 6.0, n.fixed2[o][c] = true;
        n.w2[o][kHiddenCols - 1] = kOutBias[o] / 6.0, n.fixed2[o][kHiddenCols - 1] = true;
    }
}

struct Sample {
    double x[kIn];
    double target[kOut];
};

void forward(const Net& n, const double* x, double* h, double* y) {
    for (int k = 0; k < kHidden; ++k) {
        double s = 0;
        for (int c = 0; c < kIn; ++c)
            s += n.w1[k][c] * x[c];
        h[k] = sigmoid(s);
    }
    h[kHidden] = 1.0;
    for (int o = 0; o < kOut; ++o) {
        double s = 0;
        for (int c = 0; c < kHiddenCols; ++c)
            s += n.w2[o][c] * h[c];
        y[o] = sigmoid(s);
    }
}

// Adam over the free weights of the chosen layers, weights kept within their byte ranges.
void train(Net& n, const std::vector<Sample>& data, int epochs, bool layer1, double rate) {
    static double m1[kHidden][kIn], v1[kHidden][kIn], m2[kOut][kHiddenCols], v2[kOut][kHiddenCols];
    std::fill(&m1[0][0], &m1[0][0] + kHidden * kIn, 0.0);
    std::fill(&v1[0][0], &v1[0][0] + kHidden * kIn, 0.0);
    std::fill(&m2[0][0], &m2[0][0] + kOut * kHiddenCols, 0.0);
    std::fill(&v2[0][0], &v2[0][0] + kOut * kHiddenCols, 0.0);
    const double b1 = 0.9, b2 = 0.999;
    double p1 = 1, p2 = 1;
    for (int e = 0; e < epochs; ++e) {
        static double g1[kHidden][kIn], g2[kOut][kHiddenCols];
        std::fill(&g1[0][0], &g1[0][0] + kHidden * kIn, 0.0);
        std::fill(&g2[0][0], &g2[0][0] + kOut * kHiddenCols, 0.0);
        for (const Sample& s : data) {
            double h[kHiddenCols], y[kOut], dy[kOut], dh[kHidden] = {};
            forward(n, s.x, h, y);
            for (int o = 0; o < kOut; ++o) {
                dy[o] = y[o] - s.target[o]; // cross-entropy through the logistic output
                for (int c = 0; c < kHiddenCols; ++c)
                    g2[o][c] += dy[o] * h[c];
                for (int k = 0; k < kHidden; ++k)
                    dh[k] += dy[o] * n.w2[o][k];
            }
            if (layer1)
                for (int k = 0; k < kHidden; ++k) {
                    double d = dh[k] * h[k] * (1 - h[k]);
                    for (int c = 0; c < kIn; ++c)
                        g1[k][c] += d * s.x[c];
                }
        }
        p1 *= b1, p2 *= b2;
        auto step = [&](double& w, double& m, double& v, double g, bool fixed, double lo, double hi) {
            if (fixed)
                return;
            g /= double(data.size());
            m = b1 * m + (1 - b1) * g;
            v = b2 * v + (1 - b2) * g * g;
            w -= rate * (m / (1 - p1)) / (std::sqrt(v / (1 - p2)) + 1e-8);
            w = std::clamp(w, lo, hi);
        };
        if (layer1)
            for (int k = 0; k < kHidden; ++k)
                for (int c = 0; c < kIn; ++c)
                    step(n.w1[k][c], m1[k][c], v1[k][c], g1[k][c], n.fixed1[k][c], kMin1 / 6.0, kMax1 / 6.0);
        for (int o = 0; o < kOut; ++o)
            for (int c = 0; c < kHiddenCols; ++c)
                step(n.w2[o][c], m2[o][c], v2[o][c], g2[o][c], n.fixed2[o][c], kMin2 / 6.0, kMax2 / 6.0);
    }
}

int quantise(double w, int lo, int hi) {
    return std::clamp(int(std::lround(w * 6.0)), lo, hi);
}

int verdict(const double* y) {
    return y[0] >= 0.5 && y[1] < 0.5 ? 0 : y[1] >= 0.5 && y[0] < 0.5 ? 1 : 2;
}

double accuracy(const Net& n, const std::vector<Sample>& data) {
    int right = 0;
    for (const Sample& s : data) {
        double h[kHiddenCols], y[kOut];
        forward(n, s.x, h, y);
        int want = s.target[0] > 0.5 ? 0 : s.target[1] > 0.5 ? 1 : 2;
        right += verdict(y) == want;
    }
    return double(right) / double(data.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: scene_net_gen OUTPUT.cpp\n");
        return 2;
    }
    std::vector<Sample> data;
    SceneRandom random(20261217);
    const SceneKind kinds[4] = {SceneKind::Scenery, SceneKind::Night, SceneKind::Ordinary,
                                SceneKind::UnderExposed};
    for (int i = 0; i < 250; ++i)
        for (SceneKind kind : kinds) {
            ScenePhoto photo = MakeScenePhoto(kind, random);
            Sample s{};
            if (!SceneFeatures(photo, s.x)) {
                std::fprintf(stderr, "scene_net_gen: sampling failed\n");
                return 1;
            }
            s.x[kIn - 1] = 1.0;
            s.target[0] = kind == SceneKind::Scenery;
            s.target[1] = kind == SceneKind::Night;
            data.push_back(s);
        }

    Net net{};
    SceneRandom init(7);
    for (int k = 0; k < kHidden; ++k)
        for (int c = 0; c < kIn; ++c)
            net.w1[k][c] = init.uniform(-1.5, 1.5);
    for (int o = 0; o < kOut; ++o)
        for (int c = 0; c < kHiddenCols; ++c)
            net.w2[o][c] = init.uniform(-1.5, 1.5);
    setFixed(net);
    train(net, data, 400, true, 0.05);
    // Quantise the first layer, let the second learn on it, then quantise that too.
    for (int k = 0; k < kHidden; ++k)
        for (int c = 0; c < kIn; ++c)
            net.w1[k][c] = quantise(net.w1[k][c], kMin1, kMax1) / 6.0;
    train(net, data, 200, false, 0.02);
    for (int o = 0; o < kOut; ++o)
        for (int c = 0; c < kHiddenCols; ++c)
            net.w2[o][c] = quantise(net.w2[o][c], kMin2, kMax2) / 6.0;
    std::fprintf(stderr, "scene_net_gen: %.1f %% of the training photos right\n", 100 * accuracy(net, data));

    std::string out =
        "// Written by scene_net_gen: the scene network's weights, byte / 6, row after row.\n"
        "#include \"qc_scene.h\"\n\nconst int8_t kQCSceneLayer1[QCSCENE_HIDDEN * (QCSCENE_FEATURES + "
        "1)] = {\n";
    for (int k = 0; k < kHidden; ++k) {
        out += "   ";
        for (int c = 0; c < kIn; ++c)
            out += " " + std::to_string(quantise(net.w1[k][c], kMin1, kMax1)) + ",";
        out += "\n";
    }
    out += "};\n\nconst int8_t kQCSceneLayer2[QCSCENE_OUTPUTS * (QCSCENE_HIDDEN + 1)] = {\n";
    for (int o = 0; o < kOut; ++o) {
        out += "   ";
        for (int c = 0; c < kHiddenCols; ++c)
            out += " " + std::to_string(quantise(net.w2[o][c], kMin2, kMax2)) + ",";
        out += "\n";
    }
    out += "};\n";
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(out.data(), 1, out.size(), f) != out.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "scene_net_gen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
