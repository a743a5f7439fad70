// The divide-and-conquer form of the shortest edit search. Each step finds a
// point on an optimal path near its middle by running the greedy search from
// both ends at once until the two meet; the two halves around that point are
// then optimal scripts of their own, with at most half the edit distance.
#include "ruroz_skill_core/line_diff.h"

#include <cstddef>
#include <limits>
#include <utility>

namespace ruroz {

namespace {

using Index = std::ptrdiff_t;

class Search {
 public:
  Search(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b)
      : a_(a), b_(b), diagonals_(2 * (a.size() + b.size() + 3)) {
    // Diagonal k = x - y lies in [-|b| - 1, |a| + 1] with its guard cells.
    const Index span = static_cast<Index>(a.size() + b.size() + 3);
    forward_ = diagonals_.data() + b.size() + 1;
    backward_ = diagonals_.data() + span + b.size() + 1;
    script_.removed.assign(a.size(), false);
    script_.inserted.assign(b.size(), false);
  }

  EditScript run() && {
    compare(0, static_cast<Index>(a_.size()), 0, static_cast<Index>(b_.size()));
    return std::move(script_);
  }

 private:
  // The script of a[xoff, xlim) against b[yoff, ylim).
  void compare(Index xoff, Index xlim, Index yoff, Index ylim) {
    while (xoff < xlim && yoff < ylim && a_[xoff] == b_[yoff]) ++xoff, ++yoff;
    while (xoff < xlim && yoff < ylim && a_[xlim - 1] == b_[ylim - 1]) --xlim, --ylim;
    if (xoff == xlim) {
      for (Index y = yoff; y < ylim; ++y) script_.inserted[y] = true;
    } else if (yoff == ylim) {
      for (Index x = xoff; x < xlim; ++x) script_.removed[x] = true;
    } else {
      // Both ends differ, so the distance is at least 2 and each half has
      // less of it: the recursion is about log2 of the distance deep.
      const auto [xmid, ymid] = middle(xoff, xlim, yoff, ylim);
      compare(xoff, xmid, yoff, ymid);
      compare(xmid, xlim, ymid, ylim);
    }
  }

  // A point on a shortest path through the stretch that splits its edit
  // distance in two halves. The stretch's first and last elements differ.
  std::pair<Index, Index> middle(Index xoff, Index xlim, Index yoff, Index ylim) {
    constexpr Index kAfterAll = std::numeric_limits<Index>::max();
    Index* fd = forward_;   // furthest x reached from the start, per diagonal
    Index* bd = backward_;  // smallest x reached from the end, per diagonal
    const Index dmin = xoff - ylim, dmax = xlim - yoff;
    const Index fmid = xoff - yoff, bmid = xlim - ylim;
    Index fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
    const bool odd = ((fmid - bmid) & 1) != 0;
    fd[fmid] = xoff;
    bd[bmid] = xlim;
    for (;;) {
      // One more edit from the start on every reachable diagonal. At equal
      // reach the removal (from diagonal k - 1) is taken.
      if (fmin > dmin)
        fd[--fmin - 1] = -1;
      else
        ++fmin;
      if (fmax < dmax)
        fd[++fmax + 1] = -1;
      else
        --fmax;
      for (Index k = fmax; k >= fmin; k -= 2) {
        const Index lo = fd[k - 1], hi = fd[k + 1];
        Index x = lo < hi ? hi : lo + 1;
        Index y = x - k;
        while (x < xlim && y < ylim && a_[x] == b_[y]) ++x, ++y;
        fd[k] = x;
        // Along a diagonal the distance from the start never falls and the
        // distance to the end never rises, so where the two searches meet
        // both halves are as short as the searches say.
        if (odd && bmin <= k && k <= bmax && bd[k] <= x) return {x, y};
      }
      // One more edit from the end.
      if (bmin > dmin)
        bd[--bmin - 1] = kAfterAll;
      else
        ++bmin;
      if (bmax < dmax)
        bd[++bmax + 1] = kAfterAll;
      else
        --bmax;
      for (Index k = bmax; k >= bmin; k -= 2) {
        const Index lo = bd[k - 1], hi = bd[k + 1];
        Index x = lo < hi ? lo : hi - 1;
        Index y = x - k;
        while (xoff < x && yoff < y && a_[x - 1] == b_[y - 1]) --x, --y;
        bd[k] = x;
        if (!odd && fmin <= k && k <= fmax && x <= fd[k]) return {x, y};
      }
    }
  }

  std::span<const std::uint32_t> a_, b_;
  std::vector<Index> diagonals_;
  Index* forward_ = nullptr;
  Index* backward_ = nullptr;
  EditScript script_;
};

}  // namespace

EditScript shortestEditScript(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  return Search(a, b).run();
}

}  // namespace ruroz
