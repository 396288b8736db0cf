// Element access through buffer addresses.
//
// No alignment is assumed: a double may start at any byte address, so every
// access goes through memcpy, which compiles to a plain unaligned load or store.
#pragma once

#include <cstring>

namespace gorvel {

inline double load(unsigned long address, unsigned long i) {
    double value;
    std::memcpy(&value, reinterpret_cast<const void*>(address + i * sizeof(double)), sizeof value);
    return value;
}

inline void store(unsigned long address, unsigned long i, double value) {
    std::memcpy(reinterpret_cast<void*>(address + i * sizeof(double)), &value, sizeof value);
}

}  // namespace gorvel
