#pragma once
// How the board on the screen follows the record's board. The record changes at once;
// this only decides how the picture gets there: a slide glides each tile from its old cell
// to its new one, a tile made by a merge then pops, and a new tile grows in. A change
// while a picture is moving starts from where that motion would have ended.
#include <functional>
#include <vector>

#include "board/slide.h"

class BoardMotion {
public:
    using Clock = std::function<double()>;  // seconds

    static constexpr double GLIDE = 0.110;  // old cell to new, easing out
    static constexpr double POP = 0.120;    // a merged tile: 1 → 1.12 → 1
    static constexpr double GROW = 0.120;   // a new tile: 0 → 1
    static constexpr double POP_SCALE = 0.12;

    explicit BoardMotion(Clock clock) : clock_(std::move(clock)) {}

    // One tile of a moving picture, in cells: (row, col) may lie between two cells, and
    // `scale` is the tile's size as a share of a cell's, about its centre.
    struct Sprite {
        double row = 0;
        double col = 0;
        double scale = 1;
        long long value = 0;
        bool operator==(const Sprite&) const = default;
    };

    double now() const { return clock_(); }
    // Takes in the record's board; when it differs from the picture's last board, a motion
    // starts at `now`. `latest` is this machine's latest slide, which tells the direction
    // exactly. Any other change glides only where exactly one direction explains it; one
    // new tile on an empty cell with nothing else changed is a tile growing in.
    void follow(const Board& board, const Slide& latest, double now);
    // The same at the clock's time now, which becomes the time the picture is painted at:
    // the step before painting follows, and the painter then only reads.
    void follow(const Board& board, const Slide& latest) {
        painted_at_ = now();
        follow(board, latest, painted_at_);
    }
    double painted_at() const { return painted_at_; }
    // Whether the picture at `now` is still on its way; once not, it is the still board.
    bool moving(double now) const { return now < end_; }
    bool moving() const { return moving(now()); }
    // The tiles to draw at `now`, in drawing order; meaningful while moving.
    std::vector<Sprite> sprites(double now) const;

private:
    Clock clock_;
    double painted_at_ = 0;
    Board shown_{};  // where the picture is going, or already is
    double start_ = 0;
    double glide_ = 0;  // GLIDE, or 0 when no tile moves
    double end_ = 0;
    std::vector<TilePath> paths_;  // empty when no tile moves
    std::vector<Cell> pops_;
    std::vector<Cell> grows_;
};
