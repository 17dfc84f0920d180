// Path and text helpers of the files panel: pure functions, tested on their own.

/** A POSIX shell word that stands for `text` exactly: single-quoted unless it is plainly safe. */
export function shellQuote(text: string): string {
  if (text !== '' && /^[A-Za-z0-9_@%+=:,./-]+$/.test(text)) return text;
  return `'${text.replace(/'/g, `'\\''`)}'`;
}

export function baseName(path: string): string {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, '') : path;
  const i = trimmed.lastIndexOf('/');
  return i < 0 ? trimmed : trimmed.slice(i + 1) || trimmed;
}

export function parentOf(path: string): string {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, '') : path;
  const i = trimmed.lastIndexOf('/');
  if (i <= 0) return '/';
  return trimmed.slice(0, i);
}

export function joinPath(dir: string, name: string): string {
  return dir.endsWith('/') ? dir + name : `${dir}/${name}`;
}

/** Whether `path` is `root` or lies below it, component by component. */
export function isInside(path: string, root: string): boolean {
  if (root === '/') return path.startsWith('/');
  return path === root || path.startsWith(root.endsWith('/') ? root : `${root}/`);
}

/**
 * A name typed for a new entry or a rename: one component, not "." or "..", no "/" or NUL.
 * Returns the error text, or null when it is usable.
 */
export function nameProblem(name: string): string | null {
  if (name.trim() === '') return 'A name is required.';
  if (name === '.' || name === '..') return `"${name}" cannot be a name.`;
  if (name.includes('/')) return 'A name cannot hold "/".';
  if (name.includes('\0')) return 'A name cannot hold a NUL character.';
  return null;
}

/** "/a/./b//c/../d" → "/a/b/d"; a trailing "/" is kept (the person is typing a folder). */
export function normalizePath(path: string): string {
  const parts: string[] = [];
  for (const p of path.split('/')) {
    if (p === '..') parts.pop();
    else if (p && p !== '.') parts.push(p);
  }
  const joined = '/' + parts.join('/');
  return path.endsWith('/') && joined !== '/' ? `${joined}/` : joined;
}

/**
 * What the open box's text names: the file's absolute `path` (relative texts are taken from `root`),
 * and the `query` to look for among the project's files, its path below `root` (null for a path
 * outside the project, which is only looked up as it is).
 */
export function typedPath(value: string, root: string | null): { path: string | null; query: string | null } {
  const v = value.trim();
  if (v === '') return { path: null, query: '' };
  if (!v.startsWith('/')) return { path: root ? normalizePath(`${root}/${v}`) : null, query: v };
  const path = normalizePath(v);
  const bare = path.length > 1 ? path.replace(/\/$/, '') : path;
  if (root && isInside(bare, root)) return { path, query: bare === root ? '' : bare.slice(root.endsWith('/') ? root.length : root.length + 1) };
  return { path, query: null };
}

/**
 * A path typed for a new entry, relative to the folder it goes in ("src/util/new.ts"): one or more
 * names joined by "/", none of them "." or "..", not absolute. Returns the error text, or null.
 */
export function relativePathProblem(path: string): string | null {
  if (path.trim() === '') return 'A name is required.';
  if (path.includes('\0')) return 'A name cannot hold a NUL character.';
  if (path.startsWith('/')) return 'Give a name inside this folder, not a path from the root.';
  const parts = cleanRelativePath(path).split('/');
  if (parts.some((p) => p === '.' || p === '..')) return 'A name cannot be "." or "..".';
  if (parts.some((p) => p.trim() === '')) return 'A name is required between the slashes.';
  return null;
}

/** A relative path as typed, without the trailing slash or repeated slashes a person may add. */
export function cleanRelativePath(path: string): string {
  return path.replace(/\/{2,}/g, '/').replace(/\/$/, '');
}

/**
 * Where the characters of a quick-open query fall in a path, for highlighting: each blank-separated
 * word of the query is looked for in the file name first and then in the whole path, as a run of
 * characters in order (ignoring case unless the word holds a capital). Operator characters of the
 * search syntax (a leading "!", "^" or "'", a trailing "$") are not looked for; an inverted word
 * marks nothing. Returns the sorted, distinct indexes into `path` (UTF-16 units).
 */
export function fuzzyPositions(query: string, path: string): number[] {
  const marks = new Set<number>();
  const nameStart = path.lastIndexOf('/') + 1;
  for (let word of query.split(/(?<!\\) +/)) {
    word = word.replace(/\\ /g, ' ');
    if (!word || word.startsWith('!')) continue;
    let exact = false;
    if (word.startsWith('^') || word.startsWith("'")) {
      exact = true;
      word = word.slice(1);
    }
    if (word.endsWith('$') && !word.endsWith('\\$')) word = word.slice(0, -1);
    word = word.replace(/^\\([!^'])/, '$1').replace(/\\\$$/, '$');
    if (!word) continue;
    const sensitive = word !== word.toLowerCase();
    const hay = sensitive ? path : path.toLowerCase();
    const needle = sensitive ? word : word.toLowerCase();
    // Lower-casing that changes a text's length would misplace the marks: mark nothing then.
    if (hay.length !== path.length) continue;
    const found = exact ? substringAt(hay, needle, nameStart) : inOrder(hay, needle, nameStart) ?? inOrder(hay, needle, 0);
    for (const i of found ?? []) marks.add(i);
  }
  return [...marks].sort((a, b) => a - b);
}

function substringAt(hay: string, needle: string, preferFrom: number): number[] | null {
  let at = hay.indexOf(needle, preferFrom);
  if (at < 0) at = hay.indexOf(needle);
  if (at < 0) return null;
  return Array.from({ length: needle.length }, (_, k) => at + k);
}

// A contiguous run is best; else each character as early as it comes after the previous one.
function inOrder(hay: string, needle: string, from: number): number[] | null {
  const run = hay.indexOf(needle, from);
  if (run >= 0) return Array.from({ length: needle.length }, (_, k) => run + k);
  const out: number[] = [];
  let i = from;
  for (const ch of needle) {
    const at = hay.indexOf(ch, i);
    if (at < 0) return null;
    out.push(at);
    i = at + ch.length;
  }
  return out;
}

/** Splits `text` into runs, each marked or not, from sorted indexes. */
export function markRuns(text: string, marks: number[]): { text: string; marked: boolean }[] {
  const set = new Set(marks);
  const runs: { text: string; marked: boolean }[] = [];
  for (let i = 0; i < text.length; i++) {
    const m = set.has(i);
    const last = runs[runs.length - 1];
    if (last && last.marked === m) last.text += text[i];
    else runs.push({ text: text[i], marked: m });
  }
  return runs;
}

export interface GrepHit {
  path: string;
  rel: string;
  line: number;
  text: string;
}

/** Hits grouped by file, files in the order their first hit came, lines in order within a file. */
export function groupHits(hits: GrepHit[]): { path: string; rel: string; hits: GrepHit[] }[] {
  const groups = new Map<string, { path: string; rel: string; hits: GrepHit[] }>();
  for (const hit of hits) {
    let g = groups.get(hit.path);
    if (!g) {
      g = { path: hit.path, rel: hit.rel, hits: [] };
      groups.set(hit.path, g);
    }
    g.hits.push(hit);
  }
  for (const g of groups.values()) g.hits.sort((a, b) => a.line - b.line);
  return [...groups.values()];
}

/** Where a literal query occurs in a line, ignoring case unless the query holds a capital. */
export function literalPositions(query: string, line: string): number[] {
  if (!query) return [];
  const sensitive = query !== query.toLowerCase();
  const hay = sensitive ? line : line.toLowerCase();
  const needle = sensitive ? query : query.toLowerCase();
  if (hay.length !== line.length) return [];
  const out: number[] = [];
  for (let at = hay.indexOf(needle); at >= 0 && out.length < 2000; at = hay.indexOf(needle, at + Math.max(1, needle.length))) {
    for (let k = 0; k < needle.length; k++) out.push(at + k);
  }
  return out;
}
