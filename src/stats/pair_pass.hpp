#pragma once
// The pair pass of one profile run: the co-moments of every pair of numeric columns,
// shared by every range scanner (or Arrow batch) that stages values into it.
//
// Columns get slots in the order their first value arrives from any stager, so every
// state lays pairs out alike. A stager folds each block of rows into one pair state,
// leased for the fold: a pass holds at most max_states() of them, however many ranges
// a scan has, and a pair's sums are the merge of its parts in every state. How many
// states there may be, and whether even one fits, is decided when the pass is made,
// from the column count and the machine's memory: a table too wide is refused before
// any of it is read.
//
// A pass can be capped at a number of columns: a column past the cap turns the pass
// off (nothing more is folded), and the profile then says its pairs were not computed.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "stats/pair_sums.hpp"

namespace ostra {

struct PairSumsMatrix;

/// A std::bad_alloc with its own message, which the bindings raise as MemoryError.
class PairMemoryError : public std::bad_alloc {
public:
    explicit PairMemoryError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

/// No cap on the columns of a pass.
inline constexpr int64_t EVERY_PAIR_COLUMN = -1;

/// Stagers fold into states of their own while those stay this small together; a wider
/// table has fewer states, down to one whose panels every waiting stager folds (see
/// PairPass::lease), so memory does not grow with the thread count where it matters.
inline constexpr uint64_t SEVERAL_STATES_UP_TO = uint64_t{64} << 20;

/// Bytes of one pair's state: the eight fields of PairSums as doubles.
inline constexpr uint64_t PAIR_STATE_BYTES = 8 * sizeof(double);

/// The PairSums fields of every pair of `slots` column slots, one array per field, laid
/// out as the kernels fold them: slots b go in panels of `panel` columns, slots a in tiles
/// of `tile` columns, and the pairs of a tile against a panel lie together, tile after
/// tile and panel after panel (pair a, b at index(a, b), a < b; tile divides panel). So
/// a fold streams through the state in order, and the pairs of the first s slots lie in
/// the first entries(s) entries. The count is a double, as the vector kernels use it
/// (exact up to 2^53 rows). Memory is committed only as panels are made ready.
struct PairState {
    PairState(size_t slots, size_t tile, size_t panel);
    PairState(const PairState&) = delete;
    PairState& operator=(const PairState&) = delete;
    ~PairState();

    size_t index(size_t a, size_t b) const {
        const size_t p = b / panel, t = a / tile;
        return tile * panel * (tiles_per_panel * p * (p + 1) / 2 + t) + (b % panel) * tile + a % tile;
    }
    /// Entries that hold the pairs of the first `used` slots.
    size_t entries(size_t used) const {
        const size_t panels = (used + panel - 1) / panel;
        return tile * panel * tiles_per_panel * panels * (panels + 1) / 2;
    }

    /// Makes panel `panel`'s pairs writable at once (zeros), if it is past the ready ones.
    /// Pages written before they are read are faulted in once; pages first read map the
    /// shared zero page and every later write would copy it and flush every thread's TLB.
    /// Panels of one fold may be made ready from several threads at once.
    void ready_panel(size_t panel);
    /// Records that the pairs of the first `used` slots are ready.
    void mark_ready(size_t used) {
        ready = std::max(ready, entries(std::min(used, slots)));
        written = std::max(written, ready);
    }

    size_t slots = 0;
    size_t tile = 1, panel = 1, tiles_per_panel = 1;
    size_t ready = 0;  // entries made writable
    size_t written = 0;  // entries ever made writable; the rest are the mapping's zeros
    double *n = nullptr, *cx = nullptr, *cy = nullptr, *ox = nullptr, *oy = nullptr;
    double *cxx = nullptr, *cyy = nullptr, *cxy = nullptr;

    /// Bytes of the eight arrays for `slots` slots in the widest kernels' layout.
    static uint64_t bytes_for(size_t slots);

private:
    size_t mapped_bytes_ = 0;  // per array
};

/// A fold under way: stagers waiting for a state take panels of it (see PairTable::flush).
struct FoldWork {
    virtual ~FoldWork() = default;
    /// Folds panels until none is left; returns at once when another thread took the last.
    virtual void help() = 0;
};

class PairPass {
public:
    /// A pass over `ncols` columns of which at most `capacity` take slots (a column past it
    /// stops the pass), folded by at most `flushers` stagers at once, each staging
    /// `staging_bytes`, for `stagers` tables in all (0: as many as `flushers`). When a state
    /// for every stager fits in a small budget, each stager folds into a state of its own,
    /// so the sums do not depend on which thread came first; otherwise states are made as
    /// folds need them, up to as many as the memory for pairs allows (at least one), and
    /// any free one takes the next fold. Throws PairMemoryError when one state and the
    /// stagers' blocks do not fit in the memory the machine can spare.
    PairPass(size_t ncols, size_t capacity, unsigned flushers, uint64_t staging_bytes, size_t stagers = 0);

    /// A pass over `ncols` columns of which `candidates` may take slots (every column of a CSV
    /// file, whose kinds are known only at the end; the numeric columns of an Arrow schema), at
    /// most `max_pair_columns` of them (EVERY_PAIR_COLUMN: no cap; 0: the pass is turned off),
    /// for `stagers` tables of which `flushers` fold at once.
    static std::shared_ptr<PairPass> create(size_t ncols, size_t candidates, int64_t max_pair_columns,
                                            unsigned flushers, size_t stagers = 0);

    /// A pass that folds nothing and reports its pairs as not computed.
    static std::shared_ptr<PairPass> turned_off(size_t ncols);

    PairPass(const PairPass&) = delete;
    PairPass& operator=(const PairPass&) = delete;

    size_t column_count() const { return slot_of_column_.size(); }
    size_t capacity() const { return capacity_; }
    /// The slot a column past the capacity stages into; it is never folded.
    int32_t sink_slot() const { return static_cast<int32_t>(capacity_); }

    /// Slot of `column`, given now if it has none: the sink once the capacity is used up,
    /// which turns the pass off. Thread-safe.
    int32_t slot_for(size_t column);
    /// Slots given so far.
    size_t slots_used() const { return slots_used_.load(std::memory_order_acquire); }
    /// Slot of `column`, or -1. Not synchronised with slot_for: read after the folds.
    int32_t slot_of(size_t column) const { return slot_of_column_[column]; }
    int32_t column_of(size_t slot) const { return column_of_slot_[slot]; }

    /// True while blocks are folded: neither turned off nor past its capacity.
    bool active() const { return !off_ && !over_capacity_.load(std::memory_order_acquire); }
    /// True when a column came past the capacity.
    bool over_capacity() const { return over_capacity_.load(std::memory_order_acquire); }
    /// True when every pair of the slotted columns was folded.
    bool computed() const { return active(); }

    /// The stager number of a table that joins the pass: 0, 1, ... in the order tables join.
    size_t join();
    /// True when every stager folds into a state of its own (see the constructor).
    bool stagers_have_own_states() const { return own_states_; }
    /// Empties the state of its own that stager `stager` folds into (only while stagers
    /// have them, and not while it folds): what it folded no longer counts.
    void clear_own_state(size_t stager);

    /// A state for one fold of stager `stager` (see join): its own state when stagers have
    /// them, else any free one; while none is free, the caller helps folds under way.
    PairState& lease(size_t stager);
    void release(PairState& state);
    /// Makes `work` available to stagers waiting in lease() until it is withdrawn.
    void offer(const std::shared_ptr<FoldWork>& work);
    void withdraw(const FoldWork* work);

    /// Most states the pass makes.
    size_t max_states() const { return max_states_; }
    /// The states made so far, all laid out alike; read them after the folds.
    const std::vector<std::unique_ptr<PairState>>& states() const { return states_; }
    /// The sums of slots a != b over every state (as seen from a: x is a's column).
    PairSums sums(size_t slot_a, size_t slot_b) const;
    /// Merges every pair of slotted columns into `matrix`, for the pairs whose columns it holds.
    void merge_into(PairSumsMatrix& matrix) const;

    /// Forgets every slot, state and stager and turns the pass on again (a scan that starts
    /// over). Not while folds are under way.
    void reset();

private:
    bool off_ = false;
    size_t capacity_ = 0;
    size_t max_states_ = 1;
    std::atomic<bool> over_capacity_{false};
    std::atomic<size_t> slots_used_{0};
    std::mutex slot_mutex_;
    std::vector<int32_t> slot_of_column_;
    std::vector<int32_t> column_of_slot_;

    void make_own_states();

    bool own_states_ = false;
    size_t stagers_joined_ = 0;
    std::mutex state_mutex_;
    std::condition_variable state_freed_;
    std::vector<std::unique_ptr<PairState>> states_;
    std::vector<uint8_t> state_busy_;  // per own state, while a fold holds it
    std::vector<PairState*> free_states_;
    std::vector<std::shared_ptr<FoldWork>> offered_;
};

/// Bytes of physical memory the process may use: the machine's, or its control group's limit.
uint64_t usable_memory_bytes();

}  // namespace ostra
