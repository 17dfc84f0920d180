import assert from 'node:assert/strict';
import { test } from 'node:test';
import { changeRows, classifyFailure, Coalescer, discardQuestion, keepSide, hasConflictMarkers, preparedMessageText, touchesRepo, type ChangedFile } from './model.ts';

function file(path: string, x: string, y: string): ChangedFile {
  const untracked = x === '?' && y === '?';
  return { path, originalPath: null, indexStatus: x, worktreeStatus: y, staged: x !== ' ' && !untracked, unstaged: y !== ' ', untracked, statusLabel: '' };
}

test('changes fall into conflicted, staged, unstaged and untracked groups, a file staged and changed again in both', () => {
  const rows = changeRows([file('z.txt', '?', '?'), file('b.txt', 'M', 'M'), file('a.txt', ' ', 'M'), file('c.txt', 'U', 'U'), file('d.txt', 'A', 'A'), file('e.txt', 'A', ' ')]);
  const shape = rows.map((r) => (r.kind === 'group' ? `#${r.group}:${r.count}` : r.file.path));
  assert.deepEqual(shape, ['#conflicted:2', 'c.txt', 'd.txt', '#staged:2', 'b.txt', 'e.txt', '#unstaged:2', 'a.txt', 'b.txt', '#untracked:1', 'z.txt']);
  // Keys stay unique although b.txt is listed twice.
  const keys = rows.flatMap((r) => (r.kind === 'file' ? [r.key] : []));
  assert.equal(new Set(keys).size, keys.length);
  // A collapsed group keeps its header and count but hides its files.
  const collapsed = changeRows([file('a', ' ', 'M'), file('b', '?', '?')], new Set(['unstaged'] as const));
  assert.deepEqual(collapsed.map((r) => (r.kind === 'group' ? `#${r.group}:${r.count}` : r.file.path)), ['#unstaged:1', '#untracked:1', 'b']);
});

test('failures read as what a person can do about them', () => {
  const cases: [string, string][] = [
    ['git is not available on PATH. Install Git and retry.', 'missing'],
    ['git 2.1.0 is too old; Orvem needs git 2.23 or newer.', 'old'],
    ['authentication required: fatal: could not read Username for x. Configure a credential helper or SSH key.', 'signin'],
    ['host key verification failed. Run the command once in the terminal to trust the host.', 'hostkey'],
    ['no upstream configured. Run `git push -u <remote> <branch>` in the terminal first.', 'upstream'],
    ['git push failed: To /tmp/r.git\n ! [rejected]        main -> main (fetch first)\nerror: failed to push some refs', 'rejected'],
    ['git pull --ff-only failed: fatal: Not possible to fast-forward, aborting.', 'diverged'],
    ['git commit failed: hook said [rejected] no', 'other'],
  ];
  for (const [text, kind] of cases) {
    const f = classifyFailure(text);
    assert.equal(f.kind, kind, text);
    assert.equal(f.detail, text);
    assert.ok(f.title.length > 0);
  }
});

test('a refresh asked for while one runs is folded into one more run, never run alongside', async () => {
  let running = 0;
  let maxRunning = 0;
  let runs = 0;
  const gates: (() => void)[] = [];
  const c = new Coalescer(async () => {
    running++;
    runs++;
    maxRunning = Math.max(maxRunning, running);
    await new Promise<void>((r) => gates.push(r));
    running--;
  });
  const first = c.request();
  const second = c.request();
  const third = c.request();
  assert.equal(second, third);
  assert.equal(runs, 1);
  gates.shift()!();
  await first;
  await new Promise((r) => setImmediate(r));
  assert.equal(runs, 2);
  gates.shift()!();
  await second;
  assert.equal(maxRunning, 1);
  assert.equal(c.busy, false);
  // A failing run does not wedge the next one.
  const failing = new Coalescer(async () => {
    throw new Error('boom');
  });
  await assert.rejects(failing.request());
  await assert.rejects(failing.request());
});

test('discarding names what is lost, untracked files as deleted', () => {
  const q = discardQuestion([file('a.txt', ' ', 'M'), file('new.txt', '?', '?'), file('b.txt', ' ', 'D')]);
  assert.equal(q.message, 'Discard the unstaged changes to 2 files and 1 untracked file (deleted from disk)? This cannot be undone.');
  assert.equal(q.detail, 'a.txt\nnew.txt\nb.txt');
  const many = discardQuestion(Array.from({ length: 25 }, (_, i) => file(`f${i}`, ' ', 'M')));
  assert.match(many.detail, /… and 5 more$/);
});

test('a side of a conflict keeps its part of every region, with or without the base', () => {
  const text = 'top\n<<<<<<< HEAD\nmine\n||||||| base\nold\n=======\nyours\nyours2\n>>>>>>> topic\nmiddle\n<<<<<<< HEAD\nA\n=======\nB\n>>>>>>> topic\nend\n';
  assert.equal(keepSide(text, 'ours'), 'top\nmine\nmiddle\nA\nend\n');
  assert.equal(keepSide(text, 'theirs'), 'top\nyours\nyours2\nmiddle\nB\nend\n');
  assert.equal(hasConflictMarkers(text), true);
  assert.equal(hasConflictMarkers('a\n=======\nb\n'), false);
  // No markers, or a region left open: nothing to split.
  assert.equal(keepSide('plain\n', 'ours'), null);
  assert.equal(keepSide('<<<<<<< HEAD\nmine\n=======\n', 'ours'), null);
});

test('change events count only inside the repository and not for lock files', () => {
  assert.equal(touchesRepo('/r', ['/r/a.txt']), true);
  assert.equal(touchesRepo('/r/', ['/r/.git/index']), true);
  assert.equal(touchesRepo('/r', ['/r/.git/index.lock']), false);
  assert.equal(touchesRepo('/r', ['/rx/a.txt', '/other']), false);
});

test('the prepared merge message is offered without git’s comment lines', () => {
  const merge = "Merge branch 'feature'\n\n# Conflicts:\n#\tsrc/a.txt\n#\tsrc/b.txt\n";
  assert.equal(preparedMessageText(merge), "Merge branch 'feature'");
  assert.equal(preparedMessageText('Revert "x"\r\n\r\nThis reverts commit abc.\r\n# hint\r\n'), 'Revert "x"\n\nThis reverts commit abc.');
  assert.equal(preparedMessageText('# only comments\n'), '');
});
