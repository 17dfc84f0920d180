/*
 * Serves the skills list and read commands from the directory that skills_dir finds.
 */
#include "modules/skills/handlers.h"

#include "host/args.h"
#include "host/reply.h"
#include "modules/skills/skills.h"

namespace orvem::skills {

namespace {

void cmd_skills_list(host::App&, host::Request& req) {
  const auto dir = skills_dir();
  // With no skills directory the list is empty rather than an error, while skills_read below fails
  // with "no skills directory".
  if (!dir) return host::reply_ok(req, Json::array());
  auto skills = list_skills(*dir);
  if (!skills) return host::reply_error(req, skills.error());
  Json out = Json::array();
  for (const auto& s : *skills) out.push_back(skill_info_json(s));
  host::reply_ok(req, std::move(out));
}

void cmd_skills_read(host::App&, host::Request& req) {
  auto path = host::Args(req).text("path");
  if (!path) return host::reply_error(req, path.error());
  const auto dir = skills_dir();
  if (!dir) return host::reply_error(req, "no skills directory");
  // The path and the directory both go to read_skill, and its error text is replied unchanged.
  auto body = read_skill(*dir, *path);
  if (!body) return host::reply_error(req, body.error());
  host::reply_ok(req, std::move(*body));
}

}  // namespace

std::span<const host::HandlerEntry> command_handlers() {
  // The table has static storage, so the span it returns stays valid for the caller.
  static constexpr host::HandlerEntry kHandlers[] = {
      {"skills_list", &cmd_skills_list},
      {"skills_read", &cmd_skills_read},
  };
  return kHandlers;
}

}  // namespace orvem::skills
