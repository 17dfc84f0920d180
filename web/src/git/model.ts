// What the git panel shows, worked out from the back end's replies without touching the page: the
// groups of changes, the wording of failures a person can act on, and the refresh that never runs
// two snapshots at once.

export interface ChangedFile {
  path: string;
  originalPath: string | null;
  indexStatus: string;
  worktreeStatus: string;
  staged: boolean;
  unstaged: boolean;
  untracked: boolean;
  statusLabel: string;
}

export interface GitStatus {
  repoRoot: string;
  branch: string;
  upstream: string | null;
  ahead: number;
  behind: number;
  isDetached: boolean;
  truncated: boolean;
  changedFiles: ChangedFile[];
  stashCount: number;
}

export interface PanelSnapshot {
  repo: { repoRoot: string; branch: string; upstream: string | null; isDetached: boolean } | null;
  status: GitStatus | null;
}

export type Group = 'conflicted' | 'staged' | 'unstaged' | 'untracked';

export const GROUP_TITLES: Record<Group, string> = {
  conflicted: 'Merge conflicts',
  staged: 'Staged changes',
  unstaged: 'Changes',
  untracked: 'Untracked',
};

const GROUP_ORDER: Group[] = ['conflicted', 'staged', 'unstaged', 'untracked'];

// The index and work-tree letters of an unmerged path: both sides touched it.
const UNMERGED = new Set(['DD', 'AU', 'UD', 'UA', 'DU', 'AA', 'UU']);

export function isConflicted(f: ChangedFile): boolean {
  return UNMERGED.has(f.indexStatus + f.worktreeStatus);
}

export type Row =
  | { kind: 'group'; group: Group; count: number }
  | { kind: 'file'; group: Group; file: ChangedFile; key: string };

/** The list the panel draws: a header per non-empty group, then its files by path. A file staged and
 * changed again shows in both groups. */
export function changeRows(files: readonly ChangedFile[], collapsed: ReadonlySet<Group> = new Set()): Row[] {
  const groups: Record<Group, ChangedFile[]> = { conflicted: [], staged: [], unstaged: [], untracked: [] };
  for (const f of files) {
    if (isConflicted(f)) groups.conflicted.push(f);
    else if (f.untracked) groups.untracked.push(f);
    else {
      if (f.staged) groups.staged.push(f);
      if (f.unstaged) groups.unstaged.push(f);
    }
  }
  const rows: Row[] = [];
  for (const g of GROUP_ORDER) {
    const list = groups[g];
    if (list.length === 0) continue;
    list.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    rows.push({ kind: 'group', group: g, count: list.length });
    if (collapsed.has(g)) continue;
    for (const file of list) rows.push({ kind: 'file', group: g, file, key: `${g}\0${file.path}` });
  }
  return rows;
}

/** The one-letter badge of a file in its group. */
export function badge(f: ChangedFile, group: Group): string {
  if (group === 'untracked') return 'U';
  if (group === 'conflicted') return '!';
  const letter = group === 'staged' ? f.indexStatus : f.worktreeStatus;
  return letter.trim() || f.statusLabel.charAt(0);
}

/**
 * The message git prepared (MERGE_MSG) as the commit box offers it: git's comment lines (the list of
 * conflicts, the hints) left out, since a commit made with a given message keeps them.
 */
export function preparedMessageText(text: string): string {
  return text
    .replace(/\r\n/g, '\n')
    .split('\n')
    .filter((line) => !line.startsWith('#'))
    .join('\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

/** Splits a path into its file name and the folder it is in, for a row. */
export function splitPath(path: string): { name: string; dir: string } {
  const cut = path.replace(/\/+$/, '').lastIndexOf('/');
  return cut < 0 ? { name: path, dir: '' } : { name: path.slice(cut + 1), dir: path.slice(0, cut) };
}

/** What discarding throws away, in words the confirmation shows. */
export function discardQuestion(files: readonly ChangedFile[]): { message: string; detail: string } {
  const untracked = files.filter((f) => f.untracked);
  const tracked = files.filter((f) => !f.untracked);
  const parts: string[] = [];
  if (tracked.length) parts.push(`the unstaged changes to ${count(tracked.length, 'file')}`);
  if (untracked.length) parts.push(`${count(untracked.length, 'untracked file')} (deleted from disk)`);
  const message = `Discard ${parts.join(' and ')}? This cannot be undone.`;
  const shown = files.slice(0, 20).map((f) => f.path);
  if (files.length > shown.length) shown.push(`… and ${files.length - shown.length} more`);
  return { message, detail: shown.join('\n') };
}

function count(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? '' : 's'}`;
}

export type FailureKind = 'signin' | 'hostkey' | 'upstream' | 'rejected' | 'diverged' | 'missing' | 'old' | 'other';

export interface Failure {
  kind: FailureKind;
  /** A headline a person can act on. */
  title: string;
  /** What to do about it. */
  advice: string;
  /** The back end's own text (git's output inside), shown as is. */
  detail: string;
}

/** Reads a rejected git command's text into a failure a person can act on. */
export function classifyFailure(text: string): Failure {
  const lower = text.toLowerCase();
  const make = (kind: FailureKind, title: string, advice: string): Failure => ({ kind, title, advice, detail: text });
  if (lower.startsWith('git is not available')) return make('missing', 'Git is not installed', 'Install Git (for example "sudo apt install git"), then reopen this panel.');
  if (/^git .* is too old/.test(lower)) return make('old', 'Git is too old', 'Install a newer Git (2.23 or later), then reopen this panel.');
  if (lower.startsWith('authentication required')) return make('signin', 'Sign-in needed', 'The remote asked for credentials. Set up a credential helper or an SSH key, or run the command once in the terminal to sign in.');
  if (lower.startsWith('host key verification failed')) return make('hostkey', 'Unknown host key', "The remote's SSH host key is not trusted yet. Run the command once in the terminal and confirm the key.");
  if (lower.startsWith('no upstream configured')) return make('upstream', 'No upstream branch', 'This branch does not track a remote branch. Run "git push -u origin <branch>" in the terminal once.');
  if (lower.includes('not possible to fast-forward') || lower.includes('diverging branches'))
    return make('diverged', 'Cannot fast-forward', 'Your branch and the remote have both moved on. Merge or rebase in the terminal, then pull again.');
  if (lower.startsWith('git push failed') && (lower.includes('[rejected]') || lower.includes('non-fast-forward') || lower.includes('fetch first')))
    return make('rejected', 'Push rejected', 'The remote has commits you do not have. Pull first, then push again.');
  return make('other', firstLine(text), '');
}

function firstLine(text: string): string {
  const line = text.split('\n', 1)[0] ?? '';
  return line.length > 200 ? `${line.slice(0, 200)}…` : line;
}

/**
 * Runs `task` for every request, but never two at once: a request made while one runs is folded into
 * a single run after it. Each request's promise settles once a run that began after it has ended.
 */
export class Coalescer {
  private running: Promise<void> | null = null;
  private queued: Promise<void> | null = null;

  constructor(private readonly task: () => Promise<void>) {}

  request(): Promise<void> {
    if (!this.running) return this.start();
    if (!this.queued) {
      this.queued = this.running.then(
        () => this.startQueued(),
        () => this.startQueued(),
      );
    }
    return this.queued;
  }

  get busy(): boolean {
    return this.running !== null;
  }

  private startQueued(): Promise<void> {
    this.queued = null;
    return this.start();
  }

  private start(): Promise<void> {
    const run = (async () => {
      try {
        await this.task();
      } finally {
        this.running = null;
      }
    })();
    this.running = run;
    return run;
  }
}

/** The directories to watch for a repository: its top, its git folder, and each folder holding a
 * change (watches are not recursive), at most `max` of them. */
export function watchDirs(repoRoot: string, files: readonly ChangedFile[], max = 512): string[] {
  const root = repoRoot.replace(/\/+$/, '');
  const dirs = new Set<string>([root, `${root}/.git`, `${root}/.git/refs/heads`]);
  for (const f of files) {
    if (dirs.size >= max) break;
    const { dir } = splitPath(f.path);
    if (dir) dirs.add(`${root}/${dir}`);
  }
  return [...dirs];
}

/** Whether a change event names something inside the repository that may change its status. */
export function touchesRepo(repoRoot: string, paths: readonly string[]): boolean {
  const root = repoRoot.replace(/\/+$/, '');
  return paths.some((p) => {
    if (p !== root && !p.startsWith(`${root}/`)) return false;
    // git writes its lock files and then renames them; the rename is what counts.
    if (p.endsWith('.lock')) return false;
    return true;
  });
}

const IMAGE_EXT = /\.(png|jpe?g|gif|webp|bmp|ico|svg)$/i;
export function isImagePath(path: string): boolean {
  return IMAGE_EXT.test(path);
}

/** The text a side of a conflicted file keeps: every conflict region replaced by its ours or theirs
 * part (diff3 bases dropped); null when the text has no complete conflict markers. */
export function keepSide(text: string, side: 'ours' | 'theirs'): string | null {
  const lines = text.split(/(?<=\n)/);
  const out: string[] = [];
  let state: 'outside' | 'ours' | 'base' | 'theirs' = 'outside';
  let found = false;
  for (const line of lines) {
    const bare = line.replace(/\r?\n$/, '');
    if (state === 'outside' && /^<{7}( |$)/.test(bare)) {
      state = 'ours';
      found = true;
    } else if (state === 'ours' && /^\|{7}( |$)/.test(bare)) state = 'base';
    else if ((state === 'ours' || state === 'base') && /^={7}$/.test(bare)) state = 'theirs';
    else if (state === 'theirs' && /^>{7}( |$)/.test(bare)) state = 'outside';
    else if (state === 'outside' || state === side) out.push(line);
  }
  return found && state === 'outside' ? out.join('') : null;
}

/** Whether text still holds conflict markers (a result saved with them is almost surely a mistake). */
export function hasConflictMarkers(text: string): boolean {
  return /^<{7}( |$)/m.test(text) && /^>{7}( |$)/m.test(text);
}

/** "3 minutes ago" style age of a commit, from seconds since the epoch. */
export function relativeTime(secs: number, now = Date.now()): string {
  const d = Math.max(0, Math.round(now / 1000 - secs));
  const units: [number, string][] = [
    [31536000, 'year'],
    [2592000, 'month'],
    [604800, 'week'],
    [86400, 'day'],
    [3600, 'hour'],
    [60, 'minute'],
  ];
  for (const [s, name] of units) if (d >= s) return count(Math.floor(d / s), name) + ' ago';
  return 'just now';
}
