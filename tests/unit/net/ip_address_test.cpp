#include <gtest/gtest.h>

#include "modules/net/ip_address.h"
#include "modules/net/safety.h"

namespace orvem::net {
namespace {

IpAddress addr(const std::string& text) {
  if (auto v6 = parse_ipv6(text)) return *v6;
  auto v4 = parse_ipv4_host(text);
  EXPECT_EQ(v4.kind, Ipv4Host::Address) << text;
  return v4.address;
}

TEST(IpClass, EveryRangeAndItsEdges) {
  struct Case {
    const char* ip;
    IpClass want;
  } cases[] = {
      {"169.254.169.254", IpClass::Metadata}, {"169.254.0.0", IpClass::Metadata},
      {"169.253.255.255", IpClass::Public},   {"169.255.0.0", IpClass::Public},
      {"224.0.0.1", IpClass::Local},          {"239.255.255.255", IpClass::Local},
      {"240.0.0.1", IpClass::Public},         {"0.0.0.0", IpClass::Local},
      {"0.1.2.3", IpClass::Local},            {"255.255.255.255", IpClass::Local},
      {"255.255.255.254", IpClass::Public},   {"127.0.0.1", IpClass::Local},
      {"127.255.255.255", IpClass::Local},    {"10.0.0.1", IpClass::Private},
      {"100.64.0.0", IpClass::Private},       {"100.100.1.1", IpClass::Private},
      {"100.127.255.255", IpClass::Private},  {"100.128.0.1", IpClass::Public},
      {"100.63.255.255", IpClass::Public},    {"172.16.0.1", IpClass::Private},
      {"172.31.255.255", IpClass::Private},   {"172.32.0.1", IpClass::Public},
      {"172.15.255.255", IpClass::Public},    {"192.168.1.1", IpClass::Private},
      {"198.18.0.0", IpClass::Private},       {"198.19.255.255", IpClass::Private},
      {"198.20.0.1", IpClass::Public},        {"203.0.113.5", IpClass::Public},
      {"8.8.8.8", IpClass::Public},
      // IPv6
      {"::", IpClass::Local},                 {"::1", IpClass::Local},
      {"::2", IpClass::Local},                {"ff02::1", IpClass::Local},
      {"fd00:ec2::254", IpClass::Metadata},   {"fd00:ec3::1", IpClass::Private},
      {"fe80::1", IpClass::Metadata},         {"febf::1", IpClass::Metadata},
      {"fec0::1", IpClass::Public},           {"fd12::1", IpClass::Private},
      {"fc00::1", IpClass::Private},          {"2001:db8::1", IpClass::Public},
      {"::ffff:127.0.0.1", IpClass::Local},   {"::ffff:169.254.169.254", IpClass::Metadata},
      {"::ffff:10.1.2.3", IpClass::Private},  {"::ffff:8.8.8.8", IpClass::Public},
      {"::ffff:a9fe:a9fe", IpClass::Metadata},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ip_class_name(classify_ip(addr(c.ip))), ip_class_name(c.want)) << c.ip;
  }
}

// An address that carries an IPv4 address reaches it through a translator or a tunnel: on a NAT64
// network [64:ff9b::a9fe:a9fe] is 169.254.169.254.
TEST(IpClass, AddressesCarryingIPv4AreClassedByWhatTheyCarry) {
  struct Case {
    const char* ip;
    IpClass want;
  } cases[] = {
      // NAT64, the well-known prefix 64:ff9b::/96.
      {"64:ff9b::a9fe:a9fe", IpClass::Metadata},
      {"64:ff9b::169.254.0.1", IpClass::Metadata},
      {"64:ff9b::7f00:1", IpClass::Local},
      {"64:ff9b::10.0.0.1", IpClass::Private},
      {"64:ff9b::c0a8:101", IpClass::Private},
      {"64:ff9b::8.8.8.8", IpClass::Public},
      {"64:ff9b:0:0:1::a9fe:a9fe", IpClass::Public},  // outside the /96: an ordinary address
      // NAT64, the local-use prefix 64:ff9b:1::/48, at each prefix length its translator may use.
      {"64:ff9b:1::a9fe:a9fe", IpClass::Metadata},          // /96
      {"64:ff9b:1::8.8.8.8", IpClass::Public},              // /96
      {"64:ff9b:1:ffff::127.0.0.1", IpClass::Local},        // /96, other bits set in the prefix
      {"64:ff9b:1:a9fe:a9:fe00::", IpClass::Metadata},      // /48: 169.254 | 0 | 169.254
      {"64:ff9b:1:a9:fe:a9fe::", IpClass::Metadata},        // /56: .. a9 | 0 | fe a9 fe
      {"64:ff9b:1:0:a9:fea9:fe00:0", IpClass::Metadata},    // /64: 0 | a9 fe a9 fe
      {"64:ff9b:1:7f00:0:100::", IpClass::Local},           // /48: 127.0.0.1
      // /48: 8.8.8.8, but a /96 translator reads 0.0.0.0 there; which one runs is not known here.
      {"64:ff9b:1:808:8:800::", IpClass::Local},
      // 6to4, 2002::/16: the IPv4 address follows the prefix.
      {"2002:a9fe:a9fe::1", IpClass::Metadata},
      {"2002:7f00:1::", IpClass::Local},
      {"2002:c0a8:101::5", IpClass::Private},
      {"2002:808:808::1", IpClass::Public},
      // IPv4-compatible ::a.b.c.d (:: and ::1 themselves are the unspecified and loopback addresses).
      {"::169.254.169.254", IpClass::Metadata},
      {"::127.0.0.1", IpClass::Local},
      {"::10.0.0.1", IpClass::Private},
      {"::8.8.8.8", IpClass::Public},
      {"::1:0:0", IpClass::Public},  // outside ::/96
      // IPv4-mapped, as before.
      {"::ffff:169.254.169.254", IpClass::Metadata},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ip_class_name(classify_ip(addr(c.ip))), ip_class_name(c.want)) << c.ip;
  }
  // The rules act on them as on the IPv4 address itself, with and without the opt-in.
  for (const char* host : {"[64:ff9b::a9fe:a9fe]", "[64:ff9b:1::a9fe:a9fe]", "[2002:a9fe:a9fe::]", "[::a9fe:a9fe]"}) {
    EXPECT_EQ(resolve_safe_ips_blocking(host, true).error(), std::string("host not allowed: ") + host);
  }
  EXPECT_EQ(resolve_safe_ips_blocking("[64:ff9b::7f00:1]", false).error(),
            "host [64:ff9b::7f00:1] resolves to a private/loopback address; this endpoint requires explicit opt-in");
}

TEST(Ipv4Host, NumberFormsAsABrowserReadsThem) {
  struct Case {
    const char* host;
    Ipv4Host::Kind kind;
    const char* dotted;
  } cases[] = {
      {"127.0.0.1", Ipv4Host::Address, "127.0.0.1"},
      {"0x7f.1", Ipv4Host::Address, "127.0.0.1"},
      {"2130706433", Ipv4Host::Address, "127.0.0.1"},
      {"0177.0.0.1", Ipv4Host::Address, "127.0.0.1"},
      {"0x7F000001", Ipv4Host::Address, "127.0.0.1"},
      {"0xa9.0xfe.0xa9.0xfe", Ipv4Host::Address, "169.254.169.254"},
      {"169.254.43518", Ipv4Host::Address, "169.254.169.254"},
      {"1.2.3", Ipv4Host::Address, "1.2.0.3"},
      {"1.2.3.4.", Ipv4Host::Address, "1.2.3.4"},
      {"0x", Ipv4Host::Address, "0.0.0.0"},
      {"1.2.3.256", Ipv4Host::Invalid, ""},
      {"256.1.1.1", Ipv4Host::Invalid, ""},
      {"1.2.3.4.5", Ipv4Host::Invalid, ""},
      {"4294967296", Ipv4Host::Invalid, ""},
      {"09.1", Ipv4Host::Invalid, ""},
      {"1..2", Ipv4Host::Invalid, ""},
      {"example.com", Ipv4Host::Name, ""},
      {"1.2.3.com", Ipv4Host::Name, ""},
      {"0x7g", Ipv4Host::Name, ""},
      {"1e3", Ipv4Host::Name, ""},
  };
  for (const auto& c : cases) {
    auto r = parse_ipv4_host(c.host);
    EXPECT_EQ(r.kind, c.kind) << c.host;
    if (c.kind == Ipv4Host::Address) {
      EXPECT_EQ(to_string(r.address), c.dotted) << c.host;
    }
  }
}

TEST(Ipv6Text, CanonicalForm) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"::FFFF:169.254.169.254", "::ffff:a9fe:a9fe"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
      {"1:0:1:0:1:0:1:0", "1:0:1:0:1:0:1:0"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"::1", "::1"},
      {"fe80::", "fe80::"},
  };
  for (const auto& c : cases) {
    auto ip = parse_ipv6(c.in);
    ASSERT_TRUE(ip) << c.in;
    EXPECT_EQ(to_string(*ip), c.out) << c.in;
  }
  EXPECT_FALSE(parse_ipv6("fe80::1%eth0"));
  EXPECT_FALSE(parse_ipv6("1:2:3"));
  EXPECT_FALSE(parse_ipv6(""));
}

TEST(VetAddresses, WorstClassDecidesAndOnlyAllowedAddressesStay) {
  const IpAddress pub = addr("203.0.113.5"), pub2 = addr("2001:db8::5"), priv = addr("10.0.0.1"),
                  loop = addr("127.0.0.1"), meta = addr("169.254.169.254"), meta6 = addr("fe80::1");
  // A metadata address anywhere refuses the host, with or without the opt-in.
  for (bool allow : {false, true}) {
    EXPECT_EQ(vet_addresses("h", {pub, meta}, allow).error(), "host not allowed: h");
    EXPECT_EQ(vet_addresses("h", {priv, meta6}, allow).error(), "host not allowed: h");
  }
  const std::string opt_in = "host h resolves to a private/loopback address; this endpoint requires explicit opt-in";
  EXPECT_EQ(vet_addresses("h", {pub, priv}, false).error(), opt_in);
  EXPECT_EQ(vet_addresses("h", {loop}, false).error(), opt_in);
  auto kept = vet_addresses("h", {pub, priv, pub2, priv}, true);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (AddressList{pub, priv, pub2, priv}));
  kept = vet_addresses("h", {pub2, pub}, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (AddressList{pub2, pub}));
  EXPECT_EQ(vet_addresses("h", {}, false).error(), "host h: no safe IPs");
}

TEST(ResolveSafeIps, AnAddressIsNeverLookedUp) {
  EXPECT_EQ(resolve_safe_ips_blocking("[::ffff:169.254.169.254]", true).error(),
            "host not allowed: [::ffff:169.254.169.254]");
  EXPECT_EQ(resolve_safe_ips_blocking("127.0.0.1", false).error(),
            "host 127.0.0.1 resolves to a private/loopback address; this endpoint requires explicit opt-in");
  auto ok = resolve_safe_ips_blocking("127.0.0.1", true);
  ASSERT_TRUE(ok);
  EXPECT_EQ(to_string(ok->at(0)), "127.0.0.1");
}

}  // namespace
}  // namespace orvem::net
