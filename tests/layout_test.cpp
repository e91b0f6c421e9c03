#include <gtest/gtest.h>

#include "orvelin/orvelin.h"

TEST(Layout, RecordIsFiftyPackedBytes) {
    EXPECT_EQ(sizeof(BinarizeParams), 50u);
    EXPECT_EQ(offsetof(BinarizeParams, profile), 25u);
    EXPECT_EQ(offsetof(BinarizeParams, workPitch), 46u);
}
