// Language-server base-protocol framing: "Content-Length: N\r\n\r\n" followed by N bytes of JSON.
//
// LspFrameReader is a pure machine fed the server's output in chunks as they are read; it knows
// nothing of pipes or channels. Only Content-Length is read (other headers are ignored), a body must be
// UTF-8 and at most 64 MiB, and the header part at most 64 KiB. After an error the reader is spent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvem::lsp {

struct LspFrameError {
  enum class Kind { MissingContentLength, InvalidContentLength, LengthOverCap, BodyNotUtf8, HeaderOverCap };
  Kind kind;
  std::string text;
};

// "Content-Length: <bytes>\r\n\r\n" + body: what is written to a server for one message.
std::string frame_message(std::string_view body);

class LspFrameReader {
 public:
  static constexpr size_t kMaxBody = 64u << 20;
  // A header part that never ends would otherwise be buffered without bound.
  static constexpr size_t kMaxHeader = 64u << 10;

  struct Batch {
    std::vector<std::string> bodies;  // in order; empty when `error` is set (the batch is dropped)
    std::optional<LspFrameError> error;
  };

  LspFrameReader();

  // Appends one read's bytes and takes every frame they complete.
  Batch feed(std::string_view chunk);

  // Bytes held for frames not yet complete.
  size_t buffered() const { return buf_.size() - start_; }

 private:
  std::optional<LspFrameError> parse_header(std::string_view header);

  std::string buf_;
  size_t start_ = 0;        // first byte not yet consumed
  size_t search_from_ = 0;  // where the next search for the header end starts, relative to start_
  std::optional<size_t> body_len_;
  bool failed_ = false;
};

}  // namespace orvem::lsp
