// The network the provider tests run in: a network namespace of the test process's own, with only a
// loopback device on which the documentation addresses 203.0.113.5 and 198.51.100.7 (public by the
// rules), 2001:db8::5, the private 10.9.8.7 and the metadata 169.254.169.254 are configured, and a
// hosts file of test names mounted over /etc/hosts in a mount namespace of its own. Nothing the tests
// do can leave the machine.
#pragma once

#include <string>

namespace orvem::net::testing {

inline constexpr const char* kPublicA = "203.0.113.5";     // provider.test
inline constexpr const char* kPublicB = "198.51.100.7";    // other.test
inline constexpr const char* kPublicV6 = "2001:db8::5";    // v6.test
inline constexpr const char* kPrivate = "10.9.8.7";
inline constexpr const char* kMetadata = "169.254.169.254";  // meta-alias.test
// A proxy that the environment names and that must never see a connection.
inline constexpr const char* kProxyDecoy = "127.0.0.1";
inline constexpr int kProxyDecoyPort = 3128;

// Must run before the process starts any thread. The error text, or empty on success.
std::string enter_test_network();

}  // namespace orvem::net::testing
