import assert from 'node:assert/strict';
import { test } from 'node:test';
import { DEFAULT_SETTINGS, fromStored, resolveScheme, terminalFontStack, validate } from './schema.ts';

test('stored settings: valid values are kept, anything else takes its default', () => {
  const s = fromStored([
    ['theme', 'light'],
    ['terminalFontSize', 300],
    ['terminalFontFamily', 'Fira Code'],
    ['terminalShell', '/usr/bin/fish'],
    ['startAtLogin', 'yes'],
    ['someOtherKey', 1],
  ]);
  assert.deepEqual(s, { ...DEFAULT_SETTINGS, theme: 'light', terminalFontFamily: 'Fira Code', terminalShell: '/usr/bin/fish' });
  assert.deepEqual(fromStored([['theme', 'solarized'], ['terminalShell', null]]), DEFAULT_SETTINGS);
});

test('values that would break out of their place are refused', () => {
  const cases: [Parameters<typeof validate>[0], unknown, unknown][] = [
    ['terminalFontFamily', '  Fira   Code ', 'Fira Code'],
    ['terminalFontFamily', 'x"; background: url(y)', undefined],
    ['terminalFontFamily', '', undefined],
    ['terminalFontSize', 14, 14],
    ['terminalFontSize', 14.5, undefined],
    ['terminalFontSize', '14', undefined],
    ['terminalFontSize', 7, undefined],
    ['terminalShell', null, null],
    ['terminalShell', 'zsh', undefined],
    ['terminalShell', '/bin/zsh\n-c', undefined],
    ['theme', 'system', 'system'],
    ['startAtLogin', false, false],
  ];
  for (const [key, value, want] of cases) assert.equal(validate(key, value), want, `${key} ${JSON.stringify(value)}`);
});

test('the scheme follows the system only for "system"', () => {
  assert.equal(resolveScheme('system', true), 'dark');
  assert.equal(resolveScheme('system', false), 'light');
  assert.equal(resolveScheme('light', true), 'light');
  assert.equal(resolveScheme('dark', false), 'dark');
});

test('the terminal font falls back to the embedded face', () => {
  assert.equal(terminalFontStack('Fira Code'), '"Fira Code", "JetBrains Mono", monospace');
  assert.equal(terminalFontStack('JetBrains Mono'), '"JetBrains Mono", monospace');
});
