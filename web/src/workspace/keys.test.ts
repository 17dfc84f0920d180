import assert from 'node:assert/strict';
import { test } from 'node:test';
import { actionFor, chordLabel, shortcutList, WORKSPACE_KEYS } from './keys.ts';

const key = (k: string, mods: { ctrl?: boolean; shift?: boolean; alt?: boolean; meta?: boolean; code?: string } = {}) =>
  ({ key: k, code: mods.code ?? '', ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift, altKey: !!mods.alt, metaKey: !!mods.meta }) as KeyboardEvent;

test('keys map to their actions with exactly their modifiers', () => {
  const cases: [KeyboardEvent, string | null][] = [
    [key('T', { ctrl: true, shift: true }), 'newTab'],
    [key('t', { ctrl: true }), null],
    [key('F', { ctrl: true, shift: true }), 'find'],
    [key('F', { ctrl: true, shift: true, alt: true }), null],
    [key('F', { ctrl: true, shift: true, meta: true }), null],
    [key('Tab', { ctrl: true }), 'nextTab'],
    [key('Tab', { ctrl: true, shift: true }), 'previousTab'],
    [key('?', { ctrl: true, shift: true, code: 'Slash' }), 'shortcuts'],
    [key('ArrowLeft', { alt: true, shift: true }), 'focusLeft'],
    [key('Escape'), 'closeFind'],
    [key('Escape', { ctrl: true }), null],
    [key('+', { ctrl: true }), 'zoomIn'],
    [key('a'), null],
  ];
  for (const [e, want] of cases) assert.equal(actionFor(e), want, `${e.key} ${JSON.stringify(e)}`);
});

test('no two bindings share a chord', () => {
  const seen = new Set<string>();
  for (const b of WORKSPACE_KEYS)
    for (const c of b.chords) {
      const label = chordLabel(c);
      assert.ok(!seen.has(label), `${label} bound twice`);
      seen.add(label);
    }
});

test('the shortcuts list holds every binding and the panels keys', () => {
  const list = shortcutList([
    { id: 'files', title: 'Files', icon: 'x', side: 'left', order: 1, shortcut: { label: 'Ctrl+Shift+B', ctrl: true, shift: true, key: 'b' }, create: () => ({ element: null as never }) },
    { id: 'quiet', title: 'Quiet', icon: 'x', side: 'left', order: 2, create: () => ({ element: null as never }) },
  ]);
  assert.equal(list.length, WORKSPACE_KEYS.length + 1);
  assert.deepEqual(list.find((e) => e.description === 'Show or hide Files'), { group: 'Panels', description: 'Show or hide Files', keys: ['Ctrl+Shift+B'] });
  assert.deepEqual(list.find((e) => e.description === 'Previous tab')?.keys, ['Ctrl+Shift+Tab', 'Ctrl+Page Up']);
  assert.deepEqual(list.find((e) => e.description === 'Keyboard shortcuts')?.keys, ['Ctrl+Shift+?']);
});
