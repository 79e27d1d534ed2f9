#pragma once
// A random source that answers from scripts, so tests deal known tiles.
#include <deque>

#include "game_tilora.h"

class ScriptedRandom : public RandomSource {
public:
    std::deque<std::size_t> indexes;  // empty: always the first entry
    std::deque<double> units;         // empty: 0.0 (a 2)
    std::deque<int> ints;             // empty: the low end

    std::size_t index(std::size_t count) override {
        if (indexes.empty()) return 0;
        const std::size_t i = indexes.front();
        indexes.pop_front();
        return i % count;
    }
    double unit() override {
        if (units.empty()) return 0.0;
        const double u = units.front();
        units.pop_front();
        return u;
    }
    int between(int low, int high) override {
        if (ints.empty()) return low;
        const int v = ints.front();
        ints.pop_front();
        return v < low ? low : v > high ? high : v;
    }
};
