#pragma once
// The analysis results kept per photo, and the revision of the analysis that produced them.

#include <array>
#include <cstdint>

namespace tarvo::StoredAnalysis {

struct Column {
    const char* name;
    const char* declaration; // as used in ADD COLUMN
    const char* cleared;     // the SQL literal written when results are discarded
};

inline constexpr std::array<Column, 5> columns{{
    {"focus_score", "REAL", "NULL"},
    {"region_score", "REAL", "NULL"},
    {"blurry", "INTEGER NOT NULL DEFAULT 0", "0"},
    {"phash", "TEXT", "NULL"},
    {"grp", "TEXT", "NULL"},
}};

inline constexpr std::int32_t addedInSchemaVersion = 2;
// Raised whenever the analysis changes so that stored results of an older one are discarded.
inline constexpr std::int64_t revision = 2;
inline constexpr std::int64_t revisionBeforeItWasRecorded = 1;
inline constexpr char clearingAssignments[] =
    "focus_score = NULL, region_score = NULL, blurry = 0, phash = NULL, grp = NULL";

} // namespace tarvo::StoredAnalysis
