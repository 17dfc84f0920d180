// What the history commands compute over the loaded history. Every call scans the entries in their
// display order; nothing is indexed or cached between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/history/state.h"

namespace orvem::history {

// The most recent (then most used, then latest in order) command that is strictly longer than `line`
// and begins with it, byte for byte. None for an empty line.
std::optional<std::string> suggest_command(const HistoryData& data, std::string_view line);

// First words of commands that begin with `prefix`, ranked by summed count then byte order, followed
// by executables that begin with it; each name once. The limit is tested after each addition, so a
// limit of 0 still gives one name.
std::vector<std::string> command_names(const HistoryData& data, std::string_view prefix, uint64_t limit);

// Counts one use of `command` (trimmed; ignored when empty) at `now` and re-sorts.
void record_command(HistoryData& data, std::string_view command, int64_t now);

// Commands containing `query` (trimmed), both lower-cased with the full Unicode mapping; all when the
// query is blank. The limit is tested after each addition.
std::vector<std::string> list_commands(const HistoryData& data, std::string_view query, uint64_t limit);

// The text up to the first white-space character.
std::string_view first_word(std::string_view command);

}  // namespace orvem::history
