// Bindings of handlers to the command table: every binding names a command of the table once, and
// every built handler reads exactly the arguments the table declares, in the declared order, so the
// two lists cannot drift apart.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_table.h"
#include "app/startup.h"
#include "support/fake_webview.h"

namespace orvem {
namespace {

using testing::Caller;

void noop_handler(host::App&, host::Request&) {}

TEST(CommandBindings, EveryAreaBindsOnlyCommandsOfTheTableAndEachAtMostOnce) {
  EXPECT_EQ(app::check_bindings(app::command_bindings()), std::nullopt);

  const host::HandlerEntry misspelt[] = {{"fs_stats", &noop_handler}};
  EXPECT_EQ(app::check_bindings(misspelt), "handler bound to `fs_stats`, which is no command of the table");
  const host::HandlerEntry doubled[] = {{"fs_stat", &noop_handler}, {"fs_stat", &noop_handler}};
  EXPECT_EQ(app::check_bindings(doubled), "command `fs_stat` is bound twice");
  const host::HandlerEntry null_handler[] = {{"fs_stat", nullptr}};
  EXPECT_EQ(app::check_bindings(null_handler), "null handler bound to `fs_stat`");

  // Every command needs its handler: the table's own list minus one is refused, naming the one.
  std::vector<host::HandlerEntry> all = app::command_bindings();
  for (auto it = all.begin(); it != all.end(); ++it) {
    if (it->name != "git_stash_pop") continue;
    all.erase(it);
    break;
  }
  ASSERT_EQ(all.size(), app::command_table().size() - 1);
  EXPECT_EQ(app::check_bindings(all), "command `git_stash_pop` has no handler");
}

struct Declared {
  std::string key;
  std::string kind;
};

std::vector<Declared> declared_args(std::string_view list) {
  std::vector<Declared> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    const auto colon = item.find(':');
    out.push_back({std::string(item.substr(0, colon)), std::string(item.substr(colon + 1))});
  }
  return out;
}

// A value every reader of `kind` accepts; none where no simple value is valid (records).
std::optional<Json> valid_value(const std::string& kind) {
  if (kind == "text" || kind == "text?") return Json("x");
  if (kind == "u16" || kind == "u32" || kind == "u32?" || kind == "int?") return Json(1);
  if (kind == "bool" || kind == "bool?") return Json(true);
  if (kind == "texts" || kind == "texts?") return Json::array({"x"});
  if (kind == "map") return Json::object();
  if (kind == "bytes") return Json::array();
  if (kind == "channel") return Json(Caller::channel_arg(1));
  if (kind == "workspace") return Json(nullptr);
  return std::nullopt;
}

class HandlerArguments : public ::testing::Test {
 protected:
  HandlerArguments() { app::register_managed_states(app_, std::nullopt); }
  host::App app_;
  Caller caller_{app_};
};

// For every built command and every declared argument k: with the arguments before k valid and k of
// a shape no reader accepts, the handler must reject with the table's own text for argument k. A
// handler that reads another key, another order or another kind answers differently. Nothing runs:
// every call is rejected before its work starts.
TEST_F(HandlerArguments, EveryBuiltHandlerReadsTheDeclaredArgumentsInOrder) {
  int checked = 0;
  for (const auto& spec : app::command_table()) {
    if (spec.args.empty() || spec.args.find(":raw") != std::string_view::npos) continue;
    const auto args = declared_args(spec.args);
    Json payload = Json::object();
    for (const auto& arg : args) {
      Json bad = payload;
      bad[arg.key] = Json::array({Json::array()});
      host::Request probe;
      probe.name = std::string(spec.name);
      probe.payload = bad;
      const auto expected = app::read_declared_args(spec, probe);
      ASSERT_TRUE(expected.has_value()) << spec.name << " accepts [[]] for " << arg.key;
      const auto r = caller_.call(std::string(spec.name), bad);
      ASSERT_TRUE(r.done) << spec.name;
      EXPECT_FALSE(r.ok) << spec.name << " ran with a bad " << arg.key;
      if (arg.kind.starts_with("record")) {
        // A record's own reader words its shape errors (a record may also be written as a sequence);
        // it must still be this argument that is refused.
        const std::string frame = "invalid args `" + arg.key + "` for command `" + std::string(spec.name) + "`: ";
        EXPECT_TRUE(r.value.is_string() && r.value.get<std::string>().starts_with(frame)) << spec.name << ": " << r.value;
      } else {
        EXPECT_EQ(r.value, Json(*expected)) << spec.name << ": argument " << arg.key;
      }
      ++checked;
      const auto good = valid_value(arg.kind);
      if (!good) break;  // a record: its fields are its owner's to read
      payload[arg.key] = *good;
    }
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace orvem
