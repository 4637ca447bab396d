// The loader of a profile's bytes on any input: it must either refuse the input with
// std::invalid_argument or return a value that
// - saves to bytes that load again, and save again to the very same bytes;
// - merges with its reloaded copy into a value of twice its rows, which saves and loads;
// - is left as it is by a merge with the value of no table, and is that value's merge
//   with it;
// - finishes into records of its column count, as does its merge.
// The seeds under corpus/fuzz_profile_bytes are the bytes of small profiles that
// ostra.Profiler wrote: no table, no rows, no columns, every kind, nulls, NaN and
// infinities, pairs on and off, sparse and dense sketches, and with the columns' extras
// (quantile sketches exact and not, frequent values exact and overflowed, dates).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "stats/portable_profile.hpp"
#include "stats/profile_bytes.hpp"

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_profile_bytes: %s\n", what.c_str());
    std::abort();
}

ostra::PortableProfile load_or_fail(const std::vector<uint8_t>& bytes, const char* what) {
    try {
        return ostra::profile_from_bytes(bytes.data(), bytes.size());
    } catch (const std::invalid_argument& e) {
        fail(std::string(what) + " does not load: " + e.what());
    }
}

void check_finishes(const ostra::PortableProfile& value, const char* what) {
    ostra::ProfileOrigin origin;
    origin.rows = value.rows;
    std::vector<int64_t> pair_rows;
    const ostra::DatasetProfile profile = ostra::finish_portable(value, origin, &pair_rows);
    if (profile.columns.size() != value.column_count()) fail(std::string(what) + " finishes with another column count");
    if (pair_rows.size() != profile.correlations.size()) fail(std::string(what) + " has pair rows out of step");
    if (!value.pairs_computed && !profile.correlations.empty()) fail(std::string(what) + " reports pairs not computed");
    const std::vector<ostra::ColumnExtrasReport> extras = ostra::report_portable_extras(value);
    if (!extras.empty() && extras.size() != value.column_count()) fail(std::string(what) + " reports extras out of step");
    for (const ostra::ColumnExtrasReport& e : extras) {
        if (e.top_values.size() > ostra::TOP_VALUES) fail(std::string(what) + " reports too many top values");
        if (!e.histogram_counts.empty() && e.histogram_edges.size() != e.histogram_counts.size() + 1) {
            fail(std::string(what) + " reports a histogram whose edges do not fit its bins");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ostra::PortableProfile value;
    try {
        value = ostra::profile_from_bytes(data, size);
    } catch (const std::invalid_argument&) {
        return 0;
    }
    const std::vector<uint8_t> saved = ostra::profile_to_bytes(value);
    const ostra::PortableProfile reloaded = load_or_fail(saved, "a saved profile");
    if (ostra::profile_to_bytes(reloaded) != saved) fail("a reloaded profile saves to other bytes");
    check_finishes(value, "a loaded profile");

    ostra::PortableProfile identity;
    ostra::merge_portable(identity, value);
    if (ostra::profile_to_bytes(identity) != saved) fail("the merge of no table with a profile is not the profile");
    ostra::PortableProfile same = value;
    ostra::merge_portable(same, ostra::PortableProfile{});
    if (ostra::profile_to_bytes(same) != saved) fail("a merge with no table changes a profile");

    ostra::PortableProfile twice = value;
    try {
        ostra::merge_portable(twice, reloaded);
    } catch (const std::invalid_argument&) {
        // Only the row count can refuse a merge of a profile with itself.
        if (value.rows <= std::numeric_limits<int64_t>::max() / 2) fail("a profile does not merge with itself");
        return 0;
    }
    if (twice.rows != 2 * value.rows) fail("a profile merged with itself does not have twice its rows");
    for (size_t c = 0; c < value.column_count(); ++c) {
        if (twice.columns[c].count != 2 * value.columns[c].count ||
            twice.columns[c].null_count != 2 * value.columns[c].null_count) {
            fail("a profile merged with itself does not count its columns twice");
        }
    }
    const std::vector<uint8_t> merged = ostra::profile_to_bytes(twice);
    const ostra::PortableProfile merged_again = load_or_fail(merged, "a merged profile");
    if (ostra::profile_to_bytes(merged_again) != merged) fail("a reloaded merged profile saves to other bytes");
    check_finishes(twice, "a merged profile");
    return 0;
}
