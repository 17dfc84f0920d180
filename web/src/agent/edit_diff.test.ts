import assert from 'node:assert/strict';
import { test } from 'node:test';
import { fileEditOf, lineDiff } from './edit_diff.ts';

const shape = (lines: ReturnType<typeof lineDiff>) => lines.map((l) => (l.kind === 'skip' ? `… ${l.count}` : `${{ same: ' ', del: '-', add: '+' }[l.kind]}${l.text}`));

test('an edit reads as its removed and added lines, with a little unchanged text around them', () => {
  assert.deepEqual(shape(lineDiff('a\nb\nc', 'a\nB\nc')), [' a', '-b', '+B', ' c']);
  assert.deepEqual(shape(lineDiff('', 'new\nfile')), ['+new', '+file']);
  assert.deepEqual(shape(lineDiff('gone', '')), ['-gone']);
  // A line taken out and another added further on: the lines between stay.
  assert.deepEqual(shape(lineDiff('a\nb\nc\nd', 'a\nc\nd\ne')), [' a', '-b', ' c', ' d', '+e']);
  // Long unchanged runs are cut to three lines either side of a change.
  const before = Array.from({ length: 20 }, (_, i) => `l${i}`);
  const after = [...before];
  after[10] = 'changed';
  assert.deepEqual(shape(lineDiff(before.join('\n'), after.join('\n'))), ['… 7', ' l7', ' l8', ' l9', '-l10', '+changed', ' l11', ' l12', ' l13', '… 6']);
  // Past the size where it is worked out, the sides are shown whole.
  const big = Array.from({ length: 2500 }, (_, i) => `b${i}`).join('\n');
  const lines = lineDiff(big, big + '\nmore');
  assert.equal(lines.filter((l) => l.kind === 'del').length, 2500);
  assert.equal(lines.filter((l) => l.kind === 'add').length, 2501);
});

test('Edit, MultiEdit and Write calls are read as file edits; other shapes are not', () => {
  assert.deepEqual(fileEditOf('Edit', { file_path: '/p/a.cpp', old_string: 'int x;', new_string: 'long x;', replace_all: true }), {
    path: '/p/a.cpp',
    changes: [{ before: 'int x;', after: 'long x;' }],
    all: true,
  });
  assert.deepEqual(fileEditOf('MultiEdit', { file_path: '/p/a', edits: [{ old_string: 'a', new_string: 'b' }, { old_string: 'c', new_string: 'd' }] })?.changes, [
    { before: 'a', after: 'b' },
    { before: 'c', after: 'd' },
  ]);
  assert.deepEqual(fileEditOf('Write', { file_path: '/p/n.txt', content: 'hi' })?.changes, [{ before: '', after: 'hi' }]);
  for (const [tool, input] of [
    ['Bash', { command: 'ls' }],
    ['Edit', { file_path: '/p/a', old_string: 1, new_string: 'x' }],
    ['Edit', { old_string: 'a', new_string: 'b' }],
    ['MultiEdit', { file_path: '/p/a', edits: [{ old_string: 'a' }] }],
    ['Edit', null],
    ['Edit', '{"file_path":"/p/a"}'],
  ] as const)
    assert.equal(fileEditOf(tool, input), null, `${tool} ${JSON.stringify(input)}`);
});
