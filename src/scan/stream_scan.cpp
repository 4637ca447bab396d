#include "scan/stream_scan.hpp"


#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "common/error_messages.hpp"
#include "csv/csv_source.hpp"
#include "csv/line_reader.hpp"
#include "parallel/process_pool.hpp"
#include "parallel/worker_pool.hpp"
#include "scan/range_scanner.hpp"
#include "stats/pair_pass.hpp"
#include "stats/distinct_sketch.hpp"

namespace ostra {

namespace {

double now_ms() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1e6;
}

// A preset path is not noted while it is taken (the scanner notes only moves). A column that
// had a value in the segment took it, or moved away from it at its first value: noting it
// either way can only ask for a scan too many, never hide a path taken.
void note_preset_paths(RangePartial& partial, const std::vector<ValuePath>& paths) {
    for (size_t c = 0; c < paths.size(); ++c) {
        if (paths[c] != ValuePath::UNSET && partial.columns[c].non_null() > 0) {
            partial.used_paths[c] |= path_bit(paths[c]);
        }
    }
}

}  // namespace

void CsvStreamScan::Bytes::append(const char* p, size_t n) {
    // Always a block, so that even an empty stream is at a valid address.
    if (size + n > capacity || !data) {
        size_t grown = capacity < 4096 ? 4096 : capacity;
        while (grown < size + n) grown *= 2;
        std::unique_ptr<char[]> bigger(new char[grown]);
        if (size > 0) std::memcpy(bigger.get(), data.get(), size);
        data = std::move(bigger);
        capacity = grown;
    }
    if (n > 0) std::memcpy(data.get() + size, p, n);
    size += n;
}

CsvStreamScan::CsvStreamScan(StreamSettings settings)
    : settings_(std::move(settings)),
      second_reading_(!settings_.preset.paths.empty()),
      started_ms_(now_ms()),
      hold_bytes_(settings_.hold_bytes > 0 ? settings_.hold_bytes : LineReader::RECORD_LOOKAHEAD_BYTES) {
    pending_.append("", 0);
    if (settings_.is_sampled && settings_.sample_size <= 0) {
        throw errors::sample_size_below_one(settings_.sample_size);
    }
}

CsvStreamScan::~CsvStreamScan() { wait_all(); }

void CsvStreamScan::wait_all() noexcept {
    for (Segment& s : in_flight_) {
        if (s.done.valid()) s.done.wait();
    }
}

double CsvStreamScan::elapsed_ms() const { return settings_.earlier_ms + (now_ms() - started_ms_); }

StreamSettings CsvStreamScan::second_reading() const {
    StreamSettings next = settings_;
    if (learned_end_) {
        next.record_ends.push_back(*learned_end_);
    } else if (!final_kinds_.paths.empty()) {
        next.preset = final_kinds_;
    } else {
        throw errors::no_second_reading_asked();
    }
    next.earlier_ms = elapsed_ms();
    return next;
}

bool CsvStreamScan::feed(const char* data, size_t size) {
    std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) throw errors::stream_used_from_two_threads();
    if (phase_ == Phase::FAILED) throw errors::stream_failed_earlier(settings_.name);
    if (phase_ == Phase::FINISHED) throw errors::stream_finished(settings_.name);
    if (phase_ == Phase::DONE) return false;
    try {
        while (size > 0) {
            // While data flows, pending_ grows by about a segment at a time, so that a large
            // piece is cut into segments as it arrives rather than held whole.
            size_t take = size;
            if (phase_ == Phase::DATA) take = std::min(size, segment_bytes_);
            pending_.append(data, take);
            data += take;
            size -= take;
            take_bytes();
            if (phase_ == Phase::DONE) return false;
        }
    } catch (...) {
        phase_ = Phase::FAILED;
        throw;
    }
    return true;
}

void CsvStreamScan::take_bytes() {
    if (phase_ == Phase::PROBE && pending_.size >= LINE_END_PROBE_SIZE) start_header();
    if (phase_ == Phase::HEADER && finder_->advance(pending_.data.get(), pending_.size) > 0) read_header(false);
    if (phase_ == Phase::DATA) cut_segments();
    if (phase_ == Phase::FOLLOW) follow_to_the_end();
}

void CsvStreamScan::follow_to_the_end() {
    // The sample is complete, yet the record taken to never close must be followed to the end
    // of the stream to tell whether the guess holds, as the file scan reads ahead: only the
    // line being followed is kept.
    if (!follow_open_record(pending_.size)) return;
    const size_t done = followed_->line_start();
    std::memmove(pending_.data.get(), pending_.data.get() + done, pending_.size - done);
    pending_.size -= done;
    pending_offset_ += static_cast<int64_t>(done);
    followed_->drop(done);
}

void CsvStreamScan::start_header() {
    // The same first block as a file's: refusals, and '\r' line ends when it has no '\n'.
    line_end_ = check_first_block(reinterpret_cast<const unsigned char*>(pending_.data.get()),
                                  std::min(pending_.size, LINE_END_PROBE_SIZE), settings_.name);
    finder_.emplace(settings_.delimiter, settings_.quote, line_end_);
    phase_ = Phase::HEADER;
}

void CsvStreamScan::read_header(bool at_end) {
    // The finder has seen the header's end (or the stream ended): the line reader reads the
    // first record from memory as it reads a file's.
    const size_t view = at_end ? pending_.size : finder_->last_end();
    LineReader reader(pending_.data.get(), view, 0, line_end_);
    HeaderRecord header;
    if (!read_header_record(reader, settings_.delimiter, settings_.quote, header)) {
        throw errors::no_header(settings_.name);
    }
    names_ = std::move(header.names);
    const size_t ncols = names_.size();
    if (second_reading_ && settings_.preset.paths.size() != ncols) {
        throw errors::stream_changed_between_readings(settings_.name);
    }
    running_.extended = settings_.extended;
    shape_partial(running_, ncols);
    pair_columns_.assign(ncols, false);
    running_pairs_ = PairSumsMatrix::over(pair_columns_, ncols);
    // Each segment's partial holds a sketch per column: segments of a wide header are larger,
    // so the sketches never cost more than the bytes they summarise.
    segment_bytes_ = settings_.segment_bytes > 0 ? settings_.segment_bytes
                                                 : std::max(DEFAULT_SEGMENT_BYTES, ncols * SKETCH_REGISTERS);
    const uint64_t threads = global_pool().thread_count();
    max_in_flight_ = settings_.is_sampled ? 1 : static_cast<size_t>(std::max<uint64_t>(2, 2 * threads));
    // Every segment in flight holds a pair state of its own, beside the running sums: while
    // those would pass what the file road keeps, one segment per thread is in flight, so a
    // wide header holds threads + 1 states at most.
    const size_t pair_columns = settings_.max_pair_columns > 0
                                    ? std::min(ncols, static_cast<size_t>(settings_.max_pair_columns))
                                    : ncols;
    const uint64_t state = settings_.max_pair_columns == 0 ? 0 : PairState::bytes_for(pair_columns);
    if (state > 0 && max_in_flight_ * state > SEVERAL_STATES_UP_TO) {
        max_in_flight_ = std::min<size_t>(max_in_flight_, static_cast<size_t>(std::max<uint64_t>(1, threads)));
    }

    // The data start where the header ends.
    const size_t end = static_cast<size_t>(header.end);
    const size_t rest = pending_.size - end;
    std::memmove(pending_.data.get(), pending_.data.get() + end, rest);
    pending_.size = rest;
    pending_offset_ = header.end;
    // The finder may have looked far past the header in a large first piece; it starts
    // again at the first data record, so it never looks past the segment being cut.
    finder_.emplace(settings_.delimiter, settings_.quote, line_end_);
    phase_ = Phase::DATA;
}

size_t CsvStreamScan::first_view() const {
    size_t view = std::max(segment_bytes_, finder_->looked_at());
    if (followed_) view = std::max(view, followed_->looked_at());
    return std::min(pending_.size, view);
}

void CsvStreamScan::cut_segments() {
    // The finder looks at about a segment at a time; a segment ends at the last record end
    // in it, or, for a record longer than a segment, at its end.
    size_t view = first_view();
    for (;;) {
        const size_t end = finder_->advance(pending_.data.get(), view);
        if (followed_ && !follow_open_record(view)) return;
        if (view >= segment_bytes_ && end > 0) {
            submit(end);
            if (phase_ != Phase::DATA) return;
            view = first_view();
            continue;
        }
        if (finder_->in_record()) {
            const int64_t start = pending_offset_ + static_cast<int64_t>(finder_->last_end());
            if (const int64_t* known = known_record_end(start)) {
                // An earlier reading learned where this record ends: it is held whole.
                if (*known <= pending_offset_ + static_cast<int64_t>(view)) {
                    submit(static_cast<size_t>(*known - pending_offset_));
                    finder_.emplace(settings_.delimiter, settings_.quote, line_end_);
                    if (phase_ != Phase::DATA) return;
                    view = first_view();
                    continue;
                }
            } else if (!followed_ && view - finder_->last_end() > hold_bytes_) {
                guess_record_never_closes();
                if (phase_ != Phase::DATA) return;
                view = first_view();
                continue;
            }
        }
        if (view == pending_.size) return;
        view = std::min(pending_.size, view + segment_bytes_);
    }
}

const int64_t* CsvStreamScan::known_record_end(int64_t start) const {
    for (const auto& [from, to] : settings_.record_ends) {
        if (from == start) return &to;
    }
    return nullptr;
}

void CsvStreamScan::guess_record_never_closes() {
    // The record ends after the line whose quote holds it open, as it would at the end of the
    // file; a copy of the finder follows it on to tell whether it does.
    const size_t cut = static_cast<size_t>(finder_->opened_line_end());
    followed_ = *finder_;
    followed_start_ = pending_offset_ + static_cast<int64_t>(finder_->last_end());
    followed_opened_ = pending_offset_ + finder_->opened();
    submit(cut);
    finder_.emplace(settings_.delimiter, settings_.quote, line_end_);
}

bool CsvStreamScan::follow_open_record(size_t view) {
    const size_t end = followed_->advance_record(pending_.data.get(), view);
    if (end == 0) return true;
    // It closes after all: the segments since the guess were cut wrong. This reading stops;
    // the next one holds the record whole.
    learned_end_ = std::make_pair(followed_start_, pending_offset_ + static_cast<int64_t>(end));
    followed_.reset();
    phase_ = Phase::DONE;
    return false;
}

void CsvStreamScan::end_followed_record() {
    // At the end of the stream the guess holds when the record is still open by the section
    // it was cut after; otherwise it closes on the last line, or a later section holds it
    // open to the end and it ends after that section's line.
    followed_->end_of_input(pending_.data.get(), pending_.size);
    const int64_t stream_end = pending_offset_ + static_cast<int64_t>(pending_.size);
    if (!followed_->in_record()) {
        learned_end_ = std::make_pair(followed_start_, stream_end);
    } else if (pending_offset_ + followed_->opened() != followed_opened_) {
        learned_end_ = std::make_pair(followed_start_, pending_offset_ + followed_->opened_line_end());
    }
    followed_.reset();
    if (learned_end_) phase_ = Phase::DONE;
}

CsvStreamScan::Bytes CsvStreamScan::fresh_bytes() {
    if (spare_.empty()) {
        Bytes b;
        b.append("", 0);
        return b;
    }
    Bytes b = std::move(spare_.back());
    spare_.pop_back();
    b.size = 0;
    return b;
}

void CsvStreamScan::submit(size_t end) {
    Segment segment;
    // The segment keeps pending_'s buffer; what follows its end moves to a fresh one.
    Bytes rest = fresh_bytes();
    rest.append(pending_.data.get() + end, pending_.size - end);
    segment.bytes = std::move(pending_);
    segment.bytes.size = end;
    segment.offset = pending_offset_;
    pending_ = std::move(rest);
    pending_offset_ += static_cast<int64_t>(end);
    finder_->drop(end);
    if (followed_) followed_->drop(end);

    if (settings_.is_sampled) {
        // A sample is the stream's first rows: a segment's limit is what the ones before it left.
        while (!in_flight_.empty()) fold_front();
        segment.max_rows = settings_.sample_size - running_.rows;
        if (segment.max_rows <= 0) {
            spare_.push_back(std::move(segment.bytes));
            phase_ = followed_ ? Phase::FOLLOW : Phase::DONE;
            return;
        }
    } else {
        while (in_flight_.size() >= max_in_flight_) fold_front();
        // Fold what is finished already: its buffer comes back sooner.
        while (!in_flight_.empty() &&
               in_flight_.front().done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            fold_front();
        }
        segment.max_rows = NO_ROW_LIMIT;
    }
    segment.paths = second_reading_ ? settings_.preset.paths : settle_kinds(running_.evidence).paths;
    segment.partial = std::make_unique<RangePartial>();
    segment.partial->pairs = segment_pairs();
    segment.partial->extended = settings_.extended;

    const char* data = segment.bytes.data.get();
    const size_t size = segment.bytes.size;
    const int64_t offset = segment.offset;
    const int64_t max_rows = segment.max_rows;
    RangePartial* partial = segment.partial.get();
    const bool note = !second_reading_;
    // The task reads what the segment owns on the heap (blocks that stay put while the
    // segment moves), its own copy of the paths, and members that live until the destructor
    // has waited for it.
    segment.done = global_pool().submit([this, data, size, offset, max_rows, partial, paths = segment.paths, note] {
        scan_segment(data, size, offset, max_rows, names_.size(), settings_.delimiter, settings_.quote, *partial, paths,
                     line_end_);
        if (note) note_preset_paths(*partial, paths);
    });
    in_flight_.push_back(std::move(segment));
}

void CsvStreamScan::fold_front() {
    Segment segment = std::move(in_flight_.front());
    in_flight_.pop_front();
    segment.done.get();
    RangePartial& part = *segment.partial;
    if (part.read_failed) throw errors::failed_to_read(settings_.name);

    SettledKinds now;
    if (second_reading_) {
        now = settings_.preset;
    } else {
        std::vector<uint8_t> evidence = running_.evidence;
        for (size_t c = 0; c < evidence.size(); ++c) evidence[c] |= part.evidence[c];
        now = settle_kinds(evidence);
        if (took_other_paths(part, now.paths)) {
            // Its own fields moved a column: read its bytes again with the paths they settle,
            // keeping the evidence (a column read as text classifies nothing).
            const std::vector<uint8_t> evidence = part.evidence;
            part.pairs = segment_pairs();  // a table that began a range would stage nothing
            scan_segment(segment.bytes.data.get(), segment.bytes.size, segment.offset, segment.max_rows, names_.size(),
                         settings_.delimiter, settings_.quote, part, now.paths, line_end_);
            note_preset_paths(part, now.paths);
            part.evidence = evidence;
        }
    }
    set_kinds(running_, now.kinds);
    set_kinds(part, now.kinds);
    fold_partial(running_, part);
    fold_pairs(part.pairs);
    spare_.push_back(std::move(segment.bytes));
    if (spare_.size() > 2) spare_.pop_back();  // one comes back per fold, one goes per segment
}

PairTable CsvStreamScan::segment_pairs() const {
    // A pass of the segment's own, so a segment read again stages its pairs afresh. Past
    // the cap, nothing of this reading's pairs stands: later segments stage none.
    const size_t ncols = names_.size();
    if (pairs_over_) return PairTable(PairPass::turned_off(ncols));
    return PairTable(PairPass::create(ncols, ncols, settings_.max_pair_columns, 1));
}

void CsvStreamScan::stop_pairs() {
    pairs_over_ = true;
    running_pairs_ = PairSumsMatrix{};
}

void CsvStreamScan::fold_pairs(const PairTable& table) {
    // The running pair sums cover the columns that had a number on the pair path so far;
    // a column that comes later widens them once, unless the columns are then past the cap.
    const PairPass* pass = table.pass().get();
    if (!pass || pairs_over_) return;
    if (pass->over_capacity()) {
        stop_pairs();
        return;
    }
    const size_t ncols = pair_columns_.size();
    size_t taken = running_pairs_.size();
    for (size_t s = 0; s < pass->slots_used(); ++s) taken += !pair_columns_[static_cast<size_t>(pass->column_of(s))];
    const int64_t cap = settings_.max_pair_columns;
    if (cap != EVERY_PAIR_COLUMN && taken > static_cast<size_t>(cap)) {
        stop_pairs();
        return;
    }
    const bool wider = taken > running_pairs_.size();
    for (size_t s = 0; s < pass->slots_used(); ++s) pair_columns_[static_cast<size_t>(pass->column_of(s))] = true;
    if (wider) {
        PairSumsMatrix grown = PairSumsMatrix::over(pair_columns_, ncols);
        for (size_t a = 0; a < running_pairs_.size(); ++a) {
            for (size_t b = a + 1; b < running_pairs_.size(); ++b) {
                const auto ga = static_cast<size_t>(grown.member_of[static_cast<size_t>(running_pairs_.columns[a])]);
                const auto gb = static_cast<size_t>(grown.member_of[static_cast<size_t>(running_pairs_.columns[b])]);
                grown.at(ga, gb) = running_pairs_.at(a, b);
            }
        }
        running_pairs_ = std::move(grown);
    }
    table.merge_into(running_pairs_);
}

std::optional<DatasetProfile> CsvStreamScan::finish(ScanDetails* details) {
    std::unique_lock<std::mutex> lock(busy_, std::try_to_lock);
    if (!lock.owns_lock()) throw errors::stream_used_from_two_threads();
    if (phase_ == Phase::FAILED) throw errors::stream_failed_earlier(settings_.name);
    if (phase_ == Phase::FINISHED) throw errors::stream_finished(settings_.name);
    try {
        if (phase_ == Phase::PROBE) start_header();
        if (phase_ == Phase::HEADER) read_header(true);
        if (phase_ == Phase::DATA) {
            cut_segments();
            if (phase_ == Phase::DATA && followed_) end_followed_record();
            // The rest, open record and all, ends as a file ends.
            if (phase_ == Phase::DATA && pending_.size > 0) submit(pending_.size);
        }
        if (phase_ == Phase::FOLLOW) end_followed_record();
        while (!in_flight_.empty()) fold_front();
    } catch (...) {
        phase_ = Phase::FAILED;
        throw;
    }
    phase_ = Phase::FINISHED;
    if (learned_end_) return std::nullopt;  // a record was cut wrong: nothing of this reading stands

    const SettledKinds settled = second_reading_ ? settings_.preset : settle_kinds(running_.evidence);
    if (!second_reading_ && took_other_paths(running_, settled.paths)) {
        final_kinds_ = settled;
        return std::nullopt;
    }
    // Past the cap, the numeric columns are more than the cap, as the file scan finds them: a
    // column takes part in pairs only through the number path, and one that turned out str
    // after it took that path asked for the second reading above.
    const bool pairs_computed = settings_.max_pair_columns != 0 && !pairs_over_;
    const size_t ncols = settled.kinds.size();
    PairSumsMatrix pair_sums =
        pairs_computed ? numeric_pair_sums(settled) : PairSumsMatrix::over(std::vector<bool>(ncols), ncols);
    for (size_t a = 0; a < running_pairs_.size(); ++a) {
        const int32_t ma = pair_sums.member_of[static_cast<size_t>(running_pairs_.columns[a])];
        if (ma < 0) continue;
        for (size_t b = a + 1; b < running_pairs_.size(); ++b) {
            const int32_t mb = pair_sums.member_of[static_cast<size_t>(running_pairs_.columns[b])];
            if (mb < 0) continue;
            pair_sums.at(static_cast<size_t>(ma), static_cast<size_t>(mb)) = running_pairs_.at(a, b);
        }
    }
    DatasetProfile profile = summarise_folded(settings_.name, names_, running_, settled, settings_.is_sampled,
                                              elapsed_ms(), &pair_sums, details);
    profile.pairs_computed = pairs_computed;
    return profile;
}

}  // namespace ostra
