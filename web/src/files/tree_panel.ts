// The files panel: the tree of the active terminal's folder (or of a folder the person opened), kept
// live by watching the folders that show, with the everyday operations on files.
import { errorText, invoke } from '../lib/bridge.ts';
import type { WorkbenchContext } from '../panels/context.ts';
import type { PanelView } from '../panels/registry.ts';
import { confirmDialog } from '../ui/dialog.ts';
import { h } from '../ui/dom.ts';
import { visibleText } from '../ui/visible_text.ts';
import * as api from './api.ts';
import { fileIcon, toolButton } from './icons.ts';
import { askText, showMenu, type MenuItem } from './menus.ts';
import { baseName, cleanRelativePath, isInside, joinPath, nameProblem, parentOf, relativePathProblem, shellQuote } from './paths.ts';
import { openFolderDialog } from './folder_picker.ts';
import { onPinChange, openFile, pinFolder, pinnedFolder } from './state.ts';
import { TreeModel, type TreeNode } from './tree_model.ts';
import { VirtualList } from './virtual_list.ts';

const ROW_HEIGHT = 22;
const HIDDEN_KEY = 'orvem-ui-files-hidden';
const PATH_TYPE = 'application/x-orvem-path';

export class FilesPanel implements PanelView {
  readonly element: HTMLElement;
  private readonly model: TreeModel;
  private readonly list: VirtualList;
  private readonly title: HTMLElement;
  private readonly bar: HTMLElement;
  private readonly empty: HTMLElement;
  private readonly tip: HTMLElement;
  private tipTimer = 0;
  private selected: string | null = null;
  private showHidden = localStorage.getItem(HIDDEN_KEY) === '1';
  private watched = new Set<string>();
  private allowed: string[] = [];
  private clipboard: string[] = [];
  private pending = new Set<string>();
  private flushing = false;
  private rootRequest = 0;
  private following: Promise<void> = Promise.resolve();

  constructor(private readonly ctx: WorkbenchContext) {
    this.model = new TreeModel((p) => api.readDir(p, this.showHidden), () => this.modelChanged());
    this.list = new VirtualList(ROW_HEIGHT, (el, i) => this.fillRow(el, i), 'files-tree');
    this.list.el.setAttribute('role', 'tree');
    this.list.el.setAttribute('aria-label', 'Files');
    this.title = h('span', { class: 'files-root-name' });
    const hidden = toolButton('eye', 'Show hidden files', 'show-hidden', () => this.toggleHidden());
    hidden.classList.add('files-hidden-toggle');
    hidden.classList.toggle('active', this.showHidden);
    hidden.setAttribute('aria-pressed', String(this.showHidden));
    const toolbar = h(
      'div',
      { class: 'files-toolbar' },
      h(
        'span',
        { class: 'files-tools' },
        toolButton('fileAdd', 'New file', 'new-file', () => void this.newEntry('file')),
        toolButton('folderAdd', 'New folder', 'new-folder', () => void this.newEntry('dir')),
        toolButton('refresh', 'Refresh', 'refresh', () => void this.refresh()),
        toolButton('collapse', 'Collapse folders', 'collapse', () => this.collapseAll()),
        hidden,
        toolButton('folderOpen', 'Open folder…', 'open-folder', () => void this.pickFolder()),
      ),
    );
    this.bar = h('div', { class: 'files-bar', hidden: true });
    this.empty = h('p', { class: 'files-empty', hidden: true });
    this.tip = h('div', { class: 'tree-tip', role: 'tooltip', hidden: true });
    this.element = h('div', { class: 'files-panel', 'data-panel-view': 'files' }, toolbar, this.title, this.bar, this.empty, this.list.el);
    this.wire();
    ctx.onActiveFolderChange(() => {
      if (!pinnedFolder()) void this.follow();
    });
    onPinChange(() => (this.following = this.follow()));
    void api.onChanged((paths) => this.changed(paths));
    void this.start();
  }

  shown(): void {
    this.list.render();
    this.list.el.focus({ preventScroll: true });
  }

  hidden(): void {
    this.hoverTip(null);
  }

  /** For benchmarks and tests: the root and how many rows the tree has and draws. */
  stats(): { root: string | null; rows: number; drawn: number; loading: boolean } {
    return {
      root: this.model.root?.path ?? null,
      rows: this.model.rows().length,
      drawn: this.list.el.querySelectorAll('.vlist-row:not([hidden])').length,
      loading: this.model.root?.loading ?? false,
    };
  }

  /** For benchmarks and tests: shows `path` as if the person opened it, once it is read. */
  async showFolder(path: string): Promise<void> {
    pinFolder(path);
    await this.following;
  }

  /** For benchmarks: draws the rows in view now and lays the list out. */
  drawNow(): number {
    this.list.render();
    return this.list.el.offsetHeight;
  }

  async expandPath(path: string): Promise<void> {
    const node = this.model.node(path);
    if (node) await this.model.expand(node);
  }

  private async start(): Promise<void> {
    // Folders the program may watch without asking: the default one and the home folder.
    const known = await Promise.all([
      api.currentDir().catch(() => null),
      invoke<string>('plugin:path|resolve_directory', { directory: 'home' }).catch(() => null),
    ]);
    for (const k of known) if (k) this.allowed.push(k);
    await this.follow();
  }

  private async follow(): Promise<void> {
    const request = ++this.rootRequest;
    const wanted = pinnedFolder() ?? this.ctx.activeFolder();
    if (!wanted) {
      this.showEmpty('No folder: the active terminal has not reported its folder yet.');
      return;
    }
    let path = wanted;
    try {
      path = await api.canonicalize(wanted);
    } catch {
      // A folder that cannot be resolved is shown as given; reading it says what is wrong.
    }
    if (request !== this.rootRequest || path === this.model.root?.path) return;
    this.unwatchAll();
    this.selected = null;
    this.title.textContent = visibleText(baseName(path) || path);
    this.title.title = visibleText(path) + (pinnedFolder() ? '' : ' (the active terminal’s folder)');
    this.empty.hidden = true;
    this.list.el.hidden = false;
    this.list.el.scrollTop = 0;
    this.updateBar(path);
    await this.model.setRoot(path);
  }

  private showEmpty(text: string): void {
    this.unwatchAll();
    this.title.textContent = '';
    this.empty.textContent = text;
    this.empty.hidden = false;
    this.list.el.hidden = true;
  }

  private isAllowed(path: string): boolean {
    return this.allowed.some((root) => isInside(path, root));
  }

  // A folder outside the folders the program may watch shows as it is, without live updates, until
  // the person allows it.
  private updateBar(path: string): void {
    const parts: (Node | string)[] = [];
    if (!this.isAllowed(path)) {
      const allow = h('button', { class: 'button small', type: 'button', 'data-action': 'allow-folder' }, 'Allow…');
      allow.addEventListener('click', () => void this.allow(path));
      parts.push(h('span', {}, 'Outside the folders Orvem may watch: changes show on refresh.'), allow);
    }
    if (pinnedFolder()) {
      const back = h('button', { class: 'button small', type: 'button', 'data-action': 'follow-terminal' }, 'Follow terminal');
      back.addEventListener('click', () => pinFolder(null));
      parts.push(h('span', {}, 'Opened folder.'), back);
    }
    this.bar.replaceChildren(...parts);
    this.bar.hidden = parts.length === 0;
  }

  private async allow(path: string): Promise<boolean> {
    const ok = await confirmDialog({
      title: 'Allow this folder?',
      message: 'Orvem will watch and search this folder and everything below it, as it does your home folder.',
      detail: path,
      confirmLabel: 'Allow',
    });
    if (!ok) return false;
    try {
      const canonical = await api.authorize(path);
      this.allowed.push(canonical);
    } catch (e) {
      this.ctx.notice(`The folder could not be allowed: ${errorText(e)}`);
      return false;
    }
    this.updateBar(this.model.root?.path ?? path);
    this.unwatchAll();
    this.syncWatches();
    return true;
  }

  private async pickFolder(): Promise<void> {
    const start = this.model.root?.path ?? this.ctx.activeFolder() ?? '/';
    const chosen = await openFolderDialog(start, this.showHidden);
    if (!chosen) return;
    let path = chosen;
    try {
      path = await api.canonicalize(chosen);
    } catch (e) {
      this.ctx.notice(`The folder cannot be opened: ${errorText(e)}`);
      return;
    }
    if (!this.isAllowed(path) && !(await this.allow(path))) return;
    pinFolder(path);
  }

  // ---- drawing ----

  private modelChanged(): void {
    this.list.setCount(this.model.rows().length);
    this.list.render();
    const root = this.model.root;
    if (root?.error) {
      this.empty.textContent = `The folder cannot be read: ${root.error}`;
      this.empty.hidden = false;
    } else if (root && root.children && root.children.length === 0 && !root.loading) {
      this.empty.textContent = 'This folder is empty.';
      this.empty.hidden = false;
    } else if (root) {
      this.empty.hidden = true;
    }
    this.syncWatches();
  }

  private fillRow(el: HTMLElement, index: number): void {
    const node = this.model.rows()[index];
    if (!node) return;
    el.className = 'vlist-row tree-row';
    el.classList.toggle('ignored', node.ignored);
    el.classList.toggle('selected', node.path === this.selected);
    el.classList.toggle('dir', node.kind === 'dir');
    el.classList.toggle('open', node.expanded);
    el.dataset.path = node.path;
    el.dataset.kind = node.kind;
    el.draggable = true;
    el.setAttribute('role', 'treeitem');
    el.setAttribute('aria-level', String(node.depth + 1));
    if (node.kind === 'dir') el.setAttribute('aria-expanded', String(node.expanded));
    else el.removeAttribute('aria-expanded');
    // The full path shows in the panel's own hover line (see `hoverTip`), never a tooltip of the
    // desktop's, which would cover the rows below and the row's own menu.
    el.removeAttribute('title');
    el.style.paddingLeft = `${6 + node.depth * 14}px`;
    const twisty = h('span', { class: 'tree-twisty' });
    if (node.kind === 'dir') twisty.append(fileIcon(node.expanded ? 'down' : 'right'));
    el.replaceChildren(
      twisty,
      h('span', { class: `tree-icon ${node.kind}` }, fileIcon(node.kind === 'dir' ? 'folder' : node.kind === 'symlink' ? 'link' : 'file')),
      h('span', { class: 'tree-name' }, visibleText(node.name)),
    );
    if (node.loading) el.append(h('span', { class: 'tree-busy' }, '…'));
  }

  private select(path: string | null, reveal = true): void {
    this.selected = path;
    if (path && reveal) {
      const i = this.model.rows().findIndex((r) => r.path === path);
      if (i >= 0) this.list.reveal(i);
    }
    this.list.render();
  }

  private selectedNode(): TreeNode | null {
    return this.selected ? (this.model.node(this.selected) ?? null) : null;
  }

  /** The folder a new entry or a paste goes into: the selected folder, or the selected file's. */
  private targetFolder(): string | null {
    const node = this.selectedNode();
    if (!node) return this.model.root?.path ?? null;
    return node.kind === 'dir' ? node.path : parentOf(node.path);
  }

  // ---- live updates ----

  private syncWatches(): void {
    const open = new Set(this.model.openFolders());
    const add = [...open].filter((p) => !this.watched.has(p));
    const remove = [...this.watched].filter((p) => !open.has(p));
    this.watched = open;
    if (add.length) api.watchAdd(add).catch((e) => console.debug('fs_watch_add failed:', errorText(e)));
    if (remove.length) api.watchRemove(remove).catch(() => undefined);
  }

  private unwatchAll(): void {
    if (this.watched.size) api.watchRemove([...this.watched]).catch(() => undefined);
    this.watched = new Set();
  }

  private changed(paths: string[]): void {
    for (const p of paths) {
      if (this.watched.has(p)) this.pending.add(p);
      const parent = parentOf(p);
      if (this.watched.has(parent)) this.pending.add(parent);
    }
    void this.flush();
  }

  private async flush(): Promise<void> {
    if (this.flushing) return;
    this.flushing = true;
    try {
      while (this.pending.size) {
        const dirs = [...this.pending];
        this.pending.clear();
        await Promise.all(dirs.map((d) => this.model.reload(d)));
      }
    } finally {
      this.flushing = false;
    }
  }

  private async refresh(): Promise<void> {
    await Promise.all(this.model.openFolders().map((d) => this.model.reload(d)));
  }

  private collapseAll(): void {
    for (const row of [...this.model.rows()]) if (row.expanded) this.model.collapse(row);
  }

  private toggleHidden(): void {
    this.showHidden = !this.showHidden;
    localStorage.setItem(HIDDEN_KEY, this.showHidden ? '1' : '0');
    const b = this.element.querySelector('.files-hidden-toggle');
    b?.classList.toggle('active', this.showHidden);
    b?.setAttribute('aria-pressed', String(this.showHidden));
    void this.refresh();
  }

  // ---- operations ----

  private async newEntry(kind: 'file' | 'dir'): Promise<void> {
    const folder = this.targetFolder();
    if (!folder) return;
    const folderNode = this.model.node(folder);
    if (folderNode) await this.model.expand(folderNode);
    const name = await askText({
      title: kind === 'file' ? 'New file' : 'New folder',
      label: `In ${folder} (“dir/name” makes the folders too)`,
      confirmLabel: 'Create',
      check: relativePathProblem,
    });
    if (name === null) return;
    const rel = cleanRelativePath(name);
    const path = joinPath(folder, rel);
    const firstDir = rel.includes('/') ? joinPath(folder, rel.slice(0, rel.indexOf('/'))) : null;
    try {
      // The folders on the way are made first, as many as are missing (an existing one is fine).
      if (kind === 'file' && rel.includes('/')) {
        const parent = parentOf(path);
        await api.createDir(parent).catch(async (e) => {
          if (!/^already exists: /.test(errorText(e))) throw e;
          const st = await api.stat(parent);
          if (st.kind !== 'dir') throw new Error(`not a folder: ${parent}`);
        });
      }
      await (kind === 'file' ? api.createFile(path) : api.createDir(path));
    } catch (e) {
      this.ctx.notice(`Could not create ${rel}: ${errorText(e)}`);
      if (firstDir) await this.model.reload(folder);
      return;
    }
    await this.model.reload(folder);
    // The new entry shows, the folders that lead to it opened.
    if (firstDir) {
      let dir = firstDir;
      for (const part of rel.split('/').slice(1)) {
        const node = this.model.node(dir);
        if (!node) break;
        await this.model.expand(node);
        dir = joinPath(dir, part);
      }
    }
    this.select(path);
    if (kind === 'file') void openFile(this.ctx, path);
  }

  private async rename(node: TreeNode): Promise<void> {
    const dot = node.kind === 'file' ? node.name.lastIndexOf('.') : -1;
    const name = await askText({
      title: 'Rename',
      label: node.path,
      value: node.name,
      select: [0, dot > 0 ? dot : node.name.length],
      confirmLabel: 'Rename',
      check: nameProblem,
    });
    if (name === null || name === node.name) return;
    const to = joinPath(parentOf(node.path), name);
    try {
      await api.rename(node.path, to);
    } catch (e) {
      this.ctx.notice(`Could not rename ${node.name}: ${errorText(e)}`);
      return;
    }
    this.ctx.pathMoved({ from: node.path, to });
    await this.model.reload(parentOf(node.path));
    this.select(to);
  }

  private async remove(node: TreeNode): Promise<void> {
    const ok = await confirmDialog({
      title: 'Move to the Trash?',
      message: node.kind === 'dir' ? `The folder “${node.name}” and everything in it will be moved to the Trash.` : `“${node.name}” will be moved to the Trash.`,
      detail: node.path,
      confirmLabel: 'Move to Trash',
      danger: true,
    });
    if (!ok) return;
    try {
      await api.trash(node.path);
    } catch (e) {
      this.ctx.notice(errorText(e));
      return;
    }
    this.ctx.pathMoved({ from: node.path, to: null });
    if (this.selected === node.path) this.selected = null;
    await this.model.reload(parentOf(node.path));
  }

  private async paste(): Promise<void> {
    const folder = this.targetFolder();
    if (!folder || this.clipboard.length === 0) return;
    try {
      await api.copyInto(this.clipboard, folder);
    } catch (e) {
      this.ctx.notice(`Could not paste: ${errorText(e)}`);
    }
    await this.model.reload(folder);
  }

  private async openHere(node: TreeNode | null, what: 'terminal' | 'reveal'): Promise<void> {
    const path = node?.path ?? this.model.root?.path;
    if (!path) return;
    if (what === 'terminal') {
      this.ctx.openTerminal(node && node.kind !== 'dir' ? parentOf(path) : path);
      return;
    }
    try {
      await api.reveal(path);
    } catch (e) {
      this.ctx.notice(`Could not show it in the file manager: ${errorText(e)}`);
    }
  }

  private menu(x: number, y: number, node: TreeNode | null): void {
    const items: (MenuItem | 'separator')[] = [
      { label: 'New File…', action: () => void this.newEntry('file') },
      { label: 'New Folder…', action: () => void this.newEntry('dir') },
      'separator',
    ];
    if (node) {
      items.push(
        { label: 'Copy', key: 'Ctrl+C', action: () => (this.clipboard = [node.path]) },
        { label: 'Paste', key: 'Ctrl+V', disabled: this.clipboard.length === 0, action: () => void this.paste() },
        { label: 'Copy Path', action: () => void navigator.clipboard.writeText(node.path).catch(() => undefined) },
        { label: 'Insert Path in Terminal', action: () => void this.ctx.insertIntoTerminal(shellQuote(node.path)) },
        'separator',
        { label: 'Rename…', key: 'F2', action: () => void this.rename(node) },
        { label: 'Move to Trash…', key: 'Delete', danger: true, action: () => void this.remove(node) },
        'separator',
      );
    } else {
      items.push({ label: 'Paste', key: 'Ctrl+V', disabled: this.clipboard.length === 0, action: () => void this.paste() }, 'separator');
    }
    items.push(
      { label: 'Open Terminal Here', action: () => void this.openHere(node, 'terminal') },
      { label: 'Reveal in File Manager', action: () => void this.openHere(node, 'reveal') },
    );
    showMenu(x, y, items);
  }

  private activate(node: TreeNode): void {
    this.select(node.path, false);
    if (node.kind === 'dir') void this.model.toggle(node);
    else void openFile(this.ctx, node.path);
  }

  /**
   * The hovered row's full path, after a moment, on one line level with the row and beside the
   * panel (over the row itself when there is no room): it never covers another row, and it goes as
   * soon as the pointer leaves, a button is pressed, the list scrolls or a menu opens.
   */
  private hoverTip(row: HTMLElement | null): void {
    clearTimeout(this.tipTimer);
    this.tip.hidden = true;
    const path = row?.dataset.path;
    if (!row || !path) return;
    this.tipTimer = window.setTimeout(() => {
      if (!row.isConnected || row.dataset.path !== path) return;
      const node = this.model.node(path);
      this.tip.textContent = node?.error ? `${visibleText(path)}: ${node.error}` : visibleText(path);
      if (!this.tip.isConnected) document.body.append(this.tip);
      this.tip.hidden = false;
      const box = row.getBoundingClientRect();
      const panel = this.element.getBoundingClientRect();
      const width = this.tip.getBoundingClientRect().width;
      const beside = panel.right + 4 + width <= window.innerWidth;
      this.tip.style.left = `${beside ? panel.right + 4 : Math.max(0, Math.min(box.left, window.innerWidth - width - 4))}px`;
      this.tip.style.top = `${box.top}px`;
      this.tip.style.height = `${box.height}px`;
    }, 600);
  }

  private wire(): void {
    const el = this.list.el;
    el.addEventListener('mouseover', (e) => {
      const row = (e.target as HTMLElement | null)?.closest?.<HTMLElement>('.tree-row') ?? null;
      if ((row?.dataset.path ?? '') !== this.tip.dataset.for) {
        this.tip.dataset.for = row?.dataset.path ?? '';
        this.hoverTip(row);
      }
    });
    for (const ev of ['mouseleave', 'mousedown', 'wheel', 'scroll', 'keydown', 'contextmenu', 'dragstart'] as const) {
      el.addEventListener(ev, () => {
        this.tip.dataset.for = '';
        this.hoverTip(null);
      }, { capture: true, passive: true });
    }
    el.addEventListener('click', (e) => {
      const node = this.model.rows()[this.list.indexAt(e.target)];
      if (node) this.activate(node);
      else this.select(null);
    });
    el.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      const node = this.model.rows()[this.list.indexAt(e.target)] ?? null;
      if (node) this.select(node.path, false);
      this.menu(e.clientX, e.clientY, node);
    });
    el.addEventListener('dragstart', (e) => {
      const node = this.model.rows()[this.list.indexAt(e.target)];
      if (!node || !e.dataTransfer) return;
      e.dataTransfer.setData(PATH_TYPE, node.path);
      e.dataTransfer.setData('text/plain', shellQuote(node.path));
      e.dataTransfer.effectAllowed = 'copy';
    });
    el.addEventListener('keydown', (e) => this.key(e));
  }

  private key(e: KeyboardEvent): void {
    const rows = this.model.rows();
    const at = this.selected ? rows.findIndex((r) => r.path === this.selected) : -1;
    const node = at >= 0 ? rows[at] : null;
    const ctrl = e.ctrlKey && !e.altKey && !e.metaKey;
    let handled = true;
    if (e.key === 'ArrowDown') this.select(rows[Math.min(rows.length - 1, at + 1)]?.path ?? null);
    else if (e.key === 'ArrowUp') this.select(rows[Math.max(0, at - 1)]?.path ?? null);
    else if (e.key === 'Home') this.select(rows[0]?.path ?? null);
    else if (e.key === 'End') this.select(rows[rows.length - 1]?.path ?? null);
    else if (e.key === 'ArrowRight' && node?.kind === 'dir') void this.model.expand(node);
    else if (e.key === 'ArrowLeft' && node) {
      if (node.expanded) this.model.collapse(node);
      else if (node.depth > 0) this.select(parentOf(node.path));
    } else if (e.key === 'Enter' && node) this.activate(node);
    else if (e.key === 'F2' && node) void this.rename(node);
    else if (e.key === 'Delete' && node) void this.remove(node);
    else if (ctrl && e.key.toLowerCase() === 'c' && !e.shiftKey && node) this.clipboard = [node.path];
    else if (ctrl && e.key.toLowerCase() === 'v' && !e.shiftKey) void this.paste();
    else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  }
}



export function create(ctx: WorkbenchContext): FilesPanel {
  const panel = new FilesPanel(ctx);
  if (navigator.webdriver) (window as unknown as { __orvemFilesPanel?: FilesPanel }).__orvemFilesPanel = panel;
  return panel;
}
