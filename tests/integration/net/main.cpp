// The provider tests run inside a network of their own (see test_network.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "test_network.h"

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || strcmp(argv[i], "--gtest_list_tests") == 0;
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();
  if (const std::string e = orvem::net::testing::enter_test_network(); !e.empty()) {
    fprintf(stderr, "cannot set up the test network: %s\n", e.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
