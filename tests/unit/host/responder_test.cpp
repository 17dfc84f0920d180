#include "host/responder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orvem::host {
namespace {

struct Seen {
  std::optional<bool> ok;
  Json value;
  std::optional<std::string> text;
  int calls = 0;
};

Responder responder_for(Seen& seen, bool takes_text) {
  Responder::DeliverText text_sink;
  if (takes_text) {
    text_sink = [&seen](std::string t) {
      ++seen.calls;
      seen.text = std::move(t);
    };
  }
  return Responder(
      [&seen](bool ok, Json v) {
        ++seen.calls;
        seen.ok = ok;
        seen.value = std::move(v);
      },
      std::move(text_sink));
}

TEST(Responder, AReplyWrittenAsTextGoesOutAsItIsOrAsTheValueItHolds) {
  {
    Seen seen;
    Responder r = responder_for(seen, true);
    r.resolve_json_text(R"({"a":[1,"x"]})");
    r.resolve(Json(2));  // a second reply is never sent
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.text, R"({"a":[1,"x"]})");
  }
  {
    // A caller that only takes values (the in-process callers) gets the value the text holds.
    Seen seen;
    Responder r = responder_for(seen, false);
    r.resolve_json_text(R"({"a":[1,"x"]})");
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.ok, true);
    EXPECT_EQ(seen.value, Json::parse(R"({"a":[1,"x"]})"));
  }
  {
    // Text that is not JSON is an error reply, never an exception.
    Seen seen;
    {
      Responder r = responder_for(seen, false);
      r.resolve_json_text(R"({"a":)");
    }
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.ok, false);
    ASSERT_TRUE(seen.value.is_string());
    EXPECT_TRUE(seen.value.get<std::string>().starts_with("the reply could not be read"));
  }
}

}  // namespace
}  // namespace orvem::host
