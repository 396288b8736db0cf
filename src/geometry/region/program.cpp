#include "geometry/region/program.hpp"

#include <cmath>
#include <utility>

#include "geometry/huge_pages.hpp"

namespace gorvel::region {
namespace {

// p -> A p + o, composed onto a leaf as the program's transforms reach it.
struct affine {
    double a00 = 1.0, a01 = 0.0, a10 = 0.0, a11 = 1.0, o0 = 0.0, o1 = 0.0;
    bool identity = true;
};

// t after s: p -> t.A (s.A p + s.o) + t.o.
affine then(const affine& s, const affine& t) {
    affine r;
    r.a00 = t.a00 * s.a00 + t.a01 * s.a10;
    r.a01 = t.a00 * s.a01 + t.a01 * s.a11;
    r.a10 = t.a10 * s.a00 + t.a11 * s.a10;
    r.a11 = t.a10 * s.a01 + t.a11 * s.a11;
    r.o0 = (t.a00 * s.o0 + t.a01 * s.o1) + t.o0;
    r.o1 = (t.a10 * s.o0 + t.a11 * s.o1) + t.o1;
    r.identity = false;
    return r;
}

// p -> about + A (p - about), as A p + (about - A about).
affine about_point(double a00, double a01, double a10, double a11, double bu, double bv) {
    affine r;
    r.a00 = a00, r.a01 = a01, r.a10 = a10, r.a11 = a11;
    r.o0 = bu - (a00 * bu + a01 * bv);
    r.o1 = bv - (a10 * bu + a11 * bv);
    r.identity = false;
    return r;
}

point applied(const affine& t, point p) {
    if (t.identity) return p;
    return {(t.a00 * p.u + t.a01 * p.v) + t.o0, (t.a10 * p.u + t.a11 * p.v) + t.o1};
}

ellipse applied(const affine& t, const ellipse& e) {
    if (t.identity) return e;
    return {applied(t, e.centre), t.a00 * e.m00 + t.a01 * e.m10, t.a00 * e.m01 + t.a01 * e.m11,
            t.a10 * e.m00 + t.a11 * e.m10, t.a10 * e.m01 + t.a11 * e.m11};
}

// One stack entry: a node of the tree under construction and the leaves below
// it, which postfix order numbers consecutively.
struct entry {
    std::int32_t node;
    std::size_t first_leaf, end_leaf;
};

class reader {
public:
    reader(const std::int64_t* ops, std::int64_t n_ops, const double* values, std::int64_t n_values)
        : ops_(ops), n_ops_(n_ops), values_(values), n_values_(n_values) {}
    bool done() const { return k_ >= n_ops_; }
    bool integer(std::int64_t& x) {
        if (k_ >= n_ops_) return false;
        x = ops_[k_++];
        return true;
    }
    bool real(double& x) {
        if (j_ >= n_values_) return false;
        x = values_[j_++];
        return true;
    }
    bool all_values_used() const { return j_ == n_values_; }
    std::int64_t values_read() const { return j_; }
    std::int64_t n_ops() const { return n_ops_; }
    std::int64_t n_values() const { return n_values_; }

private:
    const std::int64_t* ops_;
    std::int64_t n_ops_;
    const double* values_;
    std::int64_t n_values_;
    std::int64_t k_ = 0, j_ = 0;
};

template <class... T>
bool reals(reader& in, T&... x) {
    return (in.real(x) && ...);
}

constexpr double two_pi = 6.283185307179586476925286766559;

// The leaves, each read with its operands; false when they run out or are
// out of range.

bool read_disc(reader& in, leaf& l) {
    double cu, cv, r;
    if (!reals(in, cu, cv, r)) return false;
    l = leaf{rule::nonzero, {{{cu, cv}, r, 0.0, 0.0, r}}, {}};
    return true;
}

bool read_ellipse(reader& in, leaf& l) {
    double cu, cv, a, b, angle;
    if (!reals(in, cu, cv, a, b, angle)) return false;
    const double c = std::cos(angle), s = std::sin(angle);
    l = leaf{rule::nonzero, {{{cu, cv}, a * c, -(b * s), a * s, b * c}}, {}};
    return true;
}

bool read_polygon(reader& in, leaf& l) {
    std::int64_t n_rings;
    if (!in.integer(n_rings) || n_rings < 1 || n_rings > in.n_ops()) return false;
    std::vector<std::int64_t> counts(static_cast<std::size_t>(n_rings));
    for (auto& c : counts)
        if (!in.integer(c) || c < 3 || c > in.n_values()) return false;
    l = leaf{rule::even_odd, {}, {}};
    for (std::int64_t c : counts) {
        std::vector<point> ring;
        reserve_huge(ring, static_cast<std::size_t>(c));
        ring.resize(static_cast<std::size_t>(c));
        for (point& p : ring)
            if (!reals(in, p.u, p.v)) return false;
        l.rings.push_back(std::move(ring));
    }
    return true;
}

bool read_band(reader& in, leaf& l) {
    double u0, v0, u1, v1, width;
    if (!reals(in, u0, v0, u1, v1, width)) return false;
    const double du = u1 - u0, dv = v1 - v0;
    const double length = std::hypot(du, dv);
    // Half the width along the unit normal of the centre line.
    const double half = width * 0.5;
    const double nu = length > 0.0 ? -(dv / length) * half : 0.0;
    const double nv = length > 0.0 ? (du / length) * half : 0.0;
    l = leaf{rule::nonzero, {}, {{{u0 - nu, v0 - nv}, {u1 - nu, v1 - nv}, {u1 + nu, v1 + nv}, {u0 + nu, v0 + nv}}}};
    return true;
}

bool read_regular(reader& in, leaf& l) {
    std::int64_t sides;
    double radius, cu, cv, rotation;
    if (!in.integer(sides) || sides < 3 || sides > (std::int64_t{1} << 30)) return false;
    if (!reals(in, radius, cu, cv, rotation)) return false;
    std::vector<point> ring(static_cast<std::size_t>(sides));
    for (std::int64_t k = 0; k < sides; ++k) {
        const double t = rotation + two_pi * (static_cast<double>(k) / static_cast<double>(sides));
        ring[static_cast<std::size_t>(k)] = {cu + radius * std::cos(t), cv + radius * std::sin(t)};
    }
    l = leaf{rule::nonzero, {}, {std::move(ring)}};
    return true;
}

// The transforms, each read with its operands as the map it applies.

bool read_shift(reader& in, affine& t) {
    double du, dv;
    if (!reals(in, du, dv)) return false;
    t = affine{};
    t.o0 = du, t.o1 = dv, t.identity = false;
    return true;
}

bool read_rotate(reader& in, affine& t) {
    double angle, bu, bv;
    if (!reals(in, angle, bu, bv)) return false;
    const double c = std::cos(angle), s = std::sin(angle);
    t = about_point(c, -s, s, c, bu, bv);
    return true;
}

bool read_scale(reader& in, affine& t) {
    double fu, fv, bu, bv;
    if (!reals(in, fu, fv, bu, bv)) return false;
    t = about_point(fu, 0.0, 0.0, fv, bu, bv);
    return true;
}

bool read_matrix(reader& in, affine& t) {
    double m00, m01, m10, m11, bu, bv;
    if (!reals(in, m00, m01, m10, m11, bu, bv)) return false;
    t = about_point(m00, m01, m10, m11, bu, bv);
    return true;
}

// The tree under construction: its nodes, built bottom-up (the root last),
// the stack of the program, and each leaf's transform so far.
struct tree_builder {
    region& out;
    std::vector<node> nodes;
    std::vector<entry> stack;
    std::vector<affine> transform;  // per leaf
    program_layout* layout;         // null unless asked for
};

node& node_of(tree_builder& t, std::size_t stack_index) {
    return t.nodes[static_cast<std::size_t>(t.stack[stack_index].node)];
}

void push_leaf(tree_builder& t, leaf&& l) {
    const auto index = static_cast<std::int32_t>(t.out.leaves.size());
    t.out.leaves.push_back(std::move(l));
    t.transform.emplace_back();
    t.nodes.push_back({node_kind::leaf, index, {}});
    t.stack.push_back({static_cast<std::int32_t>(t.nodes.size() - 1), t.out.leaves.size() - 1, t.out.leaves.size()});
}

void push_empty(tree_builder& t) {
    t.nodes.push_back({node_kind::empty, -1, {}});
    t.stack.push_back({static_cast<std::int32_t>(t.nodes.size() - 1), t.out.leaves.size(), t.out.leaves.size()});
}

// Unions of unions (and intersections of intersections, symmetric
// differences of symmetric differences) become one node: a chain a | b | c |
// ... built pair by pair would otherwise be as deep as it is long, and every
// change of a leaf's membership would walk it.  Their children's order does
// not matter, so the node takes over the largest such child's list and
// appends the rest: a chain costs linear time, left- or right-deep.
bool merges_into(const tree_builder& t, node_kind kind, std::size_t stack_index) {
    return kind != node_kind::difference && t.nodes[static_cast<std::size_t>(t.stack[stack_index].node)].kind == kind;
}

// The entry from `bottom` up whose node merges into one of `kind` and has the
// most children; stack.size() when none does.
std::size_t largest_merging(const tree_builder& t, node_kind kind, std::size_t bottom) {
    const std::size_t none = t.stack.size();
    std::size_t largest = none;
    for (std::size_t i = bottom; i < t.stack.size(); ++i)
        if (merges_into(t, kind, i) &&
            (largest == none || t.nodes[static_cast<std::size_t>(t.stack[i].node)].children.size() >
                                    t.nodes[static_cast<std::size_t>(t.stack[largest].node)].children.size()))
            largest = i;
    return largest;
}

// Pops k entries and pushes their combination by `kind`.
bool combine(tree_builder& t, node_kind kind, std::int64_t k) {
    if (k < 1 || static_cast<std::uint64_t>(k) > t.stack.size()) return false;
    node n{kind, -1, {}};
    const std::size_t bottom = t.stack.size() - static_cast<std::size_t>(k);
    entry e{static_cast<std::int32_t>(t.nodes.size()), t.stack[bottom].first_leaf, t.stack.back().end_leaf};
    const std::size_t largest = largest_merging(t, kind, bottom);
    if (largest < t.stack.size()) {
        auto& taken = node_of(t, largest).children;
        n.children = std::move(taken);
        taken.clear();
    }
    for (std::size_t i = bottom; i < t.stack.size(); ++i) {
        node& c = node_of(t, i);
        if (merges_into(t, kind, i)) {
            n.children.insert(n.children.end(), c.children.begin(), c.children.end());
            c.children.clear();
            c.kind = node_kind::empty;  // unreachable now
        } else {
            n.children.push_back(t.stack[i].node);
        }
    }
    t.stack.resize(t.stack.size() - static_cast<std::size_t>(k));
    t.nodes.push_back(std::move(n));
    t.stack.push_back(std::move(e));
    return true;
}

// (a - b) - c becomes a - (b | c): a shape with many parts cut away one by
// one is then two levels deep, not one level per cut.
void subtract_together(tree_builder& t) {
    node& top = node_of(t, t.stack.size() - 1);
    const std::int32_t left = top.children[0], right = top.children[1];
    node& inner = t.nodes[static_cast<std::size_t>(left)];
    if (inner.kind != node_kind::difference) return;
    const std::int32_t a = inner.children[0], b = inner.children[1];
    node cut{node_kind::union_, -1, {}};
    for (std::int32_t part : {b, right}) {
        node& c = t.nodes[static_cast<std::size_t>(part)];
        if (c.kind == node_kind::union_) {
            if (cut.children.empty()) {
                cut.children = std::move(c.children);
            } else {
                cut.children.insert(cut.children.end(), c.children.begin(), c.children.end());
            }
            c.children.clear();
            c.kind = node_kind::empty;  // unreachable now
        } else {
            cut.children.push_back(part);
        }
    }
    inner.children.clear();
    inner.kind = node_kind::empty;
    // The new union before the difference that uses it: the root stays the last node.
    const node_kind kind = node_kind::difference;
    t.nodes.back() = std::move(cut);
    t.nodes.push_back({kind, -1, {a, static_cast<std::int32_t>(t.nodes.size() - 1)}});
    t.stack.back().node = static_cast<std::int32_t>(t.nodes.size() - 1);
}

bool transform_top(tree_builder& t, const affine& a) {
    if (t.stack.empty()) return false;
    for (std::size_t l = t.stack.back().first_leaf; l < t.stack.back().end_leaf; ++l)
        t.transform[l] = then(t.transform[l], a);
    return true;
}

using leaf_reader = bool (*)(reader&, leaf&);
using transform_reader = bool (*)(reader&, affine&);

bool add_leaf(reader& in, tree_builder& t, leaf_reader read, op code) {
    leaf l;
    const std::int64_t first = in.values_read();
    if (!read(in, l)) return false;
    if (t.layout) t.layout->leaves.push_back({code, first, l});
    push_leaf(t, std::move(l));
    return true;
}

bool add_transform(reader& in, tree_builder& t, transform_reader read, op code) {
    affine a;
    const std::int64_t first = in.values_read();
    if (!read(in, a) || !transform_top(t, a)) return false;
    if (t.layout)
        t.layout->transforms.push_back({code, first, t.stack.back().first_leaf, t.stack.back().end_leaf,
                                        {a.a00, a.a01, a.a10, a.a11, a.o0, a.o1}});
    return true;
}

bool add_combination(reader& in, tree_builder& t, node_kind kind) {
    std::int64_t k;
    return in.integer(k) && combine(t, kind, k);
}

// One instruction of the program, its opcode already read.
bool step(reader& in, tree_builder& t, std::int64_t code) {
    switch (static_cast<op>(code)) {
    case op::disc: return add_leaf(in, t, read_disc, op::disc);
    case op::ellipse: return add_leaf(in, t, read_ellipse, op::ellipse);
    case op::polygon: return add_leaf(in, t, read_polygon, op::polygon);
    case op::band: return add_leaf(in, t, read_band, op::band);
    case op::regular: return add_leaf(in, t, read_regular, op::regular);
    case op::empty: push_empty(t); return true;
    case op::union_: return add_combination(in, t, node_kind::union_);
    case op::intersection: return add_combination(in, t, node_kind::intersection);
    case op::xor_: return add_combination(in, t, node_kind::xor_);
    case op::difference:
        if (!combine(t, node_kind::difference, 2)) return false;
        subtract_together(t);
        return true;
    case op::shift: return add_transform(in, t, read_shift, op::shift);
    case op::rotate: return add_transform(in, t, read_rotate, op::rotate);
    case op::scale: return add_transform(in, t, read_scale, op::scale);
    case op::matrix: return add_transform(in, t, read_matrix, op::matrix);
    }
    return false;
}

void apply_transforms(tree_builder& t) {
    for (std::size_t i = 0; i < t.out.leaves.size(); ++i) {
        leaf& l = t.out.leaves[i];
        for (ellipse& e : l.ellipses) e = applied(t.transform[i], e);
        for (auto& ring : l.rings)
            for (point& p : ring) p = applied(t.transform[i], p);
    }
}

// Postfix order puts the root last: number the nodes from the end.
void number_from_root(tree_builder& t) {
    const auto n = static_cast<std::int32_t>(t.nodes.size());
    t.out.nodes.resize(t.nodes.size());
    for (std::int32_t i = 0; i < n; ++i) {
        node& d = t.out.nodes[static_cast<std::size_t>(n - 1 - i)];
        d = std::move(t.nodes[static_cast<std::size_t>(i)]);
        for (std::int32_t& c : d.children) c = n - 1 - c;
    }
}

}  // namespace

bool decode(const std::int64_t* ops, std::int64_t n_ops, const double* values, std::int64_t n_values,
            region& out, program_layout* layout) {
    out.leaves.clear();
    out.nodes.clear();
    if (layout) *layout = program_layout{};
    reader in(ops, n_ops, values, n_values);
    tree_builder t{out, {}, {}, {}, layout};
    while (!in.done()) {
        std::int64_t code;
        in.integer(code);
        if (!step(in, t, code)) return false;
    }
    if (t.stack.size() != 1 || !in.all_values_used()) return false;
    apply_transforms(t);
    number_from_root(t);
    return true;
}

}  // namespace gorvel::region
