import assert from 'node:assert/strict';
import { test } from 'node:test';
import { unkey133, unkey7 } from './keyed_marks.ts';

const K = '0123456789abcdef0123456789abcdef';

test('OSC 133 marks count only with the session key', () => {
  const cases: [string, string | null][] = [
    [`A;k=${K}`, 'A'],
    [`B;k=${K}`, 'B'],
    [`C;k=${K}`, 'C'],
    [`C;k=${K};ls -la; touch /tmp/x`, 'C;ls -la; touch /tmp/x'],
    [`D;k=${K};148;stopped`, 'D;148;stopped'],
    ['C;ls -la; touch /tmp/x', null],
    ['D;0', null],
    ['A', null],
    [`C;k=${'0'.repeat(32)};ls`, null],
    [`C;k=${K.slice(1)};ls`, null],
    [`C;k=${K}0;ls`, null],
    [`C;echo k=${K}`, null],
    [`Ck=${K}`, null],
    ['', null],
  ];
  for (const [payload, want] of cases) assert.equal(unkey133(payload, K), want, payload);
  assert.equal(unkey133(`A;k=${K}`, null), null, 'no key known yet: nothing counts');
  assert.equal(unkey133('A;k=', ''), null);
});

test('OSC 7 directories count only with the session key', () => {
  const cases: [string, string | null][] = [
    [`k=${K};file://box/home/ann`, 'file://box/home/ann'],
    ['file://x/etc', null],
    [`k=${K}`, null],
    [`k=${'f'.repeat(32)};file://x/etc`, null],
    [`file://x/etc;k=${K}`, null],
  ];
  for (const [payload, want] of cases) assert.equal(unkey7(payload, K), want, payload);
});
