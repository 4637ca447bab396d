#pragma once
// HyperLogLog over 2^14 one-byte registers and a 64-bit hash, with linear
// counting for small and the 2^32 correction for large cardinalities. A sketch
// is a bare run of registers so that a partial state can keep the sketches of
// all its columns back to back in one array.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ostra {

/// The register index takes the top SKETCH_INDEX_BITS bits of a hash; the rank comes from
/// the other 50. 2^14 registers give a standard error of 1.04 / sqrt(2^14), about 0.81 %.
inline constexpr unsigned SKETCH_INDEX_BITS = 14;
inline constexpr size_t SKETCH_REGISTERS = size_t{1} << SKETCH_INDEX_BITS;
/// The highest rank a register can hold (see rank_of): one more than the bits left for it.
inline constexpr uint8_t SKETCH_MAX_RANK = 64 - SKETCH_INDEX_BITS + 1;

/// MurmurHash3's 64-bit finalizer.
inline uint64_t fmix64(uint64_t h) {
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

/// FNV-1a 64 over the bytes, then fmix64. `length` may be 0.
inline uint64_t hash_bytes(const void* data, size_t length) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < length; ++i) {
        h ^= bytes[i];
        h *= 0x100000001B3ull;
    }
    return fmix64(h);
}

/// hash_bytes of two byte strings at once: the two FNV-1a chains are independent, so
/// interleaving them hides the multiply latency that bounds a single chain.
inline void hash_bytes_2(const void* data_a, size_t length_a, const void* data_b, size_t length_b, uint64_t& hash_a,
                         uint64_t& hash_b) {
    const unsigned char* a = static_cast<const unsigned char*>(data_a);
    const unsigned char* b = static_cast<const unsigned char*>(data_b);
    uint64_t ha = 0xCBF29CE484222325ull, hb = 0xCBF29CE484222325ull;
    const size_t common = length_a < length_b ? length_a : length_b;
    size_t i = 0;
    for (; i < common; ++i) {
        ha = (ha ^ a[i]) * 0x100000001B3ull;
        hb = (hb ^ b[i]) * 0x100000001B3ull;
    }
    for (size_t j = i; j < length_a; ++j) ha = (ha ^ a[j]) * 0x100000001B3ull;
    for (size_t j = i; j < length_b; ++j) hb = (hb ^ b[j]) * 0x100000001B3ull;
    hash_a = fmix64(ha);
    hash_b = fmix64(hb);
}

/// fmix64 of the IEEE-754 bit pattern: +0.0 and -0.0 differ, equal values hash alike.
inline uint64_t hash_number(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return fmix64(bits);
}

/// Non-owning view of one column's 16384 registers.
struct DistinctSketch {
    uint8_t* registers;

    /// Register index (top SKETCH_INDEX_BITS bits) of a hash.
    static size_t register_of(uint64_t h) { return static_cast<size_t>(h >> (64 - SKETCH_INDEX_BITS)); }
    /// Leading zeros of the low 50 bits, plus one: 1 to 51. The ones shifted in below stop
    /// the count when all 50 bits are zero.
    static uint8_t rank_of(uint64_t h) {
        return static_cast<uint8_t>(__builtin_clzll((h << SKETCH_INDEX_BITS) | (SKETCH_REGISTERS - 1)) + 1);
    }

    void add_hash(uint64_t h) const {
        const size_t index = register_of(h);
        const uint8_t rank = rank_of(h);
        if (rank > registers[index]) registers[index] = rank;
    }
    void add_bytes(const void* data, size_t length) const { add_hash(hash_bytes(data, length)); }
    void add_number(double x) const { add_hash(hash_number(x)); }

    /// Registerwise maximum of `other` into this sketch.
    void merge(const DistinctSketch& other) const;

    /// Estimated number of distinct values, never negative.
    double estimate() const;
};

}  // namespace ostra
