import assert from 'node:assert/strict';
import { test } from 'node:test';
import { items, leaf, neighbour, rects, remove, resizeShares, splitBeside, type LayoutNode } from './layout.ts';

test('splitting beside a pane in the same direction adds a sibling instead of nesting', () => {
  let t: LayoutNode<string> = leaf('a');
  t = splitBeside(t, 'a', 'b', 'row');
  t = splitBeside(t, 'a', 'c', 'row');
  assert.deepEqual(items(t), ['a', 'c', 'b']);
  assert.equal(t.kind === 'split' && t.children.length, 3);
  assert.deepEqual(t.kind === 'split' && t.shares, [0.25, 0.25, 0.5]);
  t = splitBeside(t, 'b', 'd', 'column');
  assert.deepEqual(items(t), ['a', 'c', 'b', 'd']);
});

test('removing a pane gives its share to the rest and collapses single children', () => {
  let t: LayoutNode<string> = splitBeside(splitBeside(leaf('a'), 'a', 'b', 'row'), 'b', 'c', 'column');
  t = remove(t, 'c')!;
  assert.deepEqual(t, { kind: 'split', direction: 'row', children: [leaf('a'), leaf('b')], shares: [0.5, 0.5] });
  t = remove(t, 'a')!;
  assert.deepEqual(t, leaf('b'));
  assert.equal(remove(t, 'b'), null);
});

test('the neighbour in each heading is the nearest overlapping pane', () => {
  //  a | b
  //    |---
  //    | c
  const t = splitBeside(splitBeside(leaf('a'), 'a', 'b', 'row'), 'b', 'c', 'column');
  assert.deepEqual(rects(t).get('c'), { x: 0.5, y: 0.5, w: 0.5, h: 0.5 });
  const cases: [string, 'left' | 'right' | 'up' | 'down', string | null][] = [
    ['a', 'right', 'b'],
    ['c', 'left', 'a'],
    ['c', 'up', 'b'],
    ['b', 'down', 'c'],
    ['a', 'left', null],
    ['b', 'up', null],
  ];
  for (const [from, heading, want] of cases) assert.equal(neighbour(t, from, heading), want, `${from} ${heading}`);
});

test('dragging a divider keeps both sides above the minimum', () => {
  const near = (got: number[], want: number[]) =>
    assert.ok(got.length === want.length && got.every((g, i) => Math.abs(g - want[i]) < 1e-9), `${got} != ${want}`);
  near(resizeShares([0.5, 0.5], 0, 0.1), [0.6, 0.4]);
  near(resizeShares([0.5, 0.5], 0, 0.9), [0.92, 0.08]);
  near(resizeShares([0.2, 0.3, 0.5], 1, -0.5), [0.2, 0.08, 0.72]);
});
