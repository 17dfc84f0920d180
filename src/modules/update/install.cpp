#include "modules/update/install.h"

#include <sodium.h>

#include <vector>

#include "core/atomic_file.h"

namespace orvem::update {

Result<PublicKey> configured_public_key(std::string_view base64_key_file) {
  if (sodium_init() < 0) return err("cryptography library failed to start");
  if (base64_key_file.empty()) return err("malformed public key: the setting is empty");
  std::vector<char> text(base64_key_file.size() + 1);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), base64_key_file.data(),
                        base64_key_file.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != base64_key_file.data() + base64_key_file.size())
    return err("malformed public key: the setting is not base64");
  return parse_public_key(std::string_view(text.data(), len));
}

Status install_update(const std::string& program_path, std::string_view download, std::string_view signature_text,
                      const PublicKey& key) {
  Result<Signature> sig = parse_signature(signature_text);
  if (!sig) return std::move(sig).take_error();
  Result<std::string> checked = verify(key, *sig, download);
  if (!checked) return std::move(checked).take_error();
  AtomicWriteOptions opts;
  opts.through_last_link = true;
  opts.new_file_mode = 0755;
  return write_file_atomic(program_path, download, opts);
}

}  // namespace orvem::update
