/*
 * Pins the sound unit's field table: each entry stays within APU_FIELD_BYTES, the sizes sum to 93,
 * and two indexes keep their meaning.
 */
#include <gtest/gtest.h>

#include "hw/apu/hw_apu.h"

TEST(ApuRecord, FieldTableCoversTheNamedBytes)
{
    uint64_t total = 0;
    for (const state_field &f : apu_fields) {
        ASSERT_LE(f.offset + f.size, (uint64_t)APU_FIELD_BYTES) << f.name;
        total += f.size;
    }
    // 94 named bytes minus the reserved byte at 55.
    EXPECT_EQ(total, 93u);
    EXPECT_STREQ(apu_fields[23].name, "dmc_shifter");
    EXPECT_EQ(apu_fields[48].offset, 92u);
}
