#pragma once
// Profiling CSV text that arrives as a stream of bytes (a decompressed file, a
// pipe), in the memory of a few segments whatever the stream's length.
//
// The bytes are cut at record ends (RecordFinder) into segments of a few MiB;
// each segment is scanned from memory on the process-wide worker pool by the
// record loop that scans a file's byte ranges, and the finished partials are
// folded in stream order into one running partial. Only a bounded number of
// segments is in flight: feed() waits for the oldest when the bound is reached.
// The first bytes are checked and the header read as a file's are.
//
// Kinds. A segment starts every column on the path the evidence of the folded
// segments settled. When its own fields move a column to another path, it is
// scanned again, before it is folded, with the paths settled from that evidence
// and its own, while its bytes are still there. Only when a later segment moves
// a column whose values an earlier segment already sent another way can the
// folded state not stand: finish() then asks for a second reading of the
// stream with every column preset on its final path (final_kinds()).
//
// Records held open by a quote. A record still open after hold bytes (the file
// scan's look-ahead threshold) is taken to never close, which is what a stray
// quote does: it ends at the line where its open section opened (the rule at the
// end of a file), and what follows is read as records, so memory stays bounded.
// A copy of the record finder follows the record meanwhile; when the record does
// close, or another section opens in it and stays open to the end, the guess was
// wrong, the reading stops and finish() asks for another one that knows where
// that record ends and holds it whole, as the file scan would. A sample that is
// complete while such a record is followed reads on to the end of the stream, a
// line at a time, as the file scan reads ahead.
//
// Pairs. Each segment folds its pairs into a pass of its own, capped at the stream's
// max_pair_columns, and the running pair sums take the columns of every segment. Once
// the columns that took part, in one segment or across them, are more than the cap, no
// more pairs are folded and the profile says its pairs were not computed. Only columns on
// the number path take part (bool tokens do not, unlike a file's first read), and a column
// that leaves that path after a segment was folded asks for a second reading anyway, so
// the columns past the cap are numeric ones, as the file scan finds them.

#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "csv/column_kind.hpp"
#include "csv/record_finder.hpp"
#include "scan/range_partial.hpp"
#include "scan/range_merge.hpp"
#include "stats/correlation.hpp"
#include "stats/pair_pass.hpp"
#include "stats/result_records.hpp"
#include "stats/scan_details.hpp"

namespace ostra {

struct StreamSettings {
    std::string name;  // the profile's file_path (file_name is its last component) and the name in errors
    char delimiter = ',';
    char quote = '"';
    bool is_sampled = false;
    int64_t sample_size = 0;   // with is_sampled: the first rows of the stream, at least 1
    size_t segment_bytes = 0;  // 0: DEFAULT_SEGMENT_BYTES, or more for a wide header
    // A second reading: the kinds and paths the first one settled, every column preset on
    // its path; empty for a first reading.
    SettledKinds preset;
    double earlier_ms = 0.0;  // time the first reading took, counted in scan_time_ms
    size_t hold_bytes = 0;    // 0: LineReader::RECORD_LOOKAHEAD_BYTES
    // Where records that a quote held open past hold_bytes end, learned by earlier readings:
    // (stream offset of the record's first byte, of the byte after it).
    std::vector<std::pair<int64_t, int64_t>> record_ends;
    // As ScanOptions::max_pair_columns: -1 every numeric column, 0 none, N at most N.
    int64_t max_pair_columns = EVERY_PAIR_COLUMN;
    bool extended = false;  // keep each column's extras (see stats/column_extras.hpp)
};

class CsvStreamScan {
public:
    static constexpr size_t DEFAULT_SEGMENT_BYTES = size_t{4} << 20;

    /// Throws std::invalid_argument for a sample size below 1 when sampling.
    explicit CsvStreamScan(StreamSettings settings);
    /// Waits for the segments in flight.
    ~CsvStreamScan();
    CsvStreamScan(const CsvStreamScan&) = delete;
    CsvStreamScan& operator=(const CsvStreamScan&) = delete;

    /// Takes the next `size` bytes of the stream (copied; `data` may go once it returns).
    /// Returns false once no more bytes are needed (a sample is complete); they would be
    /// ignored. Blocks while the most segments are in flight. Throws std::runtime_error for
    /// text the file scan refuses (a UTF-16/32 byte-order mark, a zero byte in the first
    /// 512 bytes) and whatever a scan throws (std::bad_alloc); the scan is then unusable.
    bool feed(const char* data, size_t size);

    /// Ends the stream and returns its profile, or nothing when the stream must be read again
    /// into a CsvStreamScan built from second_reading() (see above). Throws std::runtime_error
    /// for a stream without a header ("Failed to read header"). `details`, when given, receives
    /// the short and long rows and the rows behind each correlation.
    std::optional<DatasetProfile> finish(ScanDetails* details = nullptr);

    /// The kinds and paths the evidence of the whole stream settled, once finish() has
    /// returned nothing.
    const SettledKinds& final_kinds() const { return final_kinds_; }

    /// Milliseconds since the scan began, the first reading's included.
    double elapsed_ms() const;

    /// The settings of the next reading, after finish() returned nothing: these settings with
    /// the end of the record a wrong guess cut, or else with final_kinds() preset; and the time
    /// so far. Throws std::logic_error before that.
    StreamSettings second_reading() const;

private:
    // Bytes of the stream held in memory, grown by copying.
    struct Bytes {
        std::unique_ptr<char[]> data;
        size_t size = 0;
        size_t capacity = 0;
        void append(const char* p, size_t n);
    };
    struct Segment {
        Bytes bytes;
        int64_t offset = 0;  // stream offset of its first byte
        int64_t max_rows = 0;
        std::vector<ValuePath> paths;  // the paths its columns start on
        std::unique_ptr<RangePartial> partial;
        std::future<void> done;
    };
    // FOLLOW: the sample is complete, a record taken to never close is followed to the end.
    enum class Phase { PROBE, HEADER, DATA, FOLLOW, DONE, FINISHED, FAILED };

    void take_bytes();       // moves through the phases with what pending_ holds
    void start_header();     // checks the first bytes; the line end is known after it
    void read_header(bool at_end);
    void cut_segments();     // hands every full segment of pending_ to the pool
    size_t first_view() const;
    bool follow_open_record(size_t view);  // false when the record followed turns out to close
    void guess_record_never_closes();
    void end_followed_record();  // at the end of the stream: whether the guess holds
    void follow_to_the_end();
    const int64_t* known_record_end(int64_t start) const;
    void submit(size_t end); // pending_[0, end) as a segment
    void fold_front();       // waits for the oldest segment in flight and folds it
    void fold_pairs(const PairTable& table);
    PairTable segment_pairs() const;  // the pair table a segment is scanned with
    void stop_pairs();                // more columns than the cap took part: no pair stands
    void wait_all() noexcept;
    Bytes fresh_bytes();

    StreamSettings settings_;
    bool second_reading_;
    double started_ms_;
    Phase phase_ = Phase::PROBE;
    char line_end_ = '\n';
    std::optional<RecordFinder> finder_;
    Bytes pending_;              // the stream after the last segment handed out
    int64_t pending_offset_ = 0; // stream offset of pending_'s first byte
    size_t segment_bytes_ = 0;
    size_t max_in_flight_ = 0;
    std::vector<std::string> names_;
    RangePartial running_;              // every folded segment
    std::vector<bool> pair_columns_;    // columns that entered the running pair sums
    PairSumsMatrix running_pairs_;
    bool pairs_over_ = false;           // more columns than max_pair_columns took part in pairs
    std::deque<Segment> in_flight_;
    std::vector<Bytes> spare_;          // buffers of folded segments, for reuse
    SettledKinds final_kinds_;
    size_t hold_bytes_;
    // The record taken to never close, followed by a copy of the finder: where it starts and
    // where the section that holds it open opened (stream offsets).
    std::optional<RecordFinder> followed_;
    int64_t followed_start_ = 0;
    int64_t followed_opened_ = 0;
    std::optional<std::pair<int64_t, int64_t>> learned_end_;  // a wrong guess: where that record ends
    std::mutex busy_;                   // one caller at a time
};

}  // namespace ostra
