#pragma once
// A small Arrow batch built by hand, as an exporter lays it out, for tests to
// hand to the Arrow road and to spoil field by field.

#include <cstdint>

#include "arrow/arrow_c_data.hpp"

namespace ostra_test {

inline void release_schema(ArrowSchema*) {}
inline void release_array(ArrowArray*) {}

/// Three rows of two columns, "a" (int32: 1, 2, 3) and "s" (utf8: "x", "", "zz"), no nulls.
struct HandBatch {
    int32_t a_values[3] = {1, 2, 3};
    int32_t s_offsets[4] = {0, 1, 1, 3};
    char s_data[3] = {'x', 'z', 'z'};
    const void* a_buffers[2] = {nullptr, a_values};
    const void* s_buffers[3] = {nullptr, s_offsets, s_data};

    ArrowSchema child_schemas[2] = {
        {"i", "a", nullptr, ARROW_FLAG_NULLABLE, 0, nullptr, nullptr, release_schema, nullptr},
        {"u", "s", nullptr, ARROW_FLAG_NULLABLE, 0, nullptr, nullptr, release_schema, nullptr},
    };
    ArrowSchema* child_schema_ptrs[2] = {&child_schemas[0], &child_schemas[1]};
    ArrowSchema schema = {"+s", "", nullptr, 0, 2, child_schema_ptrs, nullptr, release_schema, nullptr};

    ArrowArray child_arrays[2] = {
        {3, 0, 0, 2, 0, a_buffers, nullptr, nullptr, release_array, nullptr},
        {3, 0, 0, 3, 0, s_buffers, nullptr, nullptr, release_array, nullptr},
    };
    ArrowArray* child_array_ptrs[2] = {&child_arrays[0], &child_arrays[1]};
    ArrowArray array = {3, 0, 0, 1, 2, nullptr, child_array_ptrs, nullptr, release_array, nullptr};

    HandBatch() = default;
    HandBatch(const HandBatch&) = delete;  // points into itself

    /// No columns at all, `rows` rows.
    void drop_columns(int64_t rows) {
        schema.n_children = 0;
        schema.children = nullptr;
        array.n_children = 0;
        array.children = nullptr;
        array.length = rows;
    }
};

}  // namespace ostra_test
