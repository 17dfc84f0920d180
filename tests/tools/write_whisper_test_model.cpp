// Writes the tests' tiny speech model to the path given, for the end-to-end tests and the benchmark,
// which run the real program and so need the model as a file.
#include <cstdio>
#include <string>

#include "support/whisper_test_model.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <model file to write>\n", argv[0]);
    return 2;
  }
  if (!orvem::testing::write_whisper_test_model(argv[1])) {
    std::fprintf(stderr, "could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
