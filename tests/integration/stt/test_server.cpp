// The loopback HTTP server of the provider-request tests, shared rather than copied.
#include "integration/net/test_server.cpp"
