/*
 * Maps a column's Arrow format string to the plan its rows are read by. One-letter formats pick a
 * reader first and derive the kind from it; dates, times and timestamps take their kind from the
 * prefix and their layout from parse_temporal_format. A format that neither branch recognises
 * keeps the default plan, kind UNSET and reader NONE.
 */
#include "arrow/format_plan.hpp"

#include <string_view>

#include "stats/value_kind.hpp"

namespace ostra {

ColumnPlan plan_for_format(const char* format) {
    ColumnPlan plan;
    const std::string_view f = format ? format : "";
    if (f.size() == 1) {
        switch (f[0]) {
            case 'c': plan.reader = ValueReader::INT8; break;
            case 'C': plan.reader = ValueReader::UINT8; break;
            case 's': plan.reader = ValueReader::INT16; break;
            case 'S': plan.reader = ValueReader::UINT16; break;
            case 'i': plan.reader = ValueReader::INT32; break;
            case 'I': plan.reader = ValueReader::UINT32; break;
            case 'l': plan.reader = ValueReader::INT64; break;
            case 'L': plan.reader = ValueReader::UINT64; break;
            case 'e': plan.reader = ValueReader::FLOAT16; break;
            case 'f': plan.reader = ValueReader::FLOAT32; break;
            case 'g': plan.reader = ValueReader::FLOAT64; break;
            case 'b': plan.reader = ValueReader::BOOL; break;
            case 'u':
            case 'z': plan.reader = ValueReader::TEXT32; break;
            case 'U':
            case 'Z': plan.reader = ValueReader::TEXT64; break;
            default: break;
        }
        // These range tests rely on the order of ValueReader: the integer readers and the float
        // readers must each stay contiguous.
        if (plan.reader >= ValueReader::INT8 && plan.reader <= ValueReader::UINT64) plan.kind = ValueKind::INT;
        else if (plan.reader >= ValueReader::FLOAT16 && plan.reader <= ValueReader::FLOAT64) plan.kind = ValueKind::FLOAT;
        else if (plan.reader == ValueReader::BOOL) plan.kind = ValueKind::BOOL;
        else if (plan.reader != ValueReader::NONE) plan.kind = ValueKind::STR;
        return plan;
    }
    if (f.size() >= 2 && f[0] == 't' && (f[1] == 'd' || f[1] == 't' || f[1] == 's')) {
        // Set before the parse, so a format that fails it, such as "tsx", still counts as DATETIME
        // but has no reader.
        plan.kind = ValueKind::DATETIME;
        if (parse_temporal_format(f, plan.temporal)) plan.reader = ValueReader::TEMPORAL;
    }
    return plan;
}

}  // namespace ostra
