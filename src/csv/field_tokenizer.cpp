#include "csv/field_tokenizer.hpp"

#include <cstring>

namespace ostra {

size_t split_row(const char* text, size_t length, char delimiter, char quote, FieldView* out, size_t max_fields) {
    if (max_fields == 0) return 0;
    const char* p = text;
    const char* const end = text + length;
    const char* field_start = p;
    size_t n = 0;
    auto emit = [&](const char* field_end) {
        size_t len = static_cast<size_t>(field_end - field_start);
        if (len != 0 && field_end[-1] == quote) --len;
        out[n++] = FieldView{field_start, len};
    };
    while (p < end) {
        const char c = *p;
        if (c == delimiter) {
            emit(p);
            if (n == max_fields) return n;
            field_start = ++p;
        } else if (c == quote) {
            field_start = ++p;
            // Inside quotes: only a quote byte can end the section; a doubled one stays.
            for (;;) {
                const void* q = std::memchr(p, quote, static_cast<size_t>(end - p));
                if (!q) {
                    p = end;
                    break;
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
    emit(end);
    return n;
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
