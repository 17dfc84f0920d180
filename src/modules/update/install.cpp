#include "modules/update/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "core/atomic_file.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "host/page_extension.h"
#include "modules/fs/image.h"
#include "modules/update/release_archive.h"

namespace orvem::update {

Result<PublicKey> configured_public_key(std::string_view base64_key_file) {
  if (base64_key_file.empty()) return err("malformed public key: the setting is empty");
  Result<std::string> text = fs::base64_decode(base64_key_file);
  if (!text) return err("malformed public key: the setting is not base64");
  return parse_public_key(*text);
}

bool is_placeholder_key(const PublicKey& key) {
  auto zero = [](uint8_t b) { return b == 0; };
  return std::all_of(key.key_id.begin(), key.key_id.end(), zero) && std::all_of(key.key.begin(), key.key.end(), zero);
}

namespace {

Status writable(const std::string& dir) {
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return err("cannot write to " + dir + ": " + last_os_error());
  return ok_status();
}

// Modules whose interface neither the running program nor the new one loads: left by an earlier
// update for the program that was running then.
void remove_unused_modules(const std::string& dir, uint32_t keep_a, uint32_t keep_b) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const int dfd = ::dirfd(d);
  std::vector<std::string> unused;
  while (const dirent* e = ::readdir(d)) {
    uint32_t abi = 0;
    if (recogniser_file_abi(e->d_name, abi) && abi != keep_a && abi != keep_b) unused.emplace_back(e->d_name);
  }
  for (const auto& name : unused) ::unlinkat(dfd, name.c_str(), 0);
  ::closedir(d);
}

// Likewise for the extensions' folders: the extension goes, and its folder with it when nothing else
// is left there.
void remove_unused_extensions(const std::string& dir, uint32_t keep_a, uint32_t keep_b) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> unused;
  while (const dirent* e = ::readdir(d)) {
    uint32_t protocol = 0;
    if (host::page_extension_folder_protocol(e->d_name, protocol) && protocol != keep_a && protocol != keep_b)
      unused.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const auto& name : unused) {
    const std::string folder = dir + "/" + name;
    ::unlink((folder + "/" ORVEM_PAGE_EXTENSION_FILE).c_str());
    ::rmdir(folder.c_str());
  }
}

// What an install has put in place that only the new program can use: taken away again when the
// program itself could not be put in place, so that the old program finds what it found before.
struct ForTheNewProgram {
  std::vector<std::string> files, folders;
  void take_away() const {
    for (const auto& f : files) ::unlink(f.c_str());
    for (const auto& f : folders) ::rmdir(f.c_str());
  }
};

bool present(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Status check_writable(const InstallTarget& target) {
  auto program = paths::canonicalize(target.program);
  if (!program) return err("cannot find the program file " + target.program + ": " + program.error());
  if (Status s = writable(paths::parent(*program)); !s) return s;
  if (Status s = writable(target.module_dir); !s) return s;
  // An update of the same protocol replaces the extension in this folder.
  const std::string extension_dir =
      target.module_dir + "/" + host::page_extension_folder_name(target.running_page_protocol);
  if (target.running_page_protocol != 0 && paths::is_dir(extension_dir)) return writable(extension_dir);
  return ok_status();
}

Status install_release(const InstallTarget& target, std::string_view archive, std::string_view signature_text,
                       const PublicKey& key, uint64_t max_unpacked) {
  Result<Signature> sig = parse_signature(signature_text);
  if (!sig) return std::move(sig).take_error();
  Result<std::string> checked = verify(key, *sig, archive);
  if (!checked) return std::move(checked).take_error();
  auto release = read_release_archive(archive, max_unpacked);
  if (!release) return std::move(release).take_error();
  if (Status s = check_writable(target); !s) return s;

  AtomicWriteOptions opts;
  opts.through_last_link = true;
  opts.new_file_mode = 0755;
  ForTheNewProgram added;
  const std::string module_path = target.module_dir + "/" + release->module_name;
  const bool module_existed = present(module_path);
  const std::string extension_dir = target.module_dir + "/" + host::page_extension_folder_name(release->page_protocol);
  const std::string extension_path = extension_dir + "/" ORVEM_PAGE_EXTENSION_FILE;
  if (!paths::is_dir(extension_dir)) {
    if (::mkdir(extension_dir.c_str(), 0755) != 0) return err("create " + extension_dir + ": " + last_os_error());
    added.folders.push_back(extension_dir);
  }
  const bool extension_existed = present(extension_path);
  // The prepared files' temporaries are gone once this returns, so a folder made for the extension
  // can be taken away after it.
  Status placed = [&]() -> Status {
    auto module = prepare_file_atomic(module_path, release->module, opts);
    if (!module) return std::move(module).take_error();
    auto extension = prepare_file_atomic(extension_path, release->extension, opts);
    if (!extension) return std::move(extension).take_error();
    auto program = prepare_file_atomic(target.program, release->program, opts);
    if (!program) return std::move(program).take_error();
    // A module or extension of a new version goes in beside the old program's, which stays; one of
    // the same version replaces it, and the old program loads it as well as its own.
    if (Status s = module->commit(); !s) return s;
    if (!module_existed) added.files.push_back(module_path);
    if (Status s = extension->commit(); !s) return s;
    if (!extension_existed) added.files.push_back(extension_path);
    return program->commit();
  }();
  if (!placed) {
    added.take_away();
    return placed;
  }
  remove_unused_modules(target.module_dir, target.running_abi, release->module_abi);
  remove_unused_extensions(target.module_dir, target.running_page_protocol, release->page_protocol);
  return ok_status();
}

}  // namespace orvem::update
