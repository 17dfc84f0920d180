// The CodeMirror pieces the git documents use, in one module that loads on demand. Every view draws
// only the lines in sight, so a large file or patch stays quick.
import { MergeView, unifiedMergeView } from '@codemirror/merge';
import { EditorState, RangeSetBuilder, type Extension } from '@codemirror/state';
import { Decoration, EditorView, ViewPlugin, lineNumbers, type DecorationSet, type ViewUpdate } from '@codemirror/view';

const theme = EditorView.theme({
  '&': { height: '100%', fontSize: '12.5px', backgroundColor: 'var(--bg)', color: 'var(--text)' },
  '.cm-scroller': { fontFamily: 'var(--font-mono)', lineHeight: '1.5' },
  '.cm-gutters': { backgroundColor: 'var(--bg-raised)', color: 'var(--text-faint)', border: 'none' },
  '.cm-content': { caretColor: 'var(--text)' },
  '&.cm-focused': { outline: 'none' },
  // The library's own markers are characters the bundled fonts lack.
  '.cm-collapsedLines:before': { content: '"… "' },
  '.cm-collapsedLines:after': { content: '" …"' },
});

const readOnly: Extension[] = [EditorState.readOnly.of(true), EditorView.editable.of(false)];
const base: Extension[] = [lineNumbers(), theme, EditorView.lineWrapping];

export function sideBySide(parent: HTMLElement, a: string, b: string): () => void {
  const view = new MergeView({
    a: { doc: a, extensions: [...base, ...readOnly] },
    b: { doc: b, extensions: [...base, ...readOnly] },
    parent,
    highlightChanges: true,
    gutter: true,
    collapseUnchanged: { margin: 3, minSize: 8 },
  });
  return () => view.destroy();
}

export function inlineDiff(parent: HTMLElement, original: string, modified: string): () => void {
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: modified,
      extensions: [...base, ...readOnly, unifiedMergeView({ original, mergeControls: false, highlightChanges: true, gutter: true })],
    }),
  });
  return () => view.destroy();
}

const lineClass = (cls: string) => Decoration.line({ attributes: { class: cls } });
const added = lineClass('git-patch-add');
const removed = lineClass('git-patch-del');
const hunk = lineClass('git-patch-hunk');
const meta = lineClass('git-patch-meta');

function decorate(view: EditorView): DecorationSet {
  const b = new RangeSetBuilder<Decoration>();
  for (const { from, to } of view.visibleRanges) {
    for (let pos = from; pos <= to; ) {
      const line = view.state.doc.lineAt(pos);
      const t = line.text;
      const deco = t.startsWith('@@') ? hunk : t.startsWith('+++') || t.startsWith('---') || t.startsWith('diff ') || t.startsWith('index ') ? meta : t.startsWith('+') ? added : t.startsWith('-') ? removed : null;
      if (deco) b.add(line.from, line.from, deco);
      pos = line.to + 1;
    }
  }
  return b.finish();
}

const patchColours = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;
    constructor(view: EditorView) {
      this.decorations = decorate(view);
    }
    update(u: ViewUpdate) {
      if (u.docChanged || u.viewportChanged) this.decorations = decorate(u.view);
    }
  },
  { decorations: (v) => v.decorations },
);

/** A unified patch, its added and removed lines coloured. */
export function patchView(parent: HTMLElement, patch: string): () => void {
  const view = new EditorView({ parent, state: EditorState.create({ doc: patch, extensions: [theme, ...readOnly, patchColours] }) });
  return () => view.destroy();
}

/** An editable text, for a conflict's result. */
export function editor(parent: HTMLElement, text: string, changed: () => void): { get(): string; set(text: string): void; destroy(): void } {
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: text,
      extensions: [...base, EditorView.updateListener.of((u) => u.docChanged && changed())],
    }),
  });
  return {
    get: () => view.state.doc.toString(),
    set: (t) => view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: t } }),
    destroy: () => view.destroy(),
  };
}
