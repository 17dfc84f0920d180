// The git panel: the repository of the active terminal's folder, its changes in groups, commit,
// branches, the remote and the stash, and the history. Everything a repository holds (names,
// messages, output) is put on the page as text.
import './git.css';
import { errorText, listen } from '../lib/bridge.ts';
import type { WorkbenchContext } from '../panels/context.ts';
import type { PanelView } from '../panels/registry.ts';
import { confirmDialog } from '../ui/dialog.ts';
import { h, icon } from '../ui/dom.ts';
import { visibleText } from '../ui/visible_text.ts';
import { onTrustChanged, TrustBanner } from '../workspace/trust.ts';
import { git, type BranchEntry, type LogEntry } from './api.ts';
import { openCommit, openConflict, openWorkingDiff, refreshWorkingDiffs } from './documents.ts';
import {
  badge,
  changeRows,
  classifyFailure,
  Coalescer,
  discardQuestion,
  GROUP_TITLES,
  relativeTime,
  splitPath,
  touchesRepo,
  watchDirs,
  type ChangedFile,
  type Failure,
  type Group,
  type PanelSnapshot,
  type Row,
} from './model.ts';
import { VirtualList } from './vlist.ts';

const ROW = 24;
const POLL_MS = 15000;

// Fixed drawings of this module (never data): a branch, and a page for "open the file".
const GLYPHS = {
  branch: '<circle cx="5" cy="3.5" r="1.5"/><circle cx="5" cy="12.5" r="1.5"/><circle cx="11" cy="5" r="1.5"/><path d="M5 5v6M11 6.5c0 3-6 2.5-6 4.5"/>',
  file: '<path d="M4 2h5l3 3v9H4z"/><path d="M9 2v3h3"/>',
};
function glyph(name: keyof typeof GLYPHS): SVGSVGElement {
  const svg = icon('select');
  svg.innerHTML = GLYPHS[name];
  return svg;
}

function button(label: string, action: string, onClick: () => void, title?: string, cls = 'git-button'): HTMLButtonElement {
  const b = h('button', { class: cls, type: 'button', 'data-action': action, title: title ?? label }, label);
  b.addEventListener('click', (e) => {
    e.stopPropagation();
    onClick();
  });
  return b;
}

export class GitPanel implements PanelView {
  readonly element: HTMLElement;
  private readonly refresher: Coalescer;
  private snap: PanelSnapshot | null = null;
  private repoRoot: string | null = null;
  private resolved: { folder: string; root: string } | null = null;
  private watched = new Set<string>();
  private collapsed = new Set<Group>();
  private selected: string | null = null;
  private busyCount = 0;
  private visible = false;

  // Header
  private readonly repoName = h('span', { class: 'git-repo-name' });
  private readonly branchButton = h('button', { class: 'git-branch', type: 'button', 'data-action': 'branches' });
  private readonly sync = h('span', { class: 'git-sync', 'data-role': 'sync' });
  private readonly toolbar: HTMLElement;
  private readonly busyLine = h('div', { class: 'git-busy', hidden: true, role: 'status', 'data-role': 'busy' });
  private readonly failureBox = h('div', { class: 'git-failure', hidden: true, role: 'alert', 'data-role': 'failure' });
  private readonly emptyState = h('div', { class: 'git-empty', hidden: true, 'data-role': 'empty' });
  private readonly trust = new TrustBanner('git');
  private readonly branchMenu = h('div', { class: 'git-branch-menu', hidden: true, 'data-role': 'branch-menu' });
  private readonly body = h('div', { class: 'git-body' });
  private readonly tabs: Record<'changes' | 'history', HTMLButtonElement>;
  private tab: 'changes' | 'history' = 'changes';

  // Changes
  private readonly message = h('textarea', { class: 'git-message', rows: 3, placeholder: 'Message (Ctrl+Enter to commit)', 'aria-label': 'Commit message', spellcheck: false });
  private readonly commitButton: HTMLButtonElement;
  /** The prepared merge message last put in the box, and whether the box still holds it. */
  private mergeOffered: string | null = null;
  private merging = false;
  private mergeFilled: string | null = null;
  private readonly truncatedNote = h('div', { class: 'git-note', hidden: true, 'data-role': 'truncated' }, 'The list of changes is incomplete: the repository reported more than the panel reads.');
  private readonly changes: VirtualList<Row>;
  private readonly changesPane: HTMLElement;
  private rows: Row[] = [];

  // History
  private readonly history: VirtualList<LogEntry>;
  private readonly historyPane: HTMLElement;
  private log: LogEntry[] = [];
  private logEnded = false;
  private logLoading: Promise<void> | null = null;
  private logRepo: string | null = null;

  private readonly pullButton: HTMLButtonElement;
  private readonly pushButton: HTMLButtonElement;
  private readonly popButton: HTMLButtonElement;

  constructor(private readonly ctx: WorkbenchContext) {
    this.refresher = new Coalescer(() => this.load());
    this.pullButton = button('Pull', 'pull', () => void this.remote('Pulling…', (r) => git.pull(r)), 'Pull (fast-forward only)');
    this.pushButton = button('Push', 'push', () => void this.remote('Pushing…', (r) => git.push(r)), 'Push to the upstream branch');
    this.popButton = button('Pop', 'stash-pop', () => void this.run('Applying the stash…', (r) => git.stashPop(r)), 'Apply and drop the latest stash');
    this.toolbar = h(
      'div',
      { class: 'git-toolbar' },
      button('↻', 'refresh', () => void this.refresh(), 'Refresh'),
      button('Fetch', 'fetch', () => void this.remote('Fetching…', (r) => git.fetch(r)), 'Fetch from the remotes'),
      this.pullButton,
      this.pushButton,
      button('Stash', 'stash', () => void this.run('Stashing…', (r) => git.stashPush(r)), 'Put the changes aside'),
      this.popButton,
    );
    this.branchButton.addEventListener('click', () => void this.toggleBranchMenu());
    this.commitButton = button('Commit', 'commit', () => void this.commit(), 'Commit the staged changes (Ctrl+Enter)', 'button primary git-commit');
    this.message.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        void this.commit();
      }
    });

    this.changes = new VirtualList<Row>(ROW, (r) => this.drawRow(r), 'git-changes');
    this.changesPane = h('div', { class: 'git-pane', 'data-pane': 'changes' }, h('div', { class: 'git-commit-box' }, this.message, this.commitButton), this.truncatedNote, this.changes.el);
    this.history = new VirtualList<LogEntry>(ROW * 2, (e, i) => this.drawCommit(e, i), 'git-history');
    this.history.onNearEnd = () => void this.loadMoreLog();
    this.changes.el.tabIndex = 0;
    this.changes.el.setAttribute('aria-label', 'Changes');
    this.changes.el.addEventListener('keydown', (e) => this.changesKey(e));
    this.history.el.tabIndex = 0;
    this.history.el.setAttribute('aria-label', 'History');
    this.history.el.addEventListener('keydown', (e) => this.historyKey(e));
    this.branchMenu.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        this.branchMenu.hidden = true;
        this.branchButton.focus();
      }
    });
    document.addEventListener('mousedown', (e) => {
      if (!this.branchMenu.hidden && !this.branchMenu.contains(e.target as Node) && !this.branchButton.contains(e.target as Node)) this.branchMenu.hidden = true;
    });
    this.historyPane = h('div', { class: 'git-pane', 'data-pane': 'history', hidden: true }, this.history.el);

    this.tabs = {
      changes: button('Changes', 'tab-changes', () => this.showTab('changes'), 'Changes', 'git-tab active'),
      history: button('History', 'tab-history', () => this.showTab('history'), 'History', 'git-tab'),
    };
    this.body.append(h('div', { class: 'git-tabs', role: 'tablist' }, this.tabs.changes, this.tabs.history), this.changesPane, this.historyPane);
    this.element = h(
      'div',
      { class: 'git-panel', 'data-panel-view': 'git' },
      h('div', { class: 'git-header' }, h('div', { class: 'git-repo-line' }, this.repoName, this.branchButton, this.sync), this.toolbar),
      this.branchMenu,
      this.busyLine,
      this.trust.element,
      this.failureBox,
      this.emptyState,
      this.body,
    );
    this.body.hidden = true;

    // While hidden the panel stays as it was; showing it again refreshes.
    ctx.onActiveFolderChange(() => this.visible && void this.refresh());
    void listen<{ paths: string[] }>('fs:changed', (p) => {
      if (this.visible && this.repoRoot && Array.isArray(p?.paths) && touchesRepo(this.repoRoot, p.paths)) void this.refresh();
    });
    // The editor's saves, wherever the file lies (the watches cover only some folders).
    void listen<{ path: string }>('fs:file-written', (p) => {
      if (this.visible && this.repoRoot && typeof p?.path === 'string' && touchesRepo(this.repoRoot, [p.path])) void this.refresh();
    });
    window.addEventListener('focus', () => this.visible && void this.refresh());
    onTrustChanged(() => this.visible && void this.refresh());
    // A change in a folder no watch covers shows within this while the panel is in view.
    setInterval(() => {
      if (this.visible && !document.hidden && document.hasFocus() && !this.refresher.busy) void this.refresh();
    }, POLL_MS);
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden && this.visible) void this.refresh();
    });
  }

  shown(): void {
    this.visible = true;
    void this.refresh();
    if (this.tab === 'changes') this.changes.render();
    else this.history.render();
  }

  hidden(): void {
    this.visible = false;
  }

  /** A refresh that joins one in progress: never two snapshots at once. */
  refresh(): Promise<void> {
    return this.refresher.request();
  }

  // ---- loading ----

  private async load(): Promise<void> {
    const folder = this.ctx.activeFolder();
    if (!folder) return this.showEmpty('Open a terminal in a folder of a git repository to see its changes here.');
    let snap: PanelSnapshot;
    try {
      // The folder's repository is looked up once per folder; each refresh then reads its snapshot.
      // A folder outside any repository is asked again each time: a "git init" may have made one.
      let root = folder === this.resolved?.folder ? this.resolved.root : null;
      if (!root) {
        const info = await git.resolveRepo(folder);
        root = info?.repoRoot ?? null;
        this.resolved = root ? { folder, root } : null;
      }
      snap = root ? await git.snapshot(root) : { repo: null, status: null };
    } catch (e) {
      const f = classifyFailure(errorText(e));
      if (f.kind === 'missing' || f.kind === 'old') {
        this.resolved = null;
        return this.showEmpty(`${f.title}. ${f.advice}`, f.detail);
      }
      // A repository on show keeps its list through a failed refresh (git busy in the terminal, say):
      // the failure is told above it, and the next refresh tries again.
      if (this.snap && this.resolved?.folder === folder) return this.showFailure(f);
      this.resolved = null;
      return this.showEmpty(`The folder ${folder} could not be read as a repository.`, f.detail);
    }
    if (!snap.repo || !snap.status) {
      this.setRepo(null);
      return this.showEmpty(`${folder} is not in a git repository.`);
    }
    this.snap = snap;
    this.setRepo(snap.status.repoRoot);
    this.element.classList.toggle('git-untrusted', !(await this.trust.update(snap.status.repoRoot)));
    this.emptyState.hidden = true;
    this.body.hidden = false;
    this.drawHeader();
    this.rows = changeRows(snap.status.changedFiles, this.collapsed);
    this.truncatedNote.hidden = !snap.status.truncated;
    this.changes.setItems(this.rows);
    this.element.dataset.changes = String(snap.status.changedFiles.length);
    this.element.dataset.loaded = String(Date.now());
    void this.updateWatches(snap.status.repoRoot, snap.status.changedFiles);
    refreshWorkingDiffs(snap.status.repoRoot, snap.status.changedFiles);
    void this.followMerge(snap.status.repoRoot);
    // A commit, merge, pull or switch made anywhere moves HEAD: a history already read follows,
    // whichever tab shows.
    if (this.logRepo === snap.status.repoRoot) void this.reloadLogIfMoved();
  }

  private showEmpty(text: string, detail?: string): void {
    this.snap = null;
    void this.trust.update(null);
    this.element.classList.remove('git-untrusted');
    this.body.hidden = true;
    this.repoName.textContent = '';
    this.branchButton.hidden = true;
    this.sync.textContent = '';
    this.toolbar.hidden = true;
    this.emptyState.replaceChildren(h('p', {}, text));
    if (detail) this.emptyState.append(h('pre', { class: 'git-detail' }, detail));
    this.emptyState.hidden = false;
    this.element.dataset.loaded = String(Date.now());
  }

  private setRepo(root: string | null): void {
    if (root === this.repoRoot) return;
    this.repoRoot = root;
    this.selected = null;
    // Another repository: a merge message offered for the one before goes with it.
    if (this.mergeFilled !== null && this.message.value === this.mergeFilled) this.message.value = '';
    this.mergeOffered = this.mergeFilled = null;
    this.merging = false;
    this.log = [];
    this.logEnded = false;
    this.logRepo = null;
    this.history.setItems([]);
    this.clearFailure();
    if (!root) void this.updateWatches(null, []);
  }

  private async updateWatches(root: string | null, files: readonly ChangedFile[]): Promise<void> {
    const want = new Set(root ? watchDirs(root, files) : []);
    const add = [...want].filter((d) => !this.watched.has(d));
    const drop = [...this.watched].filter((d) => !want.has(d));
    this.watched = want;
    try {
      if (add.length) await git.watchAdd(add);
      if (drop.length) await git.watchRemove(drop);
    } catch {
      // Watching only hurries a refresh along; focus and each command refresh anyway.
    }
  }

  private drawHeader(): void {
    const st = this.snap!.status!;
    this.toolbar.hidden = false;
    this.repoName.textContent = visibleText(splitPath(st.repoRoot).name);
    this.repoName.title = visibleText(st.repoRoot);
    this.branchButton.hidden = false;
    this.branchButton.replaceChildren(glyph('branch'), h('span', {}, st.isDetached ? 'detached HEAD' : visibleText(st.branch)));
    this.branchButton.title = 'Switch branch';
    this.sync.textContent = st.upstream ? `↑${st.ahead} ↓${st.behind}` : 'no upstream';
    this.sync.title = st.upstream ? `${visibleText(st.upstream)}: ${st.ahead} to push, ${st.behind} to pull` : 'This branch tracks no remote branch';
    this.sync.dataset.ahead = String(st.ahead);
    this.sync.dataset.behind = String(st.behind);
    this.popButton.disabled = st.stashCount === 0;
    this.popButton.title = st.stashCount ? `Apply and drop the latest of ${st.stashCount} stashes` : 'The stash is empty';
    this.drawCommitState();
  }

  private drawCommitState(): void {
    const files = this.snap?.status?.changedFiles ?? [];
    this.commitButton.disabled = !this.merging && !files.some((f) => f.staged && !f.untracked);
  }

  // ---- commands ----

  /** Runs a command with the busy state, shows its failure, and refreshes after it either way. */
  private async run<T>(label: string, op: (root: string) => Promise<T>): Promise<T | undefined> {
    const root = this.repoRoot;
    if (!root) return undefined;
    this.busy(+1, label);
    try {
      const v = await op(root);
      this.clearFailure();
      return v;
    } catch (e) {
      this.showFailure(classifyFailure(errorText(e)));
      return undefined;
    } finally {
      this.busy(-1);
      await this.refresh();
    }
  }

  private remote(label: string, op: (root: string) => Promise<unknown>): Promise<unknown> {
    return this.run(label, op);
  }

  private busy(delta: number, label?: string): void {
    this.busyCount += delta;
    const on = this.busyCount > 0;
    if (label) this.busyLine.textContent = label;
    this.busyLine.hidden = !on;
    this.element.classList.toggle('busy', on);
    for (const b of this.toolbar.querySelectorAll('button')) if (b.dataset.action !== 'refresh') b.toggleAttribute('data-busy', on);
    this.pullButton.disabled = this.pushButton.disabled = on;
  }

  private showFailure(f: Failure): void {
    const close = button('×', 'dismiss', () => this.clearFailure(), 'Dismiss', 'git-icon');
    this.failureBox.replaceChildren(
      h('div', { class: 'git-failure-head' }, h('strong', { 'data-role': 'failure-title' }, f.title), close),
    );
    if (f.advice) this.failureBox.append(h('p', { 'data-role': 'failure-advice' }, f.advice));
    if (f.detail) this.failureBox.append(h('pre', { class: 'git-detail', 'data-role': 'failure-detail' }, f.detail));
    this.failureBox.dataset.kind = f.kind;
    this.failureBox.hidden = false;
  }

  private clearFailure(): void {
    this.failureBox.hidden = true;
    this.failureBox.replaceChildren();
    delete this.failureBox.dataset.kind;
  }

  /**
   * During a merge (or a cherry-pick or revert that stopped), the commit box offers the message git
   * prepared, once per merge, when the person has not written one; a message the box was given goes
   * again when the merge is over.
   */
  private async followMerge(root: string): Promise<void> {
    const prepared = await git.preparedMessage(root).catch(() => null);
    if (root !== this.repoRoot) return;
    // A merge may be committed with nothing staged (its result is the branch as it was).
    this.merging = prepared !== null;
    this.drawCommitState();
    if (prepared !== null) {
      if (this.mergeOffered === prepared || prepared === '') return;
      if (this.message.value.trim() === '') {
        this.message.value = prepared;
        this.mergeOffered = prepared;
        this.mergeFilled = prepared;
      }
      return;
    }
    if (this.mergeFilled !== null && this.message.value === this.mergeFilled) this.message.value = '';
    this.mergeOffered = this.mergeFilled = null;
  }

  private async commit(): Promise<void> {
    const text = this.message.value;
    if (!text.trim()) {
      this.showFailure({ kind: 'other', title: 'Write a commit message first', advice: '', detail: '' });
      this.message.focus();
      return;
    }
    const done = await this.run('Committing…', (r) => git.commit(r, text));
    if (done) {
      this.message.value = '';
      this.ctx.notice(`Committed ${done.commitSha.slice(0, 7)}: ${done.summary}`);
    }
  }

  private stage(files: ChangedFile[]): Promise<unknown> {
    return this.run('Staging…', (r) => git.stage(r, files.map((f) => f.path)));
  }

  private unstage(files: ChangedFile[]): Promise<unknown> {
    return this.run('Unstaging…', (r) => git.unstage(r, files.map((f) => f.path)));
  }

  private async discard(files: ChangedFile[]): Promise<void> {
    if (!files.length) return;
    const q = discardQuestion(files);
    const ok = await confirmDialog({ title: 'Discard changes', message: q.message, detail: q.detail, confirmLabel: 'Discard', danger: true });
    if (!ok) return;
    await this.run('Discarding…', (r) => git.discard(r, files));
  }

  private filesOf(group: Group): ChangedFile[] {
    return changeRows(this.snap?.status?.changedFiles ?? [])
      .filter((r): r is Extract<Row, { kind: 'file' }> => r.kind === 'file' && r.group === group)
      .map((r) => r.file);
  }

  // ---- the changes list ----

  private drawRow(r: Row): HTMLElement {
    if (r.kind === 'group') {
      const files = () => this.filesOf(r.group);
      const actions = h('span', { class: 'git-row-actions' });
      if (r.group === 'staged') actions.append(button('−', 'unstage-all', () => void this.unstage(files()), 'Unstage all', 'git-icon'));
      if (r.group === 'unstaged' || r.group === 'untracked') {
        actions.append(button('↶', 'discard-all', () => void this.discard(files()), 'Discard all', 'git-icon'));
        actions.append(button('+', 'stage-all', () => void this.stage(files()), 'Stage all', 'git-icon'));
      }
      const open = !this.collapsed.has(r.group);
      const row = h(
        'div',
        { class: 'git-group', role: 'listitem', 'data-group': r.group, 'aria-expanded': String(open) },
        h('span', { class: 'git-chevron' }, open ? '▾' : '▸'),
        h('span', { class: 'git-group-title' }, GROUP_TITLES[r.group]),
        h('span', { class: 'git-count' }, String(r.count)),
        actions,
      );
      row.addEventListener('click', () => {
        if (open) this.collapsed.add(r.group);
        else this.collapsed.delete(r.group);
        this.rows = changeRows(this.snap?.status?.changedFiles ?? [], this.collapsed);
        this.changes.setItems(this.rows);
      });
      return row;
    }
    const f = r.file;
    const { name, dir } = splitPath(f.path);
    const actions = h('span', { class: 'git-row-actions' });
    const openFile = button('', 'open-file', () => void this.ctx.open({ kind: 'file', path: `${this.repoRoot}/${f.path}` }), 'Open the file', 'git-icon');
    openFile.append(glyph('file'));
    actions.append(openFile);
    if (r.group === 'staged') actions.append(button('−', 'unstage', () => void this.unstage([f]), 'Unstage', 'git-icon'));
    else if (r.group === 'conflicted') actions.append(button('✓', 'resolve', () => void this.openFile(r), 'Resolve', 'git-icon'));
    else {
      actions.append(button('↶', 'discard', () => void this.discard([f]), 'Discard changes', 'git-icon'));
      actions.append(button('+', 'stage', () => void this.stage([f]), 'Stage', 'git-icon'));
    }
    const letter = badge(f, r.group);
    const row = h(
      'div',
      {
        class: `git-file${this.selected === r.key ? ' selected' : ''}`,
        role: 'listitem',
        'data-group': r.group,
        'data-path': f.path,
        title: visibleText(f.originalPath ? `${f.originalPath} → ${f.path} (${f.statusLabel})` : `${f.path} (${f.statusLabel})`),
      },
      h('span', { class: 'git-name' }, visibleText(name)),
      h('span', { class: 'git-dir' }, visibleText(dir)),
      actions,
      h('span', { class: `git-badge git-badge-${letter === '!' ? 'conflict' : letter}` }, letter),
    );
    row.addEventListener('click', () => {
      this.selected = r.key;
      this.changes.render();
      void this.openFile(r);
    });
    return row;
  }

  private async openFile(r: Extract<Row, { kind: 'file' }>): Promise<void> {
    const root = this.repoRoot;
    if (!root) return;
    if (r.group === 'conflicted') {
      await openConflict(this.ctx, root, r.file, async (content) => {
        await this.run('Saving the resolution…', (repo) => git.resolveConflict(repo, r.file.path, content));
        return !this.failureBox.hidden ? this.failureBox.textContent ?? 'failed' : null;
      });
    } else {
      await openWorkingDiff(this.ctx, root, r.file, r.group === 'staged');
    }
  }

  // ---- branches ----

  private async toggleBranchMenu(): Promise<void> {
    if (!this.branchMenu.hidden) {
      this.branchMenu.hidden = true;
      return;
    }
    const root = this.repoRoot;
    if (!root) return;
    let list: BranchEntry[];
    let url: string | null = null;
    try {
      list = (await git.branches(root)).branches;
      const remoteName = this.snap?.status?.upstream?.split('/')[0] ?? 'origin';
      url = await git.remoteUrl(root, remoteName).catch(() => null);
    } catch (e) {
      this.showFailure(classifyFailure(errorText(e)));
      return;
    }
    const items = list.map((b) => {
      const label = b.kind === 'worktree' ? `${b.name} (worktree)` : b.name;
      const item = h('button', { class: `git-branch-item${b.isHead ? ' current' : ''}`, type: 'button', 'data-branch': b.name, 'data-kind': b.kind, title: visibleText(b.worktreePath ?? b.name) }, visibleText(label));
      item.disabled = b.isHead || b.kind === 'worktree';
      item.addEventListener('click', () => {
        this.branchMenu.hidden = true;
        void this.run(`Switching to ${visibleText(b.name)}…`, (r) => git.checkout(r, b.name)).then(() => {
          this.log = [];
          this.logEnded = false;
          this.logRepo = null;
          if (this.tab === 'history') void this.loadMoreLog();
        });
      });
      return item;
    });
    this.branchMenu.replaceChildren(
      h('div', { class: 'git-remote-url', 'data-role': 'remote-url', title: visibleText(url ?? '') }, url ? `Remote: ${visibleText(url)}` : 'No remote configured'),
      ...items,
    );
    this.branchMenu.hidden = false;
    (items.find((i) => !i.disabled) ?? this.branchButton).focus();
  }

  // ---- history ----

  private showTab(tab: 'changes' | 'history'): void {
    this.tab = tab;
    this.tabs.changes.classList.toggle('active', tab === 'changes');
    this.tabs.history.classList.toggle('active', tab === 'history');
    this.changesPane.hidden = tab !== 'changes';
    this.historyPane.hidden = tab !== 'history';
    if (tab === 'history') {
      if (this.logRepo !== this.repoRoot) void this.loadMoreLog();
      else {
        this.history.render();
        void this.reloadLogIfMoved();
      }
    } else this.changes.render();
  }

  private async reloadLogIfMoved(): Promise<void> {
    // A new commit, a pull or a switch moves HEAD: the first page is read again.
    const root = this.repoRoot;
    if (!root || this.logLoading) return;
    try {
      const first = await git.log(root, null);
      if (root !== this.repoRoot) return;
      if (first[0]?.sha !== this.log[0]?.sha) {
        this.log = first;
        this.logEnded = first.length === 0;
        this.logRepo = root;
        this.history.setItems(this.log);
      }
    } catch {
      // The next refresh tries again.
    }
  }

  private loadMoreLog(): Promise<void> {
    if (this.logLoading) return this.logLoading;
    const root = this.repoRoot;
    if (!root || (this.logEnded && this.logRepo === root)) return Promise.resolve();
    if (this.logRepo !== root) {
      this.log = [];
      this.logEnded = false;
    }
    const cursor = this.log.length ? this.log[this.log.length - 1]!.sha : null;
    this.logLoading = (async () => {
      try {
        const page = await git.log(root, cursor);
        if (this.repoRoot !== root) return;
        this.logRepo = root;
        const seen = new Set(this.log.map((e) => e.sha));
        const fresh = page.filter((e) => !seen.has(e.sha));
        if (fresh.length === 0) this.logEnded = true;
        this.log = this.log.concat(fresh);
        this.historyPane.dataset.count = String(this.log.length);
        this.history.setItems(this.log);
      } catch (e) {
        this.logEnded = true;
        this.showFailure(classifyFailure(errorText(e)));
      } finally {
        this.logLoading = null;
      }
    })();
    return this.logLoading;
  }

  /** Up and down move the selection, Enter opens the diff, Space stages or unstages. */
  private changesKey(e: KeyboardEvent): void {
    const files = this.rows.map((r, i) => [r, i] as const).filter(([r]) => r.kind === 'file');
    if (!files.length) return;
    const at = files.findIndex(([r]) => r.kind === 'file' && r.key === this.selected);
    const move = (to: number) => {
      const [r, i] = files[Math.max(0, Math.min(files.length - 1, to))]!;
      if (r.kind === 'file') this.selected = r.key;
      this.changes.scrollToIndex(i);
    };
    const current = at >= 0 ? files[at]![0] : null;
    if (e.key === 'ArrowDown') move(at + 1);
    else if (e.key === 'ArrowUp') move(at < 0 ? 0 : at - 1);
    else if (e.key === 'Enter' && current?.kind === 'file') void this.openFile(current);
    else if (e.key === ' ' && current?.kind === 'file') {
      if (current.group === 'staged') void this.unstage([current.file]);
      else if (current.group !== 'conflicted') void this.stage([current.file]);
    } else return;
    e.preventDefault();
  }

  private selectedCommit = -1;

  private historyKey(e: KeyboardEvent): void {
    if (!this.log.length) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      this.selectedCommit = Math.max(0, Math.min(this.log.length - 1, this.selectedCommit + (e.key === 'ArrowDown' ? 1 : -1)));
      this.history.scrollToIndex(this.selectedCommit);
    } else if (e.key === 'Enter' && this.selectedCommit >= 0 && this.repoRoot) void openCommit(this.ctx, this.repoRoot, this.log[this.selectedCommit]!);
    else return;
    e.preventDefault();
  }

  private drawCommit(e: LogEntry, index: number): HTMLElement {
    const merge = e.parents.length > 1;
    const row = h(
      'div',
      { class: `git-commit${merge ? ' merge' : ''}${index === this.selectedCommit ? ' selected' : ''}`, role: 'listitem', 'data-sha': e.sha, title: `${e.sha}\n${visibleText(`${e.author} <${e.authorEmail}>`)}` },
      h('div', { class: 'git-commit-subject' }, h('span', { class: 'git-dot' }, merge ? '◆' : '●'), visibleText(e.subject)),
      h('div', { class: 'git-commit-meta' }, `${e.shortSha} · ${visibleText(e.author)} · ${relativeTime(e.timestampSecs)}`),
    );
    row.addEventListener('click', () => {
      this.selectedCommit = index;
      this.history.render();
      if (this.repoRoot) void openCommit(this.ctx, this.repoRoot, e);
    });
    return row;
  }

  /** For tests and the benchmark: whether the panel is currently showing. */
  get isVisible(): boolean {
    return this.visible;
  }
}
