import assert from 'node:assert/strict';
import { test } from 'node:test';
import { TreeModel, type DirEntry } from './tree_model.ts';

const dir = (name: string, gitignored = false): DirEntry => ({ name, kind: 'dir', size: 0, mtime: 0, gitignored });
const file = (name: string, gitignored = false): DirEntry => ({ name, kind: 'file', size: 1, mtime: 0, gitignored });

// A folder reader over a table that tests can change, and whose answers can be held back.
function fakeFs(table: Record<string, DirEntry[]>) {
  const held: { path: string; release: () => void }[] = [];
  let hold = false;
  const read = async (path: string) => {
    if (hold) await new Promise<void>((r) => held.push({ path, release: r }));
    const e = table[path];
    if (!e) throw new Error(`No such file or directory (os error 2)`);
    return e.map((x) => ({ ...x }));
  };
  return { read, held, setHold: (h: boolean) => (hold = h) };
}

const names = (m: TreeModel) => m.rows().map((r) => '  '.repeat(r.depth) + r.name + (r.ignored ? ' (ignored)' : ''));

test('folders open and close into the rows, and open folders are listed for watching', async () => {
  const fs = fakeFs({ '/p': [dir('src'), file('build.log', true)], '/p/src': [dir('lib'), file('main.c')], '/p/src/lib': [file('a.c')] });
  const m = new TreeModel(fs.read, () => {});
  await m.setRoot('/p');
  assert.deepEqual(names(m), ['src', 'build.log (ignored)']);
  await m.expand(m.node('/p/src')!);
  await m.expand(m.node('/p/src/lib')!);
  assert.deepEqual(names(m), ['src', '  lib', '    a.c', '  main.c', 'build.log (ignored)']);
  assert.deepEqual(m.openFolders(), ['/p', '/p/src', '/p/src/lib']);
  m.collapse(m.node('/p/src')!);
  assert.deepEqual(names(m), ['src', 'build.log (ignored)']);
  assert.deepEqual(m.openFolders(), ['/p']);
  // Opened again, it shows what it showed without reading again.
  await m.expand(m.node('/p/src')!);
  assert.equal(m.rows().length, 5);
});

test('a folder read again keeps what was open, adds and drops entries', async () => {
  const table = { '/p': [dir('a'), file('x')], '/p/a': [file('one')] };
  const fs = fakeFs(table);
  const m = new TreeModel(fs.read, () => {});
  await m.setRoot('/p');
  await m.expand(m.node('/p/a')!);
  table['/p'] = [dir('a'), file('new'), file('y')];
  await m.reload('/p');
  assert.deepEqual(names(m), ['a', '  one', 'new', 'y']);
  assert.equal(m.node('/p/x'), undefined);
  // A folder that became a file under the same name is a new node.
  table['/p'] = [file('a')];
  await m.reload('/p');
  assert.deepEqual(names(m), ['a']);
  assert.equal(m.node('/p/a')!.kind, 'file');
  assert.equal(m.node('/p/a/one'), undefined);
});

test('an answer overtaken by a newer read or a new root is dropped; a failed read is shown', async () => {
  const table: Record<string, DirEntry[]> = { '/p': [file('old')], '/q': [file('q')] };
  const fs = fakeFs(table);
  const m = new TreeModel(fs.read, () => {});
  await m.setRoot('/p');
  fs.setHold(true);
  const first = m.reload('/p');
  table['/p'] = [file('new')];
  const second = m.reload('/p');
  await new Promise((r) => setTimeout(r, 0));
  fs.held[1].release();
  await second;
  table['/p'] = [file('stale')];
  fs.held[0].release();
  await first;
  assert.deepEqual(names(m), ['new']);

  const slow = m.setRoot('/p');
  const fast = m.setRoot('/q');
  await new Promise((r) => setTimeout(r, 0));
  fs.held[3].release();
  await fast;
  fs.held[2].release();
  await slow;
  assert.equal(m.root!.path, '/q');
  assert.deepEqual(names(m), ['q']);

  fs.setHold(false);
  await m.setRoot('/gone');
  assert.match(m.root!.error!, /os error 2/);
  assert.deepEqual(m.rows(), []);
});
