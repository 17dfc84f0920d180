// Which addresses a provider request may reach. A host is resolved once per request and every
// address is classified: metadata ranges are never allowed, private and local ones only with the
// caller's opt-in, and the client is then pinned to what was kept. Redirects are judged here too.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "host/runtime.h"
#include "modules/net/ip_address.h"
#include "modules/net/url.h"

namespace orvem::net {

using AddressList = std::vector<IpAddress>;

// The host text as an address, for a URL host that is one ("[...]" for IPv6).
std::optional<IpAddress> host_as_address(std::string_view host);

// The system resolver's answer for a name, in its order: "dns: {}", "dns: no addresses".
Result<AddressList> lookup_host(std::string_view name);

// Keeps the addresses the rules allow for `host` (its text goes into the errors): "host not allowed:
// {}", "host {} resolves to a private/loopback address; this endpoint requires explicit opt-in",
// "host {}: no safe IPs".
Result<AddressList> vet_addresses(std::string_view host, const AddressList& addrs, bool allow_private);

// Looks the host up (an address is taken as is) and vets the result. Blocks on the resolver.
Result<AddressList> resolve_safe_ips_blocking(std::string_view host, bool allow_private);

// The same with the lookup on the runtime's blocking pool; `then` runs on a task worker.
void resolve_safe_ips(host::Runtime& rt, std::string host, bool allow_private,
                      std::function<void(Result<AddressList>)> then);

enum class RedirectVerdict { Follow, Stop };

// `visited` holds the URLs requested so far, the one that answered with the redirect last.
// Error: "too many redirects".
Result<RedirectVerdict> check_redirect_target(const AiUrl& next, const std::vector<AiUrl>& visited, bool allow_private);

}  // namespace orvem::net
