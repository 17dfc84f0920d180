/*
 * Parses the optional workspace argument into a WorkspaceEnv, formats it for logs, and supplies
 * this platform's fixed WSL error. parse accepts an object tagged by "kind" or an array whose
 * first element is the tag, and words its errors through the shared JSON message helpers.
 */
#include "modules/workspace/workspace_env.h"

#include "core/json_messages.h"

namespace orvem::workspace {

namespace jm = orvem::jsonmsg;

namespace {
constexpr std::string_view kEnumExpect = "internally tagged enum WorkspaceEnv";
constexpr std::string_view kWslExpect = "struct variant WorkspaceEnv::Wsl";

Result<WorkspaceEnv> parse(const Json& v) {
  if (v.is_object()) {
    auto kind = v.find("kind");
    if (kind == v.end()) return err(jm::missing_field("kind"));
    if (!kind->is_string()) return err(jm::invalid_type(*kind, "variant identifier"));
    const auto& tag = kind->get_ref<const std::string&>();
    // For "local" any other field, including distro, is ignored.
    if (tag == "local") return WorkspaceEnv::local();
    if (tag != "wsl") return err(jm::unknown_variant(tag, {"local", "wsl"}));
    auto d = jm::field_string(v, "distro");
    if (!d) return std::move(d).take_error();
    return WorkspaceEnv::wsl(std::move(*d));
  }
  if (v.is_array()) {
    if (v.empty()) return err(jm::invalid_length(0, kEnumExpect));
    const Json& tagv = v[0];
    if (!tagv.is_string()) return err(jm::invalid_type(tagv, "variant identifier"));
    const auto& tag = tagv.get_ref<const std::string&>();
    if (tag == "local") return WorkspaceEnv::local();
    if (tag != "wsl") return err(jm::unknown_variant(tag, {"local", "wsl"}));
    // The array form takes the distro as its second element; further elements are ignored.
    if (v.size() < 2) return err(jm::invalid_length(0, std::string(kWslExpect) + " with 1 element"));
    auto d = jm::as_string(v[1]);
    if (!d) return std::move(d).take_error();
    return WorkspaceEnv::wsl(std::move(*d));
  }
  return err(jm::invalid_type(v, kEnumExpect));
}
}  // namespace

std::string WorkspaceEnv::debug_text() const {
  if (kind == Kind::Local) return "Local";
  return "Wsl { distro: " + jm::debug_quoted(distro) + " }";
}

Result<std::optional<WorkspaceEnv>> read_workspace_arg(const host::Args& args) {
  auto v = args.optional("workspace");
  if (!v) return std::move(v).take_error();
  if (!*v) return std::optional<WorkspaceEnv>();
  auto w = parse(**v);
  // The parse error is wrapped with the argument's name by args.frame.
  if (!w) return err(args.frame("workspace", w.error()));
  return std::optional<WorkspaceEnv>(std::move(*w));
}

// The distro is ignored; the text is the same for every call.
std::string wsl_unavailable_error(std::string) { return "WSL is only available on Windows"; }

}  // namespace orvem::workspace
