#include "modules/stt/recogniser.h"

#include <dlfcn.h>

#include <mutex>
#include <string_view>

#include "core/log.h"
#include "core/paths.h"

namespace orvem::stt {

namespace {

constexpr std::string_view kLogTarget = "orvem_lib::modules::stt";

void library_log(int level, const char* line, void*) {
  if (!line) return;
  if (level == ORVEM_RECOGNISER_LOG_WARN) {
    log::warn(kLogTarget, line);
  } else {
    log::debug(kLogTarget, line);
  }
}

std::string unavailable(std::string_view why) { return "speech recognition is unavailable: " + std::string(why); }

constexpr uint32_t file_name_abi(std::string_view name) {
  uint32_t n = 0;
  for (char c : name.substr(std::string_view(ORVEM_RECOGNISER_FILE_PREFIX).size())) n = n * 10 + (c - '0');
  return n;
}
static_assert(std::string_view(ORVEM_RECOGNISER_FILE).starts_with(ORVEM_RECOGNISER_FILE_PREFIX) &&
                  file_name_abi(ORVEM_RECOGNISER_FILE) == ORVEM_RECOGNISER_ABI,
              "the module's file name must carry its interface version");

std::string last_dl_error() {
  const char* e = ::dlerror();
  return e ? std::string(e) : std::string("unknown error");
}

}  // namespace

std::vector<std::string> recogniser_candidates(const std::string& program_dir) {
  const std::string up = paths::parent(program_dir);
  return {up + "/lib/orvem/" ORVEM_RECOGNISER_FILE, program_dir + "/" ORVEM_RECOGNISER_FILE};
}

std::string recogniser_folder(const std::string& program_dir) {
  const std::string lib = paths::parent(program_dir) + "/lib/orvem";
  return paths::is_dir(lib) ? lib : program_dir;
}

Result<const orvem_recogniser*> open_recogniser(const std::string& path) {
  // RTLD_NOW: a module missing one of its libraries' symbols fails here, with the name, rather than
  // in the middle of a dictation. RTLD_LOCAL: its libraries' names stay out of the program's.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return err(unavailable(last_dl_error()));
  ::dlerror();
  auto entry = reinterpret_cast<orvem_recogniser_entry_fn>(::dlsym(handle, ORVEM_RECOGNISER_ENTRY));
  if (!entry) {
    auto why = last_dl_error();
    ::dlclose(handle);
    return err(unavailable(why));
  }
  const orvem_recogniser* table = entry();
  if (!table || table->abi != ORVEM_RECOGNISER_ABI) {
    ::dlclose(handle);
    return err(unavailable(path + " is of another version than the program (interface " +
                           std::to_string(table ? table->abi : 0) + ", expected " +
                           std::to_string(ORVEM_RECOGNISER_ABI) + ")"));
  }
  return table;
}

Result<const orvem_recogniser*> recogniser() {
  // One opening at a time, and the table kept once one succeeded: the module's library sets
  // process-wide state (its log hook, OpenBLAS's threads) that must be set up exactly once.
  static std::mutex mu;
  static const orvem_recogniser* loaded = nullptr;
  std::lock_guard lock(mu);
  if (loaded) return loaded;
  auto exe = paths::program_file();
  if (!exe) return err(unavailable("cannot find the program file: " + exe.error()));
  // When no candidate opens, the one that is there but failed says more than one that is missing.
  std::string why;
  bool why_exists = false;
  for (const auto& path : recogniser_candidates(paths::parent(*exe))) {
    auto r = open_recogniser(path);
    if (r) {
      (*r)->set_log(&library_log, nullptr);
      log::info(kLogTarget, "speech recogniser loaded from " + path);
      loaded = *r;
      return loaded;
    }
    const bool there = paths::exists(path);
    if (why.empty() || (there && !why_exists)) {
      why = r.error();
      why_exists = there;
    }
  }
  return err(why);
}

}  // namespace orvem::stt
