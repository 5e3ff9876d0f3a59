/*
 * Checks that session_date_label turns a timestamp into day/month/year with hours and minutes, and
 * gives back unchanged what is no real date and time.
 */
#include <gtest/gtest.h>

#include "engine/common/session_timestamp.h"

namespace quillora::common {
namespace {

TEST(RecordingDate, OnlyARealCalendarTimeIsShownAsADate) {
    // Seconds are checked though the label drops them: 23:59:59 passes and 14:30:60 does not.
    // Month 13, hour 24, year 0 and a wrong separator fail too.
    const std::pair<const char*, const char*> cases[] = {
        {"20250109_143000", "09/01/2025 14:30"},
        {"20240229_235959", "29/02/2024 23:59"},
        {"20250229_120000", "20250229_120000"},  // no 29 February in 2025
        {"20250109_143060", "20250109_143060"},  // a leap second is no time of day
        {"20250109_143061", "20250109_143061"},
        {"20250109_240000", "20250109_240000"},
        {"20251309_143000", "20251309_143000"},
        {"00000109_143000", "00000109_143000"},
        {"20250109-143000", "20250109-143000"},
        {"test", "test"},
    };
    for (const auto& [ts, date] : cases) EXPECT_EQ(session_date_label(ts), date) << ts;
}

}  // namespace
}  // namespace quillora::common
