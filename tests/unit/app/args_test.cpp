// Argument readers: every kind, its absent/null/wrong-type/raw-body behaviour and the exact texts.
#include <gtest/gtest.h>

#include "host/args.h"
#include "modules/workspace/workspace_env.h"

namespace orvem {
namespace {

using host::Args;
using host::Request;

// Builds a request whose payload is any JSON value, including a non-object array. The cases show
// that readers treat such an array as having no keys: required readers report kMissing, and
// optional ones accept it.
Request json_request(Json payload, std::string name = "cmd_x") {
  Request r;
  r.name = std::move(name);
  r.payload = std::move(payload);
  return r;
}

// Assigning a std::string makes the payload a raw body rather than JSON. Every named reader then
// refuses with the kBytes text, optional readers included.
Request raw_request(std::string body, std::string name = "cmd_x") {
  Request r;
  r.name = std::move(name);
  r.payload = std::move(body);
  return r;
}

// Reads `key` of `kind` from the payload; "" on success, else the error text.
std::string read(const Request& req, const std::string& kind, const std::string& key = "k") {
  const Args a(req);
  // Collapses any reader's result to "" on success or to its error text, so one comparison serves
  // every return type that converts to bool and has error().
  auto e = [](const auto& r) { return r ? std::string() : r.error(); };
  if (kind == "text") return e(a.text(key));
  if (kind == "text?") return e(a.opt_text(key));
  if (kind == "u16") return e(a.u16(key));
  if (kind == "u32") return e(a.u32(key));
  if (kind == "u32?") return e(a.opt_u32(key));
  if (kind == "int?") return e(a.opt_u64(key));
  if (kind == "bool") return e(a.boolean(key));
  if (kind == "bool?") return e(a.opt_bool(key));
  if (kind == "texts") return e(a.texts(key));
  if (kind == "texts?") return e(a.opt_texts(key));
  if (kind == "map") return e(a.map(key));
  if (kind == "bytes") return e(a.bytes(key));
  if (kind == "channel") return e(a.channel(key));
  // The workspace reader takes the whole Args and ignores `key`. Callers pass "workspace" as key
  // only to document which key the expected framing names.
  if (kind == "workspace") return e(workspace::read_workspace_arg(a));
  // An unknown kind fails the test and returns "?", which matches no expected text, so a misspelt
  // kind in a case cannot pass unnoticed.
  ADD_FAILURE() << "unknown kind " << kind;
  return "?";
}

// The text for an absent required key is itself framed("command cmd_x missing required key k"). It
// is also what a JSON payload that is not an object produces.
constexpr const char* kMissing = "invalid args `k` for command `cmd_x`: command cmd_x missing required key k";
// A body is present but is not keyed JSON, so no key can be looked up. Even optional readers
// answer with this rather than accepting.
constexpr const char* kBytes =
    "invalid args `k` for command `cmd_x`: command cmd_x expected a value for key k but the IPC call used a bytes "
    "payload";

// Channel-format errors in the table below are compared unframed, so they carry no "invalid args"
// prefix.
std::string framed(const std::string& cause, const std::string& key = "k") {
  return "invalid args `" + key + "` for command `cmd_x`: " + cause;
}

struct Case {
  const char* kind;
  Json payload;
  std::string expected;  // "" means accepted
};

// Optional readers accept absent, null and non-object payloads but still reject a present value of
// the wrong type; "map" behaves this way without a "?". Integer kinds are checked at their edges:
// 65535 and 4294967295 pass, one more fails as an invalid value, and a negative or string fails as
// a value or type error respectively.
TEST(Args, EveryKindAgainstAbsentNullWrongAndRaw) {
  const Json empty = Json::object();
  const Json arr = Json::array({1, 2});
  const std::vector<Case> cases = {
      // required text
      {"text", {{"k", "hi"}}, ""},
      {"text", empty, kMissing},
      {"text", {{"k", nullptr}}, framed("invalid type: null, expected a string")},
      {"text", {{"k", 5}}, framed("invalid type: integer `5`, expected a string")},
      {"text", {{"k", 1.5}}, framed("invalid type: floating point `1.5`, expected a string")},
      {"text", {{"k", true}}, framed("invalid type: boolean `true`, expected a string")},
      {"text", {{"k", Json::array()}}, framed("invalid type: sequence, expected a string")},
      {"text", {{"k", Json::object()}}, framed("invalid type: map, expected a string")},
      {"text", arr, kMissing},  // JSON that is not an object
      // optional text
      {"text?", empty, ""},
      {"text?", {{"k", nullptr}}, ""},
      {"text?", arr, ""},
      {"text?", {{"k", 5}}, framed("invalid type: integer `5`, expected a string")},
      // integers
      {"u16", {{"k", 65535}}, ""},
      {"u16", {{"k", 70000}}, framed("invalid value: integer `70000`, expected u16")},
      {"u16", {{"k", -1}}, framed("invalid value: integer `-1`, expected u16")},
      {"u16", empty, kMissing},
      {"u16", {{"k", "1"}}, framed("invalid type: string \"1\", expected u16")},
      {"u32", {{"k", 4294967295ull}}, ""},
      {"u32", {{"k", 4294967296ull}}, framed("invalid value: integer `4294967296`, expected u32")},
      {"u32", {{"k", 2.5}}, framed("invalid type: floating point `2.5`, expected u32")},
      {"u32?", empty, ""},
      {"u32?", {{"k", nullptr}}, ""},
      {"u32?", {{"k", -3}}, framed("invalid value: integer `-3`, expected u32")},
      {"int?", {{"k", 18446744073709551615ull}}, ""},
      {"int?", {{"k", -1}}, framed("invalid value: integer `-1`, expected u64")},
      // booleans
      {"bool", {{"k", false}}, ""},
      {"bool", empty, kMissing},
      {"bool", {{"k", 0}}, framed("invalid type: integer `0`, expected a boolean")},
      {"bool?", {{"k", nullptr}}, ""},
      {"bool?", {{"k", "yes"}}, framed("invalid type: string \"yes\", expected a boolean")},
      // lists and maps
      {"texts", {{"k", Json::array({"a", "b"})}}, ""},
      {"texts", empty, kMissing},
      {"texts", {{"k", "a"}}, framed("invalid type: string \"a\", expected a sequence")},
      {"texts", {{"k", Json::array({"a", 1})}}, framed("invalid type: integer `1`, expected a string")},
      {"texts?", {{"k", nullptr}}, ""},
      {"map", empty, ""},
      {"map", {{"k", nullptr}}, ""},
      {"map", {{"k", {{"A", "1"}}}}, ""},
      {"map", {{"k", {{"A", 1}}}}, framed("invalid type: integer `1`, expected a string")},
      {"map", {{"k", Json::array()}}, framed("invalid type: sequence, expected a map")},
      {"bytes", {{"k", Json::array({0, 255})}}, ""},
      {"bytes", {{"k", Json::array({256})}}, framed("invalid value: integer `256`, expected u8")},
      {"bytes", {{"k", "abc"}}, framed("invalid type: string \"abc\", expected a sequence")},
      // channels
      {"channel", {{"k", "__CHANNEL__:12"}}, ""},
      {"channel", {{"k", "__CHANNEL__:+12"}}, ""},
      {"channel", {{"k", "__CHANNEL__:4294967295"}}, ""},
      {"channel", {{"k", "__CHANNEL__:"}},
       "invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format"},
      {"channel", {{"k", "__CHANNEL__:x12"}},
       "invalid channel value `__CHANNEL__:x12`, expected a string in the `__CHANNEL__:ID` format"},
      {"channel", {{"k", "__CHANNEL__:4294967296"}},
       "invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` format"},
      {"channel", {{"k", "12"}}, "invalid channel value `12`, expected a string in the `__CHANNEL__:ID` format"},
      {"channel", {{"k", 12}}, framed("invalid type: integer `12`, expected a string")},
      {"channel", empty, kMissing},
  };
  // Each failure prints its kind and the dumped payload so the failing row can be found among the
  // cases.
  for (const auto& c : cases) {
    EXPECT_EQ(read(json_request(c.payload), c.kind), c.expected) << c.kind << " with " << c.payload.dump();
  }
}

// Unlike the non-object JSON payload, which optional readers accept, a raw body makes every reader
// return kBytes, whether optional or required.
TEST(Args, RawBodyFailsEveryNamedArgumentEvenOptionalOnes) {
  for (const char* kind : {"text", "text?", "u16", "u32", "u32?", "int?", "bool", "bool?", "texts", "texts?", "map",
                           "bytes", "channel"}) {
    EXPECT_EQ(read(raw_request("abc"), kind), kBytes) << kind;
  }
  // The workspace reader gives the same raw-body text, framed with its own key `workspace`.
  EXPECT_EQ(read(raw_request("abc"), "workspace", "workspace"),
            "invalid args `workspace` for command `cmd_x`: command cmd_x expected a value for key workspace but the "
            "IPC call used a bytes payload");
}

// The moving reader of large texts answers as the copying one, and leaves the request's other
// arguments as they were.
TEST(Args, TakeTextAnswersAsTextAndMovesTheValue) {
  // These are the text cases: success, absent, null, integer, sequence and non-object. The
  // expected text comes from the copying reader on the same request before take_text runs, so both
  // readers must word every outcome identically.
  for (const Json& payload : {Json{{"k", "hi"}}, Json::object(), Json{{"k", nullptr}}, Json{{"k", 5}},
                              Json{{"k", Json::array()}}, Json::array({1, 2})}) {
    Request req = json_request(payload);
    const std::string want = read(req, "text");
    auto taken = host::take_text(req, "k");
    EXPECT_EQ(taken ? std::string() : taken.error(), want) << payload.dump();
  }
  Request raw = raw_request("abc");
  // A raw body gives take_text the same bytes-payload text as the copying readers.
  EXPECT_EQ(host::take_text(raw, "k").error(), kBytes);

  // 1 << 20 is 1048576 characters, so this checks the moved value arrives whole. Reading "path"
  // afterwards checks that taking `k` left the other key readable.
  const std::string big(1 << 20, 'x');
  Request req = json_request({{"path", "/p"}, {"k", big}});
  auto taken = host::take_text(req, "k");
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, big);
  auto path = Args(req).text("path");
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, "/p");
}

// The input is a, quote, b, backslash, c, newline. The message shows it quoted with the quote and
// backslash escaped and the newline written as \n.
TEST(Args, StringsInMessagesAreQuotedAndEscaped) {
  EXPECT_EQ(read(json_request({{"k", "a\"b\\c\n"}}), "u32"),
            framed("invalid type: string \"a\\\"b\\\\c\\n\", expected u32"));
}

// Id 7 is parsed from the `__CHANNEL__:7` string. send returns false because the request came from
// no web view, so there is nowhere to deliver.
TEST(Args, ChannelIsBoundToTheCallingPage) {
  auto req = json_request({{"k", "__CHANNEL__:7"}});
  auto ch = Args(req).channel("k");
  ASSERT_TRUE(ch);
  EXPECT_EQ(ch->id(), 7u);
  EXPECT_FALSE(ch->send(Json(1)));  // no web view: nothing to deliver to
}

struct WsCase {
  Json payload;
  std::string expected;  // "none", "local", "wsl:NAME", or the error text
};

// Either form is accepted: an object tagged by "kind", where unknown fields such as "extra" are
// ignored, or an array of the tag followed by its fields. A tag must match case exactly ("Local"
// is refused). For ["wsl"] the length reported is 0, so the count excludes the tag.
TEST(Args, WorkspaceForms) {
  // Workspace errors are framed with the key `workspace` instead of `k`.
  const auto ws = [](const std::string& cause) { return framed(cause, "workspace"); };
  const std::vector<WsCase> cases = {
      {Json::object(), "none"},
      {{{"workspace", nullptr}}, "none"},
      {Json::array({1}), "none"},
      {{{"workspace", {{"kind", "local"}, {"extra", 1}}}}, "local"},
      {{{"workspace", {{"kind", "wsl"}, {"distro", "Ubuntu"}}}}, "wsl:Ubuntu"},
      {{{"workspace", Json::array({"wsl", "Debian"})}}, "wsl:Debian"},
      {{{"workspace", Json::array({"local"})}}, "local"},
      {{{"workspace", {{"kind", "wsl"}}}}, ws("missing field `distro`")},
      {{{"workspace", {{"kind", "wsl"}, {"distro", 3}}}}, ws("invalid type: integer `3`, expected a string")},
      {{{"workspace", {{"kind", "Local"}}}}, ws("unknown variant `Local`, expected `local` or `wsl`")},
      {{{"workspace", {{"distro", "x"}}}}, ws("missing field `kind`")},
      {{{"workspace", true}}, ws("invalid type: boolean `true`, expected internally tagged enum WorkspaceEnv")},
      {{{"workspace", "local"}}, ws("invalid type: string \"local\", expected internally tagged enum WorkspaceEnv")},
      {{{"workspace", Json::array({"wsl"})}},
       ws("invalid length 0, expected struct variant WorkspaceEnv::Wsl with 1 element")},
  };
  for (const auto& c : cases) {
    auto req = json_request(c.payload);
    auto r = workspace::read_workspace_arg(Args(req));
    std::string got;
    // The result has three outcomes: an error text, an empty value meaning no workspace was given,
    // or a present environment rendered as "local" or "wsl:" plus its distro.
    if (!r) {
      got = r.error();
    } else if (!*r) {
      got = "none";
    } else {
      got = (*r)->is_wsl() ? "wsl:" + (*r)->distro : "local";
    }
    EXPECT_EQ(got, c.expected) << c.payload.dump();
  }
}

// debug_text names the variant and, for wsl, quotes the distro with the same escaping as the error
// messages: the embedded quote becomes backslash-quote.
TEST(Args, WorkspaceDebugText) {
  EXPECT_EQ(workspace::WorkspaceEnv::local().debug_text(), "Local");
  EXPECT_EQ(workspace::WorkspaceEnv::wsl("Ub\"untu").debug_text(), "Wsl { distro: \"Ub\\\"untu\" }");
}

}  // namespace
}  // namespace orvem
