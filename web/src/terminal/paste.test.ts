import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pasteNeedsConfirmation, preparePaste, stripControls } from './paste.ts';

test('a pasted end-of-paste sequence cannot close the bracket early', () => {
  const p = preparePaste('echo safe\x1b[201~; touch /tmp/pwned\n', true);
  assert.equal(p.data, '\x1b[200~echo safe[201~; touch /tmp/pwned\r\x1b[201~');
  assert.equal(p.data.split('\x1b').length - 1, 2, 'only the two brackets carry ESC');
  assert.equal(pasteNeedsConfirmation(p), false);
});

test('control characters other than tab and line breaks are removed', () => {
  const cases: [string, string][] = [
    ['a\tb', 'a\tb'],
    ['a\x03b\x04c', 'abc'],
    ['a\x1b]0;title\x07b', 'a]0;titleb'],
    ['del\x7f', 'del'],
    ['c1\u009b31m', 'c131m'],
    ['é ✓ 日本', 'é ✓ 日本'],
  ];
  for (const [input, want] of cases) assert.equal(stripControls(input), want, JSON.stringify(input));
});

test('line breaks become Enter, and without bracketing several lines ask first', () => {
  const cases: [string, boolean, string, boolean][] = [
    ['ls', false, 'ls', false],
    ['ls\n', false, 'ls\r', true],
    ['a\r\nb\rc\nd', false, 'a\rb\rc\rd', true],
    ['a\nb', true, '\x1b[200~a\rb\x1b[201~', false],
  ];
  for (const [text, bracketed, data, ask] of cases) {
    const p = preparePaste(text, bracketed);
    assert.equal(p.data, data, JSON.stringify(text));
    assert.equal(pasteNeedsConfirmation(p), ask, JSON.stringify(text));
  }
  assert.equal(preparePaste('\x1b\x1b', true).empty, true);
});
