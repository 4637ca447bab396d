#include "stats/pair_table.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "parallel/process_pool.hpp"
#include "parallel/worker_pool.hpp"
#include "stats/pair_kernels.hpp"

namespace ostra {

namespace {

// Staging of one table stays near this, so a wide table stages fewer rows per block.
constexpr uint64_t STAGING_BYTES = uint64_t{160} << 20;
constexpr size_t MIN_BLOCK_ROWS = 64;
// Panels past the last slot that a kernel's widest panel of columns may read.
constexpr size_t SPARE_PANELS = 4;
// Rows sampled for a column's shift.
constexpr size_t SAMPLES = 16;
// Column arrays of a prepared block (FoldBlock).
enum ColumnArray : size_t { SHIFT, COUNT, SUM, SQUARE, MAGNITUDE, LIST_LENGTH, LISTS_PRESENT, DIRTY, COLUMN_ARRAYS };

size_t panels_for(size_t slots) { return (slots + PairTable::PANEL - 1) / PairTable::PANEL + SPARE_PANELS; }

template <typename T>
struct AlignedFree {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Aligned = std::unique_ptr<T[], AlignedFree<T>>;

// Zeroed and aligned to cache lines, so the kernels' vector loads do not straddle two.
template <typename T>
Aligned<T> aligned_zeroed(size_t n) {
    const size_t bytes = (n * sizeof(T) + 63) / 64 * 64;
    void* p = std::aligned_alloc(64, bytes == 0 ? 64 : bytes);
    if (!p) throw std::bad_alloc();
    std::memset(p, 0, bytes);
    return Aligned<T>(static_cast<T*>(p));
}

std::vector<double>& thread_scratch() {
    thread_local std::vector<double> scratch;
    return scratch;
}

}  // namespace

struct PairTable::Staging {
    size_t panels = 0;
    size_t column_room = 0;  // entries per column array
    Aligned<double> values;
    Aligned<uint8_t> present;
    Aligned<double> shifted;
    Aligned<uint8_t> shifted_present;
    std::vector<double> columns;  // COLUMN_ARRAYS arrays of column_room
    std::vector<uint32_t> list_begin;
    std::vector<uint32_t> list_rows;
    std::vector<double> samples;  // SAMPLES per column
    std::vector<uint8_t> sampled;  // samples taken per column

    double* column(ColumnArray which) { return columns.data() + which * column_room; }
};

size_t PairTable::block_rows_for(size_t slots) {
    const uint64_t per_row = (panels_for(slots + 1) * PANEL) * (2 * sizeof(double) + 2) + 2 * slots;
    uint64_t rows = STAGING_BYTES / (per_row == 0 ? 1 : per_row);
    rows = std::clamp<uint64_t>(rows, MIN_BLOCK_ROWS, MAX_BLOCK_ROWS);
    return static_cast<size_t>(rows / MIN_BLOCK_ROWS * MIN_BLOCK_ROWS);
}

uint64_t PairTable::staging_bytes(size_t slots) {
    const uint64_t rows = block_rows_for(slots);
    const uint64_t cells = panels_for(slots + 1) * PANEL;
    // Values, shifted values and presence; column arrays; the lists at their longest.
    return cells * rows * (2 * sizeof(double) + 2) + cells * COLUMN_ARRAYS * sizeof(double) +
           (rows / 2 + 1) * slots * sizeof(uint32_t);
}

PairTable::PairTable(size_t ncols, size_t block_rows)
    : pass_(std::make_shared<PairPass>(ncols, ncols, 1, staging_bytes(ncols))),
      stager_(pass_->join()),
      requested_rows_(block_rows),
      slot_of_column_(ncols, -1) {}

PairTable::PairTable(std::shared_ptr<PairPass> pass, size_t block_rows)
    : pass_(std::move(pass)),
      shared_(true),
      stager_(pass_->join()),
      requested_rows_(block_rows),
      slot_of_column_(pass_->column_count(), -1) {}

PairTable::PairTable() = default;
PairTable::PairTable(PairTable&&) noexcept = default;
PairTable& PairTable::operator=(PairTable&&) noexcept = default;
PairTable::~PairTable() = default;

void PairTable::begin_range(size_t ncols, bool from_scratch) {
    if (!pass_ || !shared_) {
        *this = PairTable(ncols, requested_rows_);
        began_ = true;
        return;
    }
    if (began_) {
        if (from_scratch && can_restage()) {
            pass_->clear_own_state(stager_);
            return;
        }
        stop_staging();
        return;
    }
    began_ = true;
}

bool PairTable::can_restage() const { return pass_ && shared_ && !off_ && pass_->stagers_have_own_states(); }

void PairTable::stage_into(size_t slots, size_t block_rows) {
    auto staging = std::make_unique<Staging>();
    staging->panels = panels_for(slots);
    staging->column_room = staging->panels * PANEL;
    const size_t cells = staging->panels * PANEL * ((block_rows + PANEL - 1) / PANEL * PANEL);
    staging->values = aligned_zeroed<double>(cells);
    staging->present = aligned_zeroed<uint8_t>(cells);
    staging->shifted = aligned_zeroed<double>(cells);
    staging->shifted_present = aligned_zeroed<uint8_t>(cells);
    staging->columns.assign(COLUMN_ARRAYS * staging->column_room, 0.0);
    staging->list_begin.assign(staging->column_room + 1, 0);
    staging->samples.assign(SAMPLES * staging->column_room, 0.0);
    staging->sampled.assign(staging->column_room, 0);
    staging_ = std::move(staging);
    values_ = staging_->values.get();
    present_ = staging_->present.get();
    block_rows_ = block_rows;
    group_stride_ = staging_->panels * PANEL * PANEL;
    panels_ = staging_->panels;
    row_ = 0;
    row_offset_ = 0;
    values_in_row_ = 0;
}

void PairTable::stop_staging() {
    // Every column stages into slot 0 of a small block that is never folded.
    off_ = true;
    high_slot_ = 0;
    stage_into(1, MIN_BLOCK_ROWS);
    std::fill(slot_of_column_.begin(), slot_of_column_.end(), 0);
}

int32_t PairTable::add_column(size_t column, double /*first_value*/) {
    if (off_) {
        slot_of_column_[column] = 0;
        return 0;
    }
    const int32_t slot = pass_->slot_for(column);
    if (!staging_) {
        const size_t slots = pass_->capacity() + 1;  // the sink too
        stage_into(slots, requested_rows_ > 0 ? requested_rows_ : block_rows_for(pass_->capacity()));
    }
    slot_of_column_[column] = slot;
    if (slot != pass_->sink_slot()) high_slot_ = std::max(high_slot_, static_cast<size_t>(slot) + 1);
    return slot;
}

void PairTable::clear_block() {
    // Staged values of absent cells are never read, so only the presence bytes are reset.
    std::memset(present_, 0, (row_ + PANEL - 1) / PANEL * group_stride_);
    row_ = 0;
    row_offset_ = 0;
}

void PairTable::flush() {
    if (row_ == 0) return;
    if (!off_ && high_slot_ >= 2 && pass_->active()) fold();
    clear_block();
}

void PairTable::finish() {
    flush();
    staging_.reset();
    values_ = nullptr;
    present_ = nullptr;
    block_rows_ = group_stride_ = panels_ = 0;
    if (!off_) std::fill(slot_of_column_.begin(), slot_of_column_.end(), -1);
    high_slot_ = 0;
}

void PairTable::merge_into(PairSumsMatrix& matrix) const {
    if (pass_) pass_->merge_into(matrix);
}

namespace {

// Shift of a column: the median of its present, finite values on up to SAMPLES evenly
// spaced rows (on its first such rows when those rows miss it), a value of its own that
// values far out on a few rows do not move. 0 for a column without finite values.
double median_of(double* samples, size_t count) {
    if (count == 0) return 0.0;
    std::nth_element(samples, samples + count / 2, samples + count);
    return samples[count / 2];
}

// The bands of panels of one block fold, which the stager, the pool's other threads and
// stagers waiting for a state take one at a time, the widest first.
class BandFold final : public FoldWork {
public:
    BandFold(const FoldBlock& block, PairState& state, const PairKernelSet& kernels, size_t panels)
        : block_(block),
          state_(state),
          kernels_(kernels),
          panels_(panels),
          bands_((panels + kernels.band_panels - 1) / kernels.band_panels),
          unfinished_(bands_) {}

    void help() override {
        std::vector<double>& scratch = thread_scratch();
        try {
            scratch.resize(std::max(scratch.size(), kernels_.scratch_doubles(block_.slots)));
        } catch (...) {
            return;  // no panel taken: the others fold them
        }
        run(scratch.data());
    }

    // Folds bands until none is left. `scratch` holds kernels_.scratch_doubles.
    void run(double* scratch) {
        for (;;) {
            const size_t k = next_.fetch_add(1, std::memory_order_relaxed);
            if (k >= bands_) return;
            const size_t band = bands_ - 1 - k;
            ready_band(state_, kernels_, band, panels_);
            kernels_.fold_band(block_, state_, band, scratch);
            if (unfinished_.fetch_sub(1, std::memory_order_acq_rel) == 1) unfinished_.notify_all();
        }
    }

    // Makes the panels of band `band` of `panels` ready.
    static void ready_band(PairState& state, const PairKernelSet& kernels, size_t band, size_t panels) {
        const size_t first = band * kernels.band_panels;
        for (size_t p = first; p < panels && p < first + kernels.band_panels; ++p) state.ready_panel(p);
    }

    // Returns once every band is folded: the ones this thread did not take are being folded.
    void wait() {
        for (size_t left = unfinished_.load(std::memory_order_acquire); left != 0;
             left = unfinished_.load(std::memory_order_acquire)) {
            unfinished_.wait(left, std::memory_order_acquire);
        }
    }

private:
    const FoldBlock block_;
    PairState& state_;
    const PairKernelSet& kernels_;
    const size_t panels_;
    const size_t bands_;
    std::atomic<size_t> next_{0};
    std::atomic<size_t> unfinished_;
};

}  // namespace

void PairTable::fold() {
    Staging& s = *staging_;
    const size_t slots = high_slot_;
    const size_t rows = row_;
    const size_t gs = group_stride_;
    const size_t used_panels = (slots + PANEL - 1) / PANEL;
    double* const shift = s.column(SHIFT);
    double* const count = s.column(COUNT);
    double* const sum = s.column(SUM);
    double* const square = s.column(SQUARE);
    double* const magnitude = s.column(MAGNITUDE);
    double* const list_length = s.column(LIST_LENGTH);
    double* const lists_present = s.column(LISTS_PRESENT);
    double* const dirty = s.column(DIRTY);
    const double* const values = s.values.get();
    const uint8_t* const present = s.present.get();
    const PairKernelSet& kernels = pair_kernels();

    // Shifts from sampled rows.
    std::fill(s.sampled.begin(), s.sampled.begin() + used_panels * PANEL, 0);
    const size_t sample_rows = std::min(rows, SAMPLES);
    for (size_t k = 0; k < sample_rows; ++k) {
        const size_t r = staged_cell(0, k * rows / sample_rows, gs);
        for (size_t c = 0; c < slots; ++c) {
            const size_t cell = r + staged_cell(c, 0, gs);
            if (present[cell] && std::isfinite(values[cell])) s.samples[c * SAMPLES + s.sampled[c]++] = values[cell];
        }
    }
    for (size_t c = 0; c < slots; ++c) {
        double* samples = s.samples.data() + c * SAMPLES;
        if (s.sampled[c] == 0) {
            const size_t column = staged_cell(c, 0, gs);
            for (size_t r = 0; r < rows && s.sampled[c] < SAMPLES; ++r) {
                const size_t cell = column + staged_cell(0, r, gs);
                if (present[cell] && std::isfinite(values[cell])) samples[s.sampled[c]++] = values[cell];
            }
        }
        shift[c] = median_of(samples, s.sampled[c]);
    }

    FoldBlock block;
    block.rows = rows;
    block.slots = slots;
    block.group_stride = gs;
    block.panel_stride = (block_rows_ + PANEL - 1) / PANEL * PANEL * PANEL;
    block.values = values;
    block.present = present;
    block.shift = shift;
    kernels.shift_columns(block, s.shifted.get(), s.shifted_present.get(), count, sum, square, magnitude, dirty);

    // Each column lists the rows where it is absent, or those where it is present when fewer.
    size_t listed = 0;
    for (size_t c = 0; c < slots; ++c) {
        const double absent = static_cast<double>(rows) - count[c];
        lists_present[c] = count[c] <= absent ? 1.0 : 0.0;
        list_length[c] = std::min(count[c], absent);
        s.list_begin[c] = static_cast<uint32_t>(listed);
        listed += static_cast<size_t>(list_length[c]);
    }
    s.list_begin[slots] = static_cast<uint32_t>(listed);
    if (listed > 0) {
        if (s.list_rows.size() < listed) s.list_rows.resize(listed);
        for (size_t p = 0; p < used_panels; ++p) {
            // A byte per lane: 1 where the lane lists present rows. A row's presence bytes
            // equal to it mark the lanes whose lists take the row.
            uint64_t wanted = 0;
            uint32_t next[PANEL];
            for (size_t l = 0; l < PANEL; ++l) {
                const size_t c = p * PANEL + l;
                next[l] = c < slots ? s.list_begin[c] : 0;
                if (c < slots && lists_present[c] > 0.5) wanted |= uint64_t{1} << (8 * l);
                if (c >= slots) wanted |= uint64_t{0x80} << (8 * l);  // never matches
            }
            for (size_t r = 0; r < rows; ++r) {
                const size_t row = staged_cell(0, r, gs);
                uint64_t bytes;
                std::memcpy(&bytes, present + row + p * PANEL * PANEL, sizeof bytes);
                uint64_t match = ~(bytes ^ wanted) & 0x0101010101010101u;
                match &= ~((wanted >> 7) & 0x0101010101010101u);
                while (match) {
                    const unsigned l = static_cast<unsigned>(__builtin_ctzll(match)) / 8;
                    s.list_rows[next[l]++] = static_cast<uint32_t>(r);
                    match &= match - 1;
                }
            }
        }
    }

    block.shifted = s.shifted.get();
    block.shifted_present = s.shifted_present.get();
    block.count = count;
    block.sum = sum;
    block.square = square;
    block.magnitude = magnitude;
    block.list_length = list_length;
    block.lists_present = lists_present;
    block.dirty = dirty;
    block.list_begin = s.list_begin.data();
    block.list_rows = s.list_rows.data();
    const size_t chunks = (rows + CHUNK_ROWS - 1) / CHUNK_ROWS;
    block.gamma0 = static_cast<double>(CHUNK_ROWS + chunks + 8) * UNIT_ROUNDOFF;

    const size_t panels = (slots + kernels.panel_width - 1) / kernels.panel_width;
    std::vector<double>& scratch = thread_scratch();
    PairState& state = pass_->lease(stager_);
    struct Release {
        PairPass& pass;
        PairState& state;
        ~Release() { pass.release(state); }
    } release{*pass_, state};

    scratch.resize(std::max(scratch.size(), kernels.scratch_doubles(slots)));
    if (panels <= kernels.band_panels) {
        BandFold::ready_band(state, kernels, 0, panels);
        kernels.fold_band(block, state, 0, scratch.data());
        state.mark_ready(slots);
        return;
    }
    auto work = std::make_shared<BandFold>(block, state, kernels, panels);
    // Other threads join as they come free: the pool's, and stagers waiting for a state.
    pass_->offer(work);
    WorkerPool& pool = global_pool();
    for (uint64_t t = 1; t < pool.thread_count(); ++t) {
        try {
            pool.enqueue([work] { work->help(); });
        } catch (...) {
            break;  // this thread folds the panels itself
        }
    }
    work->run(scratch.data());
    work->wait();
    pass_->withdraw(work.get());
    state.mark_ready(slots);
}

}  // namespace ostra
