#include "screens.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace modetables {

namespace {

constexpr double kSigma = 1.5;
constexpr int kRadius = 6;
constexpr int kBlock = 16; // side of the blocks whose extreme energies are kept

// The energy field of the set pixels under a toroidal Gaussian, with the extremes of each 16 x 16 block
// kept up to date so that the largest void and the tightest cluster are found without scanning the field.
class Field {
public:
    Field(int w, int h) : w_(w), h_(h), energy_(size_t(w) * h, 0.0), set_(size_t(w) * h, 0) {
        for (int dy = -kRadius; dy <= kRadius; ++dy)
            for (int dx = -kRadius; dx <= kRadius; ++dx)
                kernel_.push_back(std::exp(-(dx * dx + dy * dy) / (2 * kSigma * kSigma)));
        bw_ = (w + kBlock - 1) / kBlock;
        bh_ = (h + kBlock - 1) / kBlock;
        voidAt_.assign(size_t(bw_) * bh_, -1);
        clusterAt_.assign(size_t(bw_) * bh_, -1);
        for (int b = 0; b < bw_ * bh_; ++b)
            refresh(b);
    }
    bool isSet(int i) const { return set_[i] != 0; }
    void toggle(int i, bool on) {
        set_[i] = on ? 1 : 0;
        int x = i % w_, y = i / w_;
        double sign = on ? 1.0 : -1.0;
        int k = 0;
        for (int dy = -kRadius; dy <= kRadius; ++dy) {
            int yy = (y + dy + h_) % h_;
            for (int dx = -kRadius; dx <= kRadius; ++dx, ++k)
                energy_[size_t(yy) * w_ + (x + dx + w_) % w_] += sign * kernel_[k];
        }
        int bx0 = ((x - kRadius + w_) % w_) / kBlock, by0 = ((y - kRadius + h_) % h_) / kBlock;
        int span = (2 * kRadius) / kBlock + 2;
        for (int by = 0; by < span; ++by)
            for (int bx = 0; bx < span; ++bx)
                refresh(((by0 + by) % bh_) * bw_ + (bx0 + bx) % bw_);
    }
    // The empty pixel of least energy (largest void), the set pixel of most energy (tightest cluster).
    int largestVoid() const { return extreme(voidAt_, true); }
    int tightestCluster() const { return extreme(clusterAt_, false); }

private:
    void refresh(int b) {
        int bx = b % bw_, by = b / bw_;
        int bestVoid = -1, bestCluster = -1;
        for (int y = by * kBlock; y < std::min(h_, (by + 1) * kBlock); ++y)
            for (int x = bx * kBlock; x < std::min(w_, (bx + 1) * kBlock); ++x) {
                int i = y * w_ + x;
                if (set_[i]) {
                    if (bestCluster < 0 || energy_[i] > energy_[bestCluster])
                        bestCluster = i;
                } else if (bestVoid < 0 || energy_[i] < energy_[bestVoid]) {
                    bestVoid = i;
                }
            }
        voidAt_[b] = bestVoid;
        clusterAt_[b] = bestCluster;
    }
    int extreme(const std::vector<int>& at, bool least) const {
        int best = -1;
        for (int i : at)
            if (i >= 0 && (best < 0 || (least ? energy_[i] < energy_[best] : energy_[i] > energy_[best])))
                best = i;
        return best;
    }

    int w_, h_, bw_ = 0, bh_ = 0;
    std::vector<double> energy_;
    std::vector<uint8_t> set_;
    std::vector<double> kernel_;
    std::vector<int> voidAt_, clusterAt_;
};

} // namespace

std::vector<uint32_t> VoidAndClusterRanks(int w, int h, uint32_t seed) {
    const int n = w * h;
    const int initial = n / 10;
    std::mt19937 rng(seed);
    std::vector<uint8_t> pattern(n, 0);
    for (int placed = 0; placed < initial;) {
        int i = static_cast<int>(rng() % uint32_t(n));
        if (!pattern[i]) {
            pattern[i] = 1;
            ++placed;
        }
    }
    // Initial pattern: move the tightest cluster's pixel into the largest void until it lands back.
    Field field(w, h);
    for (int i = 0; i < n; ++i)
        if (pattern[i])
            field.toggle(i, true);
    for (int guard = 0; guard < n; ++guard) {
        int cluster = field.tightestCluster();
        field.toggle(cluster, false);
        int hole = field.largestVoid();
        field.toggle(hole, true);
        if (hole == cluster)
            break;
    }
    std::vector<uint8_t> start(n);
    for (int i = 0; i < n; ++i)
        start[i] = field.isSet(i) ? 1 : 0;

    std::vector<uint32_t> rank(n, 0);
    // Ranks below the initial count: remove the tightest clusters one by one.
    {
        Field down(w, h);
        for (int i = 0; i < n; ++i)
            if (start[i])
                down.toggle(i, true);
        for (int r = initial - 1; r >= 0; --r) {
            int c = down.tightestCluster();
            rank[c] = static_cast<uint32_t>(r);
            down.toggle(c, false);
        }
    }
    // Ranks from the initial count up: fill the largest voids one by one.
    for (int r = initial; r < n; ++r) {
        int v = field.largestVoid();
        rank[v] = static_cast<uint32_t>(r);
        field.toggle(v, true);
    }
    return rank;
}

std::vector<uint16_t> ThresholdsOf(const std::vector<uint32_t>& ranks) {
    std::vector<uint16_t> t(ranks.size());
    const uint64_t n = ranks.size();
    for (size_t i = 0; i < ranks.size(); ++i)
        t[i] = static_cast<uint16_t>(uint64_t(ranks[i]) * 4080 / n);
    return t;
}

} // namespace modetables
