/*
 * Profiles one byte range of a CSV file, merges such profiles, and checks that the merged ranges
 * make up the whole file. Each scan leaves a note of where its first record started, where the
 * next one after the range starts, and which paths its values took. Merging settles both sides on
 * the union of their evidence before joining them. The check walks the notes in file order and
 * returns either a problem or the ranges to read again; starts are corrected before paths are
 * compared, because a new reading can change the evidence.
 */
#include "scan/range_profile.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "common/error_messages.hpp"
#include "csv/csv_source.hpp"
#include "scan/range_merge.hpp"
#include "scan/range_scanner.hpp"
#include "stats/pair_table.hpp"
#include "stats/column_profile.hpp"
#include "stats/value_kind.hpp"

namespace ostra {

namespace {

// The path a column ended on: paths only move on (bool to number to text), so it is the
// later of the preset and the last one noted.
ValuePath final_path(ValuePath preset, uint8_t used) {
    // The comparison leans on the order of the enum's values. With no preset and both the BOOL and
    // NUMBER bits used, the result is NUMBER; a TEXT preset stays TEXT whatever was used.
    ValuePath path = preset;
    for (ValuePath p : {ValuePath::BOOL, ValuePath::NUMBER, ValuePath::TEXT}) {
        if ((used & path_bit(p)) && p > path) path = p;
    }
    return path;
}

// The kind this range's values of a column were read as: what its path takes, numbers
// being int or float by its evidence (bool tokens read as numbers are ints). A column of
// no value has none, and goes with any.
ValueKind range_kind(const ColumnAccumulator& column, ValuePath path, uint8_t evidence) {
    // Tested before the path, because a preset path would otherwise give a kind to a column of
    // nulls: preset TEXT with no value must be UNSET, not STR.
    if (column.non_null() == 0) return ValueKind::UNSET;
    switch (path) {
        case ValuePath::TEXT: return ValueKind::STR;
        case ValuePath::BOOL: return ValueKind::BOOL;
        case ValuePath::NUMBER: {
            const ValueKind kind = kind_from_evidence(evidence);
            // With NUMBER preset and only bool tokens in the range, the evidence gives a kind that
            // is not correlatable, so INT is taken.
            return is_correlatable_kind(kind) ? kind : ValueKind::INT;
        }
        default: return ValueKind::UNSET;
    }
}

// `pairs` without the columns `keep` leaves out.
PairSumsMatrix restricted(const PairSumsMatrix& pairs, const std::vector<bool>& keep) {
    std::vector<bool> take(keep.size(), false);
    // Only columns that `pairs` already holds can be taken, since no sums exist for others. With
    // pairs over columns 0, 2, 5 and keep naming 2, 3, 5, the result covers 2 and 5.
    for (int32_t c : pairs.columns) take[static_cast<size_t>(c)] = keep[static_cast<size_t>(c)];
    PairSumsMatrix out = PairSumsMatrix::over(take, keep.size());
    for (size_t a = 0; a < out.size(); ++a) {
        // member_of turns a column number into its position in the old matrix. In the example
        // above, out.at(0, 1) is copied from pairs.at(1, 2).
        const auto ma = static_cast<size_t>(pairs.member_of[static_cast<size_t>(out.columns[a])]);
        for (size_t b = a + 1; b < out.size(); ++b) {
            const auto mb = static_cast<size_t>(pairs.member_of[static_cast<size_t>(out.columns[b])]);
            out.at(a, b) = pairs.at(ma, mb);
        }
    }
    return out;
}

// Sets the kinds `evidence` settles on `value`'s columns that have evidence; keeps the
// pairs of the int and float columns only.
void set_settled_kinds(PortableProfile& value, const std::vector<uint8_t>& evidence) {
    const size_t ncols = value.column_count();
    std::vector<bool> numeric(ncols, false);
    for (size_t c = 0; c < ncols; ++c) {
        // A column without evidence keeps the kind it has. The line below reads the kind after
        // this change, so a column that has just become str loses its pairs.
        if (evidence[c] != 0) value.columns[c].kind = kind_from_evidence(evidence[c]);
        numeric[c] = is_correlatable_kind(value.columns[c].kind);
    }
    value.pairs = restricted(value.pairs, numeric);
}

// A copy of `value` but for its extras.
PortableProfile without_extras(const PortableProfile& value) {
    // Copied member by member, so a member added to PortableProfile must be added here too, or
    // merges would lose it from the `from` side.
    PortableProfile out;
    out.has_table = value.has_table;
    out.names = value.names;
    out.columns = value.columns;
    out.sketches = value.sketches;
    out.evidence = value.evidence;
    out.pairs_computed = value.pairs_computed;
    out.pairs = value.pairs;
    out.rows = value.rows;
    out.csv = value.csv;
    return out;
}

}  // namespace

PortableProfile profile_csv_range(const CsvRangeRequest& request) {
    // The system takes a path as a C string and would stop at the NUL, opening a different file,
    // so such a path is refused before anything is opened.
    if (request.path.find('\0') != std::string::npos) {
        throw errors::path_has_nul(request.path.substr(0, request.path.find('\0')));
    }
    ScanOptions options;
    options.path = request.path;
    options.delimiter = request.delimiter;
    options.quote = request.quote;
    options.has_header = true;
    options.max_pair_columns = request.max_pair_columns;
    options.extended = request.extended;
    CsvSource source(options);
    source.open();
    const std::vector<std::string>& names = source.column_names();
    const size_t ncols = names.size();
    if (ncols == 0) throw errors::no_columns(options.path);
    // No presets at all is allowed; otherwise there must be one per column, since they are indexed
    // by column below.
    if (!request.paths.empty() && request.paths.size() != ncols) {
        throw errors::paths_for_other_columns(request.paths.size(), ncols);
    }
    // Taken before the scan and stored in the profile, where check_csv_ranges compares it with the
    // last range's next_record. A negative size counts as 0.
    const int64_t size = std::max<int64_t>(0, source.file().size());

    // The first range starts where the header ends, as the file scan's does.
    ByteRange range{request.start, request.end, NO_ROW_LIMIT, request.exact_start};
    // With a header that ends at byte 40, a request for 0 to 1000 is scanned from 40 as an exact
    // start. An exact start below 40 is refused, as it would read header bytes as a record.
    if (!request.exact_start && request.start <= 0) {
        range.start = source.header_end();
        range.exact_start = true;
    } else if (request.exact_start && request.start < source.header_end()) {
        throw errors::exact_start_in_header(request.start, source.header_end());
    }
    RangePartial partial;
    partial.pairs = PairTable(PairPass::create(ncols, ncols, request.max_pair_columns, 1));
    partial.extended = request.extended;
    scan_range(source.file().fd(), range, ncols, options.delimiter, options.quote, partial, request.paths,
               source.line_end());
    // Both failures throw before a profile is built, so the figures of such a range never reach a
    // merge.
    if (partial.read_failed) throw errors::failed_to_read_file(options.path);
    if (partial.ended_early) throw errors::file_changed(options.path, size, source.file().size());

    std::vector<ValueKind> kinds(ncols);
    for (size_t c = 0; c < ncols; ++c) {
        const ValuePath preset = request.paths.empty() ? ValuePath::UNSET : request.paths[c];
        // A column read as text from the first reads no field's class: its evidence would
        // lose the text that made the file's kind str.
        if (preset == ValuePath::TEXT && partial.columns[c].non_null() > 0) partial.evidence[c] |= SAW_TEXT;
        kinds[c] = range_kind(partial.columns[c], final_path(preset, partial.used_paths[c]), partial.evidence[c]);
    }
    set_kinds(partial, kinds);
    PortableProfile value = portable_profile(partial, names);

    CsvRangeNote note;
    // The bounds are those requested, not the start moved past the header, so a range read again
    // from its note makes the same request.
    note.start = request.start;
    note.end = request.end;
    note.exact_start = request.exact_start;
    note.first_record = partial.first_record;
    note.next_record = partial.next_record;
    note.pairs_over = partial.pairs.pass() && partial.pairs.pass()->over_capacity();
    note.short_rows = partial.short_rows;
    note.long_rows = partial.long_rows;
    note.used_paths = partial.used_paths;
    value.csv.header_end = source.header_end();
    value.csv.file_size = size;
    value.csv.max_pair_columns = request.max_pair_columns;
    value.csv.ranges.push_back(std::move(note));
    return value;
}

void settle_csv_kinds(PortableProfile& value) {
    if (!value.from_csv_ranges()) return;
    set_settled_kinds(value, value.evidence);
    size_t numeric = 0;
    for (const ColumnAccumulator& column : value.columns) numeric += is_correlatable_kind(column.kind);
    const int64_t cap = value.csv.max_pair_columns;
    // A negative cap means no limit. With a cap of 50, 50 numeric columns keep their pairs and 51
    // lose all of them, leaving a matrix over no column.
    if (cap >= 0 && static_cast<int64_t>(numeric) > cap) {
        value.pairs_computed = false;
        value.pairs = PairSumsMatrix::over(std::vector<bool>(value.column_count(), false), value.column_count());
    }
}

void merge_range_profiles(PortableProfile& into, const PortableProfile& from) {
    // The steps below index both sides by the column count of `into`, so they need a table on each
    // side and equal counts.
    if (!into.from_csv_ranges() || !from.from_csv_ranges() || !into.has_table || !from.has_table ||
        into.column_count() != from.column_count()) {
        merge_portable(into, from);  // which refuses what does not merge
        return;
    }
    std::vector<uint8_t> evidence = into.evidence;
    for (size_t c = 0; c < evidence.size(); ++c) evidence[c] |= from.evidence[c];
    // Both sides are settled on copies, so a refused merge leaves `into` as it was; the
    // extras, which settling leaves alone, are not copied but merged in place after.
    const size_t ncols = into.column_count();
    // Moved out before `into` is copied, so the copy does not carry them; clear() then gives the
    // moved-from vector a known state.
    std::vector<ColumnExtras> extras = std::move(into.extras);
    into.extras.clear();
    PortableProfile merged = into;
    PortableProfile other = without_extras(from);
    set_settled_kinds(other, evidence);
    set_settled_kinds(merged, evidence);
    try {
        merge_portable(merged, other);
    } catch (...) {
        // The extras are all that was taken out of `into`, so putting them back restores it; the
        // merge itself worked on `merged`.
        into.extras = std::move(extras);
        throw;
    }
    // If either side lacks extras, the ones held here are dropped, as they would describe only
    // part of the rows.
    if (extras.size() == ncols && from.extras.size() == ncols) {
        for (size_t c = 0; c < ncols; ++c) extras[c].merge(from.extras[c]);
        merged.extras = std::move(extras);
    }
    into = std::move(merged);
}

RangeCheck check_csv_ranges(const PortableProfile& value) {
    RangeCheck check;
    if (!value.from_csv_ranges()) return check;
    const std::vector<CsvRangeNote>& notes = value.csv.ranges;
    std::vector<size_t> order(notes.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Indices are sorted, not notes, because RangeReread must name a position in value.csv.ranges.
    // Ranges 0 to 100 and 100 to 100 share an end, and the start puts the empty one second.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (notes[a].end != notes[b].end) return notes[a].end < notes[b].end;
        return notes[a].start < notes[b].start;
    });
    auto bytes = [](int64_t a, int64_t b) { return "bytes " + std::to_string(a) + " to " + std::to_string(b); };

    const CsvRangeNote& first = notes[order[0]];
    if (first.first_record != value.csv.header_end) {
        check.problem = "the records in " + bytes(value.csv.header_end, first.first_record) +
                        ", after the header, are in no range";
        return check;
    }
    // Turns false at the first range to be read again. That reading may move its next_record, so
    // later starts cannot be judged yet and wait for the next check; overlaps are still looked
    // for.
    bool stands = true;
    for (size_t k = 1; k < order.size(); ++k) {
        const CsvRangeNote& prev = notes[order[k - 1]];
        const CsvRangeNote& cur = notes[order[k]];
        // Ends are exclusive: 0 to 100 followed by 100 to 200 passes, while 80 to 200 overlaps.
        if (cur.start < prev.end && cur.end > cur.start) {
            check.problem = "the ranges of " + bytes(prev.start, prev.end) + " and " + bytes(cur.start, cur.end) +
                            " overlap";
            return check;
        }
        if (!stands || cur.first_record == prev.next_record) continue;
        // If the range before ends its last record at byte 120 and this one starts its first at
        // 150, bytes 120 to 150 were read by neither.
        if (cur.first_record > prev.next_record) {
            check.problem = "the records in " + bytes(prev.next_record, cur.first_record) + " are in no range";
            return check;
        }
        // An exact start was given, not guessed, so there is no guess to correct and it is
        // reported as a problem.
        if (cur.exact_start) {
            check.problem = "the range of " + bytes(cur.start, cur.end) + " starts at byte " +
                            std::to_string(cur.first_record) + ", inside the last record of the range before, " +
                            "which ends at byte " + std::to_string(prev.next_record);
            return check;
        }
        // Say the range before 100 ends its last record at 120, and this one, 100 to 200, took a
        // quoted line break for a record's end and began at 110. It is read again from 120 to 200,
        // with no preset paths.
        check.again.push_back(RangeReread{order[k], prev.next_record, cur.end, true, {},
                                          "its first record starts at byte " + std::to_string(prev.next_record) +
                                              ", where the range before ends its last, not at byte " +
                                              std::to_string(cur.first_record) + " (a quoted line break)"});
        stands = false;
    }
    if (!check.again.empty()) return check;
    const CsvRangeNote& last = notes[order.back()];
    if (last.next_record != value.csv.file_size) {
        check.problem = "the records in " + bytes(last.next_record, value.csv.file_size) +
                        ", up to the file's end, are in no range";
        return check;
    }

    // Settled afresh from the merged evidence, so the result does not depend on whether
    // settle_csv_kinds has run.
    const SettledKinds settled = settle_kinds(value.evidence);
    size_t numeric = 0;
    for (ValueKind kind : settled.kinds) numeric += is_correlatable_kind(kind);
    const int64_t cap = value.csv.max_pair_columns;
    const bool pairs_fit = cap < 0 || static_cast<int64_t>(numeric) <= cap;
    for (size_t i : order) {
        const CsvRangeNote& note = notes[i];
        std::string why;
        // Stops at the first column that differs, since one is reason enough to read the whole
        // range again.
        for (size_t c = 0; c < settled.paths.size() && why.empty(); ++c) {
            if (note.used_paths[c] & ~path_bit(settled.paths[c])) {
                why = "its values of column '" + value.names[c] + "' were read otherwise than the file's kind, " +
                      type_name(settled.kinds[c]) + ", takes them";
            }
        }
        // With a cap of 2, a range that saw three numeric columns passes it, yet the file may
        // settle only two because another range found text in the third. If the file is over the
        // cap as well, its pairs are turned off anyway and no reading is needed.
        if (why.empty() && note.pairs_over && pairs_fit) {
            why = "its pairs passed the cap on pair columns, which the file's numeric columns are within";
        }
        if (!why.empty()) {
            // The settled paths of all columns go along, not just the differing one, and the start
            // is kept because every start has been confirmed by now.
            check.again.push_back(RangeReread{i, note.start, note.end, note.exact_start, settled.paths, why});
        }
    }
    return check;
}

}  // namespace ostra
