// The back end's git commands, typed as they reply.
import { invoke } from '../lib/bridge.ts';
import { preparedMessageText, type ChangedFile, type PanelSnapshot } from './model.ts';

export interface DiffContent {
  originalContent: string;
  modifiedContent: string;
  isBinary: boolean;
  fallbackPatch: string;
  truncated: boolean;
}

export interface LogEntry {
  sha: string;
  shortSha: string;
  author: string;
  authorEmail: string;
  timestampSecs: number;
  parents: string[];
  subject: string;
  filesChanged: number;
  insertions: number;
  deletions: number;
}

export interface CommitFile {
  path: string;
  originalPath: string | null;
  status: string;
  statusLabel: string;
  added: number;
  removed: number;
  isBinary: boolean;
}

export interface BranchEntry {
  name: string;
  kind: 'local' | 'worktree' | 'remote';
  worktreePath: string | null;
  isHead: boolean;
  isDetached: boolean;
}

export interface ImageData {
  mediaType: string;
  base64: string;
  size: number;
}

export const LOG_PAGE = 100;

export const git = {
  resolveRepo: (cwd: string) => invoke<{ repoRoot: string } | null>('git_resolve_repo', { cwd }),
  snapshot: (cwd: string) => invoke<PanelSnapshot>('git_panel_snapshot', { cwd }),
  stage: (repoRoot: string, paths: string[]) => invoke<null>('git_stage', { repoRoot, paths }),
  unstage: (repoRoot: string, paths: string[]) => invoke<null>('git_unstage', { repoRoot, paths }),
  discard: (repoRoot: string, files: readonly ChangedFile[]) =>
    invoke<null>('git_discard', { repoRoot, entries: files.map((f) => ({ path: f.path, untracked: f.untracked })) }),
  diff: (repoRoot: string, path: string, staged: boolean) => invoke<{ diffText: string; truncated: boolean }>('git_diff', { repoRoot, path, staged }),
  diffContent: (repoRoot: string, path: string, staged: boolean, originalPath: string | null) =>
    invoke<DiffContent>('git_diff_content', { repoRoot, path, staged, originalPath }),
  image: (repoRoot: string, spec: string) => invoke<ImageData | null>('git_show_image_base64', { repoRoot, spec }),
  commit: (repoRoot: string, message: string) => invoke<{ commitSha: string; summary: string }>('git_commit', { repoRoot, message }),
  fetch: (repoRoot: string) => invoke<null>('git_fetch', { repoRoot }),
  pull: (repoRoot: string) => invoke<null>('git_pull_ff_only', { repoRoot }),
  push: (repoRoot: string) => invoke<{ remote: string | null; branch: string }>('git_push', { repoRoot }),
  stashPush: (repoRoot: string) => invoke<null>('git_stash_push', { repoRoot }),
  stashPop: (repoRoot: string) => invoke<null>('git_stash_pop', { repoRoot }),
  log: (repoRoot: string, beforeSha: string | null) =>
    invoke<LogEntry[]>('git_log', beforeSha ? { repoRoot, limit: LOG_PAGE, beforeSha } : { repoRoot, limit: LOG_PAGE }),
  showCommit: (repoRoot: string, sha: string) => invoke<{ diffText: string; truncated: boolean }>('git_show_commit', { repoRoot, sha }),
  commitFiles: (repoRoot: string, sha: string) => invoke<CommitFile[]>('git_commit_files', { repoRoot, sha }),
  commitFileDiff: (repoRoot: string, sha: string, path: string, originalPath: string | null) =>
    invoke<DiffContent>('git_commit_file_diff', { repoRoot, sha, path, originalPath }),
  remoteUrl: (repoRoot: string, name: string) => invoke<string | null>('git_remote_url', { repoRoot, name }),
  branches: (repoRoot: string) => invoke<{ branches: BranchEntry[] }>('git_list_branches', { repoRoot }),
  checkout: (repoRoot: string, branch: string) => invoke<null>('git_checkout_branch', { repoRoot, branch }),
  resolveConflict: (repoRoot: string, path: string, content: string) => invoke<null>('git_resolve_conflict', { repoRoot, path, content }),
  watchAdd: (paths: string[]) => invoke<null>('fs_watch_add', { paths }),
  watchRemove: (paths: string[]) => invoke<null>('fs_watch_remove', { paths }),
  readWorktreeImage: (path: string) => invoke<{ media_type: string; base64: string } | null>('fs_read_image_base64', { path }),
  readFile: (path: string) => invoke<unknown>('fs_read_file', { path }),
  /**
   * Whether a merge (or a cherry-pick or revert that stopped) is in progress, and the commit message
   * git prepared for it ('' when there is none); null when none is in progress.
   */
  preparedMessage: async (repoRoot: string): Promise<string | null> => {
    const gitDir = await gitDirOf(repoRoot);
    if (!gitDir) return null;
    const inProgress = await Promise.all(
      ['MERGE_HEAD', 'CHERRY_PICK_HEAD', 'REVERT_HEAD'].map((n) => invoke('fs_stat', { path: `${gitDir}/${n}` }).then(() => true, () => false)),
    );
    if (!inProgress.some(Boolean)) return null;
    const msg = await invoke<{ kind: string; content?: string }>('fs_read_file', { path: `${gitDir}/MERGE_MSG` }).catch(() => null);
    return msg?.kind === 'text' && typeof msg.content === 'string' ? preparedMessageText(msg.content) : '';
  },
};

/** The repository's git folder: ".git", or where a ".git" file points (a worktree, a submodule). */
async function gitDirOf(repoRoot: string): Promise<string | null> {
  const dotGit = `${repoRoot}/.git`;
  const st = await invoke<{ kind: string }>('fs_stat', { path: dotGit }).catch(() => null);
  if (!st) return null;
  if (st.kind === 'dir') return dotGit;
  const file = await invoke<{ kind: string; content?: string }>('fs_read_file', { path: dotGit }).catch(() => null);
  const m = file?.kind === 'text' ? /^gitdir: *(.+?)\s*$/m.exec(file.content ?? '') : null;
  if (!m) return null;
  return m[1].startsWith('/') ? m[1] : `${repoRoot}/${m[1]}`;
}
