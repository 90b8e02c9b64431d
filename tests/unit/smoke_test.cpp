/*
 * Checks that the effect header compiles and EffectOk equals zero.
 */
#include <gtest/gtest.h>

#include "sheen/effect.h"

TEST(Smoke, HeaderCompiles) { EXPECT_EQ(EffectOk, 0); }
