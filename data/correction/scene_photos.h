// Procedural photos of the four kinds the scene network is trained and judged on, and their features as
// the correction engine's own sampling computes them.
#pragma once

#include <cstdint>
#include <vector>

enum class SceneKind { Scenery, Night, Ordinary, UnderExposed };

struct ScenePhoto {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // RGB24, row after row
};

struct SceneRandom {
    uint64_t state;
    explicit SceneRandom(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * double(next() >> 11) / 9007199254740992.0;
    }
    int below(int n) { return int(next() % uint64_t(n)); }
};

ScenePhoto MakeScenePhoto(SceneKind kind, SceneRandom& random);
// The 40 network inputs of a photo; false when the sampling fails.
bool SceneFeatures(const ScenePhoto& photo, double features[40]);
