// The postfix program in which Python hands a region to native code: one
// int64 array of opcodes and their integer operands, one float64 array of the
// float operands, consumed in order.  The package checks every value (finite,
// radii not negative, transforms invertible, rings of at least 3 vertices);
// decode checks the structure only.
//
//   code  op            int operands                 float operands                    stack
//    1    disc          -                            cu, cv, r                         push leaf
//    2    ellipse       -                            cu, cv, a, b, angle               push leaf
//    3    polygon       k, then k vertex counts      u0, v0, u1, v1, ... (all rings)   push leaf (even-odd)
//    4    band          -                            u0, v0, u1, v1, width             push leaf
//    5    regular       sides                        radius, cu, cv, rotation          push leaf
//    6    empty         -                            -                                 push
//   10    union         k                            -                                 pop k, push
//   11    intersection  k                            -                                 pop k, push
//   12    xor           k                            -                                 pop k, push
//   13    difference    -                            -                                 pop b, pop a, push a - b
//   20    shift         -                            du, dv                            transform top
//   21    rotate        -                            angle, about_u, about_v           transform top
//   22    scale         -                            fu, fv, about_u, about_v          transform top
//   23    matrix        -                            m00, m01, m10, m11, about_u, about_v   transform top
//
// A band is the rectangle of `width` whose centre line runs from (u0, v0) to
// (u1, v1); a regular polygon has its first vertex at angle `rotation`.  An
// ellipse's semi-axis a lies along `angle` from +u.  Exactly one entry is
// left on the stack at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/region/region.hpp"

namespace gorvel::region {

enum class op : std::int64_t {
    disc = 1, ellipse = 2, polygon = 3, band = 4, regular = 5, empty = 6,
    union_ = 10, intersection = 11, xor_ = 12, difference = 13,
    shift = 20, rotate = 21, scale = 22, matrix = 23,
};

// The opcodes by the names of the table above.  The package reads them from
// the engine (region_opcodes) to write its programs, so that the numbers are
// spelled here alone.
struct op_name {
    const char* name;
    op code;
};
inline constexpr op_name op_names[] = {
    {"disc", op::disc},   {"ellipse", op::ellipse}, {"polygon", op::polygon},
    {"band", op::band},   {"regular", op::regular}, {"empty", op::empty},
    {"union", op::union_}, {"intersection", op::intersection}, {"xor", op::xor_}, {"difference", op::difference},
    {"shift", op::shift}, {"rotate", op::rotate},   {"scale", op::scale},     {"matrix", op::matrix},
};

// Where each number of the program went, for its derivatives
// (program_tangent.hpp): every leaf's opcode and first float operand, and its
// curves before any transform; every transform's opcode, first float operand,
// the leaves it moves and its map p -> A p + o (a00, a01, a10, a11, o0, o1).
struct program_leaf {
    op code;
    std::int64_t first_value;
    leaf local;
};
struct program_transform {
    op code;
    std::int64_t first_value;
    std::size_t first_leaf, end_leaf;
    double a[6];
};
struct program_layout {
    std::vector<program_leaf> leaves;
    std::vector<program_transform> transforms;  // in program order
};

// False, with `out` unspecified, when the program is malformed (an unknown
// opcode, operands missing, a stack that does not end with one entry).
// `layout`, when given, is filled as well; `out` gets the same bits either way.
bool decode(const std::int64_t* ops, std::int64_t n_ops, const double* values, std::int64_t n_values,
            region& out, program_layout* layout = nullptr);

}  // namespace gorvel::region
