// The git panel's documents: a change's diff (side by side or inline), a commit with its files, a
// file as a commit changed it, and a conflicted file with both sides and the result being written.
// CodeMirror loads with the first of them.
import { errorText } from '../lib/bridge.ts';
import type { WorkbenchContext } from '../panels/context.ts';
import { confirmDialog } from '../ui/dialog.ts';
import { h } from '../ui/dom.ts';
import { git, type DiffContent, type ImageData, type LogEntry } from './api.ts';
import { hasConflictMarkers, isImagePath, keepSide, splitPath, type ChangedFile } from './model.ts';
import { visibleText } from '../ui/visible_text.ts';

type CM = typeof import('./codemirror.ts');
let cm: Promise<CM> | null = null;
function codemirror(): Promise<CM> {
  cm ??= import('./codemirror.ts');
  return cm;
}

type Mode = 'split' | 'inline';
const MODE_KEY = 'orvem-git-diff-mode';
function savedMode(): Mode {
  try {
    return localStorage.getItem(MODE_KEY) === 'inline' ? 'inline' : 'split';
  } catch {
    return 'split';
  }
}

function tool(label: string, action: string, onClick: () => void, title = label): HTMLButtonElement {
  const b = h('button', { class: 'git-button', type: 'button', 'data-action': action, title }, label);
  b.addEventListener('click', onClick);
  return b;
}

function failureView(text: string): HTMLElement {
  return h('div', { class: 'git-doc-error', role: 'alert' }, h('strong', {}, 'Could not load this diff.'), h('pre', { class: 'git-detail' }, text));
}

interface DiffSource {
  content(): Promise<DiffContent>;
  /** What to say when the two sides are the same text (the change went elsewhere). */
  empty?(): { text: string; action?: { label: string; run(): void } };
  /** The unified patch for the inline view; null when only the two sides exist. */
  patch?(): Promise<{ diffText: string; truncated: boolean }>;
  /** The two images of a binary change, when the file is an image. */
  images?(): Promise<[ImageData | null, ImageData | null]>;
  labels: [string, string];
}

// The open diffs of working changes, each with a redraw that does nothing when its text is unchanged;
// it is given the repository's changed files as the panel last read them.
const liveDiffs = new Map<string, (files: readonly ChangedFile[]) => Promise<void>>();

/** After the panel saw the repository change: the open working diffs follow what is on disk. */
export function refreshWorkingDiffs(repoRoot: string, files: readonly ChangedFile[]): void {
  for (const [id, redraw] of liveDiffs) if (id.includes(`:${repoRoot}:`)) void redraw(files);
}

/**
 * A diff document: toolbar, then the two sides. It opens as the preview (the diff looked at before
 * gives it its tab) unless `pinned`; `live` ones follow the repository's changes.
 */
function diffDocument(
  ctx: WorkbenchContext,
  id: string,
  title: string,
  tooltip: string,
  src: DiffSource,
  openPath: string | null,
  live: ((files: readonly ChangedFile[]) => void) | null = null,
): void {
  if (ctx.documents.has(id)) {
    ctx.documents.activate(id);
    return;
  }
  let mode = savedMode();
  const body = h('div', { class: 'git-doc-body' }, h('div', { class: 'git-loading' }, 'Loading…'));
  const truncated = h('span', { class: 'git-truncated', hidden: true, 'data-role': 'truncated' }, 'Truncated: the change is larger than the viewer reads');
  const split = tool('Side by side', 'mode-split', () => setMode('split'));
  const inline = tool('Inline', 'mode-inline', () => setMode('inline'));
  const toolbar = h(
    'div',
    { class: 'git-doc-toolbar' },
    h('span', { class: 'git-doc-title' }, visibleText(tooltip)),
    truncated,
    h('span', { class: 'git-fill' }),
    split,
    inline,
    tool('Reload', 'reload', () => void draw()),
    openPath ? tool('Open file', 'open-file', () => void ctx.open({ kind: 'file', path: openPath })) : null,
  );
  const element = h('div', { class: 'git-doc', 'data-doc-kind': 'diff', 'data-state': 'loading' }, toolbar, body);
  let destroy: (() => void) | null = null;
  let drawing = 0;
  let drawnText: string | null = null;

  const setMode = (m: Mode) => {
    mode = m;
    try {
      localStorage.setItem(MODE_KEY, m);
    } catch {
      // A preference only.
    }
    void draw();
  };

  const draw = async (onlyIfChanged = false) => {
    // A redraw that finds nothing changed must not cancel a full draw under way: it takes its turn
    // only once it knows it will draw.
    let turn = onlyIfChanged ? -1 : ++drawing;
    split.classList.toggle('active', mode === 'split');
    inline.classList.toggle('active', mode === 'inline');
    element.dataset.mode = mode;
    let view: HTMLElement;
    let cleanup: (() => void) | null = null;
    let cut = false;
    try {
      const [lib, content] = await Promise.all([codemirror(), src.content()]);
      const key = `${content.originalContent}\0${content.modifiedContent}\0${content.fallbackPatch}`;
      if (onlyIfChanged) {
        if (key === drawnText) return;
        turn = ++drawing;
      }
      drawnText = key;
      cut = content.truncated;
      if (!content.isBinary && content.originalContent === content.modifiedContent && !content.fallbackPatch) {
        const note = src.empty?.() ?? { text: 'No changes: both sides are the same.' };
        view = h('div', { class: 'git-doc-empty', 'data-role': 'no-changes' }, h('p', {}, note.text));
        if (note.action) {
          const a = note.action;
          view.append(tool(a.label, 'follow-change', () => a.run()));
        }
        element.dataset.empty = 'true';
      } else if (content.isBinary) {
        const imgs = src.images ? await src.images() : null;
        view = imgs && (imgs[0] || imgs[1]) ? imageCompare(imgs, src.labels) : h('pre', { class: 'git-detail' }, content.fallbackPatch || 'Binary file: no text to compare.');
      } else if (mode === 'inline') {
        const patch = src.patch ? await src.patch() : null;
        cut ||= !!patch?.truncated;
        const host = h('div', { class: 'git-cm' });
        cleanup = patch && patch.diffText ? lib.patchView(host, patch.diffText) : lib.inlineDiff(host, content.originalContent, content.modifiedContent);
        view = host;
      } else {
        const host = h('div', { class: 'git-cm' });
        cleanup = lib.sideBySide(host, content.originalContent, content.modifiedContent);
        view = h('div', { class: 'git-split' }, h('div', { class: 'git-split-labels' }, h('span', {}, visibleText(src.labels[0])), h('span', {}, visibleText(src.labels[1]))), host);
      }
    } catch (e) {
      if (onlyIfChanged) return;
      drawnText = null;
      view = failureView(errorText(e));
    }
    if (turn !== drawing) {
      cleanup?.();
      return;
    }
    destroy?.();
    destroy = cleanup;
    truncated.hidden = !cut;
    if (!view.classList.contains('git-doc-empty')) delete element.dataset.empty;
    body.replaceChildren(view);
    element.dataset.state = 'ready';
  };

  ctx.documents.open({
    id,
    title,
    tooltip,
    element,
    preview: true,
    closed: () => {
      liveDiffs.delete(id);
      destroy?.();
    },
  });
  if (live)
    liveDiffs.set(id, (files) => {
      live(files);
      return draw(true);
    });
  void draw();
}

function imageCompare(imgs: [ImageData | null, ImageData | null], labels: [string, string]): HTMLElement {
  const side = (img: ImageData | null, label: string) => {
    const box = h('figure', { class: 'git-image' }, h('figcaption', {}, label));
    if (img) {
      const el = h('img', { alt: label });
      // A data URL of the reply's own bytes, with a media type the back end chose from a fixed list.
      el.src = `data:${img.mediaType};base64,${img.base64}`;
      box.append(el);
    } else box.append(h('div', { class: 'git-image-none' }, 'none'));
    return box;
  };
  return h('div', { class: 'git-images', 'data-role': 'images' }, side(imgs[0], labels[0]), side(imgs[1], labels[1]));
}

/** The diff of a working change: staged (HEAD to index) or not (index to the file on disk). */
export async function openWorkingDiff(ctx: WorkbenchContext, repoRoot: string, f: ChangedFile, staged: boolean): Promise<void> {
  const abs = `${repoRoot}/${f.path}`;
  const id = `${staged ? 'diff-staged' : 'diff'}:${repoRoot}:${f.path}`;
  const name = splitPath(f.path).name;
  const before = f.originalPath ?? f.path;
  // The file as the panel last saw it: what to say once one side no longer differs.
  let now: ChangedFile | null = f;
  diffDocument(
    ctx,
    id,
    `${name} (${staged ? 'staged' : f.untracked ? 'new' : 'changes'})`,
    f.path,
    {
      content: () => git.diffContent(repoRoot, f.path, staged, f.originalPath),
      patch: f.untracked ? undefined : () => git.diff(repoRoot, f.path, staged),
      images: isImagePath(f.path)
        ? async () => {
            const left = f.untracked ? null : await git.image(repoRoot, staged ? `HEAD:${before}` : `:0:${before}`).catch(() => null);
            let right: ImageData | null;
            if (staged) right = await git.image(repoRoot, `:0:${f.path}`).catch(() => null);
            else {
              const r = await git.readWorktreeImage(abs).catch(() => null);
              right = r ? { mediaType: r.media_type, base64: r.base64, size: 0 } : null;
            }
            return [left, right];
          }
        : undefined,
      labels: staged ? ['HEAD', 'Staged'] : [f.untracked ? '(new file)' : 'Staged / HEAD', 'Working tree'],
      empty: () => {
        if (!staged && now?.staged && !now.unstaged)
          return { text: `${name} has no unstaged changes: its changes are staged now.`, action: { label: 'Show staged changes', run: () => void openWorkingDiff(ctx, repoRoot, now!, true) } };
        if (staged && now && !now.staged && (now.unstaged || now.untracked))
          return { text: `Nothing of ${name} is staged now: its changes are in the working tree.`, action: { label: 'Show changes', run: () => void openWorkingDiff(ctx, repoRoot, now!, false) } };
        if (!now) return { text: `${name} has no changes left: they were committed or discarded.` };
        return { text: staged ? `Nothing of ${name} is staged.` : `${name} has no unstaged changes.` };
      },
    },
    abs,
    (files) => {
      now = files.find((x) => x.path === f.path) ?? null;
    },
  );
}

/** A commit: its details, its files (each opens its diff), and the whole patch on request. */
export async function openCommit(ctx: WorkbenchContext, repoRoot: string, e: LogEntry): Promise<void> {
  const id = `commit:${repoRoot}:${e.sha}`;
  if (ctx.documents.has(id)) {
    ctx.documents.activate(id);
    return;
  }
  const files = h('div', { class: 'git-commit-files', 'data-role': 'commit-files' }, h('div', { class: 'git-loading' }, 'Loading files…'));
  const patchHost = h('div', { class: 'git-cm git-commit-patch', hidden: true });
  const truncated = h('span', { class: 'git-truncated', hidden: true, 'data-role': 'truncated' }, 'Truncated: the patch is larger than the viewer reads');
  let destroy: (() => void) | null = null;
  const showPatch = tool('Show patch', 'show-patch', async () => {
    showPatch.disabled = true;
    try {
      const [lib, p] = await Promise.all([codemirror(), git.showCommit(repoRoot, e.sha)]);
      truncated.hidden = !p.truncated;
      patchHost.hidden = false;
      destroy = lib.patchView(patchHost, p.diffText);
    } catch (err) {
      patchHost.replaceChildren(failureView(errorText(err)));
      patchHost.hidden = false;
    }
  });
  const when = new Date(e.timestampSecs * 1000);
  const element = h(
    'div',
    { class: 'git-doc git-commit-doc', 'data-doc-kind': 'commit', 'data-sha': e.sha },
    h(
      'div',
      { class: 'git-commit-details' },
      h('h2', { class: 'git-commit-title' }, visibleText(e.subject)),
      h('div', { class: 'git-commit-meta' }, `${visibleText(`${e.author} <${e.authorEmail}>`)} · ${when.toLocaleString()}`),
      h('div', { class: 'git-commit-meta' }, `commit ${e.sha}`),
      e.parents.length ? h('div', { class: 'git-commit-meta' }, `${e.parents.length > 1 ? 'merge of' : 'parent'} ${e.parents.map((p) => p.slice(0, 7)).join(', ')}`) : null,
      h('div', { class: 'git-commit-meta' }, `${e.filesChanged} files changed, +${e.insertions} −${e.deletions}`),
    ),
    h('div', { class: 'git-doc-toolbar' }, h('strong', {}, 'Files'), h('span', { class: 'git-fill' }), truncated, showPatch),
    files,
    patchHost,
  );
  ctx.documents.open({ id, title: `${e.shortSha} ${e.subject}`.slice(0, 40), tooltip: e.subject, element, preview: true, closed: () => destroy?.() });
  try {
    const list = await git.commitFiles(repoRoot, e.sha);
    files.replaceChildren(
      ...list.map((f) => {
        const row = h(
          'button',
          { class: 'git-commit-file', type: 'button', 'data-path': f.path, title: f.originalPath ? `${f.originalPath} → ${f.path}` : f.path },
          h('span', { class: `git-badge git-badge-${f.status}` }, f.status),
          h('span', { class: 'git-name' }, visibleText(f.path)),
          h('span', { class: 'git-dir' }, f.isBinary ? 'binary' : `+${f.added} −${f.removed}`),
        );
        row.addEventListener('click', () => {
          // The commit is being worked through: it keeps its tab while its files take the preview.
          ctx.documents.pin(id);
          const before = f.originalPath ?? f.path;
          const parent = e.parents[0];
          diffDocument(
            ctx,
            `commit:${repoRoot}:${e.sha}:${f.path}`,
            `${splitPath(f.path).name} @ ${e.shortSha}`,
            `${f.path} @ ${e.shortSha}`,
            {
              content: () => git.commitFileDiff(repoRoot, e.sha, f.path, f.originalPath),
              images: isImagePath(f.path)
                ? async () => [
                    parent && f.status !== 'A' ? await git.image(repoRoot, `${parent}:${before}`).catch(() => null) : null,
                    f.status !== 'D' ? await git.image(repoRoot, `${e.sha}:${f.path}`).catch(() => null) : null,
                  ]
                : undefined,
              labels: [parent ? parent.slice(0, 7) : '(none)', e.shortSha],
              empty: () => ({ text: `The text of ${splitPath(f.path).name} did not change in this commit.` }),
            },
            null,
          );
        });
        return row;
      }),
    );
    if (list.length === 0) files.replaceChildren(h('div', { class: 'git-loading' }, 'No files changed.'));
  } catch (err) {
    files.replaceChildren(failureView(errorText(err)));
  }
}

/**
 * A conflicted file: ours and theirs side by side (read from its conflict markers), and the result
 * below, which the person edits or fills with one side. `save` stores the result and marks it
 * resolved; it returns the failure's text, or null.
 */
export async function openConflict(ctx: WorkbenchContext, repoRoot: string, f: ChangedFile, save: (content: string) => Promise<string | null>): Promise<void> {
  const id = `conflict:${repoRoot}:${f.path}`;
  if (ctx.documents.has(id)) {
    ctx.documents.activate(id);
    return;
  }
  const abs = `${repoRoot}/${f.path}`;
  const status = h('span', { class: 'git-doc-status', 'data-role': 'conflict-status' });
  const sides = h('div', { class: 'git-cm git-conflict-sides' });
  const result = h('div', { class: 'git-cm git-conflict-result' });
  const destroy: (() => void)[] = [];
  let resultText: { get(): string; set(text: string): void } | null = null;
  let ours = '';
  let theirs = '';

  const store = async (content: string, what: string) => {
    if (hasConflictMarkers(content)) {
      const go = await confirmDialog({
        title: 'Conflict markers remain',
        message: `The result still holds conflict markers. Save it as resolved anyway?`,
        confirmLabel: 'Save anyway',
        danger: true,
      });
      if (!go) return;
    }
    status.textContent = 'Saving…';
    const failed = await save(content);
    if (failed) {
      status.textContent = `Not saved: ${failed}`;
      return;
    }
    status.textContent = `Resolved with ${what}.`;
    element.dataset.state = 'resolved';
    ctx.documents.setDirty(id, false);
    void ctx.documents.close(id);
  };

  const element = h(
    'div',
    { class: 'git-doc git-conflict', 'data-doc-kind': 'conflict', 'data-path': f.path, 'data-state': 'loading' },
    h(
      'div',
      { class: 'git-doc-toolbar' },
      h('span', { class: 'git-doc-title' }, `Conflict: ${f.path}`),
      h('span', { class: 'git-fill' }),
      status,
      tool('Keep ours', 'keep-ours', () => {
        resultText?.set(ours);
        void store(ours, 'ours');
      }),
      tool('Keep theirs', 'keep-theirs', () => {
        resultText?.set(theirs);
        void store(theirs, 'theirs');
      }),
      tool('Save result', 'save-result', () => resultText && void store(resultText.get(), 'the edited result')),
    ),
    h('div', { class: 'git-split-labels' }, h('span', {}, 'Ours (current branch)'), h('span', {}, 'Theirs (incoming)')),
    sides,
    h('div', { class: 'git-split-labels' }, h('span', {}, 'Result (edit, then Save result)')),
    result,
  );
  ctx.documents.open({
    id,
    title: `${splitPath(f.path).name} (conflict)`,
    tooltip: f.path,
    element,
    closed: () => destroy.forEach((d) => d()),
  });
  try {
    const [lib, file] = await Promise.all([codemirror(), git.readFile(abs) as Promise<{ kind: string; content?: string }>]);
    if (file.kind !== 'text' || typeof file.content !== 'string') throw new Error('The file is not text; resolve it in the terminal.');
    const text = file.content;
    ours = keepSide(text, 'ours') ?? text;
    theirs = keepSide(text, 'theirs') ?? text;
    destroy.push(lib.sideBySide(sides, ours, theirs));
    const editor = lib.editor(result, text, () => ctx.documents.setDirty(id, true));
    resultText = editor;
    destroy.push(editor.destroy);
    element.dataset.state = 'ready';
  } catch (e) {
    sides.replaceChildren(failureView(errorText(e)));
    element.dataset.state = 'failed';
  }
}
