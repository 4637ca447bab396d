#pragma once
// Text forms of the result records, for the Python classes' __repr__.

#include <string>

#include "stats/result_records.hpp"

namespace ostra {

/// Fields are inserted unescaped.
std::string repr_text(const ColumnProfile& column);
std::string repr_text(const CorrelationResult& correlation);
std::string repr_text(const DatasetProfile& dataset);

}  // namespace ostra
