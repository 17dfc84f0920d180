// The host side of calls and channel delivery, per message.
#include <benchmark/benchmark.h>

#include "host/ipc_wire.h"
#include "host/page_outbox.h"

namespace orvem::host {
namespace {

void AcceptCall(benchmark::State& state) {
  ipc::HttpRequest r;
  r.method = "POST";
  r.path = "/ipc/fs_read_file";
  r.headers = {{"Content-Type", "application/json"}, {"Orvem-Invoke-Key", "0123456789abcdefghij"},
               {"Accept", "*/*"}, {"Referer", "orvem://localhost/"}};
  r.body = R"({"path":"/home/me/project/src/main.cpp","workspace":{"kind":"local"}})";
  r.document_uri = "orvem://localhost/index.html";
  for (auto _ : state) benchmark::DoNotOptimize(ipc::accept_call(r, "0123456789abcdefghij"));
}
BENCHMARK(AcceptCall);

// Every message is let in whatever the budget: no page reports what it consumed here.
constexpr PageOutbox::Admit kAlways{PageOutbox::Admit::Always, std::nullopt};

// Takes what is queued as the page gets it, batch by batch.
void drain(PageOutbox& box, PageOutbox::Batch& batch) {
  while (box.take_batch(batch, PageOutbox::kMaxBatchBytes)) {
    benchmark::DoNotOptimize(batch.entries.data());
    benchmark::DoNotOptimize(batch.bytes.data());
    box.batch_done();
  }
}

// Terminal output: raw chunks of `range(0)` bytes pushed and taken as batches.
void RawChannelBatches(benchmark::State& state) {
  const std::string chunk(static_cast<size_t>(state.range(0)), 'x');
  PageOutbox box;
  PageOutbox::Batch batch;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) (void)box.push_channel(1, chunk, kAlways);
    drain(box, batch);
  }
  state.SetBytesProcessed(state.iterations() * 64 * state.range(0));
}
BENCHMARK(RawChannelBatches)->Arg(256)->Arg(4096)->Arg(65536);

// Small JSON messages (chat deltas, events).
void JsonChannelBatches(benchmark::State& state) {
  PageOutbox box;
  PageOutbox::Batch batch;
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      (void)box.push_channel(7, Json{{"kind", "delta"}, {"text", "hello world"}, {"n", i}}, kAlways);
    }
    drain(box, batch);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(JsonChannelBatches);

}  // namespace
}  // namespace orvem::host
