// The agent's file edits as a person reads them: the old text against the new, line by line. Pure, so
// the page only draws what this returns.

export interface FileEdit {
  path: string;
  /** Each replacement the call makes, in order; a whole new file has an empty `before`. */
  changes: { before: string; after: string }[];
  /** Every occurrence is replaced, not just the first. */
  all: boolean;
}

export type DiffLine = { kind: 'same' | 'del' | 'add'; text: string } | { kind: 'skip'; count: number };

const str = (v: unknown): v is string => typeof v === 'string';

/** The edit an Edit, MultiEdit or Write call makes; null for other tools or an input of another shape. */
export function fileEditOf(tool: string, input: unknown): FileEdit | null {
  if (!input || typeof input !== 'object' || Array.isArray(input)) return null;
  const o = input as Record<string, unknown>;
  const path = str(o.file_path) ? o.file_path : str(o.path) ? o.path : null;
  if (!path) return null;
  switch (tool) {
    case 'Edit':
      if (!str(o.old_string) || !str(o.new_string)) return null;
      return { path, changes: [{ before: o.old_string, after: o.new_string }], all: o.replace_all === true };
    case 'MultiEdit': {
      if (!Array.isArray(o.edits)) return null;
      const changes: FileEdit['changes'] = [];
      for (const e of o.edits) {
        const x = e as Record<string, unknown> | null;
        if (!x || !str(x.old_string) || !str(x.new_string)) return null;
        changes.push({ before: x.old_string, after: x.new_string });
      }
      return changes.length ? { path, changes, all: false } : null;
    }
    case 'Write':
      return str(o.content) ? { path, changes: [{ before: '', after: o.content }], all: false } : null;
    default:
      return null;
  }
}

// Past this many lines on a side the comparison is not worked out: all old lines go, all new come.
const MAX_DIFF_LINES = 2000;

/**
 * The lines of `before` and `after` as kept, removed and added, in order (a longest common
 * subsequence of lines). Runs of more than 2 * `context` + 1 kept lines are cut to `context` lines on
 * each side of a change, with a skip marker between.
 */
export function lineDiff(before: string, after: string, context = 3): DiffLine[] {
  const a = before === '' ? [] : before.split('\n');
  const b = after === '' ? [] : after.split('\n');
  let lines: DiffLine[];
  if (a.length > MAX_DIFF_LINES || b.length > MAX_DIFF_LINES) {
    lines = [...a.map((text) => ({ kind: 'del' as const, text })), ...b.map((text) => ({ kind: 'add' as const, text }))];
  } else {
    // Common head and tail first: an edit usually changes a few lines in the middle.
    let head = 0;
    while (head < a.length && head < b.length && a[head] === b[head]) head++;
    let tail = 0;
    while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
    const midA = a.slice(head, a.length - tail);
    const midB = b.slice(head, b.length - tail);
    lines = [...a.slice(0, head).map((text) => ({ kind: 'same' as const, text })), ...lcsDiff(midA, midB), ...a.slice(a.length - tail).map((text) => ({ kind: 'same' as const, text }))];
  }
  return cutContext(lines, context);
}

function lcsDiff(a: string[], b: string[]): DiffLine[] {
  const n = a.length;
  const m = b.length;
  // lengths[i][j]: the longest common subsequence of a[i..] and b[j..].
  const lengths: Uint32Array[] = Array.from({ length: n + 1 }, () => new Uint32Array(m + 1));
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) lengths[i][j] = a[i] === b[j] ? lengths[i + 1][j + 1] + 1 : Math.max(lengths[i + 1][j], lengths[i][j + 1]);
  }
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      out.push({ kind: 'same', text: a[i] });
      i++;
      j++;
    } else if (lengths[i + 1][j] >= lengths[i][j + 1]) out.push({ kind: 'del', text: a[i++] });
    else out.push({ kind: 'add', text: b[j++] });
  }
  while (i < n) out.push({ kind: 'del', text: a[i++] });
  while (j < m) out.push({ kind: 'add', text: b[j++] });
  return out;
}

function cutContext(lines: DiffLine[], context: number): DiffLine[] {
  const out: DiffLine[] = [];
  let i = 0;
  while (i < lines.length) {
    if (lines[i].kind !== 'same') {
      out.push(lines[i++]);
      continue;
    }
    let j = i;
    while (j < lines.length && lines[j].kind === 'same') j++;
    const run = lines.slice(i, j);
    const keepBefore = i === 0 ? 0 : context;
    const keepAfter = j === lines.length ? 0 : context;
    if (run.length > keepBefore + keepAfter + 1) {
      out.push(...run.slice(0, keepBefore), { kind: 'skip', count: run.length - keepBefore - keepAfter }, ...run.slice(run.length - keepAfter));
    } else out.push(...run);
    i = j;
  }
  return out;
}
