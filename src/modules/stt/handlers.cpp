/*
 * Maps command names to handlers that read request arguments, call the speech-to-text functions
 * and reply. Downloading and transcribing answer later: the Responder is moved out of the request
 * into a shared_ptr that the completion callback captures, so the reply can come after the handler
 * returns. Downloads run on the runtime's blocking-task pool, because stt_download_model blocks
 * for the whole transfer.
 */
#include "modules/stt/handlers.h"

#include <memory>

#include "host/args.h"
#include "host/reply.h"
#include "modules/stt/capture.h"
#include "modules/stt/download.h"
#include "modules/stt/models.h"
#include "modules/stt/transcribe.h"

namespace orvem::stt {

namespace {

void cmd_stt_model_states(host::App& app, host::Request& req) {
  host::reply(req, stt_model_states(app, app.state<SttState>()));
}

void cmd_stt_model_state(host::App& app, host::Request& req) {
  // A missing or invalid `model` argument is answered with an error before any state is touched.
  auto model = host::Args(req).text("model");
  if (!model) return host::reply_error(req, model.error());
  host::reply(req, stt_model_state(app, app.state<SttState>(), *model));
}

void cmd_stt_delete_model(host::App& app, host::Request& req) {
  auto model = host::Args(req).text("model");
  if (!model) return host::reply_error(req, model.error());
  host::reply_status(req, stt_delete_model(app, *model));
}

void cmd_stt_download_model(host::App& app, host::Request& req) {
  auto model = host::Args(req).text("model");
  if (!model) return host::reply_error(req, model.error());
  // After the move, the reply goes only through `responder`, never through `req`.
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  auto* state = &app.state<SttState>();
  // The task captures `app` by reference and the state by pointer, so both must outlive the
  // download.
  app.runtime().spawn_blocking<Unit>(
      [&app, state, model = *model]() -> Result<Unit> { return stt_download_model(app, *state, model); },
      [responder](Result<Unit> r) {
        if (r) {
          // Success resolves with null; the caller learns the outcome only from resolve or reject.
          responder->resolve(nullptr);
        } else {
          responder->reject(r.error());
        }
      });
}

void cmd_stt_start_recording(host::App& app, host::Request& req) {
  host::reply_status(req, stt_start_recording(app.state<SttState>()));
}

void cmd_stt_cancel_recording(host::App& app, host::Request& req) {
  // Always replies ok, including when no recording was running.
  stt_cancel_recording(app.state<SttState>());
  host::reply_ok(req);
}

void cmd_stt_stop_and_transcribe(host::App& app, host::Request& req) {
  const host::Args a(req);
  auto model = a.text("model");
  if (!model) return host::reply_error(req, model.error());
  // `language` is optional; only a malformed value is an error.
  auto language = a.opt_text("language");
  if (!language) return host::reply_error(req, language.error());
  auto responder = std::make_shared<host::Responder>(std::move(req.responder));
  try {
    stt_stop_and_transcribe(app, app.state<SttState>(), *model, *language, [responder](Result<std::string> r) {
      if (r) {
        responder->resolve(Json(std::move(*r)));
      } else {
        responder->reject(r.error());
      }
    });
  } catch (const std::exception& e) {
    // `done()` keeps a responder that was already settled before the throw from being answered
    // twice.
    if (!responder->done()) responder->reject(std::string("transcription task failed: ") + e.what());
  }
}

}  // namespace

std::span<const host::HandlerEntry> command_handlers() {
  // The static array gives the returned span a lifetime of the whole program.
  static constexpr host::HandlerEntry kHandlers[] = {
      {"stt_model_states", &cmd_stt_model_states},
      {"stt_model_state", &cmd_stt_model_state},
      {"stt_download_model", &cmd_stt_download_model},
      {"stt_delete_model", &cmd_stt_delete_model},
      {"stt_start_recording", &cmd_stt_start_recording},
      {"stt_cancel_recording", &cmd_stt_cancel_recording},
      {"stt_stop_and_transcribe", &cmd_stt_stop_and_transcribe},
  };
  return kHandlers;
}

}  // namespace orvem::stt
