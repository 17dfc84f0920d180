import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { OpenOptions, OpenedSession } from '../lib/pty.ts';
import { EarlyShell, keepGrid, lastGrid, type GridFor } from './early_shell.ts';

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    items,
  };
}

const window1: GridFor = { width: 800, height: 600, ratio: 1, fontFamily: 'JetBrains Mono', fontSize: 13 };

test('the kept grid comes back only for the same window size and font, and what is stored is never trusted', () => {
  const storage = memoryStorage();
  assert.equal(lastGrid(window1, storage), null);
  keepGrid(window1, { cols: 91, rows: 27 }, storage);
  assert.deepEqual(lastGrid(window1, storage), { cols: 91, rows: 27 });
  for (const other of [{ width: 801 }, { height: 599 }, { ratio: 2 }, { fontFamily: 'monospace' }, { fontSize: 14 }]) {
    assert.equal(lastGrid({ ...window1, ...other }, storage), null, JSON.stringify(other));
  }

  const key = JSON.parse(storage.items.get('orvem-start-grid')!).key;
  const stored = [
    'not json',
    '[]',
    '"91x27"',
    JSON.stringify({ key, cols: 91 }),
    JSON.stringify({ key, cols: '91', rows: 27 }),
    JSON.stringify({ key, cols: 91.5, rows: 27 }),
    JSON.stringify({ key, cols: 1, rows: 27 }),
    JSON.stringify({ key, cols: 91, rows: 0 }),
    JSON.stringify({ key, cols: 91, rows: 1e9 }),
  ];
  for (const text of stored) assert.equal(lastGrid(window1, memoryStorage({ 'orvem-start-grid': text })), null, text);

  const broken = { getItem: () => { throw new Error('storage off'); }, setItem: () => { throw new Error('quota'); } };
  assert.equal(lastGrid(window1, broken), null);
  assert.doesNotThrow(() => keepGrid(window1, { cols: 91, rows: 27 }, broken));
});

// pty.open as the back end answers it: the reply later, output and exit through the options' handlers.
function fakeOpen() {
  let options: OpenOptions | null = null;
  let answer: (s: OpenedSession) => void = () => {};
  const detached: number[] = [];
  const closed: number[] = [];
  const open = (o: OpenOptions) => {
    options = o;
    return new Promise<OpenedSession>((resolve) => {
      answer = resolve;
    });
  };
  return {
    open,
    close: async (id: number) => void closed.push(id),
    get options() {
      return options!;
    },
    reply: (id: number) => answer({ id, markKey: 'k'.repeat(32), shell: '/bin/bash', detach: () => void detached.push(id) }),
    detached,
    closed,
  };
}

const bytes = (s: string) => new TextEncoder().encode(s);
const text = (b: Uint8Array) => new TextDecoder().decode(b);
const settled = async (p: Promise<unknown>) => {
  let done = false;
  void p.then(() => (done = true));
  for (let i = 0; i < 5; i++) await Promise.resolve();
  return done;
};

test('output before a pane takes the shell is held unanswered, then reaches the pane first and in order', async () => {
  const back = fakeOpen();
  const shell = new EarlyShell({ cols: 91, rows: 27 }, '/home/u', null, back.open, back.close);
  assert.equal(back.options.cols, 91);
  assert.equal(back.options.rows, 27);
  assert.equal(back.options.cwd, '/home/u');

  // The back end sends no more than its budget until these are answered: they must stay open.
  const first = back.options.onData(bytes('one '));
  const second = back.options.onData(bytes('two '));
  assert.equal(await settled(first), false);
  back.reply(7);

  const got: string[] = [];
  const parsed: (() => void)[] = [];
  const onData = (b: Uint8Array) => {
    got.push(text(b));
    return new Promise<void>((resolve) => parsed.push(resolve));
  };
  assert.ok(shell.fits('/home/u', null));
  assert.equal(shell.fits('/elsewhere', null), false);
  const session = shell.take(onData, () => {});
  assert.equal(shell.fits('/home/u', null), false, 'taken once');
  const third = back.options.onData(bytes('three'));
  assert.deepEqual(got, ['one ', 'two ', 'three']);
  assert.equal((await session).id, 7);

  // Each is answered once the pane has parsed it.
  assert.equal(await settled(first), false);
  parsed[0]();
  assert.equal(await settled(first), true);
  assert.equal(await settled(second), false);
  parsed[1]();
  parsed[2]();
  assert.equal(await settled(second), true);
  assert.equal(await settled(third), true);
});

test('a shell that ended before it was taken reports its exit after its output; one nobody took is closed', async () => {
  const back = fakeOpen();
  const shell = new EarlyShell({ cols: 80, rows: 24 }, null, '/bin/zsh', back.open, back.close);
  void back.options.onData(bytes('bye'));
  back.options.onExit(3);
  back.reply(1);
  const events: string[] = [];
  await shell.take(
    async (b) => void events.push(text(b)),
    (code) => void events.push(`exit ${code}`),
  );
  assert.deepEqual(events, ['bye', 'exit 3']);

  const unused = fakeOpen();
  const left = new EarlyShell({ cols: 80, rows: 24 }, null, null, unused.open, unused.close);
  const held = unused.options.onData(bytes('prompt'));
  left.release();
  assert.equal(await settled(held), true, 'held output is answered, so the back end is not left waiting');
  assert.equal(left.fits(null, null), false);
  unused.reply(9);
  await Promise.resolve();
  await Promise.resolve();
  assert.deepEqual(unused.detached, [9]);
  assert.deepEqual(unused.closed, [9]);
});
