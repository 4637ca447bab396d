/*
 * Turns a PortableProfile into bytes and back, and checks the bytes while reading. A fixed header
 * is followed by tagged sections that carry their own lengths. The reader first walks the
 * sections, keeping views into the input, and then decodes them in a fixed order, because later
 * ones are checked against earlier ones: the table gives the rows, names and kinds, and the
 * statistics give the value counts that bound the pairs and extras. A failed check throws, so the
 * caller gets a whole value or none. Each write function and its read function must list the same
 * fields in the same order.
 */
#include "stats/profile_bytes.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "common/error_messages.hpp"
#include "stats/distinct_sketch.hpp"
#include "stats/pair_table.hpp"
#include "stats/value_kind.hpp"

namespace ostra {

namespace {

// The highest kind byte that read_table accepts. A kind numbered above it would be written without
// complaint and refused on reading, so this moves along with the enum.
constexpr ValueKind LAST_KIND = ValueKind::DATETIME;
// The least a column takes in the table section: its name's length, its kind and evidence.
constexpr size_t LEAST_COLUMN_BYTES = 4 + 1 + 1;
// These numbers are stored in the bytes, so giving one another meaning would change how profiles
// already written are read.
enum SketchEncoding : uint8_t { SKETCH_ZERO = 0, SKETCH_DENSE = 1, SKETCH_SPARSE = 2 };
// A sparse entry: the register's index (u16) and its rank (u8).
constexpr size_t SPARSE_ENTRY_BYTES = 3;
static_assert(SKETCH_REGISTERS <= 65536, "a sparse entry's index is a u16");

// The names serve the error messages of profile_from_bytes; the bytes themselves hold only the
// tags.
const char* section_name(uint16_t tag) {
    switch (tag) {
        case SECTION_TABLE: return "table";
        case SECTION_COLUMN_STATS: return "column statistics";
        case SECTION_SKETCHES: return "sketches";
        case SECTION_PAIRS: return "pairs";
        case SECTION_EXTRAS: return "extras";
        case SECTION_CSV_RANGES: return "CSV ranges";
    }
    return "unknown";
}

// --- writing ------------------------------------------------------------------------------

// Appends numbers least significant byte first, whatever the machine's order.
class ByteWriter {
public:
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) { little_endian(v, 2); }
    void u32(uint32_t v) { little_endian(v, 4); }
    void u64(uint64_t v) { little_endian(v, 8); }
    // The bits travel unchanged: -1 becomes eight bytes of 0xFF, and the reader's i64() turns them
    // back into -1.
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    // The bit pattern is stored and not a decimal text, so infinities, -0.0 and the last digit of
    // a sum come back exactly.
    void f64(double v) { u64(std::bit_cast<uint64_t>(v)); }
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        out_.insert(out_.end(), p, p + n);
    }
    /// A count that the format holds in a u32.
    void count32(size_t n, const char* what) {
        // The cast below keeps the low 32 bits only: a count of 2^32 + 1 would be written as 1,
        // and the reader would lose its place.
        if (n > std::numeric_limits<uint32_t>::max()) throw errors::profile_count_too_large(what);
        u32(static_cast<uint32_t>(n));
    }
    size_t size() const { return out_.size(); }
    // Overwrites eight bytes that are already there, in the byte order of little_endian; `at` + 8
    // must not pass size().
    void patch_u64(size_t at, uint64_t v) {
        for (size_t i = 0; i < 8; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    // Moves the buffer out, so this is the last call on a writer.
    std::vector<uint8_t> take() { return std::move(out_); }

    /// A section: its header, what `body` writes, and the body's length patched in.
    template <typename Body>
    void section(uint16_t tag, Body&& body, uint16_t flags = SECTION_REQUIRED) {
        u16(tag);
        u16(flags);
        // The length is known only once the body has run, so eight zero bytes hold its place. The
        // place is kept as an offset because the body's appends may move the vector's memory.
        const size_t length_at = size();
        u64(0);
        const size_t begin = size();
        body();
        // Counts the body without its header. The table of a value of no table is 1 + 8 + 4 bytes,
        // so 13 is patched in.
        patch_u64(length_at, size() - begin);
    }

private:
    void little_endian(uint64_t v, size_t n) {
        // With n = 2, 0x0102 goes out as 02, then 01. Bits above the lowest n bytes are dropped,
        // so n must fit the value's type.
        for (size_t i = 0; i < n; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    std::vector<uint8_t> out_;
};

// Writes the column count that the statistics, sketches and extras sections leave out. `names` and
// `evidence` are indexed by that count, so both need an entry for each column. A column named "id"
// takes 4 + 2 + 1 + 1 = 8 bytes.
void write_table(ByteWriter& w, const PortableProfile& value) {
    w.u8(value.has_table ? 1 : 0);
    w.i64(value.rows);
    w.count32(value.column_count(), "columns");
    for (size_t c = 0; c < value.column_count(); ++c) {
        w.count32(value.names[c].size(), "bytes in a column name");
        w.bytes(value.names[c].data(), value.names[c].size());
        w.u8(static_cast<uint8_t>(value.columns[c].kind));
        w.u8(value.evidence[c]);
    }
}

void write_column_stats(ByteWriter& w, const PortableProfile& value) {
    for (const ColumnAccumulator& a : value.columns) {
        // Five counts, seven doubles and three length fields of 8 bytes each make 120 bytes a
        // column. The kind is not among them, as the table section has it. A field added here
        // needs its twin in read_column_stats and a new COLUMN_STATS_BYTES.
        for (int64_t v : {a.count, a.null_count, a.nan_count, a.pos_inf_count, a.neg_inf_count}) w.i64(v);
        for (double v : {a.mean, a.mean_low, a.m2, a.m3, a.m4, a.min_value, a.max_value}) w.f64(v);
        w.i64(a.min_len);
        w.i64(a.max_len);
        w.f64(a.mean_len);
    }
}

void write_sketches(ByteWriter& w, const PortableProfile& value) {
    // Put first so that a reader built with another number of registers can refuse the section
    // before it takes a register for something else.
    w.u8(static_cast<uint8_t>(SKETCH_INDEX_BITS));
    for (size_t c = 0; c < value.column_count(); ++c) {
        const uint8_t* registers = value.registers(c);
        // The registers that are not zero, found by counting those that are.
        const size_t set = SKETCH_REGISTERS - static_cast<size_t>(std::count(registers, registers + SKETCH_REGISTERS, 0));
        // The shorter encoding: a small part's sketch has few registers set.
        if (set == 0) {
            w.u8(SKETCH_ZERO);
        } else if (2 + set * SPARSE_ENTRY_BYTES < SKETCH_REGISTERS) {
            // With 100 registers set, this form takes 2 + 100 * 3 = 302 bytes after the encoding
            // byte, against SKETCH_REGISTERS bytes for the dense one; a tie goes to dense. The
            // condition also keeps `set` below a third of SKETCH_REGISTERS, so it fits the u16.
            w.u8(SKETCH_SPARSE);
            w.u16(static_cast<uint16_t>(set));
            // Walking upwards and skipping zeros gives what read_sketches demands: strictly
            // ascending indexes and no rank of 0.
            for (size_t i = 0; i < SKETCH_REGISTERS; ++i) {
                if (registers[i] == 0) continue;
                w.u16(static_cast<uint16_t>(i));
                w.u8(registers[i]);
            }
        } else {
            w.u8(SKETCH_DENSE);
            w.bytes(registers, SKETCH_REGISTERS);
        }
    }
}

void write_pairs(ByteWriter& w, const PortableProfile& value) {
    const PairSumsMatrix& pairs = value.pairs;
    w.u8(value.pairs_computed ? 1 : 0);
    w.count32(pairs.size(), "pair columns");
    // The members' positions in the table, which are the only link from a pair record back to its
    // columns.
    for (int32_t column : pairs.columns) w.u32(static_cast<uint32_t>(column));
    const size_t k = pairs.size();
    // Only the pairs with a < b are written, and a record does not name its columns. For three
    // members the order is (0,1), (0,2), (1,2), and read_pairs must walk the same way.
    for (size_t a = 0; a < k; ++a) {
        for (size_t b = a + 1; b < k; ++b) {
            const PairSums& s = pairs.at(a, b);
            w.i64(s.count);
            for (double v : {s.centre_x, s.centre_y, s.offset_x, s.offset_y, s.c_xx, s.c_yy, s.c_xy}) w.f64(v);
        }
    }
}

// A blob: its length, then its bytes.
template <typename Sketch>
void write_blob(ByteWriter& w, const Sketch& sketch, std::vector<uint8_t>& scratch) {
    // Emptied so that nothing of the blob before can end up in this one's length or bytes. The
    // buffer belongs to the caller so that its memory can serve one sketch after another.
    scratch.clear();
    sketch.write(scratch);
    w.u64(scratch.size());
    w.bytes(scratch.data(), scratch.size());
}

void write_extras(ByteWriter& w, const PortableProfile& value) {
    std::vector<uint8_t> scratch;
    // The section holds no column count: the reader expects one entry for each column of the
    // table, which profile_to_bytes makes sure of before it writes the section.
    for (const ColumnExtras& e : value.extras) {
        w.i64(e.zeros);
        w.i64(e.negatives);
        // Bit 0 is all_dates and bit 1 is dates_have_time, so both set gives 3, the highest value
        // read_extras accepts.
        w.u8(static_cast<uint8_t>((e.all_dates ? 1 : 0) | (e.dates_have_time ? 2 : 0)));
        w.i64(e.date_count);
        w.i64(e.date_min);
        w.i64(e.date_max);
        write_blob(w, e.numbers, scratch);
        write_blob(w, e.frequent, scratch);
        write_blob(w, e.dates, scratch);
    }
}

void write_csv_ranges(ByteWriter& w, const PortableProfile& value) {
    w.i64(value.csv.header_end);
    w.i64(value.csv.file_size);
    w.i64(value.csv.max_pair_columns);
    w.count32(value.csv.ranges.size(), "CSV ranges");
    for (const CsvRangeNote& note : value.csv.ranges) {
        for (int64_t v : {note.start, note.end, note.first_record, note.next_record, note.short_rows, note.long_rows}) {
            w.i64(v);
        }
        w.u8(static_cast<uint8_t>((note.exact_start ? 1 : 0) | (note.pairs_over ? 2 : 0)));
        // Written without a length: the reader takes one byte per column of the table, so
        // used_paths must have exactly that many entries or the next range would be read from the
        // wrong place.
        w.bytes(note.used_paths.data(), note.used_paths.size());
    }
}

// --- reading ------------------------------------------------------------------------------

std::invalid_argument bad(const std::string& reason) { return errors::bad_profile_bytes(reason); }

// Reads numbers least significant byte first from a span it never reads past: a read
// that would go beyond it throws, naming `part`.
class ByteReader {
public:
    // The reader borrows the bytes, which must outlive it. p_ and left_ move together, in take()
    // alone.
    ByteReader(const uint8_t* data, size_t size, std::string part) : p_(data), left_(size), part_(std::move(part)) {}

    size_t left() const { return left_; }
    uint8_t u8() { return static_cast<uint8_t>(little_endian(1)); }
    uint16_t u16() { return static_cast<uint16_t>(little_endian(2)); }
    uint32_t u32() { return static_cast<uint32_t>(little_endian(4)); }
    uint64_t u64() { return little_endian(8); }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    double f64() { return std::bit_cast<double>(u64()); }
    // need() throws before anything moves, so a refused read consumes nothing. The pointer
    // returned leads into the input and is not a copy.
    const uint8_t* take(size_t n) {
        need(n);
        const uint8_t* at = p_;
        p_ += n;
        left_ -= n;
        return at;
    }
    /// The part must end here.
    void end() const {
        // Bytes left over mean that the part does not have the layout just read, even though each
        // field in it could be decoded.
        if (left_ != 0) throw bad(part_ + " has " + std::to_string(left_) + " bytes left over");
    }

private:
    void need(size_t n) const {
        // Compares with what is left and does not add n to the pointer, since a very large n could
        // carry the sum past the end of the address range.
        if (n > left_) {
            throw bad(part_ + " is cut short: it needs " + std::to_string(n) + " more bytes where " +
                      std::to_string(left_) + " are left");
        }
    }
    uint64_t little_endian(size_t n) {
        const uint8_t* at = take(n);
        uint64_t v = 0;
        // The bytes 02 01 give 0x0102 on any machine. Each byte is widened to 64 bits first,
        // because a plain int could not be shifted by as much as 56.
        for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(at[i]) << (8 * i);
        return v;
    }

    const uint8_t* p_;
    size_t left_;
    std::string part_;
};

// A section's body as a view into the input. `present` tells a section of no bytes from one that
// was not there, which a size of 0 cannot.
struct Span {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool present = false;
};

// Names a column in the error messages; its name must have been read already.
std::string column_text(const PortableProfile& value, size_t c) {
    return "column " + std::to_string(c) + " ('" + value.names[c] + "')";
}

void read_table(const Span& span, PortableProfile& value) {
    ByteReader r(span.data, span.size, "the table section");
    const uint8_t has_table = r.u8();
    if (has_table > 1) throw bad("the table section's has_table flag is " + std::to_string(has_table) + ", not 0 or 1");
    value.has_table = has_table == 1;
    value.rows = r.i64();
    if (value.rows < 0) throw bad("the row count is negative (" + std::to_string(value.rows) + ")");
    const uint32_t ncols = r.u32();
    if (!value.has_table && (value.rows != 0 || ncols != 0)) {
        throw bad("a profile of no table has " + std::to_string(value.rows) + " rows and " + std::to_string(ncols) +
                  " columns");
    }
    // Checked before anything is made for the columns, so a count the bytes cannot hold
    // costs nothing.
    if (ncols > r.left() / LEAST_COLUMN_BYTES) {
        // At 6 bytes or more for each column, 20 remaining bytes describe 3 columns at most, so a
        // declared 4 is refused.
        throw bad("the table section declares " + std::to_string(ncols) + " columns, more than its " +
                  std::to_string(r.left()) + " remaining bytes can describe");
    }
    value.names.resize(ncols);
    value.columns.resize(ncols);
    value.evidence.resize(ncols);
    for (size_t c = 0; c < ncols; ++c) {
        const uint32_t length = r.u32();
        const uint8_t* name = r.take(length);
        // Stored before the kind is checked, because the message about a bad kind quotes the name.
        value.names[c].assign(reinterpret_cast<const char*>(name), length);
        const uint8_t kind = r.u8();
        // Tested while still a number, so that no value above LAST_KIND is cast to a ValueKind.
        if (kind > static_cast<uint8_t>(LAST_KIND)) {
            throw bad(column_text(value, c) + " has kind " + std::to_string(kind) + ", not one of 0 to " +
                      std::to_string(static_cast<int>(LAST_KIND)));
        }
        value.columns[c].kind = static_cast<ValueKind>(kind);
        value.evidence[c] = r.u8();
    }
    r.end();
}

// Refuses statistics that contradict each other or the row count. The order matters: the count is
// held to the rows first and the nulls to the count next, and only then is the number of values
// used as a bound. Needs the table section read, for the rows, names and kinds.
void check_column(const PortableProfile& value, size_t c) {
    const ColumnAccumulator& a = value.columns[c];
    // Makes the exception and leaves the throw to the caller, so that each check shows where it
    // ends.
    auto fail = [&](const std::string& what) { return bad(column_text(value, c) + " " + what); };
    if (a.count < 0) throw fail("has a negative count (" + std::to_string(a.count) + ")");
    if (a.count > value.rows) {
        throw fail("has a count of " + std::to_string(a.count) + ", above the profile's " +
                   std::to_string(value.rows) + " rows");
    }
    if (a.null_count < 0 || a.null_count > a.count) {
        throw fail("has a null count of " + std::to_string(a.null_count) + ", outside 0 to its count " +
                   std::to_string(a.count));
    }
    const int64_t values = a.non_null();
    for (const auto& [what, n] : {std::pair{"NaN", a.nan_count}, std::pair{"+infinity", a.pos_inf_count},
                                  std::pair{"-infinity", a.neg_inf_count}}) {
        if (n < 0) throw fail("has a negative " + std::string(what) + " count (" + std::to_string(n) + ")");
    }
    // Each below the values, so their sum cannot overflow.
    if (a.nan_count > values || a.pos_inf_count > values || a.neg_inf_count > values ||
        a.nan_count + a.pos_inf_count + a.neg_inf_count > values) {
        throw fail("counts " + std::to_string(a.nan_count) + " NaN, " + std::to_string(a.pos_inf_count) + " +infinity and " +
                   std::to_string(a.neg_inf_count) + " -infinity among " + std::to_string(values) + " values");
    }
    // merge_portable gives a column without a kind the other side's kind, on the ground that it
    // had no value. Values under UNSET would then be merged as a kind they were not read as.
    if (a.kind == ValueKind::UNSET && values > 0) {
        throw fail("has " + std::to_string(values) + " values but no kind");
    }
    // Comes before the comparisons below: a NaN makes `<=` false and would be reported as a
    // minimum above a maximum.
    if (std::isnan(a.min_value) || std::isnan(a.max_value)) throw fail("has a NaN extreme");
    // NaN is never an extreme: a column without any other value keeps the extremes it
    // started with, and another part's merge takes that part's.
    if (values == a.nan_count) {
        // A column with no values lands here too, as 0 == 0. Its extremes must be the empty range,
        // +infinity down to -infinity, which gives way to the first real value in a minimum and a
        // maximum.
        if (a.min_value != std::numeric_limits<double>::infinity() ||
            a.max_value != -std::numeric_limits<double>::infinity()) {
            throw fail("has extremes but no value that is not NaN");
        }
    } else if (is_numeric_kind(a.kind) && !(a.min_value <= a.max_value)) {
        throw fail("has a minimum above its maximum");
    }
    if (!std::isfinite(a.mean_len) || a.mean_len < 0.0) throw fail("has a mean length that is negative or not finite");
    if (is_string_kind(a.kind) && values > 0 && (a.min_len < 0 || a.min_len > a.max_len)) {
        throw fail("has lengths " + std::to_string(a.min_len) + " to " + std::to_string(a.max_len) +
                   ", not a range of lengths");
    }
}

void read_column_stats(const Span& span, PortableProfile& value) {
    const size_t ncols = value.column_count();
    // The remainder finds a record cut in the middle, the quotient a wrong number of records.
    // Dividing the size avoids a product of the column count that could overflow.
    if (span.size % COLUMN_STATS_BYTES != 0 || span.size / COLUMN_STATS_BYTES != ncols) {
        throw bad("the column statistics section has " + std::to_string(span.size) + " bytes, not " +
                  std::to_string(COLUMN_STATS_BYTES) + " for each of the " + std::to_string(ncols) + " columns");
    }
    ByteReader r(span.data, span.size, "the column statistics section");
    for (size_t c = 0; c < ncols; ++c) {
        ColumnAccumulator& a = value.columns[c];
        for (int64_t* v : {&a.count, &a.null_count, &a.nan_count, &a.pos_inf_count, &a.neg_inf_count}) *v = r.i64();
        for (double* v : {&a.mean, &a.mean_low, &a.m2, &a.m3, &a.m4, &a.min_value, &a.max_value}) *v = r.f64();
        a.min_len = r.i64();
        a.max_len = r.i64();
        a.mean_len = r.f64();
        // Checked as soon as the column is filled, since read_pairs and read_extras use its counts
        // as their bounds.
        check_column(value, c);
    }
    // Fails if COLUMN_STATS_BYTES stops matching the fields read above, because the size test
    // would then let through a section the loop does not use up.
    r.end();
}

void read_sketches(const Span& span, PortableProfile& value) {
    ByteReader r(span.data, span.size, "the sketches section");
    const uint8_t bits = r.u8();
    // Refused and not converted: the registers are copied by index into sketches of this build's
    // size, so another number of them would not line up.
    if (bits != SKETCH_INDEX_BITS) {
        throw bad("the sketches have 2^" + std::to_string(bits) + " registers; this version keeps 2^" +
                  std::to_string(SKETCH_INDEX_BITS));
    }
    const size_t ncols = value.column_count();
    // The column count is bounded by the statistics section's bytes, read before.
    value.sketches.assign(ncols * SKETCH_REGISTERS, 0);
    for (size_t c = 0; c < ncols; ++c) {
        uint8_t* registers = value.sketches.data() + c * SKETCH_REGISTERS;
        // Both encodings pass through this check, so no register above SKETCH_MAX_RANK gets into
        // the value.
        auto check_rank = [&](size_t index, uint8_t rank) {
            if (rank > SKETCH_MAX_RANK) {
                throw bad(column_text(value, c) + "'s register " + std::to_string(index) + " holds rank " +
                          std::to_string(rank) + ", above the highest rank " + std::to_string(SKETCH_MAX_RANK));
            }
        };
        const uint8_t encoding = r.u8();
        // The zero fill above already is this sketch.
        if (encoding == SKETCH_ZERO) continue;
        if (encoding == SKETCH_DENSE) {
            const uint8_t* dense = r.take(SKETCH_REGISTERS);
            // All ranks are checked in the input before the copy, so the value's registers are
            // written in one go.
            for (size_t i = 0; i < SKETCH_REGISTERS; ++i) check_rank(i, dense[i]);
            std::memcpy(registers, dense, SKETCH_REGISTERS);
            continue;
        }
        if (encoding != SKETCH_SPARSE) {
            throw bad(column_text(value, c) + "'s sketch has encoding " + std::to_string(encoding) +
                      ", not 0 (empty), 1 (dense) or 2 (sparse)");
        }
        const uint16_t entries = r.u16();
        // Starts at -1 so that register 0 can come first. Strict order also rules out duplicates:
        // for indexes 3, 5, 5 the second 5 is refused, where it would otherwise overwrite the
        // first one's rank.
        int64_t previous = -1;
        for (size_t e = 0; e < entries; ++e) {
            const uint16_t index = r.u16();
            const uint8_t rank = r.u8();
            if (index >= SKETCH_REGISTERS || static_cast<int64_t>(index) <= previous) {
                throw bad(column_text(value, c) + "'s sparse sketch has register " + std::to_string(index) +
                          " out of order or past " + std::to_string(SKETCH_REGISTERS - 1));
            }
            if (rank == 0) {
                throw bad(column_text(value, c) + "'s sparse sketch lists register " + std::to_string(index) +
                          " with rank 0");
            }
            check_rank(index, rank);
            registers[index] = rank;
            previous = index;
        }
    }
    r.end();
}

// Reads the flag, then the member columns, then one record for each pair of members. Depends on
// the kinds from the table section and on the checked counts from the statistics section.
void read_pairs(const Span& span, PortableProfile& value) {
    ByteReader r(span.data, span.size, "the pairs section");
    const uint8_t computed = r.u8();
    if (computed > 1) throw bad("the pairs section's computed flag is " + std::to_string(computed) + ", not 0 or 1");
    value.pairs_computed = computed == 1;
    // Nothing was read to turn a pass off: the value of no table is the one a merge leaves
    // the other side of, which it would not be if it turned the other side's pairs off.
    if (!value.has_table && !value.pairs_computed) throw bad("a profile of no table has pairs that were not computed");
    const size_t ncols = value.column_count();
    const uint32_t k = r.u32();
    if (!value.pairs_computed && k != 0) throw bad("pairs that were not computed are given over " + std::to_string(k) + " columns");
    if (k > ncols) {
        throw bad("the pairs section takes " + std::to_string(k) + " columns of a table of " + std::to_string(ncols));
    }
    std::vector<bool> take(ncols, false);
    // The order must be strictly ascending because the matrix is built from flags in `take`, which
    // keep no order. Members listed as 4, 1 would have their records stored under the wrong
    // columns.
    int64_t previous = -1;
    for (size_t m = 0; m < k; ++m) {
        const uint32_t column = r.u32();
        if (column >= ncols || static_cast<int64_t>(column) <= previous) {
            throw bad("the pairs section's column " + std::to_string(column) + " is out of order or past the " +
                      std::to_string(ncols) + " columns");
        }
        if (!is_correlatable_kind(value.columns[column].kind)) {
            throw bad("the pairs section takes " + column_text(value, column) +
                      ", which is neither int nor float: only those have pairs");
        }
        take[column] = true;
        previous = column;
    }
    // Four members make 4 * 3 / 2 = 6 pairs. The product is taken in 64 bits, as it passes 32 bits
    // from 65537 members on.
    const uint64_t pairs = k < 2 ? 0 : static_cast<uint64_t>(k) * (k - 1) / 2;
    // Comes before the matrix is made: its size grows with the square of k, and here the section
    // must first show a record for each pair.
    if (r.left() % PAIR_RECORD_BYTES != 0 || r.left() / PAIR_RECORD_BYTES != pairs) {
        throw bad("the pairs section has " + std::to_string(r.left()) + " bytes of pair records, not " +
                  std::to_string(PAIR_RECORD_BYTES) + " for each of the " + std::to_string(pairs) + " pairs of its " +
                  std::to_string(k) + " columns");
    }
    value.pairs = PairSumsMatrix::over(take, ncols);
    for (size_t a = 0; a < k; ++a) {
        for (size_t b = a + 1; b < k; ++b) {
            PairSums& s = value.pairs.at(a, b);
            s.count = r.i64();
            for (double* v : {&s.centre_x, &s.centre_y, &s.offset_x, &s.offset_y, &s.c_xx, &s.c_yy, &s.c_xy}) {
                *v = r.f64();
            }
            const auto ca = static_cast<size_t>(value.pairs.columns[a]), cb = static_cast<size_t>(value.pairs.columns[b]);
            // A row counts for a pair only when both columns have a value in it, so columns with 7
            // and 5 values share at most 5 rows.
            const int64_t most = std::min(value.columns[ca].non_null(), value.columns[cb].non_null());
            if (s.count < 0 || s.count > most) {
                throw bad("the pair of " + column_text(value, ca) + " and " + column_text(value, cb) + " has a count of " +
                          std::to_string(s.count) + ", outside 0 to the " + std::to_string(most) +
                          " values the two can share");
            }
        }
    }
    r.end();
}

// A blob of `part`, read by the sketch's own reader.
template <typename Sketch>
void read_blob(ByteReader& r, Sketch& into, const std::string& part) {
    // The length is compared as a 64-bit number before it is cast to size_t, which may be
    // narrower.
    const uint64_t length = r.u64();
    if (length > r.left()) {
        throw bad(part + " declares " + std::to_string(length) + " bytes where " + std::to_string(r.left()) +
                  " are left");
    }
    const uint8_t* data = r.take(static_cast<size_t>(length));
    std::string why;
    // The sketch judges its own bytes; a false from it becomes an exception that carries its
    // reason and names the column.
    if (!Sketch::read(data, static_cast<size_t>(length), into, why)) throw bad(part + " is not whole: " + why);
}

void read_extras(const Span& span, PortableProfile& value) {
    // Without the section `extras` stays empty, which the merge and the report take as none kept.
    if (!span.present) return;
    ByteReader r(span.data, span.size, "the extras section");
    // Filled apart and moved in at the end, so the value holds extras for every column or for
    // none.
    std::vector<ColumnExtras> extras(value.column_count());
    for (size_t c = 0; c < value.column_count(); ++c) {
        const ColumnAccumulator& column = value.columns[c];
        ColumnExtras& e = extras[c];
        const std::string part = "the extras of " + column_text(value, c);
        e.zeros = r.i64();
        e.negatives = r.i64();
        const uint8_t flags = r.u8();
        if (flags > 3) throw bad(part + " have date flags " + std::to_string(flags) + " that no version defines");
        e.all_dates = (flags & 1) != 0;
        e.dates_have_time = (flags & 2) != 0;
        e.date_count = r.i64();
        e.date_min = r.i64();
        e.date_max = r.i64();
        const int64_t values = column.non_null();
        for (const auto& [what, n] : {std::pair{"zeros", e.zeros}, std::pair{"negatives", e.negatives},
                                      std::pair{"dates", e.date_count}}) {
            if (n < 0 || n > values) {
                throw bad(part + " count " + std::to_string(n) + " " + what + ", outside 0 to its " +
                          std::to_string(values) + " values");
            }
        }
        // A number cannot be both zero and negative. With 7 values, 4 zeros and 4 negatives each
        // pass the bound above but fail together.
        if (e.zeros + e.negatives > values) throw bad(part + " count more zeros and negatives than values");
        // The three blobs follow each other without tags, so their order must be that of
        // write_extras.
        read_blob(r, e.numbers, part + "' quantile sketch");
        read_blob(r, e.frequent, part + "' frequent values");
        read_blob(r, e.dates, part + "' date sketch");
        // The bound is the finite values and not all values, so a column's NaN and infinities
        // leave less room for the sketch.
        if (static_cast<int64_t>(e.numbers.count()) > column.finite_count()) {
            throw bad(part + " hold " + std::to_string(e.numbers.count()) + " numbers in their quantile sketch, more "
                      "than the column's " + std::to_string(column.finite_count()) + " finite values");
        }
        if (e.frequent.total() > values) {
            throw bad(part + " count " + std::to_string(e.frequent.total()) + " frequent values, more than the "
                      "column's " + std::to_string(values));
        }
        // The range is compared only when a date was counted; with none, date_min and date_max
        // describe nothing.
        if (static_cast<int64_t>(e.dates.count()) > e.date_count || (e.date_count > 0 && e.date_min > e.date_max)) {
            throw bad(part + " hold dates that disagree with their count or range");
        }
    }
    r.end();
    value.extras = std::move(extras);
}

void read_csv_ranges(const Span& span, PortableProfile& value) {
    if (!span.present) return;
    ByteReader r(span.data, span.size, "the CSV ranges section");
    CsvRanges csv;
    csv.header_end = r.i64();
    csv.file_size = r.i64();
    csv.max_pair_columns = r.i64();
    // -1 is the lowest pair cap accepted, being the value CsvRanges starts with.
    if (csv.header_end < 0 || csv.file_size < csv.header_end || csv.max_pair_columns < -1) {
        throw bad("the CSV ranges section gives a header end of " + std::to_string(csv.header_end) +
                  ", a file size of " + std::to_string(csv.file_size) + " and a pair cap of " +
                  std::to_string(csv.max_pair_columns) + ", which do not fit together");
    }
    const uint32_t count = r.u32();
    const size_t ncols = value.column_count();
    // Six numbers of 8 bytes, one flag byte and one path byte per column: a table of 3 columns has
    // ranges of 52 bytes.
    const size_t each = 6 * 8 + 1 + ncols;
    // A count of 0 is refused because a profile without ranges has no such section:
    // from_csv_ranges() tells the two apart by the list being empty. The size test comes before
    // the resize, so the list is made only for ranges the bytes hold.
    if (!value.has_table || count == 0 || r.left() % each != 0 || r.left() / each != count) {
        throw bad("the CSV ranges section has " + std::to_string(r.left()) + " bytes for " + std::to_string(count) +
                  " ranges of " + std::to_string(each) + " bytes" + (value.has_table ? "" : " of no table"));
    }
    csv.ranges.resize(count);
    int64_t short_rows = 0, long_rows = 0;
    for (CsvRangeNote& note : csv.ranges) {
        for (int64_t* v : {&note.start, &note.end, &note.first_record, &note.next_record, &note.short_rows,
                           &note.long_rows}) {
            *v = r.i64();
        }
        const uint8_t flags = r.u8();
        if (flags > 3) throw bad("a CSV range has flags " + std::to_string(flags) + " that no version defines");
        note.exact_start = (flags & 1) != 0;
        note.pairs_over = (flags & 2) != 0;
        const uint8_t* paths = r.take(ncols);
        note.used_paths.assign(paths, paths + ncols);
        // The paths are bool, number and text: bits 1 to 3.
        for (uint8_t bits : note.used_paths) {
            // 0x0E has bits 1, 2 and 3 set: 6 passes, while 1 and 16 are refused.
            if (bits & ~0x0Eu) throw bad("a CSV range notes paths " + std::to_string(bits) + " that no version defines");
        }
        // first_record and next_record may be -1, the value a CsvRangeNote starts with, but no
        // lower.
        if (note.start < 0 || note.first_record < -1 || note.next_record < -1 || note.short_rows < 0 ||
            note.long_rows < 0 || note.short_rows > value.rows || note.long_rows > value.rows) {
            throw bad("a CSV range has a negative offset or count, or more short or long rows than the table");
        }
        short_rows += note.short_rows;
        long_rows += note.long_rows;
    }
    // Each range was held to the row count by itself, which is not enough: in a table of 10 rows,
    // two ranges with 6 short rows each pass alone and make 12 together.
    if (short_rows + long_rows > value.rows) {
        throw bad("the CSV ranges count more short and long rows than the table's " + std::to_string(value.rows));
    }
    r.end();
    value.csv = std::move(csv);
}

}  // namespace

std::vector<uint8_t> profile_to_bytes(const PortableProfile& value) {
    ByteWriter w;
    w.bytes(PROFILE_MAGIC, sizeof PROFILE_MAGIC);
    w.u32(PROFILE_FORMAT_VERSION);
    // The section has no column count of its own, so extras that do not match the columns one for
    // one are left out.
    const bool extras = !value.extras.empty() && value.extras.size() == value.column_count();
    const bool ranges = value.from_csv_ranges();
    // The number of sections goes out ahead of them, so it must agree with the calls below: the
    // four required ones and extras without ranges give 5. A section added below has to be counted
    // here.
    w.u32(4 + (extras ? 1 : 0) + (ranges ? 1 : 0));
    w.section(SECTION_TABLE, [&] { write_table(w, value); });
    w.section(SECTION_COLUMN_STATS, [&] { write_column_stats(w, value); });
    w.section(SECTION_SKETCHES, [&] { write_sketches(w, value); });
    w.section(SECTION_PAIRS, [&] { write_pairs(w, value); });
    // Not required: a reader that does not know it reads the rest.
    if (extras) w.section(SECTION_EXTRAS, [&] { write_extras(w, value); }, 0);
    // Not required either: without it the rows read as rows, unchecked.
    if (ranges) w.section(SECTION_CSV_RANGES, [&] { write_csv_ranges(w, value); }, 0);
    return w.take();
}

// Finds all the sections before decoding one, so they may stand in any order in the bytes. The
// input is only borrowed; the value returned holds its own copies.
PortableProfile profile_from_bytes(const uint8_t* data, size_t size) {
    // Bytes of something else entirely are told apart from a profile cut short.
    if (size == 0 || std::memcmp(data, PROFILE_MAGIC, std::min(size, sizeof PROFILE_MAGIC)) != 0) {
        // Fewer bytes than the magic are compared as far as they go, so its first three bytes
        // alone pass here, and the header reader then reports them as cut short.
        throw bad("it does not begin with \"OSTRAPRF\"");
    }
    ByteReader header(data, size, "the header");
    header.take(sizeof PROFILE_MAGIC);
    const uint32_t version = header.u32();
    if (version == 0) throw bad("format version 0 does not exist");
    // A version from 1 up to this build's own goes on to be read; a later one gets an error of its
    // own, apart from damaged bytes.
    if (version > PROFILE_FORMAT_VERSION) throw errors::later_profile_format(version, PROFILE_FORMAT_VERSION);
    const uint32_t count = header.u32();

    // PROFILE_HEADER_BYTES must equal what was just read: the magic and two u32. Those reads throw
    // when bytes are lacking, so the subtraction cannot wrap.
    ByteReader body(data + PROFILE_HEADER_BYTES, size - PROFILE_HEADER_BYTES, "the profile");
    // Indexed by tag, hence one more entry than the highest tag. A section that does not turn up
    // leaves its entry with `present` false.
    Span known[SECTION_CSV_RANGES + 1];
    // The count sets aside no memory; one larger than the sections that follow ends at the header
    // check below.
    for (uint32_t i = 0; i < count; ++i) {
        if (body.left() < SECTION_HEADER_BYTES) {
            throw bad("it is cut short: section " + std::to_string(i) + " of " + std::to_string(count) +
                      " needs a header of " + std::to_string(SECTION_HEADER_BYTES) + " bytes where " +
                      std::to_string(body.left()) + " are left");
        }
        const uint16_t tag = body.u16();
        const uint16_t flags = body.u16();
        const uint64_t length = body.u64();
        if ((flags & ~SECTION_REQUIRED) != 0) {
            throw bad("section " + std::to_string(i) + " (tag " + std::to_string(tag) + ") has flag bits " +
                      std::to_string(flags) + " that no version defines");
        }
        // Checked here although take() would refuse it as well, so that the message can give the
        // section's number and tag.
        if (length > body.left()) {
            throw bad("it is cut short: section " + std::to_string(i) + " (tag " + std::to_string(tag) +
                      ") declares " + std::to_string(length) + " bytes where " + std::to_string(body.left()) +
                      " are left");
        }
        const uint8_t* payload = body.take(static_cast<size_t>(length));
        if (tag >= SECTION_TABLE && tag <= SECTION_CSV_RANGES) {
            // A second section of the same tag would otherwise replace the first without notice.
            if (known[tag].present) throw bad(std::string("the ") + section_name(tag) + " section appears twice");
            known[tag] = Span{payload, static_cast<size_t>(length), true};
        } else if (flags & SECTION_REQUIRED) {
            // Its writer marked it as needed to understand the profile, so reading on without it
            // could give a wrong value.
            throw errors::unknown_required_section(tag);
        }
        // An optional section of a later version is skipped.
    }
    if (body.left() != 0) throw bad(std::to_string(body.left()) + " bytes follow the last section");
    // Covers the required sections by counting from one tag to the other, so their tags must stay
    // consecutive. The extras and CSV ranges are left out, as their readers return at once when
    // the section is absent.
    for (uint16_t tag = SECTION_TABLE; tag <= SECTION_PAIRS; ++tag) {
        if (!known[tag].present) throw bad(std::string("the ") + section_name(tag) + " section is missing");
    }

    PortableProfile value;
    read_table(known[SECTION_TABLE], value);
    read_column_stats(known[SECTION_COLUMN_STATS], value);
    read_sketches(known[SECTION_SKETCHES], value);
    read_pairs(known[SECTION_PAIRS], value);
    read_extras(known[SECTION_EXTRAS], value);
    read_csv_ranges(known[SECTION_CSV_RANGES], value);
    return value;
}

}  // namespace ostra
