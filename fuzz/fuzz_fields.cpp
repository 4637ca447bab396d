// The field layer on arbitrary bytes: split_row against a byte-at-a-time
// splitter written from the rules, and every field (and the whole input)
// through is_null_token, classify_value and parse_number, the last checked
// bit for bit against strtod.
//
// Input: one byte choosing delimiter and quote, then the line.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "csv/field_tokenizer.hpp"
#include "csv/value_classifier.hpp"
#include "stats/value_kind.hpp"

namespace {

using ostra::FieldView;

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "fuzz_fields: %s on input of %zu bytes: '", what, text.size());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fprintf(stderr, "'\n");
    std::abort();
}

// The splitting rules one byte at a time: an opening quote moves the field start past
// it, a doubled quote inside quotes is skipped over (both bytes stay), and one trailing
// quote byte is dropped from every emitted field.
std::vector<FieldView> reference_split(const char* text, size_t length, char delimiter, char quote) {
    std::vector<FieldView> fields;
    size_t start = 0;
    bool in_quotes = false;
    auto emit = [&](size_t end) {
        size_t len = end - start;
        if (len != 0 && text[end - 1] == quote) --len;
        fields.push_back(FieldView{text + start, len});
    };
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c == quote) {
                if (i + 1 < length && text[i + 1] == quote) {
                    ++i;
                } else {
                    in_quotes = false;
                }
            }
        } else if (c == quote) {
            in_quotes = true;
            start = i + 1;
        } else if (c == delimiter) {
            emit(i);
            start = i + 1;
        }
    }
    emit(length);
    return fields;
}

bool reference_null(std::string_view s) {
    static const char* const NULLS[] = {"", "?", "NA", "N/A", "null", "NULL", "None", "none", "#N/A"};
    for (const char* t : NULLS) {
        if (s == t) return true;
    }
    return s.size() == 3 && (s[0] == 'n' || s[0] == 'N') && (s[1] == 'a' || s[1] == 'A') &&
           (s[2] == 'n' || s[2] == 'N');
}

bool strtod_accepts(std::string_view s, double& out) {
    if (s.empty() || s.size() > ostra::MAX_NUMBER_TEXT) return false;
    char buffer[ostra::MAX_NUMBER_TEXT + 1];
    std::memcpy(buffer, s.data(), s.size());
    buffer[s.size()] = '\0';
    char* end = nullptr;
    out = std::strtod(buffer, &end);
    return end == buffer + s.size();
}

ostra::ValueKind reference_kind(std::string_view s) {
    static const char* const BOOLS[] = {"true", "True", "TRUE", "false", "False", "FALSE",
                                        "yes",  "Yes",  "YES",  "no",    "No",    "NO"};
    for (const char* t : BOOLS) {
        if (s == t) return ostra::ValueKind::BOOL;
    }
    double v;
    if (!strtod_accepts(s, v)) return ostra::ValueKind::STR;
    size_t i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    if (i == s.size()) return ostra::ValueKind::FLOAT;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i == s.size() ? ostra::ValueKind::INT : ostra::ValueKind::FLOAT;
}

double reference_bool(std::string_view s) { return s[0] == 't' || s[0] == 'T' || s[0] == 'y' || s[0] == 'Y'; }

void check_value(std::string_view s) {
    if (ostra::is_null_token(s.data(), s.size()) != reference_null(s)) fail("is_null_token differs", s);

    double expected = 0.0;
    const bool accepted = strtod_accepts(s, expected);
    double got = 0.0;
    if (ostra::parse_number(s.data(), s.size(), got) != accepted) fail("parse_number acceptance differs from strtod", s);
    if (accepted && std::memcmp(&got, &expected, sizeof got) != 0) {
        // Bit for bit, so a wrong sign of zero or a one-ulp miss shows; NaN payloads
        // are strtod's own since words go to strtod.
        std::fprintf(stderr, "got %a, strtod %a\n", got, expected);
        fail("parse_number value differs from strtod", s);
    }

    if (!reference_null(s)) {
        const ostra::ValueKind kind = reference_kind(s);
        if (ostra::classify_value(s.data(), s.size()) != kind) fail("classify_value differs", s);
        double value = 0.0;
        const ostra::FieldClass cls = ostra::classify_field(s.data(), s.size(), value);
        const ostra::ValueKind cls_kind = cls == ostra::FieldClass::BOOL  ? ostra::ValueKind::BOOL
                                  : cls == ostra::FieldClass::INT ? ostra::ValueKind::INT
                                  : cls == ostra::FieldClass::FLOAT ? ostra::ValueKind::FLOAT
                                                                    : ostra::ValueKind::STR;
        if (cls_kind != kind) fail("classify_field differs from classify_value", s);
        const double want = kind == ostra::ValueKind::BOOL ? reference_bool(s) : expected;
        if (kind != ostra::ValueKind::STR && std::memcmp(&value, &want, sizeof value) != 0) {
            fail("classify_field gives another value", s);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool semicolon = data[0] & 1;
    const char delimiter = semicolon ? ';' : ',';
    const char quote = semicolon ? '\'' : '"';
    // An exact-size copy: ASan then catches a read one past the line.
    std::vector<char> line(data + 1, data + size);
    const char* text = line.empty() ? nullptr : line.data();
    const size_t length = line.size();
    const std::string_view whole(text, length);

    const std::vector<FieldView> expected = reference_split(text, length, delimiter, quote);
    const std::vector<FieldView> fields = ostra::split_row(text, length, delimiter, quote);
    if (fields.size() != expected.size()) fail("split_row field count differs", whole);
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].length != expected[i].length ||
            (fields[i].length != 0 && fields[i].data != expected[i].data)) {
            fail("split_row field differs", whole);
        }
    }

    // A cap on the field count keeps the first fields and writes nothing past the cap.
    const size_t cap = 1 + (data[0] >> 1) % (fields.size() + 1);
    std::vector<FieldView> capped(cap + 1, FieldView{nullptr, 0xDEAD});
    const size_t written = ostra::split_row(text, length, delimiter, quote, capped.data(), cap);
    if (written != std::min(cap, fields.size())) fail("split_row with a cap wrote a wrong count", whole);
    if (capped[cap].length != 0xDEAD) fail("split_row wrote past its cap", whole);
    for (size_t i = 0; i < written; ++i) {
        if (capped[i].length != fields[i].length || (capped[i].length != 0 && capped[i].data != fields[i].data)) {
            fail("split_row with a cap differs", whole);
        }
    }

    for (const FieldView& f : fields) check_value(f.view());
    check_value(whole);
    return 0;
}
