import assert from 'node:assert/strict';
import { test } from 'node:test';
import { BlockTracker, type Position } from './blocks.ts';
import { parseOsc133 } from './marks.ts';

// A terminal stand-in: the cursor is a line number, and the typed text of each line is kept.
function fixture() {
  const screen = { line: 0, typed: new Map<number, string>(), released: [] as number[] };
  let now = 1000;
  const pos: Position<number> = {
    here: () => screen.line,
    textBetween: (from, to) => [...Array(to - from).keys()].map((i) => screen.typed.get(from + i) ?? '').join('\n'),
    release: (p) => screen.released.push(p),
  };
  const tracker = new BlockTracker(pos, () => now);
  const mark = (payload: string) => tracker.mark(parseOsc133(payload)!);
  return { screen, tracker, mark, tick: (ms: number) => (now += ms) };
}

test('a command becomes a block with its directory, status and duration', () => {
  const { screen, tracker, mark, tick } = fixture();
  // What a new shell writes before its first prompt: a done mark with no command, the directory.
  assert.equal(mark('D;0'), null);
  assert.equal(tracker.directory('file://box/home/ann')?.kind, 'cwd');
  mark('A');
  screen.line = 1;
  assert.equal(mark('B')?.kind, 'prompt');
  assert.equal(tracker.phase, 'input');
  screen.line = 2;
  const started = mark('C;false');
  assert.equal(started?.kind, 'started');
  assert.equal(tracker.phase, 'running');
  tick(250);
  screen.line = 3;
  const finished = mark('D;1');
  assert.equal(finished?.kind, 'finished');
  assert.deepEqual(
    { ...tracker.blocks[0] },
    { id: 1, command: 'false', cwd: '/home/ann', input: 1, output: 2, end: 3, startedAt: 1000, finishedAt: 1250, exitCode: 1, stopped: false, cleared: false, commandCut: false },
  );
  assert.equal(tracker.phase, 'prompt');
});

test('a bare command mark takes the command line typed after the prompt', () => {
  const { screen, tracker, mark } = fixture();
  screen.line = 4;
  mark('B');
  screen.typed.set(4, 'make   test  ');
  screen.line = 5;
  mark('C');
  assert.equal(tracker.blocks[0].command, 'make   test');
});

test('the directory is taken only between a command end or prompt start and the prompt end', () => {
  const { tracker, mark } = fixture();
  tracker.directory('file://h/one');
  mark('B');
  assert.equal(tracker.directory('file://h/two'), null, 'after B');
  mark('C;cd /x');
  assert.equal(tracker.directory('file://h/three'), null, 'while running');
  mark('D;0');
  assert.equal(tracker.directory('file://h/x')?.kind, 'cwd');
  mark('B');
  mark('A');
  assert.equal(tracker.directory('file://h/y')?.kind, 'cwd');
  assert.equal(tracker.cwd, '/y');
  assert.equal(tracker.directory('file://h/y'), null, 'unchanged');
});

test('marks out of order do not make or end blocks', () => {
  const { tracker, mark } = fixture();
  mark('C;sleep 1');
  assert.equal(mark('C;nested'), null, 'a second C while running');
  mark('D;0');
  assert.equal(mark('D;0'), null, 'a second D');
  assert.equal(tracker.blocks.length, 1);
  assert.equal(tracker.blocks[0].command, 'sleep 1');
  assert.equal(tracker.blocks[0].input, null, 'no prompt end came before it');
});

test('an exit status that is not a number leaves the block without one', () => {
  const { tracker, mark } = fixture();
  mark('C;x');
  mark('D;oops');
  assert.equal(tracker.blocks[0].exitCode, null);
  assert.notEqual(tracker.blocks[0].end, null);
});

test('blocks whose lines are gone are dropped and their positions released', () => {
  const { screen, tracker, mark } = fixture();
  for (let i = 0; i < 3; i++) {
    screen.line = i * 10;
    mark('B');
    screen.line++;
    mark(`C;cmd${i}`);
    screen.line++;
    mark('D;0');
  }
  tracker.forget((p) => p < 15);
  assert.deepEqual(tracker.blocks.map((b) => b.command), ['cmd2']);
  assert.deepEqual(screen.released.sort((a, b) => a - b), [0, 1, 2, 10, 11, 12]);
});

test('a block whose start has gone but whose end has not, or that still runs, stays', () => {
  const { screen, tracker, mark } = fixture();
  screen.line = 0;
  mark('B');
  screen.line = 1;
  mark('C;yes');
  screen.line = 500;
  mark('D;130');
  screen.line = 501;
  mark('B');
  screen.line = 502;
  mark('C;yes');
  tracker.forget((p) => p < 400);
  assert.deepEqual(tracker.blocks.map((b) => [b.command, b.exitCode]), [['yes', 130], ['yes', null]]);
  tracker.forget((p) => p < 510);
  assert.deepEqual(tracker.blocks.map((b) => [b.command, b.exitCode]), [['yes', null]]);
  screen.line = 900;
  mark('D;130');
  assert.equal(tracker.blocks[0].exitCode, 130);
});

test('a second prompt end replaces the waiting prompt and releases the first', () => {
  const { screen, tracker, mark } = fixture();
  screen.line = 3;
  mark('B');
  screen.line = 7;
  mark('B');
  assert.equal(tracker.pending?.input, 7);
  assert.deepEqual(screen.released, [3]);
});

test('erased blocks are dropped, wherever they are', () => {
  const { screen, tracker, mark } = fixture();
  for (let i = 0; i < 3; i++) {
    screen.line = i * 10;
    mark(`C;cmd${i}`);
    screen.line++;
    mark('D;0');
  }
  tracker.erase((b) => b.output >= 10);
  assert.deepEqual(tracker.blocks.map((b) => b.command), ['cmd0']);
  assert.deepEqual(screen.released.sort((a, b) => a - b), [10, 11, 20, 21]);
});

test('a suspended job ends its block as stopped; the same status without the word is a failure', () => {
  const { screen, tracker, mark } = fixture();
  for (const [done, stopped] of [['D;148;stopped', true], ['D;148', false]] as const) {
    mark('A');
    mark('B');
    screen.line++;
    mark('C;sleep 30');
    screen.line++;
    mark(done);
    const b = tracker.blocks[tracker.blocks.length - 1];
    assert.deepEqual([b.exitCode, b.stopped], [148, stopped], done);
  }
});

test('a command that clears the screen keeps its block, started again at the cursor', () => {
  const { screen, tracker, mark } = fixture();
  mark('A');
  screen.line = 5;
  mark('B');
  screen.line = 6;
  mark('C;clear; echo hi');
  screen.line = 0;
  tracker.erase(() => true);
  assert.equal(tracker.blocks.length, 1);
  assert.equal(tracker.restartPending, true);
  tracker.forget(() => true);
  assert.equal(tracker.blocks.length, 1, 'kept while its output waits for its new place');
  tracker.restart(0);
  assert.equal(tracker.restartPending, false);
  assert.deepEqual(screen.released.sort(), [5, 6]);
  const b = tracker.blocks[0];
  assert.deepEqual([b.input, b.output, b.cleared, b.command], [null, 0, true, 'clear; echo hi']);
  screen.line = 1;
  assert.equal(mark('D;0')?.kind, 'finished');
  assert.deepEqual([b.end, b.exitCode], [1, 0]);
  // Once it has ended, another clear takes it like any other block.
  tracker.erase(() => true);
  assert.equal(tracker.blocks.length, 0);
});

test('a command line cut short in its mark is known to be cut', () => {
  const { tracker, mark } = fixture();
  mark('B');
  mark('C;' + 'é'.repeat(255));
  mark('D;0');
  mark('B');
  mark('C;' + 'é'.repeat(256));
  mark('D;0');
  assert.deepEqual(tracker.blocks.map((b) => b.commandCut), [false, true]);
});
