// The Arrow batch consumer on batches built from the fuzz input: schemas of
// every handled format and of formats it records as nulls, lengths, offsets,
// null counts, bitmaps and values. Every buffer is allocated to exactly the
// size its declared lengths need, so AddressSanitizer sees any read past it.
//
// Each batch is one of three sorts:
// - well-formed: must be consumed, and every column must then count every row
//   consumed so far;
// - loose: well-formed structure with contents the Arrow rules forbid but the
//   consumer cannot check without reading every value (offsets out of order,
//   a null_count that disagrees with the bitmap, missing buffers): consumed or
//   refused, never read out of bounds;
// - malformed (negative lengths or offsets, null_count < -1, column counts that
//   disagree, released or missing structures, a later schema with other
//   formats, overflowing offset + length): must be refused with
//   std::invalid_argument, leaving the profile exactly as it was.

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "arrow/arrow_c_data.hpp"
#include "arrow/arrow_profiler.hpp"
#include "stats/result_records.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_arrow: %s\n", what.c_str());
    std::abort();
}

// Formats the consumer reads, with their value width in bytes (0: bits, -4 / -8:
// 32- / 64-bit offsets and a data buffer), then formats it records as nulls.
struct FormatInfo {
    const char* format;
    int width;
};
constexpr FormatInfo READ_FORMATS[] = {
    {"c", 1},       {"C", 1},        {"s", 2},           {"S", 2},           {"i", 4},
    {"I", 4},       {"l", 8},        {"L", 8},           {"e", 2},           {"f", 4},
    {"g", 8},       {"b", 0},        {"u", -4},          {"z", -4},          {"U", -8},
    {"Z", -8},      {"tdD", 4},      {"tdm", 8},         {"tts", 4},         {"ttm", 4},
    {"ttu", 8},     {"ttn", 8},      {"tss:", 8},        {"tsm:UTC", 8},     {"tsu:+05:30", 8},
    {"tsn:-0800", 8}, {"tss:Europe/Paris", 8}, {"tsm:Etc/UTC", 8},
};
const char* const NULL_FORMATS[] = {"n", "w:4", "+s", "+l", "d:10,2", "tDs", "tiM", "", "x",
                                    "tdX", "ii", "tsx:", "vu", "+w:2", nullptr};
const char* const NAMES[] = {"id", "x", "y", "", "value", nullptr, "name with space", "\xff\xfe"};

void no_release_schema(ArrowSchema*) {}
void no_release_array(ArrowArray*) {}

// Owns every allocation of one batch; each is exactly as large as asked.
struct Arena {
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    uint8_t* bytes(size_t n) {
        blocks.emplace_back(new uint8_t[n]);
        return blocks.back().get();
    }
    template <typename T>
    T* array_of(size_t n) {
        static_assert(std::is_trivial_v<T>);
        return reinterpret_cast<T*>(bytes(n * sizeof(T)));
    }
};

enum class Sort { WELL_FORMED, LOOSE, MALFORMED };

enum class Flaw {
    ARRAY_LENGTH_NEGATIVE, ARRAY_OFFSET_NEGATIVE, CHILD_LENGTH_NEGATIVE, CHILD_OFFSET_NEGATIVE,
    NULL_COUNT_BELOW_MINUS_ONE, N_BUFFERS_NEGATIVE, ARRAY_CHILD_COUNT, SCHEMA_CHILD_COUNT_NEGATIVE,
    SCHEMA_RELEASED, ARRAY_RELEASED, CHILD_SCHEMA_RELEASED, CHILD_ARRAY_RELEASED, CHILD_SCHEMA_NULL,
    CHILD_ARRAY_NULL, SCHEMA_CHILDREN_NULL, ARRAY_CHILDREN_NULL, SCHEMA_ADDRESS_ZERO, ARRAY_ADDRESS_ZERO,
    CHILD_TOO_SHORT, OFFSET_OVERFLOW, CHILD_OFFSET_OVERFLOW, LATER_FORMAT, LATER_COLUMN_COUNT,
    COUNT
};

struct Column {
    const char* format;
    const char* name;
    int width;
    bool read;  // a format whose buffers the consumer reads
};

struct Batch {
    Arena arena;
    ArrowSchema schema{};
    ArrowArray array{};
    std::vector<ArrowSchema> child_schemas;
    std::vector<ArrowSchema*> child_schema_ptrs;
    std::vector<ArrowArray> child_arrays;
    std::vector<ArrowArray*> child_array_ptrs;
};

void fill(FuzzedDataProvider& in, uint8_t* out, size_t n) {
    const std::vector<uint8_t> got = in.ConsumeBytes<uint8_t>(n);
    if (!got.empty()) std::memcpy(out, got.data(), got.size());
    std::memset(out + got.size(), 0, n - got.size());
}

// One column of `total` slots (child offset + child length) in the Arrow layout of its format.
void build_child(FuzzedDataProvider& in, Arena& arena, const Column& column, Sort sort, ArrowArray& child) {
    const int64_t total = child.offset + child.length;
    const size_t slots = static_cast<size_t>(total);
    const size_t bitmap_bytes = (slots + 7) / 8;
    child.release = no_release_array;

    if (!column.read) {
        // The consumer reads nothing of these: buffers that are empty allocations or
        // absent, so any read is caught.
        child.n_buffers = in.ConsumeIntegralInRange<int64_t>(0, 3);
        const void** buffers = arena.array_of<const void*>(static_cast<size_t>(child.n_buffers));
        for (int64_t i = 0; i < child.n_buffers; ++i) buffers[i] = in.ConsumeBool() ? arena.bytes(0) : nullptr;
        child.buffers = child.n_buffers > 0 ? buffers : nullptr;
        child.null_count = in.ConsumeBool() ? child.length : -1;
        return;
    }

    const bool text = column.width < 0;
    child.n_buffers = text ? 3 : 2;
    const void** buffers = arena.array_of<const void*>(static_cast<size_t>(child.n_buffers));
    child.buffers = buffers;

    // Validity: absent, or a bitmap whose declared null_count is exact, -1, or (loose) wrong.
    uint8_t* bitmap = nullptr;
    int64_t nulls = 0;
    const int validity = in.ConsumeIntegralInRange(0, 3);
    if (validity > 0) {
        bitmap = arena.bytes(bitmap_bytes);
        fill(in, bitmap, bitmap_bytes);
        for (int64_t j = child.offset; j < total; ++j) nulls += !((bitmap[j >> 3] >> (j & 7)) & 1);
    }
    buffers[0] = bitmap;
    if (validity == 0) {
        child.null_count = in.ConsumeBool() ? 0 : -1;
    } else if (validity == 1 || sort != Sort::LOOSE) {
        child.null_count = validity == 2 ? -1 : nulls;
    } else {
        child.null_count = in.ConsumeIntegralInRange<int64_t>(-1, child.length);
    }
    if (sort != Sort::LOOSE && child.null_count == 0 && bitmap) {
        std::memset(bitmap, 0xFF, bitmap_bytes);
    }

    if (column.width == 0) {
        uint8_t* bits = arena.bytes(bitmap_bytes);
        fill(in, bits, bitmap_bytes);
        buffers[1] = bits;
    } else if (!text) {
        const size_t bytes = slots * static_cast<size_t>(column.width);
        uint8_t* values = arena.bytes(bytes);
        fill(in, values, bytes);
        buffers[1] = values;
    } else {
        // Offsets rise by 0..15 from an arbitrary start; the data buffer ends exactly at the last one.
        std::vector<int64_t> offsets(slots + 1);
        offsets[0] = in.ConsumeIntegralInRange<int64_t>(0, 40);
        for (size_t j = 1; j <= slots; ++j) offsets[j] = offsets[j - 1] + in.ConsumeIntegralInRange<int64_t>(0, 15);
        const int64_t last = offsets[slots];
        if (sort == Sort::LOOSE && slots > 0 && in.ConsumeBool()) {
            // Out of order, yet inside the data: a reader that trusts order would misread,
            // but none may read past the buffer.
            for (size_t j = 0; j < slots; ++j) {
                if (in.ConsumeBool()) offsets[j] = in.ConsumeIntegralInRange<int64_t>(0, last);
            }
        }
        if (column.width == -4) {
            int32_t* out = arena.array_of<int32_t>(slots + 1);
            for (size_t j = 0; j <= slots; ++j) out[j] = static_cast<int32_t>(offsets[j]);
            buffers[1] = out;
        } else {
            int64_t* out = arena.array_of<int64_t>(slots + 1);
            for (size_t j = 0; j <= slots; ++j) out[j] = offsets[j];
            buffers[1] = out;
        }
        uint8_t* data = arena.bytes(static_cast<size_t>(last));
        fill(in, data, static_cast<size_t>(last));
        buffers[2] = data;
    }
    if (sort == Sort::LOOSE && in.ConsumeBool()) {
        // Missing buffers: a null values pointer, or fewer buffers than the format has.
        if (in.ConsumeBool()) {
            buffers[1] = nullptr;
        } else {
            child.n_buffers = in.ConsumeIntegralInRange<int64_t>(0, child.n_buffers - 1);
        }
    }
}

void build_batch(FuzzedDataProvider& in, Batch& b, const std::vector<Column>& columns, Sort sort) {
    const size_t ncols = columns.size();
    b.child_schemas.assign(ncols, ArrowSchema{});
    b.child_schema_ptrs.assign(ncols, nullptr);
    b.child_arrays.assign(ncols, ArrowArray{});
    b.child_array_ptrs.assign(ncols, nullptr);
    for (size_t c = 0; c < ncols; ++c) {
        ArrowSchema& s = b.child_schemas[c];
        s.format = columns[c].format;
        s.name = columns[c].name;
        s.flags = ARROW_FLAG_NULLABLE;
        s.release = no_release_schema;
        b.child_schema_ptrs[c] = &s;
    }
    b.schema.format = "+s";
    b.schema.name = "";
    b.schema.n_children = static_cast<int64_t>(ncols);
    b.schema.children = ncols ? b.child_schema_ptrs.data() : nullptr;
    b.schema.release = no_release_schema;

    // Mostly short batches; now and then one of at least 2^16 cells, which the consumer
    // reads on the worker pool.
    const int size_class = in.ConsumeIntegralInRange(0, 15);
    if (size_class == 0 && ncols > 0) {
        b.array.length = static_cast<int64_t>((65536 + ncols - 1) / ncols) + in.ConsumeIntegralInRange<int64_t>(0, 300);
    } else {
        b.array.length = in.ConsumeIntegralInRange<int64_t>(0, size_class < 8 ? 40 : 600);
    }
    b.array.offset = in.ConsumeIntegralInRange<int64_t>(0, 20);
    b.array.null_count = 0;
    b.array.n_buffers = 1;
    const void** struct_buffers = b.arena.array_of<const void*>(1);
    struct_buffers[0] = nullptr;
    b.array.buffers = struct_buffers;
    b.array.n_children = static_cast<int64_t>(ncols);
    b.array.children = ncols ? b.child_array_ptrs.data() : nullptr;
    b.array.release = no_release_array;
    for (size_t c = 0; c < ncols; ++c) {
        ArrowArray& child = b.child_arrays[c];
        child.offset = in.ConsumeIntegralInRange<int64_t>(0, 12);
        child.length = b.array.offset + b.array.length + in.ConsumeIntegralInRange<int64_t>(0, 5);
        build_child(in, b.arena, columns[c], sort, child);
        b.child_array_ptrs[c] = &child;
    }
}

// Makes the batch malformed in one way; false when that flaw needs something the batch lacks.
bool spoil(FuzzedDataProvider& in, Batch& b, Flaw flaw, bool has_first_schema, std::vector<ArrowSchema>& spare) {
    const size_t ncols = b.child_arrays.size();
    const size_t c = ncols ? in.ConsumeIntegralInRange<size_t>(0, ncols - 1) : 0;
    switch (flaw) {
        case Flaw::ARRAY_LENGTH_NEGATIVE: b.array.length = -in.ConsumeIntegralInRange<int64_t>(1, 1000); return true;
        case Flaw::ARRAY_OFFSET_NEGATIVE: b.array.offset = -in.ConsumeIntegralInRange<int64_t>(1, 1000); return true;
        case Flaw::CHILD_LENGTH_NEGATIVE:
            if (!ncols) return false;
            b.child_arrays[c].length = -in.ConsumeIntegralInRange<int64_t>(1, 1000);
            return true;
        case Flaw::CHILD_OFFSET_NEGATIVE:
            if (!ncols) return false;
            b.child_arrays[c].offset = -in.ConsumeIntegralInRange<int64_t>(1, 1000);
            return true;
        case Flaw::NULL_COUNT_BELOW_MINUS_ONE:
            if (!ncols) return false;
            b.child_arrays[c].null_count = -in.ConsumeIntegralInRange<int64_t>(2, 1000);
            return true;
        case Flaw::N_BUFFERS_NEGATIVE:
            if (!ncols) return false;
            b.child_arrays[c].n_buffers = -in.ConsumeIntegralInRange<int64_t>(1, 5);
            return true;
        case Flaw::ARRAY_CHILD_COUNT:
            if (!ncols) return false;
            b.array.n_children = static_cast<int64_t>(c);  // fewer children than columns
            return true;
        case Flaw::SCHEMA_CHILD_COUNT_NEGATIVE: b.schema.n_children = -1; return true;
        case Flaw::SCHEMA_RELEASED: b.schema.release = nullptr; return true;
        case Flaw::ARRAY_RELEASED: b.array.release = nullptr; return true;
        case Flaw::CHILD_SCHEMA_RELEASED:
            if (!ncols) return false;
            b.child_schemas[c].release = nullptr;
            return true;
        case Flaw::CHILD_ARRAY_RELEASED:
            if (!ncols) return false;
            b.child_arrays[c].release = nullptr;
            return true;
        case Flaw::CHILD_SCHEMA_NULL:
            if (!ncols) return false;
            b.child_schema_ptrs[c] = nullptr;
            return true;
        case Flaw::CHILD_ARRAY_NULL:
            if (!ncols) return false;
            b.child_array_ptrs[c] = nullptr;
            return true;
        case Flaw::SCHEMA_CHILDREN_NULL:
            if (!ncols) return false;
            b.schema.children = nullptr;
            return true;
        case Flaw::ARRAY_CHILDREN_NULL:
            if (!ncols) return false;
            b.array.children = nullptr;
            return true;
        // The core takes the structures, not their addresses: a zero address is the
        // binding's to refuse. The flaws keep their numbers so saved inputs read the same.
        case Flaw::SCHEMA_ADDRESS_ZERO:
        case Flaw::ARRAY_ADDRESS_ZERO: return false;
        case Flaw::CHILD_TOO_SHORT:
            if (!ncols || b.array.offset + b.array.length == 0) return false;
            b.child_arrays[c].length = in.ConsumeIntegralInRange<int64_t>(0, b.array.offset + b.array.length - 1);
            return true;
        case Flaw::OFFSET_OVERFLOW:
            b.array.offset = std::numeric_limits<int64_t>::max() - in.ConsumeIntegralInRange<int64_t>(0, 3);
            b.array.length = in.ConsumeIntegralInRange<int64_t>(4, 100);
            return true;
        case Flaw::CHILD_OFFSET_OVERFLOW: {
            if (!ncols || b.child_arrays[c].length == 0) return false;
            ArrowArray& child = b.child_arrays[c];
            child.offset = std::numeric_limits<int64_t>::max() - in.ConsumeIntegralInRange<int64_t>(0, child.length - 1);
            return true;
        }
        case Flaw::LATER_FORMAT: {
            if (!has_first_schema || !ncols) return false;
            const char* current = b.child_schemas[c].format ? b.child_schemas[c].format : "";
            const char* other = in.ConsumeBool() ? in.PickValueInArray(READ_FORMATS).format
                                                 : in.PickValueInArray(NULL_FORMATS);
            if (!other) other = "";
            if (std::strcmp(current, other) == 0) return false;
            b.child_schemas[c].format = other;
            return true;
        }
        case Flaw::LATER_COLUMN_COUNT: {
            if (!has_first_schema) return false;
            // One more schema child than the first schema had, and the array to match it.
            spare.assign(1, ArrowSchema{});
            spare[0].format = "i";
            spare[0].name = "extra";
            spare[0].release = no_release_schema;
            b.child_schema_ptrs.push_back(&spare[0]);
            b.schema.children = b.child_schema_ptrs.data();
            b.schema.n_children = static_cast<int64_t>(ncols + 1);
            return true;
        }
        case Flaw::COUNT: break;
    }
    return false;
}

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same_profile(const ostra::DatasetProfile& a, const ostra::DatasetProfile& b) {
    if (a.num_rows != b.num_rows || a.num_cols != b.num_cols || a.total_null_cells != b.total_null_cells ||
        a.columns.size() != b.columns.size() || a.correlations.size() != b.correlations.size()) {
        return false;
    }
    for (size_t i = 0; i < a.columns.size(); ++i) {
        const ostra::ColumnProfile& x = a.columns[i];
        const ostra::ColumnProfile& y = b.columns[i];
        if (x.name != y.name || x.type_str != y.type_str || x.total_count != y.total_count ||
            x.null_count != y.null_count || x.unique_approx != y.unique_approx || !same_double(x.mean, y.mean) ||
            !same_double(x.variance, y.variance) || !same_double(x.val_min, y.val_min) ||
            !same_double(x.val_max, y.val_max) || x.min_str_len != y.min_str_len || x.max_str_len != y.max_str_len ||
            !same_double(x.mean_str_len, y.mean_str_len)) {
            return false;
        }
    }
    for (size_t i = 0; i < a.correlations.size(); ++i) {
        if (a.correlations[i].col_a != b.correlations[i].col_a || a.correlations[i].col_b != b.correlations[i].col_b ||
            !same_double(a.correlations[i].r, b.correlations[i].r)) {
            return false;
        }
    }
    return true;
}

// Nulls a well-formed batch adds to column c: every row of a format the consumer does not
// read; otherwise the rows of the batch's window whose validity bit is clear. The window
// is counted bit by bit, never taken from null_count, which covers the child's whole
// length and so can equal the row count while the window holds values.
int64_t expected_nulls(const Batch& b, const Column& column, size_t c) {
    const ArrowArray& child = b.child_arrays[c];
    const int64_t rows = b.array.length;
    if (!column.read) return rows;
    const auto* bitmap = static_cast<const uint8_t*>(child.buffers[0]);
    if (child.null_count == 0 || !bitmap) return 0;
    int64_t nulls = 0;
    const int64_t start = b.array.offset + child.offset;
    for (int64_t j = start; j < start + rows; ++j) nulls += !((bitmap[j >> 3] >> (j & 7)) & 1);
    return nulls;
}

void check_counts(const ostra::DatasetProfile& p, size_t ncols, int64_t rows) {
    if (p.columns.size() != ncols) fail("profile has " + std::to_string(p.columns.size()) + " columns, expected " + std::to_string(ncols));
    for (const ostra::ColumnProfile& c : p.columns) {
        if (c.total_count != rows) {
            fail("column '" + c.name + "' (" + c.type_str + ") counts " + std::to_string(c.total_count) +
                 " cells of " + std::to_string(rows) + " rows consumed");
        }
        if (c.null_count < 0 || c.null_count > c.total_count) fail("column '" + c.name + "': null_count out of range");
        if (c.non_null_count != c.total_count - c.null_count) fail("column '" + c.name + "': non_null_count");
        if (c.min_str_len > c.max_str_len) fail("column '" + c.name + "': min_str_len > max_str_len");
    }
    for (const ostra::CorrelationResult& r : p.correlations) {
        if (!(std::fabs(r.r) >= 0.7 && std::fabs(r.r) <= 1.0)) fail("reported r outside 0.7..1");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The tables above must agree with what the consumer reads: a format it reads would
    // otherwise get buffers of the wrong shape here, and a false finding.
    for (const FormatInfo& f : READ_FORMATS) {
        if (ostra::plan_for_format(f.format).reader == ostra::ValueReader::NONE) {
            fail(std::string("format '") + f.format + "' is listed as read but the consumer records it as nulls");
        }
    }
    for (const char* f : NULL_FORMATS) {
        if (ostra::plan_for_format(f).reader != ostra::ValueReader::NONE) {
            fail(std::string("format '") + f + "' is listed as unread but the consumer reads it");
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<Column> columns(in.ConsumeIntegralInRange<size_t>(0, 6));
    for (Column& column : columns) {
        column.read = in.ConsumeIntegralInRange(0, 5) != 0;
        if (column.read) {
            const FormatInfo& f = in.PickValueInArray(READ_FORMATS);
            column.format = f.format;
            column.width = f.width;
        } else {
            column.format = in.PickValueInArray(NULL_FORMATS);
            column.width = 0;
        }
        column.name = in.PickValueInArray(NAMES);
    }

    ostra::ArrowProfiler profiler("fuzz", in.ConsumeIntegral<int64_t>());
    bool has_first_schema = false;
    int64_t rows = 0;
    // Null counts are known exactly until a loose batch is consumed.
    bool nulls_known = true;
    std::vector<int64_t> nulls(columns.size(), 0);
    const int batches = in.ConsumeIntegralInRange(1, 4);
    for (int batch_idx = 0; batch_idx < batches && in.remaining_bytes() > 0; ++batch_idx) {
        const int roll = in.ConsumeIntegralInRange(0, 99);
        Sort sort = roll < 60 ? Sort::WELL_FORMED : roll < 75 ? Sort::LOOSE : Sort::MALFORMED;
        Batch b;
        build_batch(in, b, columns, sort);
        std::vector<ArrowSchema> spare;
        Flaw flaw = Flaw::COUNT;
        if (sort == Sort::MALFORMED) {
            flaw = static_cast<Flaw>(in.ConsumeIntegralInRange<int>(0, static_cast<int>(Flaw::COUNT) - 1));
            if (!spoil(in, b, flaw, has_first_schema, spare)) sort = Sort::WELL_FORMED;
        }

        const ostra::DatasetProfile before = profiler.finalize();
        try {
            profiler.consume_batch(b.schema, b.array);
        } catch (const std::invalid_argument& e) {
            if (sort == Sort::WELL_FORMED) fail(std::string("a well-formed batch was refused: ") + e.what());
            if (!same_profile(before, profiler.finalize())) fail(std::string("a refused batch changed the profile: ") + e.what());
            if (std::strncmp(e.what(), "[ostra] ", 8) != 0) fail(std::string("refusal without the prefix: ") + e.what());
            continue;
        }
        if (sort == Sort::MALFORMED) fail("a malformed batch was consumed (flaw " + std::to_string(static_cast<int>(flaw)) + ")");
        has_first_schema = true;
        rows += b.array.length;
        const ostra::DatasetProfile after = profiler.finalize();
        check_counts(after, columns.size(), rows);
        if (sort == Sort::LOOSE) nulls_known = false;
        if (!nulls_known) continue;
        for (size_t c = 0; c < columns.size(); ++c) {
            nulls[c] += expected_nulls(b, columns[c], c);
            if (after.columns[c].null_count != nulls[c]) {
                fail("column " + std::to_string(c) + " (format '" + (columns[c].format ? columns[c].format : "") +
                     "') has " + std::to_string(after.columns[c].null_count) + " nulls, expected " +
                     std::to_string(nulls[c]));
            }
        }
    }
    return 0;
}
