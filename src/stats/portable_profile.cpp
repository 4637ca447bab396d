#include "stats/portable_profile.hpp"

#include <utility>

#include "common/error_messages.hpp"
#include "stats/column_profile.hpp"
#include "stats/distinct_sketch.hpp"
#include "stats/pair_pass.hpp"
#include "stats/value_kind.hpp"

namespace ostra {

PortableProfile portable_profile(const PartialProfile& partial, const std::vector<std::string>& names) {
    PortableProfile value;
    value.has_table = true;
    value.names = names;
    value.columns = partial.columns;
    value.sketches = partial.sketches;
    value.evidence = partial.evidence;
    value.rows = partial.rows;
    if (partial.extras.size() == partial.columns.size()) value.extras = partial.extras;
    const size_t ncols = partial.columns.size();
    std::vector<bool> take(ncols, false);
    const PairPass* pass = partial.pairs.pass().get();
    // A partial without a pass has no pairs to report, as finish_profile reads it.
    value.pairs_computed = pass == nullptr || pass->computed();
    if (pass && value.pairs_computed) {
        for (size_t c = 0; c < ncols; ++c) {
            take[c] = pass->slot_of(c) >= 0 && is_correlatable_kind(partial.columns[c].kind);
        }
    }
    value.pairs = PairSumsMatrix::over(take, ncols);
    if (pass && value.pairs_computed) pass->merge_into(value.pairs);
    return value;
}

std::string column_mismatch(const PortableProfile& a, const PortableProfile& b) {
    if (!a.has_table || !b.has_table) return {};
    if (a.column_count() != b.column_count()) {
        return "one has " + std::to_string(a.column_count()) + " columns and the other " +
               std::to_string(b.column_count());
    }
    for (size_t c = 0; c < a.column_count(); ++c) {
        if (a.names[c] != b.names[c]) {
            return "column " + std::to_string(c) + " is named '" + a.names[c] + "' in one and '" + b.names[c] +
                   "' in the other";
        }
        const ValueKind ka = a.columns[c].kind, kb = b.columns[c].kind;
        if (ka != kb && ka != ValueKind::UNSET && kb != ValueKind::UNSET) {
            return "column " + std::to_string(c) + " ('" + a.names[c] + "') is " + type_name(ka) + " in one and " +
                   type_name(kb) + " in the other";
        }
    }
    return {};
}

namespace {

// Merges the pairs of `from` into `into`, whose members include all of from's.
void add_pairs(PairSumsMatrix& into, const PairSumsMatrix& from) {
    const size_t k = from.size();
    for (size_t a = 0; a < k; ++a) {
        const auto ma = static_cast<size_t>(into.member_of[static_cast<size_t>(from.columns[a])]);
        for (size_t b = a + 1; b < k; ++b) {
            // Both lists ascend, so ma < mb.
            const auto mb = static_cast<size_t>(into.member_of[static_cast<size_t>(from.columns[b])]);
            into.at(ma, mb).merge(from.at(a, b));
        }
    }
}

bool is_member(const PairSumsMatrix& matrix, size_t column) {
    return column < matrix.member_of.size() && matrix.member_of[column] >= 0;
}

}  // namespace

void merge_portable(PortableProfile& into, const PortableProfile& from) {
    if (&into == &from) {
        // ColumnAccumulator::merge reads the counts of the side it adds after changing its
        // own: a value merged with itself adds a copy, so no formula has to allow for the
        // two sides being one.
        const PortableProfile copy = from;
        merge_portable(into, copy);
        return;
    }
    if (!from.has_table) return;
    if (!into.has_table) {
        into = from;
        return;
    }
    const std::string mismatch = column_mismatch(into, from);
    if (!mismatch.empty()) throw errors::profiles_differ(mismatch);
    if (into.from_csv_ranges() != from.from_csv_ranges()) {
        throw errors::profiles_differ("one holds byte ranges of a CSV file and the other rows of another source");
    }
    if (into.from_csv_ranges() && (into.csv.header_end != from.csv.header_end ||
                                   into.csv.file_size != from.csv.file_size ||
                                   into.csv.max_pair_columns != from.csv.max_pair_columns)) {
        throw errors::profiles_differ("they hold byte ranges of CSV files of other sizes or headers, or read "
                                      "with another cap on the pair columns");
    }
    int64_t rows = 0;
    if (__builtin_add_overflow(into.rows, from.rows, &rows)) throw errors::merged_rows_overflow(into.rows, from.rows);

    // Everything that allocates comes before the first change, so a failure leaves `into` whole.
    const size_t ncols = into.column_count();
    const bool pairs_computed = into.pairs_computed && from.pairs_computed;
    std::vector<bool> take(ncols, false);
    if (pairs_computed) {
        for (size_t c = 0; c < ncols; ++c) take[c] = is_member(into.pairs, c) || is_member(from.pairs, c);
    }
    PairSumsMatrix pairs = PairSumsMatrix::over(take, ncols);
    if (pairs_computed) {
        add_pairs(pairs, into.pairs);
        add_pairs(pairs, from.pairs);
    }
    // Kept only when both sides keep them: a part without them leaves the whole without.
    std::vector<CsvRangeNote> ranges = into.csv.ranges;
    ranges.insert(ranges.end(), from.csv.ranges.begin(), from.csv.ranges.end());

    for (size_t c = 0; c < ncols; ++c) {
        ColumnAccumulator& column = into.columns[c];
        // A column of no kind had no value: it takes the kind of the side that had some
        // before the statistics merge by kind.
        if (column.kind == ValueKind::UNSET) column.kind = from.columns[c].kind;
        column.merge(from.columns[c]);
        DistinctSketch{into.sketches.data() + c * SKETCH_REGISTERS}.merge(
            DistinctSketch{const_cast<uint8_t*>(from.registers(c))});
        into.evidence[c] |= from.evidence[c];
    }
    into.pairs = std::move(pairs);
    into.pairs_computed = pairs_computed;
    // In place: a copy of the sketches would cost more than their merge, and past the checks
    // above only memory can fail.
    if (into.extras.size() == ncols && from.extras.size() == ncols) {
        for (size_t c = 0; c < ncols; ++c) into.extras[c].merge(from.extras[c]);
    } else {
        into.extras.clear();
    }
    into.csv.ranges = std::move(ranges);
    into.rows = rows;
}

DatasetProfile finish_portable(const PortableProfile& value, const ProfileOrigin& origin,
                               std::vector<int64_t>* pair_rows) {
    DatasetProfile profile =
        finish_profile(value.columns, value.sketches, value.names, origin, value.pairs, pair_rows);
    profile.pairs_computed = value.pairs_computed;
    return profile;
}

std::vector<ColumnExtrasReport> report_portable_extras(const PortableProfile& value) {
    return report_columns_extras(value.columns, value.extras);
}

}  // namespace ostra
