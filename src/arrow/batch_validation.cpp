#include "arrow/batch_validation.hpp"

#include <stdexcept>

namespace ostra {

namespace {

[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument("[ostra] " + what); }

std::string column_label(const char* name) { return std::string("column '") + (name ? name : "") + "'"; }

const char* text_or_empty(const char* s) { return s ? s : ""; }

}  // namespace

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
    if (!schema.release) refuse("schema_ptr: expected a live ArrowSchema, found a released one (release is NULL)");
    if (!array.release) refuse("array_ptr: expected a live ArrowArray, found a released one (release is NULL)");
}

void check_schema(const ArrowSchema& schema) {
    if (schema.n_children < 0) refuse("schema: n_children expected >= 0, found " + std::to_string(schema.n_children));
    if (schema.n_children > 0 && !schema.children) {
        refuse("schema: expected " + std::to_string(schema.n_children) + " children, found a NULL children pointer");
    }
    for (int64_t c = 0; c < schema.n_children; ++c) {
        const ArrowSchema* child = schema.children[c];
        if (!child) refuse("schema: child " + std::to_string(c) + " expected an ArrowSchema, found NULL");
        if (!child->release) {
            refuse(column_label(child->name) + ": expected a live ArrowSchema, found a released one (release is NULL)");
        }
    }
}

void check_same_formats(const ArrowSchema& schema, const SchemaColumns& first) {
    const int64_t columns = static_cast<int64_t>(first.formats.size());
    if (schema.n_children != columns) {
        refuse("schema: column count expected " + std::to_string(columns) + " (the first schema's), found " +
               std::to_string(schema.n_children));
    }
    for (int64_t c = 0; c < columns; ++c) {
        const char* format = text_or_empty(schema.children[c]->format);
        const std::string& expected = first.formats[static_cast<size_t>(c)];
        if (expected != format) {
            refuse(column_label(first.names[static_cast<size_t>(c)].c_str()) + ": format expected '" + expected +
                   "' (the first schema's), found '" + format + "'");
        }
    }
}

int64_t check_array_structure(const ArrowArray& array, int64_t columns, bool first_schema) {
    if (array.length < 0) refuse("batch: length expected >= 0, found " + std::to_string(array.length));
    if (array.offset < 0) refuse("batch: offset expected >= 0, found " + std::to_string(array.offset));
    if (array.null_count < -1) refuse("batch: null_count expected >= -1, found " + std::to_string(array.null_count));
    if (array.n_children != columns) {
        refuse("batch: column count expected " + std::to_string(columns) + " (the " + (first_schema ? "first " : "") +
               "schema's), found " + std::to_string(array.n_children) + " children in the array");
    }
    if (columns > 0 && !array.children) {
        refuse("batch: expected " + std::to_string(columns) + " children, found a NULL children pointer");
    }
    int64_t needed;
    if (__builtin_add_overflow(array.offset, array.length, &needed)) {
        refuse("batch: offset + length overflows, found offset " + std::to_string(array.offset) + " and length " +
               std::to_string(array.length));
    }
    return needed;
}

void check_column_array(const ArrowArray* child, const char* name, int64_t rows_needed) {
    // Built only for a message: a valid column allocates nothing here.
    auto label = [&] { return column_label(name); };
    if (!child) refuse(label() + ": expected an ArrowArray, found NULL");
    if (!child->release) refuse(label() + ": expected a live ArrowArray, found a released one (release is NULL)");
    if (child->length < 0) refuse(label() + ": length expected >= 0, found " + std::to_string(child->length));
    if (child->offset < 0) refuse(label() + ": offset expected >= 0, found " + std::to_string(child->offset));
    if (child->null_count < -1) {
        refuse(label() + ": null_count expected >= -1, found " + std::to_string(child->null_count));
    }
    if (child->n_buffers < 0) refuse(label() + ": n_buffers expected >= 0, found " + std::to_string(child->n_buffers));
    if (child->length < rows_needed) {
        refuse(label() + ": length expected at least " + std::to_string(rows_needed) +
               " (the batch's offset + length), found " + std::to_string(child->length));
    }
    int64_t end;
    if (__builtin_add_overflow(child->offset, child->length, &end)) {
        refuse(label() + ": offset + length overflows, found offset " + std::to_string(child->offset) +
               " and length " + std::to_string(child->length));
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
