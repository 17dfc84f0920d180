import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { cleanRelativePath, fuzzyPositions, groupHits, isInside, literalPositions, markRuns, nameProblem, parentOf, relativePathProblem, shellQuote, typedPath } from './paths.ts';

test('a quoted path reaches a real shell as one unchanged word', () => {
  const names = ['plain.txt', 'with space', "it's", 'a"b', '$HOME', '`id`', 'semi;colon', 'new\nline', '-dash', '*glob?', 'é日本', ''];
  for (const name of names) {
    const path = `/tmp/x/${name}`;
    const out = execFileSync('sh', ['-c', `printf '%s' ${shellQuote(path)}`], { encoding: 'utf8' });
    assert.equal(out, path, JSON.stringify(name));
  }
  assert.equal(shellQuote('/usr/src/linux/Makefile'), '/usr/src/linux/Makefile');
  assert.equal(shellQuote(''), "''");
});

test('paths: parents, containment and names', () => {
  assert.equal(parentOf('/a/b/c'), '/a/b');
  assert.equal(parentOf('/a'), '/');
  assert.equal(parentOf('/a/b/'), '/a');
  assert.ok(isInside('/home/u/p', '/home/u'));
  assert.ok(isInside('/home/u', '/home/u'));
  assert.ok(!isInside('/home/user2', '/home/u'));
  assert.ok(isInside('/etc', '/'));
  const cases: [string, boolean][] = [['ok.txt', true], ['', false], ['  ', false], ['.', false], ['..', false], ['a/b', false], ['.hidden', true]];
  for (const [name, good] of cases) assert.equal(nameProblem(name) === null, good, JSON.stringify(name));
});

test('quick-open highlights prefer the file name and follow the query syntax', () => {
  const mark = (q: string, p: string) => fuzzyPositions(q, p).map((i) => p[i]).join('');
  // The name is preferred to an earlier spot in the folders.
  assert.deepEqual(fuzzyPositions('main', 'src/main/main.ts'), [9, 10, 11, 12]);
  assert.equal(mark('mts', 'src/main.ts'), 'mts');
  // Characters only found across folders are still marked, in order.
  assert.equal(mark('srcmain', 'src/app/main.ts'), 'srcmain');
  // Case is ignored unless the word holds a capital.
  assert.deepEqual(fuzzyPositions('READ', 'docs/readme.md'), []);
  assert.equal(mark('read', 'docs/README.md'), 'READ');
  // Several words; operators are not characters to find; an inverted word marks nothing.
  assert.equal(mark("^src 'mai !test", 'src/main.ts'), 'srcmai');
  assert.equal(mark('ts$', 'src/main.ts'), 'ts');
  assert.deepEqual(fuzzyPositions('zzz', 'src/main.ts'), []);
  assert.deepEqual(markRuns('main.ts', [0, 1, 5]), [
    { text: 'ma', marked: true },
    { text: 'in.', marked: false },
    { text: 't', marked: true },
    { text: 's', marked: false },
  ]);
});

test('find in files: hits grouped by file in arrival order, lines sorted, smart-case marks', () => {
  const hit = (path: string, line: number) => ({ path, rel: path.slice(1), line, text: '' });
  const groups = groupHits([hit('/b', 9), hit('/a', 3), hit('/b', 2), hit('/a', 1)]);
  assert.deepEqual(groups.map((g) => [g.path, g.hits.map((h) => h.line)]), [['/b', [2, 9]], ['/a', [1, 3]]]);
  assert.deepEqual(literalPositions('ab', 'xABab'), [1, 2, 3, 4]);
  assert.deepEqual(literalPositions('Ab', 'xABab'), []);
  assert.deepEqual(literalPositions('aa', 'aaaa'), [0, 1, 2, 3]);
});

test('a new entry may be a path below the folder, never outside it', () => {
  for (const ok of ['a.txt', 'dir/name.txt', 'a/b/c/', 'a//b']) assert.equal(relativePathProblem(ok), null, ok);
  for (const bad of ['', '  ', '/etc/x', '../x', 'a/../b', 'a/./b', 'a/ /b', 'a\0b']) assert.notEqual(relativePathProblem(bad), null, JSON.stringify(bad));
  assert.equal(cleanRelativePath('a//b/'), 'a/b');
});

test('what the open box holds: a path, relative to the project or from the root, and the query among its files', () => {
  const root = '/home/me/proj';
  const cases: [string, { path: string | null; query: string | null }][] = [
    ['wrkspcts', { path: '/home/me/proj/wrkspcts', query: 'wrkspcts' }],
    ['/home/me/proj/wrkspcts', { path: '/home/me/proj/wrkspcts', query: 'wrkspcts' }],
    ['/home/me/proj/', { path: '/home/me/proj/', query: '' }],
    ['/home/me/proj/src/../README.md', { path: '/home/me/proj/README.md', query: 'README.md' }],
    ['/etc/hosts', { path: '/etc/hosts', query: null }],
    ['/home/me/project2/x', { path: '/home/me/project2/x', query: null }],
    ['  ', { path: null, query: '' }],
  ];
  for (const [value, want] of cases) assert.deepEqual(typedPath(value, root), want, value);
  assert.deepEqual(typedPath('a.txt', null), { path: null, query: 'a.txt' });
});
