/*
 * Reads an update feed's JSON into an UpdateManifest and decides whether it offers a newer version
 * for this machine. It also checks that a signature's trusted comment names the same version and
 * platform. compare_versions follows semantic-version precedence: the core numbers first, then a
 * release above any pre-release, then dot-separated pre-release identifiers. select_update takes
 * the running version and a platform name such as update_platform() gives. check_signed_version
 * compares the comment against the chosen version.
 */
#include "app/update_manifest.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/json_parse.h"

namespace orvem::app {
namespace {

Err invalid(std::string why) { return err("invalid update manifest: " + why); }

// Empty pieces are kept: "a..b" gives "a", "", "b", and "" gives a single empty piece.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Empty text is not numeric, so an empty identifier is compared as alphanumeric.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// For example, "0010" against "9" strips to "10", which is longer and so larger (1). "alpha"
// against "1" returns 1, because numeric identifiers come first.
int compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Compared as numbers of any length: strip leading zeros, then the longer is larger.
    while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
    while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// A missing or null key gives an empty string; any other non-string value is an error.
Result<std::string> optional_string(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::string();
  if (!it->is_string()) return invalid(std::string("\"") + key + "\" is not a string");
  return it->get<std::string>();
}

}  // namespace

int compare_versions(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A release outranks a pre-release of the same numbers, so 1.0.0 > 1.0.0-rc.1. Build metadata is
  // never compared.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() == b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;
  }
  auto pa = split_dots(a.pre), pb = split_dots(b.pre);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i)
    if (int c = compare_identifier(pa[i], pb[i]); c != 0) return c;
  // When one list is a prefix of the other, the shorter one is lower: "alpha" < "alpha.1".
  if (pa.size() == pb.size()) return 0;
  return pa.size() < pb.size() ? -1 : 1;
}

Result<UpdateManifest> parse_update_manifest(std::string_view text) {
  Result<Json> parsed = parse_json_bounded(text);
  if (!parsed) return invalid(parsed.error());
  const Json& doc = *parsed;
  if (!doc.is_object()) return invalid("not a JSON object");

  UpdateManifest m;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return invalid("\"version\" is missing or not a string");
  std::string version_text = version->get<std::string>();
  // A leading "v" is a common way to write a release tag.
  std::string_view bare = version_text;
  // For example, "v1.2.0" parses as 1.2.0.
  if (!bare.empty() && bare[0] == 'v') bare.remove_prefix(1);
  std::optional<SemVer> v = parse_semver(bare);
  if (!v) return invalid("\"version\" is not a version: " + version_text);
  m.version = *v;

  auto notes = optional_string(doc, "notes");
  if (!notes) return std::move(notes).take_error();
  m.notes = std::move(*notes);
  auto date = optional_string(doc, "date");
  if (!date) return std::move(date).take_error();
  m.date = std::move(*date);

  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return invalid("\"platforms\" is missing or not an object");
  // Every platform entry must be valid; one bad entry rejects the whole manifest.
  for (const auto& [name, entry] : platforms->items()) {
    if (!entry.is_object()) return invalid("platform " + name + " is not an object");
    auto url = entry.find("url");
    auto sig = entry.find("signature");
    if (url == entry.end() || !url->is_string() || url->get<std::string>().empty())
      return invalid("platform " + name + " has no \"url\"");
    if (sig == entry.end() || !sig->is_string() || sig->get<std::string>().empty())
      return invalid("platform " + name + " has no \"signature\"");
    m.platforms[name] = UpdateDownload{url->get<std::string>(), sig->get<std::string>()};
  }
  return m;
}

// Chosen by the compile-time architecture; the name always has the "linux-" prefix.
std::string_view update_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
  return "linux-unknown";
#endif
}

Result<std::optional<UpdateDownload>> select_update(const UpdateManifest& manifest, const SemVer& running,
                                                   std::string_view platform) {
  // The same or an older version gives an empty optional, meaning no update, not an error. Only a
  // newer version with no entry for this platform is an error.
  if (compare_versions(manifest.version, running) <= 0) return std::optional<UpdateDownload>();
  auto it = manifest.platforms.find(std::string(platform));
  if (it == manifest.platforms.end()) return err("no update for platform " + std::string(platform));
  return std::optional<UpdateDownload>(it->second);
}

Status check_signed_version(std::string_view comment, const SemVer& version, std::string_view platform) {
  std::optional<std::string_view> signed_version, signed_platform;
  size_t at = 0;
  // Splits the comment into fields separated by spaces or tabs. Fields with other prefixes are
  // ignored, and repeating a field with the same value is allowed.
  while (at < comment.size()) {
    if (comment[at] == ' ' || comment[at] == '\t') {
      ++at;
      continue;
    }
    size_t end = comment.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view field = comment.substr(at, end - at);
    at = end;
    for (auto [name, slot] : {std::pair{std::string_view("version:"), &signed_version},
                              std::pair{std::string_view("platform:"), &signed_platform}}) {
      if (!field.starts_with(name)) continue;
      // Two different values would let a reader pick either: refuse the comment.
      if (*slot && **slot != field.substr(name.size()))
        return err("the signature's trusted comment names more than one " +
                   std::string(name.substr(0, name.size() - 1)));
      *slot = field.substr(name.size());
    }
  }
  if (!signed_version) return err("the signature's trusted comment names no version");
  std::string_view bare = *signed_version;
  if (!bare.empty() && bare[0] == 'v') bare.remove_prefix(1);
  std::optional<SemVer> v = parse_semver(bare);
  // The versions are compared by their canonical text, so "v0.9.0" matches 0.9.0, and the
  // pre-release and build parts must match too.
  if (!v || v->text() != version.text())
    return err("the signature is for version " + std::string(*signed_version) + " but the feed offers " +
               version.text());
  // The platform is checked only when the comment names one.
  if (signed_platform && *signed_platform != platform)
    return err("the signature is for platform " + std::string(*signed_platform));
  return ok_status();
}

}  // namespace orvem::app
