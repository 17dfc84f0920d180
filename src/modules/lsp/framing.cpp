/*
 * Splits a server's output into message bodies and frames outgoing messages. feed appends each
 * read to buf_, then alternates between finding the blank line that ends a header part, which
 * parse_header turns into body_len_, and taking body_len_ bytes as one body. start_ and
 * search_from_ carry partial progress from one read to the next. Any error sets failed_, and feed
 * then ignores all later input.
 */
#include "modules/lsp/framing.h"

#include <charconv>
#include <cstdint>

#include "core/text.h"

namespace orvem::lsp {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

LspFrameError make_error(LspFrameError::Kind kind, std::string text) { return LspFrameError{kind, std::move(text)}; }

LspFrameError missing_header() {
  return make_error(LspFrameError::Kind::MissingContentLength, "lsp frame missing Content-Length header");
}

// An unsigned decimal with at most one leading "+", fitting the machine word.
std::optional<size_t> parse_length(std::string_view v) {
  // Example: "+12" gives 12 and "-1" or "1 2" give none; a value too big for size_t makes
  // from_chars fail, which also gives none.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  size_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

}  // namespace

std::string frame_message(std::string_view body) {
  // The length counts the body's bytes, so multi-byte UTF-8 text is measured in bytes, which is
  // how feed counts them when it reads them back.
  std::string out = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out.append(body);
  return out;
}

LspFrameReader::LspFrameReader() { buf_.reserve(8192); }

std::optional<LspFrameError> LspFrameReader::parse_header(std::string_view header) {
  std::optional<size_t> length;
  for (;;) {
    const size_t nl = header.find('\n');
    std::string_view line = header.substr(0, nl);
    // A header line that is not UTF-8 ends the parse with the missing-header error; it is not
    // skipped.
    if (!text::is_valid_utf8(line)) return missing_header();
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t colon = line.find(':');
    // Names match regardless of case and surrounding spaces, so " content-LENGTH : 5" is read as
    // length 5.
    if (colon != std::string_view::npos &&
        text::ascii_lower(text::trim(line.substr(0, colon))) == "content-length") {
      // The first Content-Length decides; later lines are not looked at.
      const std::string_view value = text::trim(line.substr(colon + 1));
      length = parse_length(value);
      if (!length) {
        return make_error(LspFrameError::Kind::InvalidContentLength,
                          "lsp frame invalid Content-Length: " + std::string(value));
      }
      break;
    }
    if (nl == std::string_view::npos) break;
    header.remove_prefix(nl + 1);
  }
  if (!length) return missing_header();
  if (*length > kMaxBody) {
    return make_error(LspFrameError::Kind::LengthOverCap, "lsp frame Content-Length " + std::to_string(*length) +
                                                              " exceeds cap " + std::to_string(kMaxBody));
  }
  body_len_ = length;
  return std::nullopt;
}

LspFrameReader::Batch LspFrameReader::feed(std::string_view chunk) {
  Batch out;
  if (failed_) return out;
  buf_.append(chunk);
  // Failing drops any bodies already taken from this chunk, so a batch holds either frames or the
  // error, never both.
  auto fail = [&](LspFrameError e) {
    failed_ = true;
    out.bodies.clear();
    out.error = std::move(e);
    return std::move(out);
  };
  for (;;) {
    const std::string_view rest = std::string_view(buf_).substr(start_);
    if (!body_len_) {
      const size_t found = rest.size() >= search_from_ + kHeaderEnd.size()
                               ? rest.find(kHeaderEnd, search_from_)
                               : std::string_view::npos;
      if (found == std::string_view::npos) {
        // A terminator split across reads starts at most three bytes before the end.
        search_from_ = rest.size() >= 3 ? rest.size() - 3 : 0;
        // The three extra bytes let a terminator that begins exactly at the cap be completed by
        // the next read.
        if (rest.size() > kMaxHeader + 3) {
          return fail(make_error(LspFrameError::Kind::HeaderOverCap,
                                 "lsp frame header exceeds cap " + std::to_string(kMaxHeader)));
        }
        break;
      }
      if (found > kMaxHeader) {
        return fail(make_error(LspFrameError::Kind::HeaderOverCap,
                               "lsp frame header exceeds cap " + std::to_string(kMaxHeader)));
      }
      if (auto e = parse_header(rest.substr(0, found))) return fail(std::move(*e));
      // Example: "Content-Length: 2\r\n\r\n{}" finds the terminator at 17, moves start_ to 21, and
      // the next pass takes "{}" as the body.
      start_ += found + kHeaderEnd.size();
      search_from_ = 0;
      continue;
    }
    // An incomplete body waits for more reads; body_len_ stays set, so the header is not parsed
    // again.
    if (rest.size() < *body_len_) break;
    std::string body(rest.substr(0, *body_len_));
    if (!text::is_valid_utf8(body)) {
      return fail(make_error(LspFrameError::Kind::BodyNotUtf8, "lsp frame payload is not valid UTF-8"));
    }
    start_ += *body_len_;
    body_len_.reset();
    out.bodies.push_back(std::move(body));
  }
  // Drop what was consumed once per read, so a batch of frames costs one move of the remainder.
  if (start_ > 0) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  return out;
}

}  // namespace orvem::lsp
