/*
 * Decides which addresses a provider request may connect to and whether a redirect may be
 * followed. A host that is an address literal is vetted directly; a name is looked up with the
 * system resolver, either blocking or on the runtime's pool, and every address in the answer is
 * classified before any is kept. A Metadata address anywhere refuses the whole host, and any
 * non-public one refuses it unless private addresses are allowed.
 */
#include "modules/net/safety.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace orvem::net {

std::optional<IpAddress> host_as_address(std::string_view host) {
  // Bracketed text must parse as IPv6; unbracketed text counts only as an IPv4 number form, so
  // names and invalid number forms both give none.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return parse_ipv6(host.substr(1, host.size() - 2));
  auto v4 = parse_ipv4_host(host);
  if (v4.kind == Ipv4Host::Address) return v4.address;
  return std::nullopt;
}

Result<AddressList> lookup_host(std::string_view name) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string n(name);
  const int rc = getaddrinfo(n.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    // With EAI_SYSTEM the reason is in errno, not in the return code.
    const std::string why = rc == EAI_SYSTEM ? std::string(strerror(errno)) : std::string(gai_strerror(rc));
    return err("dns: " + why);
  }
  AddressList out;
  // Entries of families other than IPv4 and IPv6 are skipped; the list is freed only after every
  // entry is copied out.
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    if (auto ip = from_sockaddr(ai->ai_addr)) out.push_back(*ip);
  }
  freeaddrinfo(res);
  if (out.empty()) return err("dns: no addresses");
  return out;
}

Result<AddressList> vet_addresses(std::string_view host, const AddressList& addrs, bool allow_private) {
  IpClass worst = IpClass::Public;
  for (const auto& ip : addrs) {
    const IpClass c = classify_ip(ip);
    if (c == IpClass::Metadata) {
      worst = c;
      break;
    }
    // Metadata ends the scan at once; otherwise worst only has to move off Public, which is all
    // the checks below test.
    if (worst == IpClass::Public && c != IpClass::Public) worst = c;
  }
  const std::string h(host);
  if (worst == IpClass::Metadata) return err("host not allowed: " + h);
  if (worst != IpClass::Public && !allow_private) {
    return err("host " + h + " resolves to a private/loopback address; this endpoint requires explicit opt-in");
  }
  AddressList kept;
  for (const auto& ip : addrs) {
    const IpClass c = classify_ip(ip);
    if (c == IpClass::Public || (allow_private && (c == IpClass::Private || c == IpClass::Local))) kept.push_back(ip);
  }
  if (kept.empty()) return err("host " + h + ": no safe IPs");
  return kept;
}

Result<AddressList> resolve_safe_ips_blocking(std::string_view host, bool allow_private) {
  if (auto ip = host_as_address(host)) return vet_addresses(host, {*ip}, allow_private);
  auto found = lookup_host(host);
  if (!found) return found;
  return vet_addresses(host, *found, allow_private);
}

void resolve_safe_ips(host::Runtime& rt, std::string host, bool allow_private,
                      std::function<void(Result<AddressList>)> then) {
  // An address needs no lookup and never leaves the caller's task.
  if (auto ip = host_as_address(host)) return then(vet_addresses(host, {*ip}, allow_private));
  rt.spawn_blocking<AddressList>(
      [host = std::move(host)]() -> Result<AddressList> { return lookup_host(host); },
      [host, allow_private, then = std::move(then)](Result<AddressList> found) {
        if (!found) return then(std::move(found));
        then(vet_addresses(host, *found, allow_private));
      });
}

Result<RedirectVerdict> check_redirect_target(const AiUrl& next, const std::vector<AiUrl>& visited, bool allow_private) {
  // More than ten earlier requests is an error; every other refusal is a Stop verdict, not an
  // error.
  if (visited.size() > 10) return err("too many redirects");
  if (!next.is_http()) return RedirectVerdict::Stop;
  if (next.has_userinfo) return RedirectVerdict::Stop;
  if (next.host.empty()) return RedirectVerdict::Stop;
  if (is_metadata_host(next.host)) return RedirectVerdict::Stop;
  if (next.ip) {
    switch (classify_ip(*next.ip)) {
      case IpClass::Metadata: return RedirectVerdict::Stop;
      case IpClass::Public: return RedirectVerdict::Follow;
      default: return allow_private ? RedirectVerdict::Follow : RedirectVerdict::Stop;
    }
  }
  if (allow_private) return RedirectVerdict::Follow;
  // Without the opt-in, a redirect to a name, which is not resolved here, is followed only when it
  // names the same host as the URL that redirected.
  if (visited.empty() || visited.back().host.empty() || visited.back().host != next.host) return RedirectVerdict::Stop;
  return RedirectVerdict::Follow;
}

}  // namespace orvem::net
