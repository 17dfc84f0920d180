// The provider tests run inside a network of their own (see test_network.h).
#include <gtest/gtest.h>

#include <cstdio>

#include "test_network.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (const std::string e = orvem::net::testing::enter_test_network(); !e.empty()) {
    fprintf(stderr, "cannot set up the test network: %s\n", e.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
