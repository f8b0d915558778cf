/*
 * Checks that reserve_more makes room for a coming append without spoiling growth: a single append
 * on an empty vector gets exactly its size, and a long run of small ones still reallocates rarely.
 */
#include "tessik/core/reserve.hpp"

#include <cstddef>
#include <vector>

#include <gtest/gtest.h>

namespace {

using tessik::core::reserve_more;

TEST(ReserveMore, OneAppendGetsExactlyItsRoomAndRoomAlreadyThereIsKept) {
    std::vector<int> v;
    reserve_more(v, 7);
    EXPECT_EQ(v.capacity(), 7u);
    v.assign(3, 1);
    v.reserve(10);
    reserve_more(v, 7); // 3 + 7 fits in 10
    EXPECT_EQ(v.capacity(), 10u);
    reserve_more(v, 0);
    EXPECT_EQ(v.capacity(), 10u);
}

TEST(ReserveMore, ManySmallAppendsMoveTheElementsALogarithmicNumberOfTimes) {
    struct Case {
        std::size_t step;
        std::size_t appends;
    };
    for (const Case c : {Case{1, 5000}, Case{3, 2000}, Case{100, 300}}) {
        std::vector<std::size_t> v;
        int moves = 0;
        for (std::size_t a = 0; a < c.appends; ++a) {
            const std::size_t* before = v.data();
            reserve_more(v, c.step);
            for (std::size_t k = 0; k < c.step; ++k) v.push_back(a);
            // The first allocation starts from a null pointer and is left out, so only
            // reallocations that move existing elements count. Growing by exactly the step would
            // move almost 5000 times in the first case.
            moves += v.data() != before && before != nullptr;
        }
        ASSERT_EQ(v.size(), c.step * c.appends);
        EXPECT_EQ(v.back(), c.appends - 1);
        EXPECT_LE(moves, 24) << "step " << c.step;
    }
}

} // namespace
