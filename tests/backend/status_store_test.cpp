/*
 * Checks that a status store replaces a session's record as a whole and finds nothing for an
 * unknown key. The conditional write takes the result of an earlier find and stores only if that
 * is still the current record.
 */
#include <gtest/gtest.h>

#include "backend/status_store.h"

namespace quillora::backend {
namespace {

TEST(StatusStore, NewStateReplacesTheWholeRecord) {
    StatusStore store;
    store.set_status("20250109_143000", "done", "the recap");
    store.set_status("20250109_143000", "kept");
    const auto record = store.find("20250109_143000");
    ASSERT_TRUE(record);
    EXPECT_EQ(to_json(*record).dump(), R"({"ts":"20250109_143000","state":"kept","recap":null,"error":null})");
}

TEST(StatusStore, KeepsRecapAndErrorTogetherAndKnowsNothingOfOtherSessions) {
    StatusStore store;
    store.set_status("a", "error", "partial recap", "boom");
    EXPECT_EQ(to_json(*store.find("a")).dump(), R"({"ts":"a","state":"error","recap":"partial recap","error":"boom"})");
    EXPECT_EQ(store.find("b"), nullptr);
}

TEST(StatusStore, ConditionalStateNeverReplacesOneStoredMeanwhile) {
    StatusStore store;
    // Null here, which stands for "no record yet"; the next write makes that untrue.
    const auto before = store.find("a");
    store.set_status("a", "error", std::nullopt, "too short");
    EXPECT_FALSE(store.set_status_if_unchanged("a", before, "transcribing"));
    EXPECT_EQ(store.find("a")->state, "error");

    const auto current = store.find("a");
    EXPECT_TRUE(store.set_status_if_unchanged("a", current, "transcribing"));
    EXPECT_EQ(store.find("a")->state, "transcribing");
    // A conditional write replaces the whole record too, so the earlier "too short" is gone.
    EXPECT_EQ(store.find("a")->error, std::nullopt);
}

}  // namespace
}  // namespace quillora::backend
