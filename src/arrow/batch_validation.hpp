#pragma once
// The checks a batch passes before anything of it is read. Its two structures
// come from outside as bare addresses, so each level is checked before the next
// one is looked at, as nanoarrow validates by level: the two roots are live;
// the schema's children are there and live; a later schema keeps the first
// one's columns; the array's own fields and children; then each column's array.
// After them the buffers are read without further checks.
//
// Each check throws std::invalid_argument with "[ostra] " and a message that
// names the structure and says what was expected and what was found (the texts
// are in common/error_messages). None allocates when the batch passes.

#include <cstdint>
#include <string>
#include <vector>

#include "arrow/arrow_c_data.hpp"

namespace ostra {

/// The columns of the first schema, which every later batch is checked against.
struct SchemaColumns {
    std::vector<std::string> names;    // "" for a NULL name
    std::vector<std::string> formats;  // "" for a NULL format
};

/// The names and formats of a schema that has passed check_schema.
SchemaColumns columns_of(const ArrowSchema& schema);

/// Both roots are live: the other fields of a released structure are not to be read.
void check_roots_live(const ArrowSchema& schema, const ArrowArray& array);

/// The schema's child count and children: a pointer for each, each one live.
void check_schema(const ArrowSchema& schema);

/// A later schema has the first one's column count and, column for column, its formats
/// (a 32-bit buffer read as 64-bit would run past its end); its names may differ.
void check_same_formats(const ArrowSchema& schema, const SchemaColumns& first);

/// The array's own length, offset and null_count, its child count against the `columns`
/// of the schema (`first_schema`: of the first one, as the message says), its children
/// pointer, and that offset + length does not overflow. Returns offset + length: the
/// rows each column's array must hold.
int64_t check_array_structure(const ArrowArray& array, int64_t columns, bool first_schema);

/// One column's array, NULL refused: live, its length, offset, null_count and n_buffers,
/// at least `rows_needed` rows, and an offset + length that does not overflow. `name`
/// (NULL reads as "") names the column in the message.
void check_column_array(const ArrowArray* child, const char* name, int64_t rows_needed);

/// Every level above in order, for a batch with no first schema yet (`first` NULL) or
/// after one. The columns are named by the first schema when there is one.
void validate_batch(const ArrowSchema& schema, const ArrowArray& array, const SchemaColumns* first);

}  // namespace ostra
