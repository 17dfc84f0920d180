import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { IMarker } from '@xterm/xterm';
import type { Block } from './blocks.ts';
import { blockTopLine, type Spot } from './spots.ts';

const spot = (line: number | 'gone'): Spot => ({
  marker: { line: line === 'gone' ? -1 : line, isDisposed: line === 'gone' } as unknown as IMarker,
  col: 0,
});

const block = (input: number | 'gone', output: number | 'gone', end: number | 'gone' | null): Block<Spot> => ({
  id: 1,
  command: 'yes',
  cwd: null,
  input: spot(input),
  output: spot(output),
  end: end === null ? null : spot(end),
  startedAt: 0,
  finishedAt: null,
  stopped: false,
  cleared: false,
  commandCut: false,
  exitCode: null,
});

test('a block begins at its header, its command line or its output, or at the history top when its start scrolled away', () => {
  const cases: [string, Block<Spot>, number | null][] = [
    ['the header row above the command line', block(5, 6, 9), 4],
    ['the command line at the history top', block(0, 1, 3), 0],
    ['the output when the command line has gone', block('gone', 2, 9), 2],
    ['the history top for a running flood whose start has gone', block('gone', 'gone', null), 0],
    ['the history top for a finished flood whose start has gone', block('gone', 'gone', 40), 0],
    ['none for a block gone entirely', block('gone', 'gone', 'gone'), null],
  ];
  for (const [what, b, line] of cases) assert.equal(blockTopLine(b), line, what);
});
