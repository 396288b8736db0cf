#include "geometry/ring_crossings.hpp"

#include <algorithm>
#include <set>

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
    std::vector<cut_set::iterator> where;  // per edge in `cut`, its place
    std::vector<passage> passages;
    explicit edge_status(std::size_t n) : where(n) {}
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
bool pass_through(crossing_sweep& s, std::int64_t i, point p, bool& crossing) {
    const edges e{&s};
    edge_status& st = *s.status;
    const bool rising = before(e.at(e.previous(i)), p);
    if (rising == before(e.at(e.next(i)), p)) return false;
    const std::int64_t ending = rising ? e.previous(i) : i, starting = rising ? i : e.previous(i);
    auto& cut = st.cut;
    const auto place = st.where[ending];
    const auto right = std::next(place);
    if (right != cut.end() && through(*right, p)) return false;
    if (place != cut.begin() && through(*std::prev(place), p)) return false;
    place->low = e.low(starting);
    place->high = e.high(starting);
    place->id = starting;
    st.where[starting] = place;
    crossing = (place != cut.begin() && cross_inside(*std::prev(place), *place)) ||
               (right != cut.end() && cross_inside(*place, *right));
    return true;
}

// The vertices events[begin, end) all lie at p: decide the meeting there,
// then take the edges that end at p out of the status and put those that
// begin there in; false when the reading is at stake.
bool pass_point(crossing_sweep& s, std::size_t begin, std::size_t end, point p) {
    const edges e{&s};
    edge_status& st = *s.status;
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
            if (equal(e.low(edge), p)) st.where[edge] = cut.insert({p, e.high(edge), edge}).first;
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
    s.status = std::make_unique<edge_status>(s.u.size());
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

bool sweep_step(crossing_sweep& s, std::size_t count) {
    const std::size_t stop = std::min(s.events.size(), s.next_event + count);
    while (s.next_event < stop) {
        const std::size_t begin = s.next_event;
        const point p{s.events[begin].u, s.events[begin].v};
        std::size_t end = begin + 1;
        while (end < s.events.size() && s.events[end].u == p.u && s.events[end].v == p.v) ++end;
        s.next_event = end;
        bool crossing = false;
        if (end - begin == 1 && pass_through(s, s.events[begin].index, p, crossing)) {
            if (!crossing) continue;
            s.crossing = true;
            return true;
        }
        if (!pass_point(s, begin, end, p)) {
            s.crossing = true;
            return true;
        }
    }
    return s.next_event == s.events.size();
}

}  // namespace gorvel
