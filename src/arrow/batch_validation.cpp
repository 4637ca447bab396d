/*
 * Refuses a malformed Arrow batch by throwing before any of its buffers is read. validate_batch
 * runs the other checks from the roots inward, because each one dereferences pointers that an
 * earlier one has tested. The end row that check_array_structure computes becomes the minimum
 * length asked of each column. Nothing is kept here between calls: the caller holds the
 * SchemaColumns that columns_of copies from the first schema and passes it back for later batches.
 */
#include "arrow/batch_validation.hpp"

#include "common/error_messages.hpp"

namespace ostra {

namespace {

// Building or comparing a std::string from NULL is undefined, so NULL becomes "" first; a NULL
// format and an empty one therefore match.
const char* text_or_empty(const char* s) { return s ? s : ""; }

}  // namespace

// Copies the texts, since the caller may release the schema after the call. Nothing is tested
// here: a negative n_children would turn into a huge size in the cast.
SchemaColumns columns_of(const ArrowSchema& schema) {
    const size_t columns = static_cast<size_t>(schema.n_children);
    SchemaColumns out;
    out.names.resize(columns);
    out.formats.resize(columns);
    for (size_t c = 0; c < columns; ++c) {
        out.names[c] = text_or_empty(schema.children[c]->name);
        out.formats[c] = text_or_empty(schema.children[c]->format);
    }
    return out;
}

void check_roots_live(const ArrowSchema& schema, const ArrowArray& array) {
    if (!schema.release) throw errors::released_root_schema();
    if (!array.release) throw errors::released_root_array();
}

void check_schema(const ArrowSchema& schema) {
    if (schema.n_children < 0) throw errors::negative_schema_children(schema.n_children);
    // A schema without columns may leave the pointer NULL.
    if (schema.n_children > 0 && !schema.children) throw errors::null_schema_children(schema.n_children);
    for (int64_t c = 0; c < schema.n_children; ++c) {
        const ArrowSchema* child = schema.children[c];
        if (!child) throw errors::null_schema_child(c);
        if (!child->release) throw errors::released_column_schema(child->name);
    }
}

void check_same_formats(const ArrowSchema& schema, const SchemaColumns& first) {
    const int64_t columns = static_cast<int64_t>(first.formats.size());
    // Compared before the loop, which indexes the schema's children by the first schema's count.
    if (schema.n_children != columns) throw errors::schema_column_count_changed(columns, schema.n_children);
    for (int64_t c = 0; c < columns; ++c) {
        const char* format = text_or_empty(schema.children[c]->format);
        const std::string& expected = first.formats[static_cast<size_t>(c)];
        if (expected != format) {
            throw errors::column_format_changed(first.names[static_cast<size_t>(c)].c_str(), expected, format);
        }
    }
}

int64_t check_array_structure(const ArrowArray& array, int64_t columns, bool first_schema) {
    if (array.length < 0) throw errors::batch_field_below("length", 0, array.length);
    if (array.offset < 0) throw errors::batch_field_below("offset", 0, array.offset);
    // -1 means the nulls were not counted.
    if (array.null_count < -1) throw errors::batch_field_below("null_count", -1, array.null_count);
    if (array.n_children != columns) throw errors::batch_children_count(columns, first_schema, array.n_children);
    if (columns > 0 && !array.children) throw errors::null_batch_children(columns);
    int64_t needed;
    // The batch's offset applies to its children too: offset 10 and length 5 need 15 rows in each
    // column, not 5.
    if (__builtin_add_overflow(array.offset, array.length, &needed)) {
        throw errors::batch_end_overflows(array.offset, array.length);
    }
    return needed;
}

void check_column_array(const ArrowArray* child, const char* name, int64_t rows_needed) {
    if (!child) throw errors::null_column_array(name);
    if (!child->release) throw errors::released_column_array(name);
    if (child->length < 0) throw errors::column_field_below(name, "length", 0, child->length);
    if (child->offset < 0) throw errors::column_field_below(name, "offset", 0, child->offset);
    if (child->null_count < -1) throw errors::column_field_below(name, "null_count", -1, child->null_count);
    // Zero buffers pass: read_column counts such a column as all null.
    if (child->n_buffers < 0) throw errors::column_field_below(name, "n_buffers", 0, child->n_buffers);
    if (child->length < rows_needed) throw errors::column_shorter_than_batch(name, rows_needed, child->length);
    int64_t end;
    // As length is at least rows_needed, this also keeps the readers' batch offset + child offset
    // + row within int64.
    if (__builtin_add_overflow(child->offset, child->length, &end)) {
        throw errors::column_end_overflows(name, child->offset, child->length);
    }
}

void validate_batch(const ArrowSchema& schema, const ArrowArray& array, const SchemaColumns* first) {
    check_roots_live(schema, array);
    check_schema(schema);
    if (first) check_same_formats(schema, *first);
    const int64_t columns = first ? static_cast<int64_t>(first->formats.size()) : schema.n_children;
    const int64_t rows_needed = check_array_structure(array, columns, first != nullptr);
    for (int64_t c = 0; c < columns; ++c) {
        const char* name = first ? first->names[static_cast<size_t>(c)].c_str() : schema.children[c]->name;
        check_column_array(array.children[c], name, rows_needed);
    }
}

}  // namespace ostra
