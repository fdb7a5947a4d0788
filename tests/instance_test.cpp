// The library's own instance before any entry point has run (linked in, not loaded, so that
// nothing has touched it yet).
#include "instance.h"
#include "support/start_values.h"

#include <gtest/gtest.h>

namespace {

TEST(Instance, StartsWithZeroWordsNullStringsAndEmptyLists)
{
    expectStartValues(slaveInstance);
}

} // namespace
