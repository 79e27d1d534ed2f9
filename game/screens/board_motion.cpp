// The board's motion: which change is a slide, and where every tile is at a given time.
#include "screens/board_motion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double ease_out(double t) { return 1 - (1 - t) * (1 - t) * (1 - t); }

double progress(double now, double from, double length) { return std::clamp((now - from) / length, 0.0, 1.0); }

bool contains(const std::vector<Cell>& cells, Cell cell) { return std::find(cells.begin(), cells.end(), cell) != cells.end(); }

}  // namespace

void BoardMotion::follow(const Board& board, const Slide& latest, double now) {
    if (board == shown_) return;
    const Board from = shown_;  // a running motion ends where it was going
    shown_ = board;
    paths_.clear();
    pops_.clear();
    grows_.clear();

    // This machine's own slide says what happened. Otherwise a slide is shown only where
    // it is the one explanation: a single new tile on an empty cell is a tile placed (or
    // dealt), even where a slide with a new tile would also lead there, and a change that
    // two directions explain is shown without a glide.
    const Slide* explained = nullptr;
    Slide tried;
    if (latest.moved && latest.before == from && slid_with_one_new_tile(latest.after, board)) {
        explained = &latest;
    } else if (!slid_with_one_new_tile(from, board)) {
        int explaining = 0;
        for (const Direction direction : DIRECTIONS) {
            Slide candidate = slide(from, direction);
            if (candidate.moved && slid_with_one_new_tile(candidate.after, board) && ++explaining == 1)
                tried = std::move(candidate);
        }
        if (explaining == 1) explained = &tried;
    }
    const Board& before_new = explained ? explained->after : from;
    for (int r = 0; r < GRID_SIZE; ++r)
        for (int c = 0; c < GRID_SIZE; ++c)
            if (board[r][c] != 0 && board[r][c] != before_new[r][c]) grows_.emplace_back(r, c);
    if (explained) {
        paths_ = explained->paths;
        for (const TilePath& path : paths_)
            if (path.merged && !contains(pops_, path.to)) pops_.push_back(path.to);
    }
    start_ = now;
    glide_ = paths_.empty() ? 0 : GLIDE;
    end_ = start_ + glide_ + (pops_.empty() && grows_.empty() ? 0 : std::max(POP, GROW));
}

std::vector<BoardMotion::Sprite> BoardMotion::sprites(double now) const {
    std::vector<Sprite> out;
    if (now < start_ + glide_) {
        const double t = ease_out(progress(now, start_, glide_));
        for (const TilePath& p : paths_) {
            out.push_back({p.from.first + (p.to.first - p.from.first) * t, p.from.second + (p.to.second - p.from.second) * t,
                           1.0, p.value});
        }
        return out;
    }
    // Popping tiles last, so that they lie over their neighbours.
    for (const bool popping : {false, true})
        for (int r = 0; r < GRID_SIZE; ++r)
            for (int c = 0; c < GRID_SIZE; ++c) {
                if (shown_[r][c] == 0 || contains(pops_, {r, c}) != popping) continue;
                double scale = 1.0;
                if (popping)
                    scale += POP_SCALE * std::sin(std::numbers::pi * progress(now, start_ + glide_, POP));
                else if (contains(grows_, {r, c}))
                    scale = ease_out(progress(now, start_ + glide_, GROW));
                out.push_back({double(r), double(c), scale, shown_[r][c]});
            }
    return out;
}
