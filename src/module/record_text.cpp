/*
 * Formats result records as short angle-bracketed strings, each call concatenating the record's
 * fields into a new string and keeping no state between calls.
 */
#include "module/record_text.hpp"

#include <cstdio>

namespace ostra {

std::string repr_text(const ColumnProfile& column) {
    return "<ColumnProfile '" + column.name + "' (" + column.type_str + ")>";
}

std::string repr_text(const CorrelationResult& correlation) {
    char r_text[512];  // "%f" of the largest double needs 316 bytes
    // Prints six decimals, so an r of 0.98765432 reads 0.987654.
    std::snprintf(r_text, sizeof r_text, "%f", correlation.r);
    return "<Correlation '" + correlation.col_a + "' <-> '" + correlation.col_b + "' r=" + r_text + ">";
}

std::string repr_text(const DatasetProfile& dataset) {
    return "<DatasetProfile '" + dataset.file_name + "' " + std::to_string(dataset.num_rows) + " rows x " +
           std::to_string(dataset.num_cols) + " cols>";
}

}  // namespace ostra
