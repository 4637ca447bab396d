/*
 * Carries a quote state across a stretch of bytes by hopping from quote to quote with memchr, so a
 * caller can feed a record piece by piece with the same state.
 */
#include "csv/record_boundary.hpp"

#include <cstring>

namespace ostra {

void advance_quotes(const char* p, const char* end, char delimiter, char quote, bool at_field_start,
                    QuoteState& state) {
    const char* const first = p;
    while (p < end) {
        const void* found = std::memchr(p, quote, static_cast<size_t>(end - p));
        if (!found) return;
        const char* q = static_cast<const char*>(found);
        if (state.mode == QuoteState::OUTSIDE) {
            // Bytes before q are outside quotes, so a delimiter right before it is a real one.
            const bool field_start = q == first ? at_field_start : q[-1] == delimiter;
            state.mode = field_start ? QuoteState::IN_FIELD_START : QuoteState::IN_MID_FIELD;
            state.opened = field_start ? q : nullptr;
            p = q + 1;
        } else if (q + 1 < end && q[1] == quote) {
            // A doubled quote is data: in "a""b" the section stays open across the pair. A quote
            // that is the last byte of the stretch closes it instead.
            p = q + 2;
        } else {
            state.mode = QuoteState::OUTSIDE;
            state.opened = nullptr;
            p = q + 1;
        }
    }
}

}  // namespace ostra
