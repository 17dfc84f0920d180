// Readers of the three shells' history files. Each turns a whole file into occurrences (a command and
// its time, 0 when the file gave none) appended in file order; none of them fails: what cannot be read
// as a time is a command, and zsh bytes are decoded lossily.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvem::history {

// One occurrence read from a history file.
struct RawHistoryEntry {
  std::string command;    // trimmed, never empty
  int64_t timestamp = 0;  // seconds since the epoch, 0 when unknown

  bool operator==(const RawHistoryEntry&) const = default;
};

// Appends `text` trimmed of white space with `timestamp`, unless nothing is left.
void push_history_record(std::vector<RawHistoryEntry>& out, std::string_view text, int64_t timestamp);

// An optional sign followed by one or more decimal digits and nothing else, within 64 bits.
std::optional<int64_t> parse_history_number(std::string_view s);

// zsh's extended history: metafied bytes (0x83 escapes), ": start:elapsed;command" records, and
// commands continued over lines by an odd number of trailing backslashes.
void parse_zsh_history(std::string_view bytes, std::vector<RawHistoryEntry>& out);

// bash: "#<seconds>" lines date the one line after them.
void parse_bash_history(std::string_view text, std::vector<RawHistoryEntry>& out);

// fish: "- cmd: " lines with backslash escapes, each dated by a later "when: " line.
void parse_fish_history(std::string_view text, std::vector<RawHistoryEntry>& out);

}  // namespace orvem::history
