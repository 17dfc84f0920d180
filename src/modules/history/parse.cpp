/*
 * Turns the raw contents of zsh, bash and fish history files into occurrences appended in file
 * order. Each parser splits its text with for_each_line and gathers a command, joining continued
 * zsh lines and unescaping fish ones. It hands the command with its time to push_history_record,
 * which trims it and drops it when blank. Times come from parse_history_number: a time that does
 * not parse becomes 0, and in bash such a line becomes a command.
 */
#include "modules/history/parse.h"

#include "core/text.h"

namespace orvem::history {

namespace {

// Calls `fn` with each piece of `s` between line feeds, the last (possibly empty) piece included.
template <typename Fn>
void for_each_line(std::string_view s, Fn&& fn) {
  size_t start = 0;
  while (true) {
    const size_t nl = s.find('\n', start);
    // With no line feed left, the rest is the last piece, so text ending in a line feed yields an
    // empty final piece.
    if (nl == std::string_view::npos) {
      fn(s.substr(start));
      return;
    }
    fn(s.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string_view drop_one_cr(std::string_view line) {
  // Only one carriage return is removed, which is enough for lines written with CRLF endings.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// zsh stores bytes 0x83..0xA2 and a few others as 0x83 followed by the byte XOR 0x20.
std::string unmetafy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    // A 0x83 that is the very last byte has nothing after it to unescape and is copied as it is.
    if (c == 0x83 && i + 1 < bytes.size()) {
      out.push_back(static_cast<char>(static_cast<unsigned char>(bytes[++i]) ^ 0x20));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void push_zsh_record(std::vector<RawHistoryEntry>& out, std::string_view record) {
  while (!record.empty() && record.back() == '\n') record.remove_suffix(1);
  if (record.empty()) return;
  // Without the ": " header the record is a plain command with time 0.
  if (record.substr(0, 2) != ": ") {
    push_history_record(out, record, 0);
    return;
  }
  const std::string_view rest = record.substr(2);
  const size_t semi = rest.find(';');
  // A header with no ';' is not extended history, so the whole record, header included, is kept as
  // the command.
  if (semi == std::string_view::npos) {
    push_history_record(out, record, 0);
    return;
  }
  std::string_view head = rest.substr(0, semi);
  // Only the start time before the first ':' is kept; for example ": 1700:5;ls -l" gives head
  // "1700", time 1700 and command "ls -l".
  head = head.substr(0, head.find(':'));
  const int64_t time = parse_history_number(text::trim(head)).value_or(0);
  push_history_record(out, rest.substr(semi + 1), time);
}

std::string fish_unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A lone trailing backslash is copied; any other backslash drops out and keeps the next
    // character, except 'n', which becomes a line feed.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    const char next = s[++i];
    out.push_back(next == 'n' ? '\n' : next);
  }
  return out;
}

}  // namespace

void push_history_record(std::vector<RawHistoryEntry>& out, std::string_view text, int64_t timestamp) {
  const std::string_view t = text::trim(text);
  if (t.empty()) return;
  out.push_back({std::string(t), timestamp});
}

std::optional<int64_t> parse_history_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // The magnitude of INT64_MIN is one more than INT64_MAX.
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    // Checked before multiplying so that v*10+d stays within limit; for a positive number, v =
    // 922337203685477580 with d = 8 fails because (INT64_MAX - 8) / 10 is 922337203685477579,
    // while d = 7 passes and gives INT64_MAX.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  if (!negative) return static_cast<int64_t>(v);
  // INT64_MIN cannot be reached by negating a positive int64_t, so it is returned directly.
  return v == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(v);
}

void parse_zsh_history(std::string_view bytes, std::vector<RawHistoryEntry>& out) {
  // Unmetafying comes first because the 0x83 escapes apply to raw bytes, before any lossy UTF-8
  // decoding could alter them.
  const std::string text = text::utf8_lossy(unmetafy(bytes));
  std::string record;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = drop_one_cr(raw);
    // A blank line ends any record that is being continued.
    if (line.empty()) {
      push_zsh_record(out, record);
      record.clear();
      return;
    }
    size_t backslashes = 0;
    while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
    // With an odd count the last backslash escapes the line feed, so it is replaced by a line feed
    // that joins the next line; one trailing backslash continues the record, two end it.
    if (backslashes % 2 == 1) {
      record.append(line.substr(0, line.size() - 1));
      record.push_back('\n');
      return;
    }
    record.append(line);
    push_zsh_record(out, record);
    record.clear();
  });
  // A record still being continued at the end of the file is kept.
  if (!record.empty()) push_zsh_record(out, record);
}

void parse_bash_history(std::string_view text, std::vector<RawHistoryEntry>& out) {
  int64_t pending = 0;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = drop_one_cr(raw);
    if (line.empty()) return;
    // A '#' line that is not a number, like "#foo", falls through and is a command itself.
    if (line[0] == '#') {
      const std::string_view rest = text::trim(line.substr(1));
      if (!rest.empty()) {
        if (auto t = parse_history_number(rest)) {
          pending = *t;
          return;
        }
      }
    }
    push_history_record(out, line, pending);
    // A time dates only the very next command line.
    pending = 0;
  });
}

void parse_fish_history(std::string_view text, std::vector<RawHistoryEntry>& out) {
  constexpr std::string_view kCmd = "- cmd: ";
  constexpr std::string_view kWhen = "when: ";
  std::optional<std::string> pending;
  for_each_line(text, [&](std::string_view line) {
    // The cmd prefix is matched on the untrimmed line, while the when key is matched after
    // trimming.
    if (line.substr(0, kCmd.size()) == kCmd) {
      // A new command that arrives before any when line keeps the previous command with time 0.
      if (pending) push_history_record(out, *pending, 0);
      pending = fish_unescape(line.substr(kCmd.size()));
      return;
    }
    const std::string_view t = text::trim(line);
    // A when line with no pending command, and every other line, is ignored.
    if (!pending || t.substr(0, kWhen.size()) != kWhen) return;
    const int64_t time = parse_history_number(text::trim(t.substr(kWhen.size()))).value_or(0);
    push_history_record(out, *pending, time);
    pending.reset();
  });
  // A last command that has no when line is kept with time 0.
  if (pending) push_history_record(out, *pending, 0);
}

}  // namespace orvem::history
