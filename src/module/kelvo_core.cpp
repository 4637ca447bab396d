// The Python surface of the native core: the result classes, profile() and
// ArrowProfiler. Binding only; every rule lives in the subsystems.

#include <nanobind/nanobind.h>
#include <nanobind/stl/function.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cstdio>
#include <forward_list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "arrow/arrow_profiler.hpp"
#include "common/error_messages.hpp"
#include "csv/scan_options.hpp"
#include "module/record_text.hpp"
#include "scan/range_profile.hpp"
#include "scan/scan_driver.hpp"
#include "scan/stream_scan.hpp"
#include "stats/dataset_summary.hpp"
#include "stats/pair_sums.hpp"
#include "stats/portable_profile.hpp"
#include "stats/profile_bytes.hpp"

namespace nb = nanobind;
using namespace nb::literals;

// A file name as the operating system takes it: a str encoded as os.fsencode does, so a
// name that os.listdir returned with surrogate escapes (bytes that are not UTF-8) opens
// the file it names, as Python's open would.
struct FsPath {
    std::string bytes;
};

namespace nanobind::detail {
template <>
struct type_caster<FsPath> {
    NB_TYPE_CASTER(FsPath, const_name("str"))

    bool from_python(handle src, uint8_t, cleanup_list*) noexcept {
        if (!PyUnicode_Check(src.ptr())) return false;
        PyObject* encoded = PyUnicode_EncodeFSDefault(src.ptr());
        if (!encoded) {
            PyErr_Clear();
            return false;
        }
        value.bytes.assign(PyBytes_AS_STRING(encoded), static_cast<size_t>(PyBytes_GET_SIZE(encoded)));
        Py_DECREF(encoded);
        return true;
    }
    static handle from_cpp(const FsPath& path, rv_policy, cleanup_list*) noexcept {
        return PyUnicode_DecodeFSDefaultAndSize(path.bytes.data(), static_cast<Py_ssize_t>(path.bytes.size()));
    }
};
}  // namespace nanobind::detail

namespace {

// The Python DatasetProfile. Element views handed out by `columns` point into the
// columns vector; assigning `columns` retires the old vector here instead of
// freeing it, so a view taken earlier stays valid (it reads the record as it was
// when replaced) for as long as it keeps the profile alive.
struct PyDatasetProfile : ostra::DatasetProfile {
    PyDatasetProfile() = default;
    explicit PyDatasetProfile(ostra::DatasetProfile&& p) : ostra::DatasetProfile(std::move(p)) {}
    std::forward_list<std::vector<ostra::ColumnProfile>> retired_columns;
};

template <typename Element>
nb::list element_views(std::vector<Element>& items, nb::handle owner) {
    nb::list out;
    for (Element& item : items) out.append(nb::cast(&item, nb::rv_policy::reference_internal, owner));
    return out;
}

// Runs a scan, turning its errors into Python exceptions whose text decodes the path as
// file names decode (surrogate escapes for bytes that are not UTF-8), so a message about an
// odd file name is still readable and never fails to build.
template <typename Scan>
auto with_path_messages(Scan&& scan) -> decltype(scan()) {
    auto raise = [](PyObject* type, const char* what) {
        PyObject* text = PyUnicode_DecodeFSDefault(what);
        if (text) {
            PyErr_SetObject(type, text);
            Py_DECREF(text);
        }
        throw nb::python_error();
    };
    try {
        return scan();
    } catch (const std::invalid_argument& e) {
        raise(PyExc_ValueError, e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::runtime_error& e) {
        raise(PyExc_RuntimeError, e.what());
    }
    throw std::logic_error("unreachable");
}

// An error's text as Python text, decoded as file names decode, as with_path_messages
// decodes it: a path with surrogate escapes comes back as the str it was given as.
nb::str path_message(const std::exception& error) {
    PyObject* text = PyUnicode_DecodeFSDefault(error.what());
    if (!text) throw nb::python_error();
    return nb::steal<nb::str>(text);
}

// The Python side of a scan that runs without the interpreter lock: at every poll of the
// driver it takes the lock back briefly, reports progress and runs pending signal handlers
// (Ctrl-C raises KeyboardInterrupt there). A Python exception from either stops the scan and
// is kept, to be raised once the scan has stopped and the lock is held again.
struct PythonScanWatch {
    std::optional<nb::callable> progress;
    std::optional<nb::python_error> failure;

    bool keep_going(int64_t done_bytes, int64_t total_bytes) {
        nb::gil_scoped_acquire gil;
        try {
            if (progress) (*progress)(done_bytes, total_bytes);
            if (PyErr_CheckSignals() != 0) throw nb::python_error();
        } catch (nb::python_error& e) {
            failure.emplace(std::move(e));
            return false;
        }
        return true;
    }
};

nb::dict extras_dict(const ostra::ColumnExtrasReport& e) {
    nb::dict out;
    out["zeros"] = e.zeros;
    out["negatives"] = e.negatives;
    out["nan_count"] = e.nan_count;
    out["infinite_count"] = e.infinite_count;
    out["quantiles"] = e.quantiles;
    out["quantiles_exact"] = e.quantiles_exact;
    out["histogram_edges"] = e.histogram_edges;
    out["histogram_counts"] = e.histogram_counts;
    nb::list top;
    for (const auto& v : e.top_values) {
        nb::dict entry;
        if (v.is_text) {
            // Text is handed over as bytes: a value's kept prefix may end inside a character.
            entry["text"] = nb::bytes(v.text.data(), v.text.size());
            entry["truncated"] = v.truncated;
            entry["length"] = v.length;
        } else {
            entry["number"] = v.number;
        }
        entry["count"] = v.count;
        top.append(entry);
    }
    out["top_values"] = top;
    out["top_values_max_error"] = e.top_values_max_error;
    out["exact_distinct"] = e.exact_distinct < 0 ? std::nullopt : std::optional<int64_t>(e.exact_distinct);
    if (e.is_dates) {
        nb::dict dates;
        dates["min_micros"] = e.date_min;
        dates["max_micros"] = e.date_max;
        dates["has_time"] = e.dates_have_time;
        dates["histogram_edges"] = e.date_histogram_edges;
        dates["histogram_counts"] = e.date_histogram_counts;
        out["dates"] = dates;
    } else {
        out["dates"] = nb::none();
    }
    return out;
}

nb::dict details_dict(const ostra::ScanDetails& details) {
    nb::dict out;
    out["short_rows"] = details.short_rows;
    out["long_rows"] = details.long_rows;
    out["pair_rows"] = details.pair_rows;
    if (details.extras.empty()) {
        out["extras"] = nb::none();
    } else {
        nb::list extras;
        for (const ostra::ColumnExtrasReport& e : details.extras) extras.append(extras_dict(e));
        out["extras"] = extras;
    }
    return out;
}

// The one-byte delimiter a private entry takes, or ValueError.
char delimiter_byte(const std::string& delimiter) {
    if (delimiter.size() != 1 || delimiter[0] == '"' || delimiter[0] == '\n' || delimiter[0] == '\r' ||
        delimiter[0] == '\0') {
        throw ostra::errors::bad_delimiter(delimiter.size());
    }
    return delimiter[0];
}

void check_scan_arguments(int ranges, const std::string& delimiter) {
    if (ranges < 1 || ranges > ostra::MAX_WORKERS) {
        throw ostra::errors::ranges_out_of_bounds(ranges, ostra::MAX_WORKERS);
    }
    delimiter_byte(delimiter);
}

// A bytes-like object's memory, held for the length of a call.
class ByteView {
public:
    explicit ByteView(nb::handle object) {
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw nb::python_error();
    }
    ~ByteView() { PyBuffer_Release(&view_); }
    ByteView(const ByteView&) = delete;
    ByteView& operator=(const ByteView&) = delete;
    const char* data() const { return static_cast<const char*>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }

private:
    Py_buffer view_;
};

// The cap on the columns of the pair pass a private entry takes, or ValueError.
void check_max_pair_columns(int64_t max_pair_columns) {
    if (max_pair_columns < ostra::EVERY_PAIR_COLUMN) {
        throw ostra::errors::max_pair_columns_below_minus_one(max_pair_columns);
    }
}

// A CSV scan for ostra: silent, without the interpreter lock while the ranges are read, so
// other Python threads run, and stopped by Ctrl-C or by an exception from `progress`.
std::pair<PyDatasetProfile, nb::dict> scan_csv_released(FsPath path, int ranges, bool is_sampled,
                                                        int64_t sample_size, const std::string& delimiter,
                                                        std::optional<nb::callable> progress,
                                                        int64_t max_pair_columns, bool extended) {
    check_scan_arguments(ranges, delimiter);
    check_max_pair_columns(max_pair_columns);
    ostra::ScanOptions options;
    options.path = std::move(path.bytes);
    options.delimiter = delimiter[0];
    options.quote = '"';
    options.has_header = true;
    options.max_pair_columns = max_pair_columns;
    options.extended = extended;
    PythonScanWatch watch{std::move(progress), std::nullopt};
    ostra::ScanControl control;
    control.keep_going = [&watch](int64_t done, int64_t total) { return watch.keep_going(done, total); };
    std::optional<ostra::CsvScan> scan;
    try {
        with_path_messages([&] {
            nb::gil_scoped_release released;
            scan.emplace(ostra::scan_csv(options, is_sampled, sample_size, ranges, &control));
            return 0;
        });
    } catch (const ostra::ScanCancelled&) {
        if (watch.failure) throw std::move(*watch.failure);
        throw std::runtime_error(ostra::errors::SCAN_CANCELLED);
    }
    nb::dict details = details_dict(scan->details);
    return {PyDatasetProfile(std::move(scan->profile)), std::move(details)};
}

// ArrowProfiler for Python: `_consume` reads a batch without the interpreter lock, so the
// profiler's calls take turns through `in_use` (a second thread's call waits for the first).
struct PyArrowProfiler : ostra::ArrowProfiler {
    using ostra::ArrowProfiler::ArrowProfiler;
    std::mutex in_use;
};

// The two structures of a batch at the addresses Python passes as integers. Zero is
// refused here; the structures themselves are checked by the core.
struct BatchAt {
    const ArrowSchema& schema;
    const ArrowArray& array;
};

BatchAt batch_at(uint64_t schema_ptr, uint64_t array_ptr) {
    if (schema_ptr == 0) throw ostra::errors::schema_address_zero();
    if (array_ptr == 0) throw ostra::errors::array_address_zero();
    return {*reinterpret_cast<const ArrowSchema*>(static_cast<uintptr_t>(schema_ptr)),
            *reinterpret_cast<const ArrowArray*>(static_cast<uintptr_t>(array_ptr))};
}

const char* const PROFILE_DOC =
    "Profile a CSV/Excel/JSON/Parquet file.\n"
    "\n"
    "Example::\n"
    "\n"
    "    import ostra as ot\n"
    "    p = ot.profile('data.csv')\n"
    "    print(p.num_rows)\n";

// The line kelvo_core.profile has always printed after a scan, on C stdout. It names the
// threads the machine offers a scan, not the range count.
void print_timing_line(const ostra::ScanTiming& timing) {
    std::printf("[ostra info] Profiler timing: %d threads processed chunks in %.1f ms | Merge took %.1f ms\n",
                timing.threads, timing.range_ms, timing.merge_ms);
    std::fflush(stdout);
}

}  // namespace

NB_MODULE(kelvo_core, m) {
    m.doc() = "kelvo_core: the native core of ostra, a fast exploratory-data-analysis engine.";

    // Not part of the public surface: the |r| from which a pair is kept, for ostra's reports
    // to name and draw from.
    m.attr("_CORRELATION_THRESHOLD") = ostra::CORRELATION_THRESHOLD;

    using ostra::ColumnProfile;
    using ostra::CorrelationResult;

    nb::class_<ColumnProfile>(m, "ColumnProfile")
        .def_rw("name", &ColumnProfile::name)
        .def_rw("type_str", &ColumnProfile::type_str)
        .def_rw("total_count", &ColumnProfile::total_count)
        .def_rw("null_count", &ColumnProfile::null_count)
        .def_rw("non_null_count", &ColumnProfile::non_null_count)
        .def_rw("null_pct", &ColumnProfile::null_pct)
        .def_rw("unique_approx", &ColumnProfile::unique_approx)
        .def_rw("unique_pct", &ColumnProfile::unique_pct)
        .def_rw("mean", &ColumnProfile::mean)
        .def_rw("stddev", &ColumnProfile::stddev)
        .def_rw("variance", &ColumnProfile::variance)
        .def_rw("skewness", &ColumnProfile::skewness)
        .def_rw("kurtosis", &ColumnProfile::kurtosis)
        .def_rw("val_min", &ColumnProfile::val_min)
        .def_rw("val_max", &ColumnProfile::val_max)
        .def_rw("range", &ColumnProfile::range)
        .def_rw("min_str_len", &ColumnProfile::min_str_len)
        .def_rw("max_str_len", &ColumnProfile::max_str_len)
        .def_rw("mean_str_len", &ColumnProfile::mean_str_len)
        .def_rw("has_high_nulls", &ColumnProfile::has_high_nulls)
        .def_rw("is_constant", &ColumnProfile::is_constant)
        .def_rw("is_high_cardinality", &ColumnProfile::is_high_cardinality)
        .def("__repr__", [](const ColumnProfile& c) { return ostra::repr_text(c); });

    nb::class_<CorrelationResult>(m, "CorrelationResult")
        .def_ro("col_a", &CorrelationResult::col_a)
        .def_ro("col_b", &CorrelationResult::col_b)
        .def_ro("r", &CorrelationResult::r)
        .def_ro("direction", &CorrelationResult::direction)
        .def_ro("strength", &CorrelationResult::strength)
        .def("__repr__", [](const CorrelationResult& c) { return ostra::repr_text(c); });

    using P = PyDatasetProfile;
    using D = ostra::DatasetProfile;
    nb::class_<P>(m, "DatasetProfile")
        // Paths come back as file names decode, so an odd byte reads as its surrogate escape.
        .def_prop_rw("file_name", [](const P& p) { return FsPath{p.file_name}; }, [](P& p, FsPath v) { p.file_name = std::move(v.bytes); })
        .def_prop_rw("file_path", [](const P& p) { return FsPath{p.file_path}; }, [](P& p, FsPath v) { p.file_path = std::move(v.bytes); })
        .def_prop_rw("num_rows", [](const P& p) { return p.num_rows; }, [](P& p, int64_t v) { p.num_rows = v; })
        .def_prop_rw("num_cols", [](const P& p) { return p.num_cols; }, [](P& p, int64_t v) { p.num_cols = v; })
        .def_prop_rw("num_numeric", [](const P& p) { return p.num_numeric; }, [](P& p, int64_t v) { p.num_numeric = v; })
        .def_prop_rw("num_string", [](const P& p) { return p.num_string; }, [](P& p, int64_t v) { p.num_string = v; })
        .def_prop_rw("overall_null_pct", [](const P& p) { return p.overall_null_pct; }, [](P& p, double v) { p.overall_null_pct = v; })
        .def_prop_rw("total_null_cells", [](const P& p) { return p.total_null_cells; }, [](P& p, int64_t v) { p.total_null_cells = v; })
        .def_prop_rw("total_cells", [](const P& p) { return p.total_cells; }, [](P& p, int64_t v) { p.total_cells = v; })
        .def_prop_rw("scan_time_ms", [](const P& p) { return p.scan_time_ms; }, [](P& p, double v) { p.scan_time_ms = v; })
        .def_prop_rw("is_sampled", [](const P& p) { return p.is_sampled; }, [](P& p, bool v) { p.is_sampled = v; })
        .def_prop_rw(
            "columns",
            [](nb::handle self) -> nb::list { return element_views(nb::inst_ptr<P>(self)->columns, self); },
            [](P& p, std::vector<ColumnProfile> columns) {
                p.retired_columns.push_front(std::move(p.columns));
                p.columns = std::move(columns);
            },
            nb::for_getter(nb::sig("def columns(self) -> list[ColumnProfile]")),
            nb::for_setter(nb::sig("def columns(self, arg: collections.abc.Sequence[ColumnProfile], /) -> None")))
        .def_prop_ro(
            "correlations",
            [](nb::handle self) -> nb::list { return element_views(nb::inst_ptr<P>(self)->correlations, self); },
            nb::sig("def correlations(self) -> list[CorrelationResult]"))
        // Private: false when the pair pass was turned off or met more numeric columns than
        // its cap (max_pair_columns), so `correlations` holds none.
        .def_prop_ro("_pairs_computed", [](const P& p) { return p.pairs_computed; })
        .def("__repr__", [](const P& p) { return ostra::repr_text(static_cast<const D&>(p)); });

    m.def(
        "profile",
        [](FsPath path, bool show_progress, bool is_sampled, int64_t sample_size) {
            ostra::ScanOptions options;
            options.path = std::move(path.bytes);
            options.delimiter = ',';
            options.quote = '"';
            options.has_header = true;
            if (show_progress) options.progress_callback = [](int64_t) {};
            return with_path_messages([&] {
                ostra::ScanTiming timing;
                PyDatasetProfile profile(ostra::profile_csv(options, is_sampled, sample_size, &timing));
                print_timing_line(timing);
                return profile;
            });
        },
        "path"_a, "show_progress"_a = true, "is_sampled"_a = false, "sample_size"_a = 1000000, PROFILE_DOC);

    // Not part of the public surface: the texts of the CSV scan's refusals of a path, for the
    // files ostra opens in Python (compressed CSV, Parquet, JSON, Excel), so every road names
    // the same fault in the same words.
    m.def(
        "_path_has_nul_message",
        [](FsPath path) {
            return path_message(ostra::errors::path_has_nul(path.bytes.substr(0, path.bytes.find('\0'))));
        },
        "path"_a, "The text of the ValueError the scan raises for a `path` with a NUL character.");
    m.def(
        "_not_a_regular_file_message",
        [](FsPath path) { return path_message(ostra::errors::not_a_regular_file(path.bytes)); }, "path"_a,
        "The text of the RuntimeError the scan raises for a `path` that names no regular file.");

    // Not part of the public surface: the same scan with a chosen number of byte ranges
    // and delimiter, and no timing line, for ostra and for tests that must see one answer
    // at every split.
    m.def(
        "_profile_csv",
        [](FsPath path, int ranges, bool is_sampled, int64_t sample_size, std::string delimiter,
           int64_t max_pair_columns) {
            return scan_csv_released(std::move(path), ranges, is_sampled, sample_size, delimiter, std::nullopt,
                                     max_pair_columns, false)
                .first;
        },
        "path"_a, "ranges"_a = ostra::MAX_WORKERS, "is_sampled"_a = false, "sample_size"_a = 1000000,
        "delimiter"_a = ",", "max_pair_columns"_a = ostra::EVERY_PAIR_COLUMN,
        "Profile a CSV file as `ranges` byte ranges (1 to 8) split by a one-byte `delimiter`, "
        "without the timing line. Pairs of numeric columns are correlated when there are at most "
        "`max_pair_columns` of them (-1: always, 0: never); `_pairs_computed` of the result says "
        "whether they were.");

    m.def("_scan_csv", &scan_csv_released, "path"_a, "ranges"_a = ostra::MAX_WORKERS, "is_sampled"_a = false,
          "sample_size"_a = 1000000, "delimiter"_a = ",", "progress"_a = nb::none(),
          "max_pair_columns"_a = ostra::EVERY_PAIR_COLUMN, "extended"_a = false,
          nb::sig("def _scan_csv(path: str, ranges: int = 8, is_sampled: bool = False, sample_size: int = 1000000, "
                  "delimiter: str = ',', progress: collections.abc.Callable[[int, int], object] | None = None, "
                  "max_pair_columns: int = -1, extended: bool = False) "
                  "-> tuple[DatasetProfile, dict[str, typing.Any]]"),
          "_profile_csv with the scan's details and progress, for ostra. Returns the profile and a dict: "
          "short_rows and long_rows (rows with fewer or more fields than the header) and pair_rows (per "
          "correlation, the rows where both columns have a value), and with `extended` extras (per column: "
          "zeros, negatives, quantiles, histogram, top values, exact distinct count, dates; else None). Runs without the interpreter lock; every "
          "50 ms `progress(done_bytes, total_bytes)` is called when given and signals are checked. An "
          "exception from either (KeyboardInterrupt on Ctrl-C) stops the scan and is raised.");

    // Not part of the public surface: CSV text that arrives as bytes (a decompressed file, a
    // pipe), profiled as it streams by the file scan's record loop. feed() and finish() let
    // go of the interpreter while they work, so another thread can read the next bytes.
    using ostra::CsvStreamScan;
    nb::class_<CsvStreamScan>(m, "_CsvStream")
        .def(
            "__init__",
            [](CsvStreamScan* self, FsPath name, std::string delimiter, bool is_sampled, int64_t sample_size,
               int64_t segment_bytes, int64_t hold_bytes, int64_t max_pair_columns, bool extended) {
                for (const auto& [what, value] : {std::pair{"segment_bytes", segment_bytes}, std::pair{"hold_bytes", hold_bytes}}) {
                    if (value < 0) {
                        throw ostra::errors::negative_size(what, value);
                    }
                }
                check_max_pair_columns(max_pair_columns);
                ostra::StreamSettings settings;
                settings.name = std::move(name.bytes);
                settings.delimiter = delimiter_byte(delimiter);
                settings.is_sampled = is_sampled;
                settings.sample_size = sample_size;
                settings.segment_bytes = static_cast<size_t>(segment_bytes);
                settings.hold_bytes = static_cast<size_t>(hold_bytes);
                settings.max_pair_columns = max_pair_columns;
                settings.extended = extended;
                new (self) CsvStreamScan(std::move(settings));
            },
            "name"_a, "delimiter"_a = ",", "is_sampled"_a = false, "sample_size"_a = 1000000, "segment_bytes"_a = 0,
            "hold_bytes"_a = 0, "max_pair_columns"_a = ostra::EVERY_PAIR_COLUMN, "extended"_a = false,
            "A stream of CSV text named `name` (the profile's file_path), split by a one-byte `delimiter`; "
            "with `is_sampled`, its first `sample_size` rows. `segment_bytes` (0: a few MiB) is where the "
            "stream is cut for the workers; a record a quote holds open past `hold_bytes` (0: 8 MiB) is "
            "taken to never close. Pairs of numeric columns are correlated when there are at most "
            "`max_pair_columns` of them (-1: always, 0: never), as _scan_csv does; `_pairs_computed` of "
            "the profile says whether they were. With `extended`, the details hold each column's extras.")
        .def(
            "feed",
            [](CsvStreamScan& s, nb::handle data) {
                const ByteView bytes(data);
                return with_path_messages([&] {
                    nb::gil_scoped_release unlocked;
                    return s.feed(bytes.data(), bytes.size());
                });
            },
            "data"_a, nb::sig("def feed(self, data: bytes | bytearray | memoryview) -> bool"),
            "Takes the next bytes of the stream; False once no more are needed (a sample is complete).")
        .def(
            "finish",
            [](CsvStreamScan& s) -> std::optional<std::pair<PyDatasetProfile, nb::dict>> {
                ostra::ScanDetails details;
                std::optional<ostra::DatasetProfile> profile = with_path_messages([&] {
                    nb::gil_scoped_release unlocked;
                    return s.finish(&details);
                });
                if (!profile) return std::nullopt;
                nb::dict out = details_dict(details);
                return std::pair<PyDatasetProfile, nb::dict>(PyDatasetProfile(std::move(*profile)), std::move(out));
            },
            nb::sig("def finish(self) -> tuple[DatasetProfile, dict[str, typing.Any]] | None"),
            "Ends the stream: its profile and details as _scan_csv gives them, or None when the same bytes "
            "must be fed again to the stream `again()` returns (a column's kind changed after its values "
            "were folded, or a record taken to never close did).")
        .def(
            "again",
            [](const CsvStreamScan& s) { return new CsvStreamScan(s.second_reading()); },
            "A stream for the next reading that finish() asked for.");

    // Not part of the public surface, for ostra.Profiler: a partial profile as a value
    // that merges with the profiles of other rows and has bytes, on any machine.
    using PP = ostra::PortableProfile;
    nb::class_<PP>(m, "_PartialProfile")
        .def(nb::init<>(), "The profile of no table, which a merge leaves the other side of.")
        .def(nb::init<const PP&>(), "other"_a, "A copy of `other`.")
        .def_static(
            "from_bytes",
            [](nb::handle data) {
                const ByteView bytes(data);
                return ostra::profile_from_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
            },
            "data"_a, nb::sig("def from_bytes(data: bytes | bytearray | memoryview) -> _PartialProfile"),
            "The profile that to_bytes wrote. ValueError, saying why, for bytes that are not a whole, "
            "consistent profile, or of a later format version.")
        .def(
            "to_bytes",
            [](const PP& p) {
                const std::vector<uint8_t> bytes = ostra::profile_to_bytes(p);
                return nb::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            },
            "The profile's bytes: the same profile always gives the same bytes.")
        .def("merge", &ostra::merge_range_profiles, "other"_a,
             "Adds `other`, the profile of other rows of the same columns, to this one. ValueError, "
             "changing nothing, when the columns' names or kinds differ.")
        .def_prop_ro("has_table", [](const PP& p) { return p.has_table; }, "False until a table was read.")
        .def_prop_ro("rows", [](const PP& p) { return p.rows; }, "The rows profiled.")
        .def(
            "profile_details",
            [](const PP& value, FsPath path) {
                ostra::ScanDetails details;
                std::string name = ostra::file_name_of(path.bytes);
                const ostra::ProfileOrigin origin{std::move(path.bytes), std::move(name), value.rows, false, 0.0};
                PP p = value;
                ostra::settle_csv_kinds(p);
                if (p.from_csv_ranges()) {
                    details.short_rows = details.long_rows = 0;
                    for (const ostra::CsvRangeNote& note : p.csv.ranges) {
                        *details.short_rows += note.short_rows;
                        *details.long_rows += note.long_rows;
                    }
                }
                PyDatasetProfile profile(ostra::finish_portable(p, origin, &details.pair_rows));
                details.extras = ostra::report_portable_extras(p);
                return std::pair<PyDatasetProfile, nb::dict>(std::move(profile), details_dict(details));
            },
            "path"_a = "",
            nb::sig("def profile_details(self, path: str = '') -> tuple[DatasetProfile, dict[str, typing.Any]]"),
            "The profile and details as ArrowProfiler._finalize_details gives them for the same rows, "
            "with `path` as file_path and its last component as file_name; for CSV byte ranges, as "
            "_scan_csv gives them (kinds settled from every range's evidence, short and long rows).")
        .def(
            "_csv_check",
            [](const PP& p) {
                const ostra::RangeCheck check = ostra::check_csv_ranges(p);
                nb::list again;
                for (const ostra::RangeReread& r : check.again) {
                    const ostra::CsvRangeNote& note = p.csv.ranges[r.note];
                    nb::dict entry;
                    entry["range"] = std::pair<int64_t, int64_t>(note.start, note.end);
                    entry["start"] = r.start;
                    entry["end"] = r.end;
                    entry["exact_start"] = r.exact_start;
                    if (r.paths.empty()) {
                        entry["paths"] = nb::none();
                    } else {
                        std::vector<int> paths;
                        for (ostra::ValuePath path : r.paths) paths.push_back(static_cast<int>(path));
                        entry["paths"] = paths;
                    }
                    entry["why"] = r.why;
                    again.append(entry);
                }
                return std::pair<std::string, nb::list>(check.problem, again);
            },
            nb::sig("def _csv_check(self) -> tuple[str, list[dict[str, typing.Any]]]"),
            "For CSV byte ranges: a problem no reading fixes (empty when none), and the ranges to read "
            "again, each a dict: range (the start and end it was read with), start, end, exact_start, "
            "paths (None, or per column the path to preset) and why. Nothing for other rows.");

    // Not part of the public surface, for ostra.Profiler.update_csv and the engines' drivers.
    m.def(
        "_csv_range_partial",
        [](FsPath path, int64_t start, int64_t end, std::string delimiter, bool exact_start,
           std::optional<std::vector<int>> paths, int64_t max_pair_columns, bool extended) {
            check_max_pair_columns(max_pair_columns);
            ostra::CsvRangeRequest request;
            request.path = std::move(path.bytes);
            request.delimiter = delimiter_byte(delimiter);
            request.start = start;
            request.end = end;
            request.exact_start = exact_start;
            request.max_pair_columns = max_pair_columns;
            request.extended = extended;
            if (start < 0 || end < 0) throw ostra::errors::negative_size(start < 0 ? "start" : "end", std::min(start, end));
            if (paths) {
                // The message and the docstring name the paths by their numbers.
                static_assert(static_cast<int>(ostra::ValuePath::TEXT) == 3, "the paths are 0 to 3");
                for (int path : *paths) {
                    if (path < 0 || path > static_cast<int>(ostra::ValuePath::TEXT)) {
                        throw ostra::errors::value_path_out_of_range(path);
                    }
                    request.paths.push_back(static_cast<ostra::ValuePath>(path));
                }
            }
            PP value = with_path_messages([&] {
                nb::gil_scoped_release released;
                return ostra::profile_csv_range(request);
            });
            const ostra::CsvRangeNote& note = value.csv.ranges.front();
            nb::dict info;
            info["first_record"] = note.first_record;
            info["next_record"] = note.next_record;
            std::vector<int> used(note.used_paths.begin(), note.used_paths.end());
            info["used_paths"] = used;
            info["short_rows"] = note.short_rows;
            info["long_rows"] = note.long_rows;
            info["header_end"] = value.csv.header_end;
            info["file_size"] = value.csv.file_size;
            return std::pair<PP, nb::dict>(std::move(value), std::move(info));
        },
        "path"_a, "start"_a, "end"_a, "delimiter"_a = ",", "exact_start"_a = false, "paths"_a = nb::none(),
        "max_pair_columns"_a = ostra::EVERY_PAIR_COLUMN, "extended"_a = false,
        nb::sig("def _csv_range_partial(path: str, start: int, end: int, delimiter: str = ',', "
                "exact_start: bool = False, paths: collections.abc.Sequence[int] | None = None, "
                "max_pair_columns: int = -1, extended: bool = False) "
                "-> tuple[_PartialProfile, dict[str, typing.Any]]"),
        "The records that start in [start, end) of a CSV file split by a one-byte `delimiter`, as a "
        "_PartialProfile that merges with the other ranges' (start 0: the first range, from the header's "
        "end), and a dict: first_record, next_record (where its first record and the record after its "
        "last start), used_paths (per column the path bits its values took), short_rows, long_rows, "
        "header_end and file_size. With `exact_start` a record starts at `start`; `paths` (per column "
        "0 unset, 1 bool, 2 number, 3 text) presets the columns' paths, as a second reading does.");

    using AP = PyArrowProfiler;
    nb::class_<AP>(m, "ArrowProfiler")
        .def(
            "__init__",
            [](AP* self, FsPath file_name, int64_t total_rows) {
                new (self) AP(std::move(file_name.bytes), total_rows);
            },
            "file_name"_a, "total_rows"_a)
        // Not part of the public surface, for ostra: the profile is final as finalize returns
        // it, so ostra has nothing to set after the core.
        .def_static(
            "_for_source",
            [](FsPath path, std::optional<int64_t> total_rows, bool is_sampled, bool extended) {
                std::string name = ostra::file_name_of(path.bytes);
                return new AP(
                    ostra::ArrowSource{std::move(path.bytes), std::move(name), total_rows, is_sampled, extended});
            },
            "path"_a, "total_rows"_a.none(), "is_sampled"_a, "extended"_a = false,
            "A profiler whose profile has `path` as file_path and its last component as file_name, "
            "`total_rows` as num_rows (None: the rows of the batches consumed) and `is_sampled`; with "
            "`extended`, _finalize_details holds each column's extras.")
        .def(
            "consume_batch",
            [](AP& p, uint64_t schema_ptr, uint64_t array_ptr) {
                const BatchAt batch = batch_at(schema_ptr, array_ptr);
                std::lock_guard<std::mutex> lock(p.in_use);
                p.consume_batch(batch.schema, batch.array);
            },
            "schema_ptr"_a, "array_ptr"_a)
        .def(
            "_set_max_pair_columns",
            [](AP& p, int64_t max_pair_columns) {
                std::lock_guard<std::mutex> lock(p.in_use);
                p.set_max_pair_columns(max_pair_columns);
            },
            "max_pair_columns"_a,
            "Correlate pairs of numeric columns only when there are at most `max_pair_columns` of them "
            "(-1: always, 0: never); before the first batch.")
        .def("finalize",
             [](AP& p) {
                 std::lock_guard<std::mutex> lock(p.in_use);
                 return PyDatasetProfile(p.finalize());
             })
        // Not part of the public surface, for ostra: consume_batch without the interpreter
        // lock, then pending signal handlers run (Ctrl-C raises KeyboardInterrupt after the batch).
        .def(
            "_consume",
            [](AP& p, uint64_t schema_ptr, uint64_t array_ptr) {
                const BatchAt batch = batch_at(schema_ptr, array_ptr);
                {
                    nb::gil_scoped_release released;
                    std::lock_guard<std::mutex> lock(p.in_use);
                    p.consume_batch(batch.schema, batch.array);
                }
                if (PyErr_CheckSignals() != 0) throw nb::python_error();
            },
            "schema_ptr"_a, "array_ptr"_a)
        .def(
            "_finalize_details",
            [](AP& p) {
                std::lock_guard<std::mutex> lock(p.in_use);
                ostra::ScanDetails details;
                PyDatasetProfile profile(p.finalize(&details));
                return std::pair<PyDatasetProfile, nb::dict>(std::move(profile), details_dict(details));
            },
            nb::sig("def _finalize_details(self) -> tuple[DatasetProfile, dict[str, typing.Any]]"),
            "finalize with the details: short_rows and long_rows None (batches have no field counts), "
            "pair_rows per correlation.")
        // Not part of the public surface, for ostra.Profiler.
        .def(
            "_partial",
            [](AP& p) {
                std::lock_guard<std::mutex> lock(p.in_use);
                return p.portable();
            },
            "The batches consumed so far as a _PartialProfile; consumes nothing.");
}
