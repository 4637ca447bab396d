#include "stats/pair_pass.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "common/error_messages.hpp"
#include "stats/correlation.hpp"
#include "stats/pair_kernels.hpp"
#include "stats/pair_table.hpp"

namespace ostra {

namespace {

// The share of the usable memory the pair pass may take: the rest is kept for the
// sketches, the accumulators, the reader's buffers and everything else in the process.
constexpr uint64_t BUDGET_NUMERATOR = 3, BUDGET_DENOMINATOR = 4;

uint64_t pairs_of(size_t slots) { return slots < 2 ? 0 : static_cast<uint64_t>(slots) * (slots - 1) / 2; }

// Address space for `bytes`, committed only as written.
double* reserve_doubles(size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<double*>(p);
}

// A control group's limit, from cgroup v2's memory.max or v1's limit_in_bytes; 0 when none.
uint64_t cgroup_limit() {
    for (const char* path : {"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory/memory.limit_in_bytes"}) {
        std::ifstream file(path);
        unsigned long long limit = 0;
        if (file >> limit) return limit;  // "max" (no limit) does not read as a number
    }
    return 0;
}

}  // namespace

uint64_t usable_memory_bytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGE_SIZE);
    uint64_t bytes = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
    const uint64_t limit = cgroup_limit();
    if (limit > 0 && (bytes == 0 || limit < bytes)) bytes = limit;
    return bytes;
}

uint64_t PairState::bytes_for(size_t slots) {
    if (slots < 2) return 0;
    // The widest kernels' panels: 24 columns in tiles of 8.
    const uint64_t panels = (slots + 23) / 24;
    return PAIR_STATE_BYTES * (8 * 24 * 3 * panels * (panels + 1) / 2);
}

PairState::PairState(size_t slot_count, size_t tile_columns, size_t panel_columns)
    : slots(slot_count), tile(tile_columns), panel(panel_columns), tiles_per_panel(panel_columns / tile_columns) {
    mapped_bytes_ = std::max<size_t>(1, entries(slots)) * sizeof(double);
    try {
        for (double** field : {&n, &cx, &cy, &ox, &oy, &cxx, &cyy, &cxy}) *field = reserve_doubles(mapped_bytes_);
    } catch (...) {
        for (double* field : {n, cx, cy, ox, oy, cxx, cyy, cxy}) {
            if (field) ::munmap(field, mapped_bytes_);
        }
        throw;
    }
}

PairState::~PairState() {
    for (double* field : {n, cx, cy, ox, oy, cxx, cyy, cxy}) {
        if (field) ::munmap(field, mapped_bytes_);
    }
}

void PairState::ready_panel(size_t p) {
    const size_t begin = entries(p * panel), end = std::min(entries((p + 1) * panel), entries(slots));
    if (end <= ready) return;
    // Entries past `written` still hold the zeros of the mapping: a store to each page
    // faults it in writable, and the kernel's zeroing is all the clearing it needs.
    const size_t cleared = std::min(end, std::max(begin, written));
    constexpr size_t PAGE_DOUBLES = 4096 / sizeof(double);
    for (double* field : {n, cx, cy, ox, oy, cxx, cyy, cxy}) {
        if (cleared > begin) std::memset(field + begin, 0, (cleared - begin) * sizeof(double));
        for (size_t i = cleared; i < end; i = (i / PAGE_DOUBLES + 1) * PAGE_DOUBLES) {
            reinterpret_cast<volatile double*>(field)[i] = 0.0;
        }
    }
}

PairPass::PairPass(size_t ncols, size_t capacity, unsigned flushers, uint64_t staging_bytes, size_t stagers)
    : capacity_(capacity), slot_of_column_(ncols, -1) {
    column_of_slot_.reserve(capacity);
    const uint64_t state = PairState::bytes_for(capacity);
    if (state == 0) return;
    const uint64_t folding = std::max(1u, flushers);
    const uint64_t budget = usable_memory_bytes() / BUDGET_DENOMINATOR * BUDGET_NUMERATOR;
    const uint64_t staging = folding * staging_bytes;
    if (budget > 0 && (state > budget || staging > budget - state)) {
        throw PairMemoryError(
            errors::pairs_do_not_fit(capacity, state + staging, PAIR_STATE_BYTES, pairs_of(capacity), staging, budget));
    }
    // A state per stager, when they all fit the small budget: every pair's sums then merge
    // the same parts in the same order on every run, whichever thread folds first.
    const uint64_t tables = stagers > 0 ? stagers : folding;
    if (tables * state <= SEVERAL_STATES_UP_TO && (budget == 0 || tables * state <= budget - staging)) {
        max_states_ = static_cast<size_t>(tables);
        own_states_ = true;
        make_own_states();
        return;
    }
    uint64_t states = std::min<uint64_t>(folding, std::max<uint64_t>(1, SEVERAL_STATES_UP_TO / state));
    if (budget > 0) states = std::min(states, std::max<uint64_t>(1, (budget - staging) / state));
    max_states_ = static_cast<size_t>(states);
}

void PairPass::make_own_states() {
    // Address space only: a state's memory is committed as its panels are made ready.
    const PairKernelSet& kernels = pair_kernels();
    for (size_t i = 0; i < max_states_; ++i) {
        states_.push_back(std::make_unique<PairState>(capacity_, kernels.tile_width, kernels.panel_width));
    }
    state_busy_.assign(max_states_, 0);
}

std::shared_ptr<PairPass> PairPass::create(size_t ncols, size_t candidates, int64_t max_pair_columns,
                                           unsigned flushers, size_t stagers) {
    if (max_pair_columns == 0) return turned_off(ncols);
    size_t capacity = std::min(ncols, candidates);
    if (max_pair_columns > 0) capacity = std::min(capacity, static_cast<size_t>(max_pair_columns));
    return std::make_shared<PairPass>(ncols, capacity, flushers, PairTable::staging_bytes(capacity), stagers);
}

std::shared_ptr<PairPass> PairPass::turned_off(size_t ncols) {
    auto pass = std::make_shared<PairPass>(ncols, 0, 1, 0);
    pass->off_ = true;
    return pass;
}

int32_t PairPass::slot_for(size_t column) {
    std::lock_guard<std::mutex> lock(slot_mutex_);
    const int32_t known = slot_of_column_[column];
    if (known >= 0) return known;
    const size_t used = slots_used_.load(std::memory_order_relaxed);
    if (off_ || used == capacity_) {
        if (!off_) over_capacity_.store(true, std::memory_order_release);
        return sink_slot();
    }
    const int32_t slot = static_cast<int32_t>(used);
    slot_of_column_[column] = slot;
    column_of_slot_.push_back(static_cast<int32_t>(column));
    slots_used_.store(used + 1, std::memory_order_release);
    return slot;
}

size_t PairPass::join() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    return stagers_joined_++;
}

void PairPass::clear_own_state(size_t stager) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!own_states_) return;
    // Entries past `ready` read as absent and are zeroed as the next fold makes them ready.
    states_[stager % states_.size()]->ready = 0;
}

PairState& PairPass::lease(size_t stager) {
    std::unique_lock<std::mutex> lock(state_mutex_);
    if (own_states_) {
        // More stagers than states only when tables join beyond the count the pass was made
        // for: they take turns, which keeps the sums right if not their order.
        const size_t i = stager % states_.size();
        state_freed_.wait(lock, [&] { return state_busy_[i] == 0; });
        state_busy_[i] = 1;
        return *states_[i];
    }
    std::vector<const FoldWork*> helped;  // offered folds this caller found without panels left
    for (;;) {
        if (!free_states_.empty()) {
            PairState* state = free_states_.back();
            free_states_.pop_back();
            return *state;
        }
        if (states_.size() < max_states_) {
            const PairKernelSet& kernels = pair_kernels();
            states_.push_back(std::make_unique<PairState>(capacity_, kernels.tile_width, kernels.panel_width));
            return *states_.back();
        }
        std::shared_ptr<FoldWork> work;
        for (const std::shared_ptr<FoldWork>& w : offered_) {
            if (std::find(helped.begin(), helped.end(), w.get()) == helped.end()) {
                work = w;
                break;
            }
        }
        if (work) {
            // The state this caller waits for is being folded: fold panels of it meanwhile.
            lock.unlock();
            work->help();
            lock.lock();
            helped.push_back(work.get());
            continue;
        }
        state_freed_.wait(lock);
    }
}

void PairPass::release(PairState& state) {
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (own_states_) {
            for (size_t i = 0; i < states_.size(); ++i) {
                if (states_[i].get() == &state) state_busy_[i] = 0;
            }
        } else {
            free_states_.push_back(&state);
        }
    }
    state_freed_.notify_all();
}

void PairPass::offer(const std::shared_ptr<FoldWork>& work) {
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        offered_.push_back(work);
    }
    state_freed_.notify_all();
}

void PairPass::withdraw(const FoldWork* work) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    offered_.erase(std::remove_if(offered_.begin(), offered_.end(),
                                  [work](const std::shared_ptr<FoldWork>& w) { return w.get() == work; }),
                   offered_.end());
}

PairSums PairPass::sums(size_t slot_a, size_t slot_b) const {
    const bool swapped = slot_a > slot_b;
    const size_t lo = swapped ? slot_b : slot_a, hi = swapped ? slot_a : slot_b;
    PairSums total;
    for (const std::unique_ptr<PairState>& s : states_) {
        const size_t p = s->index(lo, hi);
        if (p >= s->ready || s->n[p] == 0.0) continue;
        total.merge(PairSums{static_cast<int64_t>(s->n[p]), s->cx[p], s->cy[p], s->ox[p], s->oy[p], s->cxx[p],
                             s->cyy[p], s->cxy[p]});
    }
    return swapped ? total.swapped() : total;
}

void PairPass::merge_into(PairSumsMatrix& matrix) const {
    const size_t used = slots_used();
    for (size_t a = 0; a < used; ++a) {
        const int32_t ma = matrix.member_of[static_cast<size_t>(column_of_slot_[a])];
        if (ma < 0) continue;
        for (size_t b = a + 1; b < used; ++b) {
            const int32_t mb = matrix.member_of[static_cast<size_t>(column_of_slot_[b])];
            if (mb < 0) continue;
            const PairSums s = sums(a, b);
            if (s.count == 0) continue;
            if (ma < mb)
                matrix.at(static_cast<size_t>(ma), static_cast<size_t>(mb)).merge(s);
            else
                matrix.at(static_cast<size_t>(mb), static_cast<size_t>(ma)).merge(s.swapped());
        }
    }
}

void PairPass::reset() {
    std::lock_guard<std::mutex> slots(slot_mutex_);
    std::lock_guard<std::mutex> states(state_mutex_);
    std::fill(slot_of_column_.begin(), slot_of_column_.end(), -1);
    column_of_slot_.clear();
    slots_used_.store(0, std::memory_order_release);
    over_capacity_.store(false, std::memory_order_release);
    free_states_.clear();
    states_.clear();
    stagers_joined_ = 0;
    if (own_states_) make_own_states();
}

}  // namespace ostra
