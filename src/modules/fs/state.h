// Managed states of the project-files area: file watching and the interactive content search.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace orvem::fs {

struct FsWatchRecord;

// Watched directories with reference counts and the watcher; absent until the first fs_watch_add.
struct FsWatchState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::fs::watch::FsWatchState";
  std::mutex mu;
  std::shared_ptr<FsWatchRecord> record;  // shared_ptr: deletable where the record's type is unknown
};

// An interactive content search runs while the counter still holds the value its own start set.
struct ContentSearchState {
  static constexpr std::string_view kTypeName = "orvem_lib::modules::fs::grep::ContentSearchState";
  std::atomic<uint64_t> generation{0};
};

}  // namespace orvem::fs
