// Quick open (Ctrl+Shift+P): a file of the project by a few of its characters, searched as the person
// types, the matched characters marked. With nothing typed it lists the project's first files.
// The same box opens a file by its path (Ctrl+Shift+O): what is typed may be a path, relative to the
// project's folder or from the root, and the project's files that match it fuzzily are offered too.
import { errorText } from '../lib/bridge.ts';
import type { WorkbenchContext } from '../panels/context.ts';
import { h } from '../ui/dom.ts';
import { visibleText } from '../ui/visible_text.ts';
import * as api from './api.ts';
import { fileIcon } from './icons.ts';
import { fuzzyPositions, isInside, markRuns, typedPath } from './paths.ts';
import { openFile, projectRoot } from './state.ts';

const LIMIT = 60;

interface Item {
  path: string;
  rel: string;
  /** The file the typed path names exactly. */
  exact?: boolean;
}

export interface QuickOpenOptions {
  /** The box starts with the project's folder and takes paths as well as parts of names. */
  paths?: boolean;
}

let current: { close(): void } | null = null;

export function quickOpen(ctx: WorkbenchContext, options: QuickOpenOptions = {}): void {
  if (current) {
    current.close();
    if (!options.paths) return;
  }
  const root = projectRoot(ctx);
  if (!root && !options.paths) {
    ctx.notice('Quick open needs a folder: the active terminal has not reported one.');
    return;
  }
  const previous = document.activeElement as HTMLElement | null;
  const placeholder = options.paths ? 'Path of the file, or part of its name' : 'Go to file…';
  const input = h('input', { class: 'quick-open-input', type: 'text', spellcheck: false, autocomplete: 'off', placeholder, 'aria-label': options.paths ? 'Open a file' : 'File name' });
  if (options.paths && root) input.value = root.endsWith('/') ? root : `${root}/`;
  const list = h('div', { class: 'quick-open-list', role: 'listbox' });
  const status = h('div', { class: 'quick-open-status', role: 'status' });
  const hint = options.paths ? h('div', { class: 'quick-open-hint' }, 'Open a file: type its path, or a few letters of its name (Ctrl+Shift+P finds files by name too)') : null;
  const box = h('div', { class: 'quick-open', role: 'dialog', 'aria-label': options.paths ? 'Open a file' : 'Quick open', 'data-mode': options.paths ? 'path' : 'fuzzy' }, hint, input, list, status);
  const backdrop = h('div', { class: 'quick-open-backdrop' }, box);
  let items: Item[] = [];
  /** The text the list was made for: Enter waits for the list of what is typed now. */
  let itemsFor: string | null = null;
  let active = 0;
  let request = 0;
  let timer = 0;

  const draw = (query: string) => {
    list.replaceChildren(
      ...items.map((it, i) => {
        const nameAt = it.rel.lastIndexOf('/') + 1;
        const marks = it.exact ? [] : fuzzyPositions(query, it.rel);
        const runs = (text: string, offset: number) =>
          markRuns(
            text,
            marks.filter((m) => m >= offset && m < offset + text.length).map((m) => m - offset),
          ).map((r) => (r.marked ? h('mark', {}, visibleText(r.text)) : visibleText(r.text)));
        const row = h(
          'div',
          { class: i === active ? 'quick-open-item active' : 'quick-open-item', role: 'option', 'data-path': it.path, 'aria-selected': String(i === active) },
          fileIcon('file'),
          h('span', { class: 'quick-open-name' }, ...runs(it.rel.slice(nameAt), nameAt)),
          h('span', { class: 'quick-open-dir' }, ...runs(it.rel.slice(0, Math.max(0, nameAt - 1)), 0)),
        );
        row.addEventListener('mousedown', (e) => e.preventDefault());
        row.addEventListener('click', () => void choose(i));
        return row;
      }),
    );
    list.querySelector('.active')?.scrollIntoView({ block: 'nearest' });
  };

  const relOf = (path: string) => (root && isInside(path, root) && path !== root ? path.slice(root.length).replace(/^\//, '') : path);

  const search = async (value: string): Promise<{ found: Item[]; truncated: boolean; query: string; missing: string | null }> => {
    let query = value;
    let exact: Item | null = null;
    let missing: string | null = null;
    if (options.paths) {
      const typed = typedPath(value, root);
      if (typed.path) {
        const st = await api.stat(typed.path).catch(() => null);
        if (st?.kind === 'file') exact = { path: typed.path, rel: relOf(typed.path), exact: true };
        else if (typed.query === null && !typed.path.endsWith('/')) missing = typed.path;
      }
      // A path outside the project's folder is looked for as it is, never among the project's files.
      if (typed.query === null || !root) return { found: exact ? [exact] : [], truncated: false, query: '', missing };
      query = typed.query;
    }
    if (!root) return { found: exact ? [exact] : [], truncated: false, query, missing };
    let found: Item[];
    let truncated: boolean;
    if (query.trim() === '') {
      const r = await api.listFiles(root, LIMIT, 4, false);
      found = r.files.map((rel) => ({ rel, path: root.endsWith('/') ? root + rel : `${root}/${rel}` }));
      truncated = r.truncated;
    } else {
      const r = await api.search(root, query, LIMIT, false);
      found = r.hits.filter((x) => !x.is_dir).map((x) => ({ path: x.path, rel: x.rel }));
      truncated = r.truncated;
    }
    if (exact) found = [exact, ...found.filter((x) => x.path !== exact.path)];
    return { found, truncated, query, missing: found.length ? null : missing };
  };

  const run = (): Promise<void> => {
    const n = ++request;
    const value = input.value;
    const job = (async () => {
      try {
        const r = await search(value);
        if (n !== request) return;
        items = r.found;
        itemsFor = value;
        active = 0;
        status.textContent =
          r.found.length === 0
            ? r.missing
              ? `No such file: ${r.missing}`
              : r.query.trim() || options.paths
                ? 'No file matches.'
                : 'No files here.'
            : r.truncated
              ? `The first ${r.found.length} files`
              : '';
        draw(r.query);
      } catch (e) {
        if (n !== request) return;
        items = [];
        itemsFor = value;
        list.replaceChildren();
        status.textContent = errorText(e);
      }
    })();
    return job;
  };

  const close = () => {
    clearTimeout(timer);
    backdrop.remove();
    document.removeEventListener('keydown', onKey, true);
    if (current?.close === close) current = null;
    previous?.focus?.();
  };
  const choose = async (i: number) => {
    const it = items[i];
    if (!it) return;
    close();
    await openFile(ctx, it.path);
  };
  // Enter opens what the list shows for the text typed now, once it is there.
  let accepting = false;
  const accept = async () => {
    if (accepting) return;
    accepting = true;
    try {
      while (itemsFor !== input.value && backdrop.isConnected) {
        clearTimeout(timer);
        await run();
      }
      if (backdrop.isConnected && items.length) await choose(active);
    } finally {
      accepting = false;
    }
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Escape') close();
    else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (items.length) active = (active + (e.key === 'ArrowDown' ? 1 : items.length - 1)) % items.length;
      draw(input.value);
    } else if (e.key === 'Enter') void accept();
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  input.addEventListener('input', () => {
    clearTimeout(timer);
    itemsFor = null;
    timer = window.setTimeout(() => void run(), 60);
  });
  backdrop.addEventListener('mousedown', (e) => {
    if (e.target === backdrop) close();
  });
  document.addEventListener('keydown', onKey, true);
  document.body.append(backdrop);
  current = { close };
  input.focus();
  input.setSelectionRange(input.value.length, input.value.length);
  void run();
}
