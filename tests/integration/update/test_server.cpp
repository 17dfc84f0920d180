// The provider tests' small HTTP server, built into this program too (one copy of its source).
#include "integration/net/test_server.cpp"
