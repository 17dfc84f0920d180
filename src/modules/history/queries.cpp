/*
 * Answers the history commands by scanning HistoryData in place: prefix suggestions, ranked
 * command names, substring listing, and recording a use. record_command re-sorts after each
 * change, so the entries stay in the display order that the tie-break in suggest_command and the
 * output order of list_commands rely on.
 */
#include "modules/history/queries.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/text.h"
#include "modules/history/loader.h"

namespace orvem::history {

namespace {

bool begins_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::string_view first_word(std::string_view command) {
  for (size_t i = 0; i < command.size(); ++i) {
    // Continuation bytes are skipped, so trimming is tried only where a character starts.
    if ((static_cast<unsigned char>(command[i]) & 0xC0) == 0x80) continue;  // inside a character
    // White space begins at i when trimming shortens the rest; "git status" returns "git" at i =
    // 3, and a command without white space is returned whole.
    if (text::trim_start(command.substr(i)).size() != command.size() - i) return command.substr(0, i);
  }
  return command;
}

std::optional<std::string> suggest_command(const HistoryData& data, std::string_view line) {
  if (line.empty()) return std::nullopt;
  const HistoryEntry* best = nullptr;
  for (const auto& e : data.entries) {
    // Only strictly longer commands qualify, so the typed line itself is never suggested.
    if (e.command.size() <= line.size() || !begins_with(e.command, line)) continue;
    // ">=" so that among equals the later one in display order wins.
    if (!best || e.last_used > best->last_used ||
        (e.last_used == best->last_used && e.count >= best->count)) {
      best = &e;
    }
  }
  if (!best) return std::nullopt;
  return best->command;
}

std::vector<std::string> command_names(const HistoryData& data, std::string_view prefix, uint64_t limit) {
  // The keys view commands inside data.entries, so they stay valid only while data is unchanged.
  std::map<std::string_view, uint32_t> totals;
  for (const auto& e : data.entries) {
    const std::string_view word = first_word(e.command);
    if (!begins_with(word, prefix)) continue;
    uint32_t& t = totals[word];
    // This is a saturating sum: a total that would pass UINT32_MAX stays at UINT32_MAX.
    t = e.count > UINT32_MAX - t ? UINT32_MAX : t + e.count;
  }
  // std::map already holds the words in byte order, so a stable sort by total keeps that tie-break.
  std::vector<std::pair<std::string_view, uint32_t>> ranked(totals.begin(), totals.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  std::vector<std::string> out;
  std::set<std::string_view> seen;
  auto add = [&](std::string_view name) {
    // A name already added, such as an executable that was also a first word, is skipped and does
    // not count toward the limit.
    if (!seen.insert(name).second) return false;
    out.emplace_back(name);
    return out.size() >= limit;
  };
  for (const auto& [word, total] : ranked) {
    if (add(word)) return out;
  }
  for (const auto& exe : data.executables) {
    if (begins_with(exe, prefix) && add(exe)) return out;
  }
  return out;
}

void record_command(HistoryData& data, std::string_view command, int64_t now) {
  const std::string_view t = text::trim(command);
  if (t.empty()) return;
  auto it = std::find_if(data.entries.begin(), data.entries.end(), [&](const HistoryEntry& e) { return e.command == t; });
  if (it != data.entries.end()) {
    // The count stops at UINT32_MAX, while last_used always moves to now.
    if (it->count != UINT32_MAX) ++it->count;
    it->last_used = now;
  } else {
    data.entries.push_back({std::string(t), now, 1});
  }
  // Re-sorting puts a changed or new entry back into display order.
  sort_history_entries(data.entries);
}

std::vector<std::string> list_commands(const HistoryData& data, std::string_view query, uint64_t limit) {
  const std::string q = text::to_lower(text::trim(query));
  std::vector<std::string> out;
  for (const auto& e : data.entries) {
    // Each command is lower-cased again on every call.
    if (!q.empty() && text::to_lower(e.command).find(q) == std::string::npos) continue;
    out.push_back(e.command);
    if (out.size() >= limit) break;
  }
  return out;
}

}  // namespace orvem::history
