#include "geometry/ring_crossings.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <unordered_map>

#include "geometry/exact_orientation.hpp"
#include "geometry/point_passages.hpp"

namespace gorvel {
namespace {

struct point {
    double u, v;
};

inline bool equal(point a, point b) { return a.u == b.u && a.v == b.v; }

// The sweep's order: by v, then by u.  Exact, and it makes the sweep line
// one turned by an infinitesimal angle, which no edge lies along.
inline bool before(point a, point b) { return a.v < b.v || (a.v == b.v && a.u < b.u); }

inline int side(point a, point b, point c) { return orientation(a.u, a.v, b.u, b.v, c.u, c.v); }

struct edges {
    const crossing_sweep* s;

    point at(std::int64_t i) const { return {s->u[i], s->v[i]}; }
    std::int64_t next(std::int64_t i) const { return i + 1 < s->end[i] ? i + 1 : s->first[i]; }
    std::int64_t previous(std::int64_t i) const { return i > s->first[i] ? i - 1 : s->end[i] - 1; }
    // Edge e's end points in the sweep's order.
    point low(std::int64_t e) const {
        const point a = at(e), b = at(next(e));
        return before(a, b) ? a : b;
    }
    point high(std::int64_t e) const {
        const point a = at(e), b = at(next(e));
        return before(a, b) ? b : a;
    }
};

}  // namespace

// An edge cut by the sweep line, with its end points in the sweep's order
// (kept in the status itself: its comparisons read no other memory).
// Mutable: where one edge of a ring ends and the next begins, with no other
// edge there, the next takes the same place in the order, and is written
// over the first in the status.
struct cut_edge {
    mutable point low, high;
    mutable std::int64_t id;
};

// Edges cut by the sweep line, from left to right (the left of an edge
// directed from its low end to its high end).  Two edges that do not cross
// compare the same way wherever the line cuts both: the one that begins later
// is placed by where it begins, or, when it begins on the other, by where it goes.
struct edge_order {
    using is_transparent = void;

    bool operator()(const cut_edge& a, const cut_edge& b) const {
        if (a.id == b.id) return false;
        const bool a_later = !before(a.low, b.low);
        const cut_edge& later = a_later ? a : b;
        const cut_edge& earlier = a_later ? b : a;
        int o = side(earlier.low, earlier.high, later.low);
        if (o == 0) o = side(earlier.low, earlier.high, later.high);
        // Collinear edges never stay in the status (their meeting point ends
        // the sweep); the indices keep the order strict meanwhile.
        if (o == 0) return a.id < b.id;
        return a_later ? o > 0 : o < 0;
    }
    // An edge is left of a point when the point lies to its right.
    bool operator()(const cut_edge& a, point p) const { return side(a.low, a.high, p) < 0; }
    bool operator()(point p, const cut_edge& a) const { return side(a.low, a.high, p) > 0; }
};

inline bool through(const cut_edge& a, point p) { return side(a.low, a.high, p) == 0; }

struct edge_status {
    using cut_set = std::set<cut_edge, edge_order>;
    cut_set cut;
    std::vector<passage> passages;
    // The sweep's first point: the edges that begin before it were put in
    // at once, and their places are kept here.
    point start{-INFINITY, -INFINITY};
    std::unordered_map<std::int64_t, cut_set::iterator> initial;
};

// Per edge that began inside the sweep (or the slab that holds its low end),
// its place in the status: each edge has one such slab, so the slabs share it.
struct edge_places {
    std::vector<edge_status::cut_set::iterator> where;
};

crossing_sweep::crossing_sweep() = default;
crossing_sweep::~crossing_sweep() = default;

namespace {

// Whether every vertex of [first, end) lies on one line.
bool on_one_line(const crossing_sweep& s, std::size_t first, std::size_t end) {
    for (std::size_t i = first + 2; i < end; ++i)
        if (orientation(s.u[first], s.v[first], s.u[first + 1], s.v[first + 1], s.u[i], s.v[i]) != 0) return false;
    return true;
}

// Edges a and b cross at a point inside both.
bool cross_inside(const cut_edge& a, const cut_edge& b) {
    const point a0 = a.low, a1 = a.high, b0 = b.low, b1 = b.high;
    const int s0 = side(a0, a1, b0), s1 = side(a0, a1, b1);
    if (s0 == 0 || s1 == 0 || s0 == s1) return false;
    const int t0 = side(b0, b1, a0), t1 = side(b0, b1, a1);
    return t0 != 0 && t1 != 0 && t0 != t1;
}

passage vertex_passage(const edges& e, std::int64_t i) {
    const point from = e.at(e.previous(i)), to = e.at(e.next(i));
    return {from.u, from.v, to.u, to.v, e.s->first[i], e.s->first[i] == i};
}

passage edge_passage(const edges& e, std::int64_t a) {
    const point from = e.at(a), to = e.at(e.next(a));
    return {from.u, from.v, to.u, to.v, e.s->first[a], false};
}

// Vertex i, alone at p, where one edge of its ring ends and the next begins,
// and no other edge passes: the new edge takes the old one's place in the
// status.  Most vertices are such; false when the general case must decide.
bool pass_through(crossing_sweep& s, edge_status& st, std::int64_t i, point p, bool& crossing) {
    const edges e{&s};
    const bool rising = before(e.at(e.previous(i)), p);
    if (rising == before(e.at(e.next(i)), p)) return false;
    const std::int64_t ending = rising ? e.previous(i) : i, starting = rising ? i : e.previous(i);
    auto& cut = st.cut;
    const auto place = before(e.low(ending), st.start) ? st.initial.find(ending)->second : s.places->where[ending];
    const auto right = std::next(place);
    if (right != cut.end() && through(*right, p)) return false;
    if (place != cut.begin() && through(*std::prev(place), p)) return false;
    place->low = e.low(starting);
    place->high = e.high(starting);
    place->id = starting;
    s.places->where[starting] = place;
    crossing = (place != cut.begin() && cross_inside(*std::prev(place), *place)) ||
               (right != cut.end() && cross_inside(*place, *right));
    return true;
}

// The vertices events[begin, end) all lie at p: decide the meeting there,
// then take the edges that end at p out of the status and put those that
// begin there in; false when the reading is at stake.
bool pass_point(crossing_sweep& s, edge_status& st, std::size_t begin, std::size_t end, point p) {
    const edges e{&s};
    auto& cut = st.cut;
    st.passages.clear();
    auto block = cut.lower_bound(p);
    auto after = block;
    while (after != cut.end() && through(*after, p)) {
        if (!equal(after->high, p)) st.passages.push_back(edge_passage(e, after->id));
        ++after;
    }
    for (std::size_t k = begin; k < end; ++k) st.passages.push_back(vertex_passage(e, s.events[k].index));
    const bool meeting = st.passages.size() > 1;
    if (meeting ? !passages_keep_reading(p.u, p.v, st.passages.data(), st.passages.size())
                : passage_doubles_back(p.u, p.v, st.passages[0]))
        return false;

    for (auto it = block; it != after;) it = equal(it->high, p) ? cut.erase(it) : std::next(it);
    for (std::size_t k = begin; k < end; ++k) {
        const std::int64_t i = s.events[k].index;
        for (const std::int64_t edge : {e.previous(i), i})
            if (equal(e.low(edge), p)) s.places->where[edge] = cut.insert({p, e.high(edge), edge}).first;
    }
    // Only the edges next to the block of edges through p have new neighbours;
    // those within it meet at p, which is decided above.
    auto first = cut.lower_bound(p), last = first;
    while (last != cut.end() && through(*last, p)) ++last;
    if (first != cut.begin() && last != cut.end() && first == last) return !cross_inside(*std::prev(first), *last);
    if (first != cut.begin() && first != last && cross_inside(*std::prev(first), *first)) return false;
    if (last != cut.end() && first != last && cross_inside(*std::prev(last), *last)) return false;
    return true;
}

}  // namespace

void prepare_sweep(const rings_view& rings, crossing_sweep& s) {
    const std::size_t total = rings.n_rings != 0 ? static_cast<std::size_t>(rings.start[rings.n_rings]) : 0;
    s.u.reserve(total);
    s.v.reserve(total);
    for (std::int64_t k = 0; k < rings.n_rings; ++k) {
        const std::size_t first = s.u.size();
        for (std::int64_t i = rings.start[k]; i < rings.start[k + 1]; ++i) {
            const double u = rings.u[i], v = rings.v[i];
            if (s.u.size() > first && s.u.back() == u && s.v.back() == v) continue;
            s.u.push_back(u);
            s.v.push_back(v);
        }
        while (s.u.size() > first + 1 && s.u.back() == s.u[first] && s.v.back() == s.v[first]) {
            s.u.pop_back();
            s.v.pop_back();
        }
        if (s.u.size() - first < 3 || on_one_line(s, first, s.u.size())) {
            s.u.resize(first);
            s.v.resize(first);
        }
        s.first.resize(s.u.size(), static_cast<std::int64_t>(first));
        s.end.resize(s.u.size(), static_cast<std::int64_t>(s.u.size()));
    }
    s.events.resize(s.u.size());
    for (std::size_t i = 0; i < s.u.size(); ++i) s.events[i] = {s.v[i], s.u[i], static_cast<std::int64_t>(i)};
    s.status = std::make_unique<edge_status>();
    s.places = std::make_unique<edge_places>();
    s.places->where.resize(s.u.size());
}

namespace {
bool event_before(const sweep_vertex& a, const sweep_vertex& b) {
    return a.v < b.v || (a.v == b.v && (a.u < b.u || (a.u == b.u && a.index < b.index)));
}
}  // namespace

void sort_events(sweep_vertex* events, std::size_t begin, std::size_t end) {
    std::sort(events + begin, events + end, event_before);
}

void merge_events(const sweep_vertex* events, std::size_t begin, std::size_t middle, std::size_t end,
                  sweep_vertex* into) {
    std::merge(events + begin, events + middle, events + middle, events + end, into + begin, event_before);
}

namespace {

// Passes the groups of vertices at one point from events[next] on, until
// `stop` or a crossing (true); `halt` is looked at every few thousand groups.
bool sweep_range(crossing_sweep& s, edge_status& st, std::size_t& next, std::size_t stop,
                 const std::atomic<bool>* halt) {
    for (std::size_t groups = 0; next < stop; ++groups) {
        if (halt != nullptr && groups % 4096 == 4095 && halt->load(std::memory_order_relaxed)) return false;
        const std::size_t begin = next;
        const point p{s.events[begin].u, s.events[begin].v};
        std::size_t end = begin + 1;
        while (end < s.events.size() && s.events[end].u == p.u && s.events[end].v == p.v) ++end;
        next = end;
        bool crossing = false;
        if (end - begin == 1 && pass_through(s, st, s.events[begin].index, p, crossing)) {
            if (crossing) return true;
            continue;
        }
        if (!pass_point(s, st, begin, end, p)) return true;
    }
    return false;
}

}  // namespace

bool sweep_step(crossing_sweep& s, std::size_t count) {
    const std::size_t stop = std::min(s.events.size(), s.next_event + count);
    if (sweep_range(s, *s.status, s.next_event, stop, nullptr)) {
        s.crossing = true;
        return true;
    }
    return s.next_event == s.events.size();
}

void prepare_slabs(crossing_sweep& s, std::size_t count) {
    const std::size_t n = s.events.size();
    s.slab_first.assign(1, 0);
    for (std::size_t k = 1; k < count; ++k) {
        std::size_t at = std::max(s.slab_first.back() + 1, n * k / count);
        // A slab begins with the first vertex at its point.
        while (at < n && s.events[at].u == s.events[at - 1].u && s.events[at].v == s.events[at - 1].v) ++at;
        if (at >= n) break;
        s.slab_first.push_back(at);
    }
    s.slab_first.push_back(n);
    const std::size_t slabs = s.slab_first.size() - 1;
    std::vector<point> starts(slabs);
    for (std::size_t j = 0; j < slabs; ++j) starts[j] = {s.events[s.slab_first[j]].u, s.events[s.slab_first[j]].v};
    auto slab_of = [&](point q) {
        return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), q, before) - starts.begin()) - 1;
    };
    const edges e{&s};
    s.slab_edges.assign(slabs, {});
    for (std::size_t i = 0; i < s.u.size(); ++i) {
        const auto edge = static_cast<std::int64_t>(i);
        const std::size_t low = slab_of(e.low(edge)), high = slab_of(e.high(edge));
        for (std::size_t j = low + 1; j <= high; ++j) s.slab_edges[j].push_back(edge);
    }
}

bool sweep_slab(crossing_sweep& s, std::size_t j, const std::atomic<bool>& halt) {
    const edges e{&s};
    edge_status st;
    st.start = {s.events[s.slab_first[j]].u, s.events[s.slab_first[j]].v};
    // The edges that the slab's first sweep line cuts, in about their order
    // along it: each then goes in at the end of the status in one step (an
    // edge out of that order is placed by the exact order, at more cost).
    std::vector<std::pair<double, std::int64_t>> cut;
    cut.reserve(s.slab_edges[j].size());
    for (const std::int64_t edge : s.slab_edges[j]) {
        const point lo = e.low(edge), hi = e.high(edge);
        double at = lo.v == hi.v ? st.start.u : lo.u + (st.start.v - lo.v) * ((hi.u - lo.u) / (hi.v - lo.v));
        if (!std::isfinite(at)) at = lo.u;
        cut.emplace_back(at, edge);
    }
    std::sort(cut.begin(), cut.end());
    for (const auto& [at, edge] : cut) st.initial.emplace(edge, st.cut.insert(st.cut.end(), {e.low(edge), e.high(edge), edge}));
    std::size_t next = s.slab_first[j];
    return sweep_range(s, st, next, s.slab_first[j + 1], &halt);
}

}  // namespace gorvel
