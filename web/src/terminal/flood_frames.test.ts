import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Terminal } from '@xterm/xterm';
import { FloodFrames } from './flood_frames.ts';

// A terminal's frame debouncer as xterm.js has it: it asks for a frame when something is to be drawn
// and none is pending, and the frame draws.
function fakeTerminal() {
  const draws: number[] = [];
  let now = 0;
  let pending: (() => void) | null = null;
  const debouncer = {
    _animationFrame: undefined as number | undefined,
    _innerRefresh() {
      this._animationFrame = undefined;
      draws.push(now);
    },
    refresh() {
      if (this._animationFrame === undefined) this._animationFrame = clock.nextFrame(() => this._innerRefresh());
    },
  };
  const clock = {
    now: () => now,
    nextFrame(callback: () => void) {
      pending = callback;
      return 1;
    },
  };
  const term = { _core: { _renderService: { _renderDebouncer: debouncer } } } as unknown as Terminal;
  // The next frame, 16 ms on unless said: runs what waits for it.
  const frame = (ms = 16) => {
    now += ms;
    const f = pending;
    pending = null;
    f?.();
  };
  const idle = () => pending === null;
  return { term, debouncer, clock, draws, frame, idle };
}

test('typing draws at the next frame; a flood draws at most every other frame and its last output is drawn', () => {
  const t = fakeTerminal();
  const frames = new FloodFrames(t.clock);
  assert.equal(frames.attach(t.term), true);
  const output = (bytes: number) => {
    frames.written(bytes);
    t.debouncer.refresh();
  };

  // Echoes, one a frame, each drawn at the frame after it.
  output(1);
  t.frame();
  output(1);
  t.frame();
  assert.deepEqual(t.draws, [16, 32]);

  // A flood: a megabyte before each of eight frames. Every other frame draws.
  for (let i = 0; i < 8; i++) {
    output(1 << 20);
    t.frame();
  }
  assert.deepEqual(t.draws, [16, 32, 64, 96, 128, 160]);
  // Output right after a draw waits for its time, then is drawn with no further output to set it off.
  output(1 << 20);
  while (!t.idle()) t.frame();
  assert.deepEqual(t.draws.slice(-2), [160, 192]);

  // After the flood an echo draws at the next frame again.
  output(1);
  t.frame();
  assert.deepEqual(t.draws.slice(-2), [192, 208]);

  // Where a draw and the parsing between frames take longer than 30 ms, every other frame draws.
  for (let i = 0; i < 6; i++) {
    output(1 << 20);
    t.frame(35);
  }
  assert.deepEqual(t.draws.slice(-4), [208, 278, 348, 418]);

  // Much output after a pause (or on a tab shown again) draws at the next frame.
  t.frame(300);
  output(1 << 20);
  t.frame();
  assert.deepEqual(t.draws.slice(-2), [418, 734]);
});

test('an xterm.js without the debouncer is left as it is', () => {
  const frames = new FloodFrames();
  assert.equal(frames.attach({ _core: {} } as unknown as Terminal), false);
  assert.equal(frames.attach({} as unknown as Terminal), false);
});
