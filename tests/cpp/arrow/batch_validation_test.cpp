// A batch is refused, with the message that names its first fault, level by level:
// roots, schema, schema against the first one, array, each column's array.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "arrow/batch_validation.hpp"
#include "support/hand_batch.hpp"

namespace ostra {
namespace {

using ostra_test::HandBatch;

// The largest offset a batch can declare; one more row and offset + length no longer fits in 64
// bits.
constexpr int64_t MAX = std::numeric_limits<int64_t>::max();

// Names and formats of an unspoiled HandBatch, so that a case differs from the first schema only
// by what its spoil function changed.
const SchemaColumns FIRST = {{"a", "s"}, {"i", "u"}};

// The message validate_batch throws, or "" when it accepts the batch.
std::string refusal(const HandBatch& b, const SchemaColumns* first) {
    // Only std::invalid_argument counts as a refusal. Another exception passes through and fails
    // the test instead of being compared as a message.
    try {
        // A null `first` stands for the first batch of a stream: there is no earlier schema to
        // compare with, and columns are named by the batch's own schema.
        validate_batch(b.schema, b.array, first);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// One fault and the messages it must give. A case is run twice, as the first batch and after a
// first schema, because the second run adds the format comparison and takes column names from the
// first schema.
struct Case {
    const char* what;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    // It changes a batch that is otherwise well formed, so the message can only come from that
    // change.
    void (*spoil)(HandBatch&);
    const char* alone;        // the message for a first batch ("": accepted)
    const char* after_first;  // after a first schema of FIRST's columns; NULL: the same
};

// Cases with two faults pin the order of the checks: with both roots released the schema is named,
// and a released array is reported before a negative schema child count. The wording depends on
// `first` too: with one schema child against two arrays, a lone batch is refused for its array's
// count, a later one for its schema's. Lengths are measured against the batch's window: offset 1 +
// length 3 needs columns of 4 rows, so 3 are too few. A sum past 64 bits has a message of its own,
// as it cannot be compared with a length.
const Case CASES[] = {
    // The roots, before anything else of either is read.
    {"schema released", [](HandBatch& b) { b.schema.release = nullptr; },
     "[ostra] schema_ptr: expected a live ArrowSchema, found a released one (release is NULL)", nullptr},
    {"array released", [](HandBatch& b) { b.array.release = nullptr; },
     "[ostra] array_ptr: expected a live ArrowArray, found a released one (release is NULL)", nullptr},
    {"both roots released", [](HandBatch& b) { b.schema.release = nullptr; b.array.release = nullptr; },
     "[ostra] schema_ptr: expected a live ArrowSchema, found a released one (release is NULL)", nullptr},
    {"released array before a broken schema", [](HandBatch& b) { b.array.release = nullptr; b.schema.n_children = -1; },
     "[ostra] array_ptr: expected a live ArrowArray, found a released one (release is NULL)", nullptr},

    // The schema, named by its own names.
    {"schema child count negative", [](HandBatch& b) { b.schema.n_children = -1; },
     "[ostra] schema: n_children expected >= 0, found -1", nullptr},
    {"schema children pointer NULL", [](HandBatch& b) { b.schema.children = nullptr; },
     "[ostra] schema: expected 2 children, found a NULL children pointer", nullptr},
    {"schema child NULL", [](HandBatch& b) { b.child_schema_ptrs[1] = nullptr; },
     "[ostra] schema: child 1 expected an ArrowSchema, found NULL", nullptr},
    {"schema child released", [](HandBatch& b) { b.child_schemas[0].release = nullptr; },
     "[ostra] column 'a': expected a live ArrowSchema, found a released one (release is NULL)", nullptr},
    {"unnamed schema child released", [](HandBatch& b) { b.child_schemas[1].release = nullptr; b.child_schemas[1].name = nullptr; },
     "[ostra] column '': expected a live ArrowSchema, found a released one (release is NULL)", nullptr},
    {"schema fault before array fault", [](HandBatch& b) { b.child_schema_ptrs[0] = nullptr; b.array.length = -1; },
     "[ostra] schema: child 0 expected an ArrowSchema, found NULL", nullptr},

    // The schema against the first one: count and formats, names free.
    {"fewer schema columns", [](HandBatch& b) { b.schema.n_children = 1; },
     "[ostra] batch: column count expected 1 (the schema's), found 2 children in the array",
     "[ostra] schema: column count expected 2 (the first schema's), found 1"},
    {"another format", [](HandBatch& b) { b.child_schemas[0].format = "l"; },
     "", "[ostra] column 'a': format expected 'i' (the first schema's), found 'l'"},
    {"a NULL format", [](HandBatch& b) { b.child_schemas[1].format = nullptr; },
     "", "[ostra] column 's': format expected 'u' (the first schema's), found ''"},
    {"renamed column of another format", [](HandBatch& b) { b.child_schemas[1].name = "t"; b.child_schemas[1].format = "U"; },
     "", "[ostra] column 's': format expected 'u' (the first schema's), found 'U'"},
    {"renamed columns", [](HandBatch& b) { b.child_schemas[0].name = "x"; b.child_schemas[1].name = nullptr; },
     "", ""},

    // The array's own fields.
    {"length negative", [](HandBatch& b) { b.array.length = -1; },
     "[ostra] batch: length expected >= 0, found -1", nullptr},
    {"offset negative", [](HandBatch& b) { b.array.offset = -4; },
     "[ostra] batch: offset expected >= 0, found -4", nullptr},
    {"null_count below -1", [](HandBatch& b) { b.array.null_count = -2; },
     "[ostra] batch: null_count expected >= -1, found -2", nullptr},
    {"fewer children than columns", [](HandBatch& b) { b.array.n_children = 1; },
     "[ostra] batch: column count expected 2 (the schema's), found 1 children in the array",
     "[ostra] batch: column count expected 2 (the first schema's), found 1 children in the array"},
    {"array children pointer NULL", [](HandBatch& b) { b.array.children = nullptr; },
     "[ostra] batch: expected 2 children, found a NULL children pointer", nullptr},
    {"offset + length overflows", [](HandBatch& b) { b.array.offset = MAX; b.array.length = 1; },
     "[ostra] batch: offset + length overflows, found offset 9223372036854775807 and length 1", nullptr},

    // Each column's array, in column order, named by the first schema once there is one.
    {"column array NULL", [](HandBatch& b) { b.child_array_ptrs[1] = nullptr; },
     "[ostra] column 's': expected an ArrowArray, found NULL", nullptr},
    {"column array released", [](HandBatch& b) { b.child_arrays[1].release = nullptr; },
     "[ostra] column 's': expected a live ArrowArray, found a released one (release is NULL)", nullptr},
    {"column length negative", [](HandBatch& b) { b.child_arrays[0].length = -1; },
     "[ostra] column 'a': length expected >= 0, found -1", nullptr},
    {"column offset negative", [](HandBatch& b) { b.child_arrays[0].offset = -1; },
     "[ostra] column 'a': offset expected >= 0, found -1", nullptr},
    {"column null_count below -1", [](HandBatch& b) { b.child_arrays[0].null_count = -3; },
     "[ostra] column 'a': null_count expected >= -1, found -3", nullptr},
    {"column n_buffers negative", [](HandBatch& b) { b.child_arrays[1].n_buffers = -1; },
     "[ostra] column 's': n_buffers expected >= 0, found -1", nullptr},
    {"column shorter than the batch", [](HandBatch& b) { b.child_arrays[0].length = 2; },
     "[ostra] column 'a': length expected at least 3 (the batch's offset + length), found 2", nullptr},
    {"column shorter than the batch's offset + length", [](HandBatch& b) { b.array.offset = 1; },
     "[ostra] column 'a': length expected at least 4 (the batch's offset + length), found 3", nullptr},
    {"column offset + length overflows", [](HandBatch& b) { b.child_arrays[1].offset = MAX; },
     "[ostra] column 's': offset + length overflows, found offset 9223372036854775807 and length 3", nullptr},
    {"renamed column too short", [](HandBatch& b) { b.child_schemas[0].name = "other"; b.child_arrays[0].length = 1; },
     "[ostra] column 'other': length expected at least 3 (the batch's offset + length), found 1",
     "[ostra] column 'a': length expected at least 3 (the batch's offset + length), found 1"},
    {"unnamed column", [](HandBatch& b) { b.child_schemas[0].name = nullptr; b.child_arrays[0].offset = -1; },
     "[ostra] column '': offset expected >= 0, found -1",
     "[ostra] column 'a': offset expected >= 0, found -1"},
    {"first column's fault first", [](HandBatch& b) { b.child_array_ptrs[1] = nullptr; b.child_arrays[0].length = 0; },
     "[ostra] column 'a': length expected at least 3 (the batch's offset + length), found 0", nullptr},
};

// Messages are compared whole, so a change of wording, quoting or number in validate_batch needs
// the same change in the table.
TEST(BatchValidation, EachFaultIsRefusedWithItsMessage) {
    for (const Case& c : CASES) {
        // Each run spoils a batch of its own. Some faults change pointers or counts, and a second
        // spoiling of the same batch would not start from a well-formed one.
        HandBatch alone;
        c.spoil(alone);
        EXPECT_EQ(refusal(alone, nullptr), c.alone) << c.what;
        HandBatch later;
        c.spoil(later);
        // The pointer is tested, not the text: null falls back to the message of the lone batch,
        // while "" is an expectation of its own, that the batch is accepted. The renamed columns
        // use it to show that new names alone are no fault.
        EXPECT_EQ(refusal(later, &FIRST), c.after_first ? c.after_first : c.alone) << c.what << ", after a first schema";
    }
}

// The accepted side of the limits the table tests from the refused side: empty batches, windows
// that end exactly at the columns' end, unknown null counts and batches without columns.
TEST(BatchValidation, WellFormedBatchesPass) {
    HandBatch b;
    EXPECT_EQ(refusal(b, nullptr), "");
    EXPECT_EQ(refusal(b, &FIRST), "");
    // The columns keep their 3 rows: a column may be longer than the batch needs, only not
    // shorter.
    b.array.length = 0;
    EXPECT_EQ(refusal(b, &FIRST), "");
    // A window inside longer columns, null counts left to the bitmaps.
    b.array.length = 2;
    // Offset 1 + length 2 = 3, exactly the length of the columns. One more row would be refused.
    b.array.offset = 1;
    // -1 is Arrow's mark for a null count not computed, and the lowest value accepted; the table
    // has -2 refused.
    b.array.null_count = -1;
    b.child_arrays[1].null_count = -1;
    EXPECT_EQ(refusal(b, nullptr), "");
    EXPECT_EQ(refusal(b, &FIRST), "");

    // No columns: no children pointers are needed.
    HandBatch none;
    // The batch still declares 3 rows, but there is no column whose length could be held against
    // them.
    none.drop_columns(3);
    // An empty first schema is not the same as a null one: the column counts are still compared,
    // here 0 with 0.
    const SchemaColumns no_columns;
    EXPECT_EQ(refusal(none, nullptr), "");
    EXPECT_EQ(refusal(none, &no_columns), "");
}

// A name or format may be NULL in a schema. Reading it as "" lets the schema be stored and
// compared as strings, and is why the refusals above can show column '' or found ''.
TEST(BatchValidation, ColumnsOfASchemaReadNullTextsAsEmpty) {
    HandBatch b;
    b.child_schemas[1].name = nullptr;
    b.child_schemas[0].format = nullptr;
    // The columns keep their places: a missing text leaves an empty entry, so index 1 is still the
    // second column in both lists.
    const SchemaColumns columns = columns_of(b.schema);
    EXPECT_EQ(columns.names, (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(columns.formats, (std::vector<std::string>{"", "u"}));
}

}  // namespace
}  // namespace ostra
