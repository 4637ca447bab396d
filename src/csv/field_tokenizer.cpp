#include "csv/field_tokenizer.hpp"

#include <emmintrin.h>

#include <cstring>

#include "csv/record_boundary.hpp"

namespace ostra {

namespace {

// The quote state after the fields past the cap, which are not split. Kept out of line:
// the splitting loop stays as tight as it was without it.
__attribute__((noinline, cold)) void rest_state(const char* p, const char* end, char delimiter, char quote,
                                                QuoteState* end_state) {
    if (!end_state) return;
    *end_state = QuoteState{};
    advance_quotes(p, end, delimiter, quote, true, *end_state);
}

// The state of a line that ends inside the section `opening` opened. Bytes before the
// opening quote are outside quotes, so a delimiter right before it is a real one.
__attribute__((noinline, cold)) void open_at_end(const char* text, const char* opening, char delimiter,
                                                 QuoteState* end_state) {
    const bool at_field_start = opening == text || opening[-1] == delimiter;
    end_state->mode = at_field_start ? QuoteState::IN_FIELD_START : QuoteState::IN_MID_FIELD;
    end_state->opened = at_field_start ? opening : nullptr;
}

// The byte-at-a-time splitter, from `p` (a field start, outside quotes) to the end.
// `text` is the start of the record, for telling whether a quote opens a field.
size_t split_from(const char* text, const char* p, const char* end, char delimiter, char quote, FieldView* out,
                  size_t n, size_t max_fields, QuoteState* end_state) {
    const char* field_start = p;
    auto emit = [&](const char* field_end) {
        size_t len = static_cast<size_t>(field_end - field_start);
        if (len != 0 && field_end[-1] == quote) --len;
        out[n++] = FieldView{field_start, len};
    };
    while (p < end) {
        const char c = *p;
        if (c == delimiter) {
            emit(p);
            if (n == max_fields) {
                rest_state(p + 1, end, delimiter, quote, end_state);
                return n;
            }
            field_start = ++p;
        } else if (c == quote) {
            field_start = ++p;
            // Inside quotes only a quote byte can end the section; a doubled one stays.
            for (;;) {
                const void* q = std::memchr(p, quote, static_cast<size_t>(end - p));
                if (!q) {
                    if (end_state) open_at_end(text, field_start - 1, delimiter, end_state);
                    emit(end);
                    return n;
                }
                p = static_cast<const char*>(q) + 1;
                if (p < end && *p == quote) {
                    ++p;
                    continue;
                }
                break;
            }
        } else {
            ++p;
        }
    }
    if (end_state) *end_state = QuoteState{};
    emit(end);
    return n;
}

}  // namespace

size_t split_row(const char* text, size_t length, char delimiter, char quote, FieldView* out, size_t max_fields,
                 QuoteState* end_state) {
    if (max_fields == 0) {
        rest_state(text, text + length, delimiter, quote, end_state);
        return 0;
    }
    // Sixteen bytes at a time: the positions of delimiters and quotes come as a bit
    // mask. Unquoted fields are cut straight from the mask; the first quote hands the
    // rest of the line to the byte-at-a-time splitter.
    const __m128i delimiters = _mm_set1_epi8(delimiter);
    const __m128i quotes = _mm_set1_epi8(quote);
    const char* field_start = text;
    size_t n = 0;
    size_t pos = 0;
    for (; pos + 16 <= length; pos += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + pos));
        const unsigned quote_mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, quotes)));
        unsigned delimiter_mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, delimiters)));
        if (quote_mask) {
            // Cut the fields that end before the first quote, then go byte by byte.
            delimiter_mask &= (quote_mask & -quote_mask) - 1;
        }
        while (delimiter_mask) {
            const char* at = text + pos + static_cast<size_t>(__builtin_ctz(delimiter_mask));
            size_t len = static_cast<size_t>(at - field_start);
            if (len != 0 && at[-1] == quote) --len;
            out[n++] = FieldView{field_start, len};
            if (n == max_fields) {
                rest_state(at + 1, text + length, delimiter, quote, end_state);
                return n;
            }
            field_start = at + 1;
            delimiter_mask &= delimiter_mask - 1;
        }
        if (quote_mask) {
            return split_from(text, field_start, text + length, delimiter, quote, out, n, max_fields, end_state);
        }
    }
    return split_from(text, field_start, text + length, delimiter, quote, out, n, max_fields, end_state);
}

std::vector<FieldView> split_row(const char* text, size_t length, char delimiter, char quote) {
    // k delimiters give at most k + 1 fields.
    size_t max_fields = 1;
    for (size_t i = 0; i < length; ++i) max_fields += text[i] == delimiter;
    std::vector<FieldView> fields(max_fields);
    fields.resize(split_row(text, length, delimiter, quote, fields.data(), max_fields));
    return fields;
}

}  // namespace ostra
