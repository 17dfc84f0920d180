#include <gtest/gtest.h>

#include "modules/net/safety.h"
#include "modules/net/url.h"

namespace orvem::net {
namespace {

TEST(ValidateAiUrl, RefusedUrls) {
  struct Case {
    const char* url;
    const char* error;
  } cases[] = {
      {"ftp://example.com/x", "scheme not allowed: ftp"},
      {"file:///etc/passwd", "scheme not allowed: file"},
      {"javascript:alert(1)", "scheme not allowed: javascript"},
      {"gopher://127.0.0.1:6379/_x", "scheme not allowed: gopher"},
      {"http://user:pass@example.com/", "userinfo in url is not allowed"},
      {"http://user@example.com/", "userinfo in url is not allowed"},
      {"http://:pass@example.com/", "userinfo in url is not allowed"},
      {"http://METADATA.google.internal/computeMetadata/v1/", "host not allowed: metadata.google.internal"},
      {"http://metadata/", "host not allowed: metadata"},
      {"https://instance-data.ec2.internal/latest", "host not allowed: instance-data.ec2.internal"},
      {"no-scheme.example.com/v1", "invalid url: relative URL without a base"},
      {"/v1/models", "invalid url: relative URL without a base"},
      {"http://", "invalid url: empty host"},
      {"http://?q=1", "invalid url: empty host"},
      {"http://h:99999/", "invalid url: invalid port number"},
      {"http://1.2.3.256/", "invalid url: invalid IPv4 address"},
      {"http://[fe80::1%25eth0]/", "invalid url: invalid IPv6 address"},
      {"http://[1:2:3]/", "invalid url: invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    auto r = validate_ai_url(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.error) << c.url;
  }
}

TEST(ValidateAiUrl, HostsAreNormalisedBeforeAnyCheck) {
  struct Case {
    const char* url;
    const char* host;
    const char* href;
  } cases[] = {
      {"HTTP://API.Example.COM/v1/Chat", "api.example.com", "http://api.example.com/v1/Chat"},
      {"http://0x7f.1:11434/api", "127.0.0.1", "http://127.0.0.1:11434/api"},
      {"http://2130706433/", "127.0.0.1", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "127.0.0.1", "http://127.0.0.1/"},
      {"http://[::FFFF:169.254.169.254]/", "[::ffff:a9fe:a9fe]", "http://[::ffff:a9fe:a9fe]/"},
      {"https://bücher.example/", "xn--bcher-kva.example", "https://xn--bcher-kva.example/"},
      {"https://a%41.example/", "aa.example", "https://aa.example/"},
      {"https://h.example:443/x", "h.example", "https://h.example/x"},
      {"http://h.example:8080", "h.example", "http://h.example:8080/"},
      {"  http://h.example/a\tb\n  ", "h.example", "http://h.example/ab"},
      {"http:\\\\h.example\\v1", "h.example", "http://h.example/v1"},
      {"http:h.example/v1", "h.example", "http://h.example/v1"},
      {"http://h.example/a b?q=x y#frag", "h.example", "http://h.example/a%20b?q=x%20y"},
      {"http://h.example/a/../b/./c", "h.example", "http://h.example/b/c"},
      {"http://@h.example/", "h.example", "http://h.example/"},
      {"http:///h.example/p", "h.example", "http://h.example/p"},
      {"http://metadata.google.internal./", "metadata.google.internal.", "http://metadata.google.internal./"},
  };
  for (const auto& c : cases) {
    auto r = validate_ai_url(c.url);
    ASSERT_TRUE(r) << c.url << ": " << r.error();
    EXPECT_EQ(r->host, c.host) << c.url;
    EXPECT_EQ(r->href, c.href) << c.url;
  }
}

TEST(IsMetadataHost, ExactNamesOnly) {
  EXPECT_TRUE(is_metadata_host("Metadata.Google.Internal"));
  EXPECT_TRUE(is_metadata_host("metadata"));
  EXPECT_TRUE(is_metadata_host("instance-data.ec2.internal"));
  EXPECT_FALSE(is_metadata_host("metadata.google.internal."));
  EXPECT_FALSE(is_metadata_host("xmetadata"));
  EXPECT_FALSE(is_metadata_host("metadata.google.internal.example.com"));
}

AiUrl url(const char* text) {
  auto r = parse_url(text);
  EXPECT_TRUE(r) << text;
  return *r;
}

TEST(JoinUrl, RedirectLocations) {
  const AiUrl base = url("http://h.example:8080/v1/chat?x=1");
  struct Case {
    const char* location;
    const char* href;
  } cases[] = {
      {"/other", "http://h.example:8080/other"},
      {"next", "http://h.example:8080/v1/next"},
      {"?y=2", "http://h.example:8080/v1/chat?y=2"},
      {"//elsewhere.example/p", "http://elsewhere.example/p"},
      {"https://h.example/secure", "https://h.example/secure"},
      {"http://0x7f.1:9/", "http://127.0.0.1:9/"},
  };
  for (const auto& c : cases) {
    auto r = join_url(base, c.location);
    ASSERT_TRUE(r) << c.location << ": " << r.error();
    EXPECT_EQ(r->href, c.href) << c.location;
  }
  auto ftp = join_url(base, "ftp://h.example/");
  ASSERT_TRUE(ftp);
  EXPECT_FALSE(ftp->is_http());
}

TEST(CheckRedirectTarget, Rules) {
  const std::vector<AiUrl> from_name = {url("https://api.example/v1")};
  const std::vector<AiUrl> from_ip = {url("http://203.0.113.5/v1")};
  struct Case {
    const char* next;
    const std::vector<AiUrl>* visited;
    bool allow;
    RedirectVerdict want;
  } cases[] = {
      // Same name: scheme, port and path may change.
      {"http://api.example:8443/other?q", &from_name, false, RedirectVerdict::Follow},
      {"https://API.example/v2", &from_name, false, RedirectVerdict::Follow},
      // Another name: only with the opt-in.
      {"https://other.example/", &from_name, false, RedirectVerdict::Stop},
      {"https://other.example/", &from_name, true, RedirectVerdict::Follow},
      {"https://api.example./", &from_name, false, RedirectVerdict::Stop},
      {"http://api.example/", &from_ip, false, RedirectVerdict::Stop},
      // Addresses by class.
      {"http://198.51.100.7/", &from_name, false, RedirectVerdict::Follow},
      {"http://127.0.0.1:8080/", &from_name, false, RedirectVerdict::Stop},
      {"http://0x7f.1/", &from_name, false, RedirectVerdict::Stop},
      {"http://127.0.0.1:8080/", &from_name, true, RedirectVerdict::Follow},
      {"http://10.1.1.1/", &from_name, false, RedirectVerdict::Stop},
      {"http://169.254.169.254/latest/meta-data", &from_name, true, RedirectVerdict::Stop},
      {"http://[::ffff:169.254.169.254]/", &from_name, true, RedirectVerdict::Stop},
      {"http://[fd00:ec2::254]/", &from_name, true, RedirectVerdict::Stop},
      // Never followed.
      {"http://metadata.google.internal/", &from_name, true, RedirectVerdict::Stop},
      {"https://u:p@api.example/", &from_name, true, RedirectVerdict::Stop},
      {"ftp://api.example/", &from_name, true, RedirectVerdict::Stop},
      {"file:///etc/passwd", &from_name, true, RedirectVerdict::Stop},
  };
  for (const auto& c : cases) {
    auto v = check_redirect_target(url(c.next), *c.visited, c.allow);
    ASSERT_TRUE(v) << c.next;
    EXPECT_EQ(*v, c.want) << c.next << " allow=" << c.allow;
  }
}

TEST(CheckRedirectTarget, TheEleventhRedirectFails) {
  std::vector<AiUrl> visited;
  const AiUrl next = url("https://api.example/n");
  for (int i = 0; i < 10; ++i) {
    visited.push_back(url("https://api.example/n"));
    EXPECT_TRUE(check_redirect_target(next, visited, false)) << i;
  }
  visited.push_back(next);
  auto v = check_redirect_target(next, visited, true);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "too many redirects");
}

}  // namespace
}  // namespace orvem::net
