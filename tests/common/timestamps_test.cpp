/*
 * Checks wrappingDifference at the ends of the 32-bit range, where plain signed subtraction would
 * overflow: INT32_MIN - 1 has to give INT32_MAX, and INT32_MIN - INT32_MAX gives 1.
 */
#include "common/timestamps.h"

#include <gtest/gtest.h>

#include <climits>

TEST(WrappingDifference, WrapsInTwosComplement)
{
    struct Case {
        std::int32_t timestamp, base, offset;
    };
    const Case cases[] = {
        {1040, 1000, 40},          {980, 1000, -20},          {INT32_MAX, -2, -INT32_MAX},
        {INT32_MIN, 1, INT32_MAX}, {INT32_MIN, INT32_MAX, 1}, {-1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.timestamp << " - " << c.base);
        EXPECT_EQ(wrappingDifference(c.timestamp, c.base), c.offset);
    }
}
