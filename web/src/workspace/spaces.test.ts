import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseSpaceState } from './spaces.ts';

const leaf = (cwd: unknown) => ({ kind: 'leaf', item: { cwd } });

test('a saved space comes back with its tabs, splits, directories and active pane', () => {
  const saved = {
    tabs: [
      { layout: leaf('/home/ann'), active: 0 },
      { layout: { kind: 'split', direction: 'row', children: [leaf('/tmp'), leaf('/srv')], shares: [3, 1] }, active: 1 },
    ],
    activeTab: 1,
  };
  assert.deepEqual(parseSpaceState(saved), {
    tabs: [
      { layout: { kind: 'leaf', item: { cwd: '/home/ann', shell: null } }, active: 0 },
      {
        layout: { kind: 'split', direction: 'row', children: [{ kind: 'leaf', item: { cwd: '/tmp', shell: null } }, { kind: 'leaf', item: { cwd: '/srv', shell: null } }], shares: [0.75, 0.25] },
        active: 1,
      },
    ],
    activeTab: 1,
  });
});

test('bad indexes and directories fall back; a broken layout discards the state', () => {
  const s = parseSpaceState({ tabs: [{ layout: leaf('relative/dir'), active: 5 }], activeTab: -1 });
  assert.deepEqual(s, { tabs: [{ layout: { kind: 'leaf', item: { cwd: null, shell: null } }, active: 0 }], activeTab: 0 });
  const broken = [
    null,
    'tabs',
    { tabs: [] },
    { tabs: [{ layout: { kind: 'split', direction: 'row', children: [leaf('/a')], shares: [1] } }] },
    { tabs: [{ layout: { kind: 'split', direction: 'diagonal', children: [leaf('/a'), leaf('/b')], shares: [1, 1] } }] },
    { tabs: [{ layout: { kind: 'split', direction: 'row', children: [leaf('/a'), leaf('/b')], shares: [1, -1] } }] },
    { tabs: [{ layout: { kind: 'leaf' } }] },
  ];
  for (const b of broken) assert.equal(parseSpaceState(b), null, JSON.stringify(b));
});

test('a state with more panes than a tab can hold is refused', () => {
  let layout: unknown = leaf('/x');
  for (let i = 0; i < 6; i++) layout = { kind: 'split', direction: 'row', children: [layout, layout], shares: [1, 1] };
  assert.equal(parseSpaceState({ tabs: [{ layout }] }), null);
});

test("each pane's shell comes back; files from before it was kept still read, with no shell", () => {
  const saved = {
    tabs: [
      { layout: { kind: 'leaf', item: { cwd: '/tmp', shell: '/usr/bin/fish' } }, active: 0 },
      { layout: { kind: 'leaf', item: { cwd: '/srv', shell: 'fish' } }, active: 0 },
      { layout: { kind: 'leaf', item: { cwd: '/srv', shell: 7 } }, active: 0 },
      { layout: leaf('/old'), active: 0 },
    ],
    activeTab: 0,
  };
  const shells = parseSpaceState(saved)!.tabs.map((t) => (t.layout.kind === 'leaf' ? t.layout.item.shell : undefined));
  assert.deepEqual(shells, ['/usr/bin/fish', null, null, null]);
});
