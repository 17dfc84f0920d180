import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Dictation, remedyFor, type DictationBackend, type Phase } from './controller.ts';

// A back end whose replies the test releases one at a time, like the real one answering later.
function backend() {
  const calls: string[] = [];
  const pending: { resolve(v?: unknown): void; reject(e: unknown): void }[] = [];
  const wait = <T>(name: string) =>
    new Promise<T>((resolve, reject) => {
      calls.push(name);
      pending.push({ resolve: resolve as (v?: unknown) => void, reject });
    });
  const b: DictationBackend = {
    start: () => wait<void>('start'),
    stopAndTranscribe: () => wait<string>('stop'),
    cancel: () => {
      calls.push('cancel');
      return Promise.resolve();
    },
  };
  const settle = async (v?: unknown, fail = false) => {
    const p = pending.shift()!;
    if (fail) p.reject(v);
    else p.resolve(v);
    await new Promise((r) => setTimeout(r, 0));
  };
  return { b, calls, settle };
}

function target() {
  const got: string[] = [];
  return { got, t: { insertText: (s: string) => void got.push(s) } };
}

test('record, stop: the trimmed text goes into the target once; a second press while busy starts nothing', async () => {
  const { b, calls, settle } = backend();
  const d = new Dictation(b);
  const phases: Phase[] = [];
  d.subscribe((v) => phases.push(v.phase));
  const { got, t } = target();
  void d.toggle(t);
  void d.toggle(t); // still starting
  await settle();
  void d.toggle(t); // stops
  void d.toggle(t); // transcribing
  await settle(' Hello\n');
  assert.deepEqual(got, ['Hello']);
  assert.deepEqual(calls, ['start', 'stop']);
  assert.deepEqual(phases, ['starting', 'recording', 'transcribing', 'idle']);
  assert.equal(d.state.error, null);
});

test('errors are kept with their target and point where they can be mended', async () => {
  const cases: [string, 'start' | 'stop', string, ReturnType<typeof remedyFor>][] = [
    ['no microphone', 'start', 'no default input device', 'input'],
    ['already recording elsewhere', 'start', 'already recording', null],
    ['model missing', 'stop', "model 'tiny' is not installed \u2014 download it first", 'models'],
    ['broken model', 'stop', 'load model: Failed to create a new whisper context.', 'models'],
    ['silence', 'stop', 'no audio captured', null],
  ];
  for (const [name, where, message, remedy] of cases) {
    const { b, calls, settle } = backend();
    const d = new Dictation(b);
    const { got, t } = target();
    void d.start(t);
    if (where === 'stop') {
      await settle();
      void d.stop();
    }
    await settle(message, true);
    assert.equal(d.state.phase, 'idle', name);
    assert.equal(d.state.error, message, name);
    assert.equal(d.state.remedy, remedy, name);
    assert.equal(d.state.target, t, name);
    assert.deepEqual(got, [], name);
    // A failed stop never leaves the microphone open behind the error.
    assert.deepEqual(calls, where === 'stop' ? ['start', 'stop', 'cancel'] : ['start'], name);
    d.dismissError();
    assert.equal(d.state.error, null, name);
  }
});

test('nothing recognised inserts nothing and says so', async () => {
  const { b, settle } = backend();
  const d = new Dictation(b);
  const { got, t } = target();
  void d.start(t);
  await settle();
  void d.stop();
  await settle('   ');
  assert.deepEqual(got, []);
  assert.match(d.state.error ?? '', /Nothing was recognised/);
});

test('cancel drops the recording, also one cancelled while the microphone was still starting', async () => {
  const { b, calls, settle } = backend();
  const d = new Dictation(b);
  const { got, t } = target();
  void d.start(t);
  await settle();
  await d.cancel();
  assert.equal(d.state.phase, 'idle');
  void d.start(t);
  void d.cancel(); // before the start replied
  await settle();
  assert.equal(d.state.phase, 'idle');
  assert.deepEqual(calls, ['start', 'cancel', 'start', 'cancel']);
  assert.deepEqual(got, []);
  assert.equal(d.state.error, null);
});
