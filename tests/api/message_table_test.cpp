// SPDX-License-Identifier: BSD-2-Clause
// The message table: each code once, each format led by its own code.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "common/messages.h"

namespace {

// Walks the table for duplicate codes and wrong prefixes, then probes the lookup by number, so the
// two must agree in both directions.
TEST(MessageTable, EachCodeOnceAndEachFormatStartsWithIt) {
  std::set<int> seen;
  for (const mpaenc::message_entry& m : mpaenc::message_table) {
    SCOPED_TRACE(m.code);
    EXPECT_TRUE(seen.insert(m.code).second) << "code listed twice";
    char prefix[8];
    // Code 7 gives "A007:", and rfind from position 0 can match only at the start.
    std::snprintf(prefix, sizeof prefix, "A%03d:", m.code);
    // Stops on null, since std::string cannot be built from it.
    ASSERT_NE(m.format, nullptr);
    EXPECT_EQ(std::string(m.format).rfind(prefix, 0), 0u) << m.format;
    EXPECT_EQ(mpaenc::message_format(m.code), m.format);
  }
}

TEST(MessageTable, HoldsEveryCodeFromA001ToA048) {
  for (int code = 1; code <= 48; ++code) {
    SCOPED_TRACE(code);
    EXPECT_NE(mpaenc::message_format(code), nullptr);
  }
  EXPECT_EQ(mpaenc::message_format(0), nullptr);
  EXPECT_EQ(mpaenc::message_format(49), nullptr);
}

}  // namespace
