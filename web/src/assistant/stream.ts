// One streamed answer: the request goes out through the back end (which vets the address), the
// answer comes back as events on a channel and is decoded as it arrives. Stopping closes the
// channel, which ends the transfer at its next piece.
import { channel, errorText, invoke } from '../lib/bridge.ts';
import { bytesOf } from './providers.ts';
import { SseParser } from './sse.ts';
import { StreamDecoder, httpErrorText, transportErrorText, type RequestSpec, type StreamOutcome, type WireFormat } from './wire.ts';

type HttpStreamEvent =
  | { kind: 'headers'; status: number; headers: Record<string, string> }
  | { kind: 'chunk'; bytes: number[] }
  | { kind: 'end' }
  | { kind: 'error'; message: string };

export interface AnswerResult extends StreamOutcome {
  stopped: boolean;
}

export interface AnswerRun {
  readonly done: Promise<AnswerResult>;
  stop(): void;
}

/** The most of a failed answer's body kept for its message. */
const ERROR_BODY_MAX = 64 * 1024;
/**
 * The reply of the call and the events of its channel travel separately, so the reply can come
 * before the last pieces: the answer is complete once the channel's "end" (or "error") has come too.
 * A page that fell behind may never get it; then the reply counts after this long.
 */
const LAST_EVENT_WAIT_MS = 5000;

export function streamAnswer(format: WireFormat, req: RequestSpec, allowPrivateNetwork: boolean, onText: (added: string, total: string) => void): AnswerRun {
  const parser = new SseParser();
  const decoder = new StreamDecoder(format);
  let status = 0;
  let errorBody: number[] = [];
  let stopped = false;
  let finish!: (r: AnswerResult) => void;
  const done = new Promise<AnswerResult>((r) => (finish = r));
  let settled = false;
  const settle = (r: AnswerResult) => {
    if (settled) return;
    settled = true;
    finish(r);
  };

  const take = (events: ReturnType<SseParser['push']>) => {
    for (const ev of events) {
      const added = decoder.feed(ev);
      if (added) onText(added, decoder.outcome().text);
    }
  };

  let lastEvent!: () => void;
  const lastEventCame = new Promise<void>((r) => (lastEvent = r));
  const afterLastEvent = () =>
    Promise.race([lastEventCame, new Promise<void>((r) => setTimeout(r, LAST_EVENT_WAIT_MS))]);

  const ch = channel<HttpStreamEvent>((m) => {
    if (m.kind === 'end' || m.kind === 'error') lastEvent();
    if (stopped) return;
    if (m.kind === 'headers') status = m.status;
    else if (m.kind === 'chunk') {
      if (status >= 400) {
        if (errorBody.length < ERROR_BODY_MAX) errorBody = errorBody.concat(m.bytes.slice(0, ERROR_BODY_MAX - errorBody.length));
      } else take(parser.push(m.bytes));
    }
  });

  invoke('ai_http_stream', { url: req.url, method: 'POST', headers: req.headers, body: bytesOf(req.body), allowPrivateNetwork, onEvent: ch }).then(
    async () => {
      await afterLastEvent();
      ch.close();
      if (stopped) return;
      if (status >= 400) {
        settle({ text: '', toolCalls: [], stopReason: null, error: httpErrorText(status, new TextDecoder().decode(Uint8Array.from(errorBody))), stopped: false });
        return;
      }
      take(parser.end());
      settle({ ...decoder.outcome(), stopped: false });
    },
    async (e) => {
      await afterLastEvent();
      ch.close();
      if (stopped) return;
      const partial = decoder.outcome();
      settle({ ...partial, error: transportErrorText(errorText(e)), stopped: false });
    },
  );

  return {
    done,
    stop() {
      if (settled) return;
      stopped = true;
      ch.close();
      settle({ ...decoder.outcome(), toolCalls: [], stopped: true });
    },
  };
}
