// Find in files: the project's files searched for the typed text as the person types (a newer search
// supersedes the one before it), the hits grouped by file; a click opens the file at the line. A
// glob narrows the search to the files it matches.
import { errorText } from '../lib/bridge.ts';
import type { WorkbenchContext } from '../panels/context.ts';
import type { PanelView } from '../panels/registry.ts';
import { h } from '../ui/dom.ts';
import { visibleText } from '../ui/visible_text.ts';
import * as api from './api.ts';
import { fileIcon } from './icons.ts';
import { groupHits, literalPositions, markRuns, type GrepHit } from './paths.ts';
import { openFile, projectRoot } from './state.ts';
import { VirtualList } from './virtual_list.ts';

const ROW_HEIGHT = 22;
const MAX_RESULTS = 2000;
const GLOB_MAX = 20000;

type Row = { kind: 'file'; path: string; rel: string; count: number } | { kind: 'hit'; hit: GrepHit };

export class FindPanel implements PanelView {
  readonly element: HTMLElement;
  private readonly pattern: HTMLInputElement;
  private readonly globInput: HTMLInputElement;
  private readonly status: HTMLElement;
  private readonly list: VirtualList;
  private rows: Row[] = [];
  private collapsed = new Set<string>();
  private groups: ReturnType<typeof groupHits> = [];
  private query = '';
  private request = 0;
  private timer = 0;
  private globCache: { key: string; paths: Promise<{ set: Set<string>; truncated: boolean }> } | null = null;

  constructor(private readonly ctx: WorkbenchContext) {
    this.pattern = h('input', { class: 'files-input find-pattern', type: 'text', spellcheck: false, placeholder: 'Search', 'aria-label': 'Search text' });
    this.globInput = h('input', { class: 'files-input find-glob', type: 'text', spellcheck: false, placeholder: 'Files to include (e.g. **/*.ts)', 'aria-label': 'Files to include' });
    this.status = h('div', { class: 'find-status', role: 'status' });
    this.list = new VirtualList(ROW_HEIGHT, (el, i) => this.fillRow(el, i), 'find-results');
    this.element = h(
      'div',
      { class: 'find-panel', 'data-panel-view': 'search' },
      h('div', { class: 'find-fields' }, this.pattern, this.globInput),
      this.status,
      this.list.el,
    );
    const later = () => {
      clearTimeout(this.timer);
      // The count and hits on show belong to the text before: they are marked as going at once,
      // not left to read as this query's until the search replies.
      this.request++;
      if (this.pattern.value.trim()) {
        this.status.textContent = 'Searching…';
        this.element.classList.add('busy', 'stale');
      } else {
        this.element.classList.remove('busy', 'stale');
        this.show([], '', this.pattern.value);
      }
      this.timer = window.setTimeout(() => void this.run(), 120);
    };
    this.pattern.addEventListener('input', later);
    this.globInput.addEventListener('input', later);
    for (const input of [this.pattern, this.globInput]) {
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          clearTimeout(this.timer);
          void this.run();
        } else if (e.key === 'Escape') this.ctx.focusTerminal();
        else if (e.key === 'ArrowDown' && this.rows.length) this.list.el.focus();
      });
    }
    this.list.el.addEventListener('click', (e) => {
      const row = this.rows[this.list.indexAt(e.target)];
      if (!row) return;
      if (row.kind === 'file') {
        if (this.collapsed.has(row.path)) this.collapsed.delete(row.path);
        else this.collapsed.add(row.path);
        this.flatten();
      } else void openFile(this.ctx, row.hit.path, row.hit.line);
    });
    ctx.onActiveFolderChange(() => {
      this.globCache = null;
      if (this.pattern.value.trim()) later();
    });
  }

  shown(): void {
    this.pattern.focus();
    this.pattern.select();
    this.list.render();
  }

  private async run(): Promise<void> {
    const n = ++this.request;
    const pattern = this.pattern.value;
    const glob = this.globInput.value.trim();
    const root = projectRoot(this.ctx);
    if (!pattern.trim()) {
      this.show([], '', pattern);
      return;
    }
    if (!root) {
      this.show([], 'No folder to search: the active terminal has not reported one.', pattern);
      return;
    }
    this.status.textContent = 'Searching…';
    this.element.classList.add('busy');
    try {
      // The glob's files are looked up once per glob and folder, beside the text search.
      const filter = glob ? this.globFiles(glob, root) : null;
      const [found, files] = await Promise.all([api.grepInteractive(pattern, root, MAX_RESULTS), filter]);
      if (n !== this.request) return;
      const hits = files ? found.hits.filter((x) => files.set.has(x.path)) : found.hits;
      const fileCount = new Set(hits.map((x) => x.path)).size;
      let text = hits.length === 0 ? 'No results.' : `${hits.length} result${hits.length === 1 ? '' : 's'} in ${fileCount} file${fileCount === 1 ? '' : 's'}`;
      if (found.truncated) text += ` (stopped at ${MAX_RESULTS} lines)`;
      if (files?.truncated) text += ` (only the first ${GLOB_MAX} files of the glob)`;
      this.show(hits, text, pattern);
    } catch (e) {
      if (n !== this.request) return;
      this.show([], errorText(e), pattern);
    } finally {
      if (n === this.request) this.element.classList.remove('busy', 'stale');
    }
  }

  private globFiles(glob: string, root: string): Promise<{ set: Set<string>; truncated: boolean }> {
    const key = `${root}\0${glob}`;
    if (this.globCache?.key !== key) {
      const paths = api.glob(glob, root, GLOB_MAX).then((r) => ({ set: new Set(r.hits.map((x) => x.path)), truncated: r.truncated }));
      this.globCache = { key, paths };
      paths.catch(() => {
        if (this.globCache?.key === key) this.globCache = null;
      });
    }
    return this.globCache.paths;
  }

  private show(hits: GrepHit[], status: string, query: string): void {
    this.query = query;
    this.status.textContent = status;
    this.groups = groupHits(hits);
    this.collapsed.clear();
    this.list.el.scrollTop = 0;
    this.flatten();
  }

  private flatten(): void {
    const rows: Row[] = [];
    for (const g of this.groups) {
      rows.push({ kind: 'file', path: g.path, rel: g.rel, count: g.hits.length });
      if (!this.collapsed.has(g.path)) for (const hit of g.hits) rows.push({ kind: 'hit', hit });
    }
    this.rows = rows;
    this.list.setCount(rows.length);
    this.list.render();
  }

  private fillRow(el: HTMLElement, index: number): void {
    const row = this.rows[index];
    if (!row) return;
    if (row.kind === 'file') {
      el.className = 'vlist-row find-file';
      el.classList.toggle('closed', this.collapsed.has(row.path));
      el.dataset.path = row.path;
      delete el.dataset.line;
      el.title = visibleText(row.path);
      const slash = row.rel.lastIndexOf('/');
      el.replaceChildren(
        h('span', { class: 'tree-twisty' }, fileIcon(this.collapsed.has(row.path) ? 'right' : 'down')),
        fileIcon('file'),
        h('span', { class: 'find-file-name' }, visibleText(row.rel.slice(slash + 1))),
        h('span', { class: 'find-file-dir' }, slash > 0 ? visibleText(row.rel.slice(0, slash)) : ''),
        h('span', { class: 'find-count' }, String(row.count)),
      );
      return;
    }
    const { hit } = row;
    el.className = 'vlist-row find-hit';
    el.dataset.path = hit.path;
    el.dataset.line = String(hit.line);
    el.title = `${visibleText(hit.rel)}:${hit.line}`;
    // A long line is cut around its first match, so the match shows.
    const text = hit.text.replace(/\t/g, '  ');
    const marks = literalPositions(this.query, text);
    const start = marks.length && marks[0] > 40 ? marks[0] - 30 : 0;
    const shown = text.slice(start, start + 400);
    const runs = markRuns(shown, marks.map((m) => m - start).filter((m) => m >= 0 && m < shown.length));
    el.replaceChildren(
      h('span', { class: 'find-line-no' }, String(hit.line)),
      h('span', { class: 'find-line' }, start > 0 ? '…' : '', ...runs.map((r) => (r.marked ? h('mark', {}, visibleText(r.text)) : visibleText(r.text)))),
    );
  }
}

export function create(ctx: WorkbenchContext): FindPanel {
  return new FindPanel(ctx);
}
