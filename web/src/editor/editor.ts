// One open file in the documents area: a CodeMirror editor (or an image, or a message for a file that
// cannot be shown), its saved state, what happens when the file changes on disk, and its language
// server. Loaded on the first file opened, never at start.
import { defaultKeymap, history, historyKeymap, indentWithTab } from '@codemirror/commands';
import { bracketMatching, foldGutter, foldKeymap, HighlightStyle, indentOnInput, indentUnit, syntaxHighlighting } from '@codemirror/language';
import { closeBrackets, closeBracketsKeymap, completionKeymap } from '@codemirror/autocomplete';
import { highlightSelectionMatches, search, searchKeymap } from '@codemirror/search';
import { lintKeymap } from '@codemirror/lint';
import { ChangeSet, Compartment, EditorSelection, EditorState, type Extension, Text } from '@codemirror/state';
import {
  crosshairCursor,
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  rectangularSelection,
  type ViewUpdate,
} from '@codemirror/view';
import { tags as t } from '@lezer/highlight';
import { errorText, invoke, listen } from '../lib/bridge.ts';
import type { WorkbenchContext } from '../panels/context.ts';
import { onSetting, readSetting } from '../settings/extra.ts';
import { terminalFontStack } from '../settings/schema.ts';
import { confirmDialog } from '../ui/dialog.ts';
import { h } from '../ui/dom.ts';
import { visibleText } from '../ui/visible_text.ts';
import { askText, choose } from './choice.ts';
import { detectIndent } from './indent.ts';
import { baseName, dirName, isImagePath, languageOf, type FileLanguage } from './languages.ts';
import { lspExtensions, showDiagnostics, type LspBinding } from './lsp/cm.ts';
import { offsetOf, positionOf } from './lsp/positions.ts';
import { editsByUri, firstLocation, type TextEdit, type WorkspaceEdit } from './lsp/protocol.ts';
import { diagnosticsOf, onDiagnostics, serverCommand, serverFor, type LspServer } from './lsp/servers.ts';
import { fileUri, pathOfUri } from './lsp/uri.ts';
import { untrustedNotice } from '../workspace/trust.ts';
import { modeExtension } from './modes.ts';
import { editorFontFamily, editorFontSize, editorFormatOnSave, editorTabSize, editorWordWrap } from './settings.ts';

export interface OpenAt {
  line?: number;
  column?: number;
}

type FileRead = { kind: 'text'; content: string; size: number } | { kind: 'binary'; size: number } | { kind: 'toolarge'; size: number; limit: number };

const SAVE_SOURCE = 'orvem-editor';
const CHANGE_DELAY_MS = 120;

const editors = new Map<string, FileEditor>();

export function openEditors(): FileEditor[] {
  return [...editors.values()];
}

export function editorOf(path: string): FileEditor | undefined {
  return editors.get(path);
}

// Settings every editor follows.
const prefs = {
  fontFamily: editorFontFamily.fallback,
  fontSize: editorFontSize.fallback,
  tabSize: editorTabSize.fallback,
  wordWrap: editorWordWrap.fallback,
  formatOnSave: editorFormatOnSave.fallback,
};
let prefsLoaded: Promise<void> | null = null;

function loadPrefs(): Promise<void> {
  prefsLoaded ??= (async () => {
    const [fontFamily, fontSize, tabSize, wordWrap, formatOnSave] = await Promise.all([
      readSetting(editorFontFamily),
      readSetting(editorFontSize),
      readSetting(editorTabSize),
      readSetting(editorWordWrap),
      readSetting(editorFormatOnSave),
    ]).catch(() => [prefs.fontFamily, prefs.fontSize, prefs.tabSize, prefs.wordWrap, prefs.formatOnSave] as const);
    Object.assign(prefs, { fontFamily, fontSize, tabSize, wordWrap, formatOnSave });
    const follow = <T>(s: { key: string } & Parameters<typeof onSetting<T>>[0], key: keyof typeof prefs) =>
      onSetting<T>(s, (v) => {
        (prefs as Record<string, unknown>)[key] = v;
        for (const e of editors.values()) e.applyPrefs();
      }).catch(() => undefined);
    void follow(editorFontFamily, 'fontFamily');
    void follow(editorFontSize, 'fontSize');
    void follow(editorTabSize, 'tabSize');
    void follow(editorWordWrap, 'wordWrap');
    void follow(editorFormatOnSave, 'formatOnSave');
    watchDisk();
  })();
  return prefsLoaded;
}

// What the disk says: our own saves are told apart by their source.
let diskWatched = false;
function watchDisk(): void {
  if (diskWatched) return;
  diskWatched = true;
  void listen<{ path?: unknown; source?: unknown }>('fs:file-written', (p) => {
    if (!p || typeof p.path !== 'string' || p.source === SAVE_SOURCE) return;
    for (const e of editors.values()) if (e.isPath(p.path)) e.checkDisk();
  }).catch((e) => console.error('cannot follow file writes:', e));
  void listen<{ paths?: unknown }>('fs:changed', (p) => {
    if (!p || !Array.isArray(p.paths)) return;
    const changed = new Set(p.paths.filter((x): x is string => typeof x === 'string'));
    for (const e of editors.values()) {
      if (e.touchedBy(changed)) e.checkDisk(changed);
      e.previewImagesTouched(changed);
    }
  }).catch((e) => console.error('cannot follow file changes:', e));
}

// Files renamed or trashed in the program itself: their tabs follow at once, whether or not a watch
// covers the folder.
let movesFollowed = false;
function followMoves(ctx: WorkbenchContext): void {
  if (movesFollowed) return;
  movesFollowed = true;
  ctx.onPathMoved(({ from, to }) => {
    const prefix = from.endsWith('/') ? from : `${from}/`;
    for (const e of [...editors.values()]) {
      const inside = e.path === from ? '' : e.path.startsWith(prefix) ? e.path.slice(from.length) : null;
      if (inside === null) continue;
      if (to === null) e.checkDisk();
      else void e.moveTo(to + inside);
    }
  });
}

// Under test automation only: lets the end-to-end tests and benchmarks read the editors.
function exposeForTests(): void {
  const w = window as unknown as Record<string, unknown>;
  if (w.__orvemEditor) return;
  w.__orvemEditor = {
    paths: () => [...editors.keys()],
    text: (path: string) => editors.get(path)?.text() ?? null,
    dirty: (path: string) => editors.get(path)?.isDirty() ?? null,
    view: (path: string) => editors.get(path)?.view ?? null,
    server: (path: string) => editors.get(path)?.serverState() ?? null,
    cursorTo: (path: string, line: number, column: number) => editors.get(path)?.goTo({ line, column }),
    gone: (path: string) => editors.get(path)?.isGone() ?? null,
    indent: (path: string) => editors.get(path)?.indentUnit() ?? null,
  };
}

const highlight = HighlightStyle.define([
  { tag: [t.keyword, t.modifier, t.controlKeyword, t.operatorKeyword], class: 'tok-keyword' },
  { tag: [t.string, t.special(t.string), t.regexp, t.character], class: 'tok-string' },
  { tag: [t.number, t.bool, t.null, t.atom], class: 'tok-number' },
  { tag: [t.comment, t.lineComment, t.blockComment, t.docComment], class: 'tok-comment' },
  { tag: [t.typeName, t.className, t.namespace, t.standard(t.typeName)], class: 'tok-type' },
  { tag: [t.function(t.variableName), t.function(t.propertyName), t.macroName], class: 'tok-function' },
  { tag: [t.propertyName, t.attributeName], class: 'tok-property' },
  { tag: [t.definition(t.variableName)], class: 'tok-definition' },
  { tag: [t.processingInstruction, t.meta, t.annotation], class: 'tok-meta' },
  { tag: [t.tagName, t.angleBracket], class: 'tok-tag' },
  { tag: t.heading, class: 'tok-heading' },
  { tag: t.emphasis, class: 'tok-emphasis' },
  { tag: t.strong, class: 'tok-strong' },
  { tag: [t.link, t.url], class: 'tok-link' },
  { tag: t.invalid, class: 'tok-invalid' },
]);

// In the comparison, "accept" keeps the person's change and "reject" puts the file's text back.
function mergeButton(type: 'accept' | 'reject', action: (e: MouseEvent) => void): HTMLElement {
  const b = h('button', { class: 'editor-merge-button', type: 'button', name: type, 'data-merge': type }, type === 'accept' ? 'Keep mine' : 'Use the file’s');
  b.addEventListener('mousedown', (e) => {
    e.preventDefault();
    action(e);
  });
  return b;
}

// A file opened from a side panel (the tree, search results, problems) leaves the focus there, so
// that the panel's keys go on working; opened from anywhere else, the editor takes it.
function mayTakeFocus(): boolean {
  return !document.activeElement?.closest('.dock, .dialog-backdrop');
}

function sizeText(n: number): string {
  if (n < 1024) return `${n} bytes`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1024 / 1024).toFixed(1)} MB`;
}

/** Opens `path` (absolute) in the documents area, or shows it when it is open already. */
export async function openFile(ctx: WorkbenchContext, path: string, at: OpenAt = {}): Promise<void> {
  await loadPrefs();
  followMoves(ctx);
  if (navigator.webdriver) exposeForTests();
  const existing = editors.get(path);
  if (existing) {
    ctx.documents.activate(existing.id);
    await existing.loaded;
    existing.goTo(at);
    return;
  }
  const e = new FileEditor(ctx, path);
  editors.set(path, e);
  ctx.documents.open({
    id: e.id,
    title: baseName(path),
    tooltip: path,
    element: e.element,
    canClose: () => e.canClose(),
    closed: () => e.dispose(),
    shown: () => e.shown(),
  });
  await e.load(at);
}

type DiskState = { kind: 'text'; text: string } | { kind: 'other' } | { kind: 'gone' };

// The errors of a path that no longer names anything: ENOENT, and ENOTDIR for a folder on its way
// that became a file.
function isGoneError(e: unknown): boolean {
  return /\(os error (2|20)\)$/.test(errorText(e));
}

export class FileEditor {
  id: string;
  readonly element: HTMLElement;
  view: EditorView | null = null;
  readonly loaded: Promise<void>;
  private markLoaded!: () => void;
  private readonly body: HTMLElement;
  private readonly banner: HTMLElement;
  private readonly goneBanner: HTMLElement;
  private readonly status: HTMLElement;
  private readonly pathLabel: HTMLElement;
  private readonly indentLabel: HTMLElement;
  private readonly serverStatus: HTMLElement;
  private preview: HTMLElement | null = null;
  private realPath: string | null = null;
  private watchedDir: string | null = null;
  private lang: FileLanguage;
  /** The text as it is on disk, as far as this editor knows, as written and as lines. */
  private baselineText = '';
  private baseline: Text = Text.empty;
  /** The file's own line break, kept on saving ("\r\n" files stay so). */
  private lineBreak = '\n';
  private dirty = false;
  /** The file is no longer on disk (deleted, or moved where this editor could not follow). */
  private gone = false;
  /** The file's own indentation, found when it opened; the setting when it shows none. */
  private indent: string | null = null;
  /** The disk's text while it differs from ours and the person has not chosen yet. */
  private conflict: string | null = null;
  /** The disk text the person chose to keep their version over. */
  private overruled: string | null = null;
  private readonly prefsConf = new Compartment();
  private readonly mergeConf = new Compartment();
  private readonly modeConf = new Compartment();
  private server: LspServer | null = null;
  private serverUnsub: (() => void) | null = null;
  private diagUnsub: (() => void) | null = null;
  private version = 1;
  private pending: ChangeSet | null = null;
  private pendingFrom: Text | null = null;
  private changeTimer: ReturnType<typeof setTimeout> | null = null;
  private lane: Promise<unknown> = Promise.resolve();
  private disposed = false;
  private previewTimer: ReturnType<typeof setTimeout> | null = null;
  /** The image files the preview shows, and the folders watched for them beyond the file's own. */
  private previewImages = new Set<string>();
  private previewDirs = new Set<string>();
  /** Bumped when a shown image changes on disk, so the page fetches it again. */
  private previewStamp = 0;

  constructor(
    private readonly ctx: WorkbenchContext,
    public path: string,
  ) {
    this.id = `file:${path}`;
    this.lang = languageOf(path);
    this.loaded = new Promise((r) => (this.markLoaded = r));
    this.body = h('div', { class: 'editor-body' }, h('div', { class: 'editor-message' }, 'Opening…'));
    this.banner = h('div', { class: 'editor-banner', hidden: true, role: 'alert' });
    this.goneBanner = h('div', { class: 'editor-notice editor-gone', hidden: true, role: 'alert' });
    this.serverStatus = h('span', { class: 'editor-server' });
    this.pathLabel = h('span', { class: 'editor-path', title: visibleText(path) }, `\u200e${visibleText(path)}\u200e`);
    this.indentLabel = h('span', { class: 'editor-indent' });
    this.status = h('div', { class: 'editor-status' }, this.pathLabel, h('span', { class: 'editor-lang' }, this.lang.label), this.indentLabel, this.serverStatus);
    this.element = h('div', { class: 'editor-doc', 'data-path': path }, this.goneBanner, this.banner, this.body, this.status);
  }

  isPath(p: string): boolean {
    return p === this.path || p === this.realPath;
  }

  touchedBy(changed: Set<string>): boolean {
    if (changed.has(this.path) || (this.realPath && changed.has(this.realPath))) return true;
    // A flood of changes is reported by folder.
    return !!this.watchedDir && changed.has(this.watchedDir);
  }

  async load(at: OpenAt): Promise<void> {
    try {
      if (isImagePath(this.path) && !this.path.endsWith('.svg')) return await this.loadImage();
      let read: FileRead;
      try {
        read = await invoke<FileRead>('fs_read_file', { path: this.path });
      } catch (e) {
        this.message(`This file could not be opened: ${errorText(e)}`);
        return;
      }
      if (this.disposed) return;
      if (read.kind === 'binary') {
        if (isImagePath(this.path)) return await this.loadImage();
        this.message(`This file is binary (${sizeText(read.size)}); the editor shows text only.`);
        return;
      }
      if (read.kind === 'toolarge') {
        this.message(`This file is ${sizeText(read.size)}, larger than the ${sizeText(read.limit)} the editor opens.`);
        return;
      }
      this.lang = languageOf(this.path, read.content.slice(0, 200).split('\n', 1)[0]);
      this.status.querySelector('.editor-lang')!.textContent = this.lang.label;
      await this.makeView(read.content);
      if (this.disposed) return;
      void this.watch();
      this.goTo(at);
      void this.startServer();
    } finally {
      this.markLoaded();
    }
  }

  private async loadImage(): Promise<void> {
    try {
      const img = await invoke<{ media_type?: string; mediaType?: string; base64: string; size: number }>('fs_read_image_base64', { path: this.path });
      const type = img.media_type ?? img.mediaType ?? 'image/png';
      const el = h('img', { class: 'editor-image', alt: baseName(this.path), src: `data:${type};base64,${img.base64}` });
      this.body.replaceChildren(h('div', { class: 'editor-image-box' }, el));
      this.status.querySelector('.editor-lang')!.textContent = `${type}, ${sizeText(img.size)}`;
    } catch (e) {
      this.message(`This image could not be shown: ${errorText(e)}`);
    }
  }

  private message(text: string): void {
    this.body.replaceChildren(h('div', { class: 'editor-message' }, text));
  }

  private async makeView(content: string): Promise<void> {
    const mode = await modeExtension(this.lang.mode).catch(() => []);
    if (this.disposed) return;
    this.lineBreak = /\r\n/.test(content.slice(0, content.indexOf('\n') + 1)) ? '\r\n' : '\n';
    this.setBaseline(content);
    this.indent = detectIndent(content);
    const self = this;
    const binding: LspBinding = {
      server: () => this.server,
      get path() {
        return self.path;
      },
      flush: () => this.flushChanges(),
      definition: (v, pos) => void this.definition(v, pos),
      rename: (v, pos) => void this.rename(v, pos),
    };
    const state = EditorState.create({
      doc: content,
      extensions: [
        lineNumbers(),
        highlightActiveLineGutter(),
        highlightSpecialChars(),
        history(),
        foldGutter(),
        drawSelection(),
        dropCursor(),
        EditorState.allowMultipleSelections.of(true),
        EditorState.lineSeparator.of(this.lineBreak),
        indentOnInput(),
        syntaxHighlighting(highlight),
        bracketMatching(),
        closeBrackets(),
        rectangularSelection(),
        crosshairCursor(),
        highlightActiveLine(),
        highlightSelectionMatches(),
        search({ top: true }),
        keymap.of([
          { key: 'Mod-s', run: () => (void this.save(), true), preventDefault: true },
          { key: 'Mod-w', run: () => (void this.ctx.documents.close(this.id), true), preventDefault: true },
          ...closeBracketsKeymap,
          ...defaultKeymap,
          ...searchKeymap,
          ...historyKeymap,
          ...foldKeymap,
          ...completionKeymap,
          ...lintKeymap,
          indentWithTab,
        ]),
        this.modeConf.of(mode),
        this.prefsConf.of(this.prefsExtension()),
        this.mergeConf.of([]),
        lspExtensions(binding),
        EditorView.updateListener.of((u) => this.updated(u)),
      ],
    });
    this.view = new EditorView({ state, parent: undefined });
    this.showIndent();
    const main = h('div', { class: 'editor-main' }, this.view.dom);
    this.body.replaceChildren(main);
    if (this.lang.mode === 'markdown') this.addPreviewToggle(main);
    if (!this.element.hidden && mayTakeFocus()) this.view.focus();
  }

  private prefsExtension(): Extension {
    return [
      EditorState.tabSize.of(prefs.tabSize),
      indentUnit.of(this.indentUnit()),
      prefs.wordWrap ? EditorView.lineWrapping : [],
      EditorView.theme({
        '&': { fontSize: `${prefs.fontSize}px` },
        '.cm-scroller': { fontFamily: terminalFontStack(prefs.fontFamily) },
      }),
    ];
  }

  applyPrefs(): void {
    this.view?.dispatch({ effects: this.prefsConf.reconfigure(this.prefsExtension()) });
    this.showIndent();
  }

  /** What one level of indentation inserts in this file. */
  indentUnit(): string {
    return this.indent ?? ' '.repeat(prefs.tabSize);
  }

  private showIndent(): void {
    if (!this.view) return;
    const unit = this.indentUnit();
    this.indentLabel.textContent = unit === '\t' ? 'Tabs' : `Spaces: ${unit.length}`;
    this.indentLabel.title = this.indent === null ? 'From the Editor settings: the file shows no indentation of its own' : 'Taken from the file when it opened';
  }

  goTo(at: OpenAt): void {
    const v = this.view;
    if (!v || !at.line) return;
    const line = v.state.doc.line(Math.min(Math.max(1, Math.floor(at.line)), v.state.doc.lines));
    const pos = Math.min(line.from + Math.max(0, Math.floor(at.column ?? 1) - 1), line.to);
    v.dispatch({ selection: EditorSelection.cursor(pos), effects: EditorView.scrollIntoView(pos, { y: 'center' }) });
    if (mayTakeFocus()) v.focus();
  }

  shown(): void {
    requestAnimationFrame(() => {
      this.view?.requestMeasure();
      if (mayTakeFocus()) this.view?.focus();
    });
  }

  // Changes, dirty state, language-server sync

  private updated(u: ViewUpdate): void {
    if (!u.docChanged) return;
    const doc = u.state.doc;
    this.setDirty(!(doc.length === this.baseline.length && doc.eq(this.baseline)));
    if (this.server) {
      if (!this.pending) {
        this.pending = u.changes;
        this.pendingFrom = u.startState.doc;
      } else {
        this.pending = this.pending.compose(u.changes);
      }
      if (this.changeTimer === null) this.changeTimer = setTimeout(() => this.flushChanges(), CHANGE_DELAY_MS);
    }
    if (this.preview && !this.preview.hidden) this.schedulePreview();
  }

  private setDirty(dirty: boolean): void {
    if (dirty === this.dirty) return;
    this.dirty = dirty;
    this.ctx.documents.setDirty(this.id, dirty);
    this.element.classList.toggle('dirty', dirty);
  }

  serverState(): string | null {
    return this.server ? this.server.status.state : null;
  }

  isDirty(): boolean {
    return this.dirty;
  }

  text(): string {
    return this.view ? this.view.state.sliceDoc() : '';
  }

  private setBaseline(text: string): void {
    this.baselineText = text;
    this.baseline = EditorState.create({ doc: text, extensions: EditorState.lineSeparator.of(this.lineBreak) }).doc;
  }

  flushChanges(): void {
    if (this.changeTimer !== null) {
      clearTimeout(this.changeTimer);
      this.changeTimer = null;
    }
    const changes = this.pending;
    const from = this.pendingFrom;
    this.pending = null;
    this.pendingFrom = null;
    if (!changes || !from || !this.server) return;
    const contentChanges: Array<{ range: unknown; text: string }> = [];
    // Later changes first: each one's range is then still right in the document the server has.
    changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
      contentChanges.unshift({ range: { start: positionOf(from, fromA), end: positionOf(from, toA) }, text: inserted.sliceString(0, inserted.length, this.lineBreak) });
    });
    this.version++;
    this.server.notify('textDocument/didChange', { textDocument: { uri: fileUri(this.path), version: this.version }, contentChanges });
  }

  // Saving

  /** `recreate`: the person asked to write a file that is gone back where it was. */
  save(recreate = false): Promise<boolean> {
    const run = this.lane.then(() => this.saveNow(recreate));
    this.lane = run.catch(() => undefined);
    return run;
  }

  private async saveNow(recreate: boolean): Promise<boolean> {
    const v = this.view;
    if (!v) return false;
    if (prefs.formatOnSave) await this.format();
    const text = this.text();
    // A change on disk this editor has not seen (a folder it cannot watch) is caught here.
    const state = await this.readDisk();
    if (state.kind === 'gone') {
      this.showGone();
      // A file deleted or moved away is never brought back without asking.
      const again =
        recreate ||
        (await confirmDialog({
          title: 'The file is gone',
          message: `${baseName(this.path)} was deleted or moved since it was opened here. Save your text as a new file at this path?`,
          detail: this.path,
          confirmLabel: 'Save as new file',
        }));
      if (!again) return false;
    }
    const disk = state.kind === 'text' ? state.text : null;
    if (disk !== null && disk !== this.baselineText && disk !== text && disk !== this.overruled) {
      this.showConflict(disk);
      const overwrite = await confirmDialog({
        title: 'The file changed on disk',
        message: `${baseName(this.path)} was changed by another program since it was opened here. Replace it with your version?`,
        confirmLabel: 'Replace',
        danger: true,
      });
      if (!overwrite) return false;
    }
    try {
      await invoke('fs_write_file', { path: this.path, content: text, source: SAVE_SOURCE });
    } catch (e) {
      this.ctx.notice(`${baseName(this.path)} could not be saved: ${errorText(e)}`);
      return false;
    }
    this.setBaseline(text);
    this.overruled = null;
    this.clearConflict();
    this.clearGone();
    this.setDirty(!v.state.doc.eq(this.baseline));
    this.flushChanges();
    this.server?.notify('textDocument/didSave', { textDocument: { uri: fileUri(this.path) }, text });
    return true;
  }

  private async format(): Promise<void> {
    const v = this.view;
    const server = this.server;
    if (!v || !server || server.status.state !== 'ready' || !server.capabilities.documentFormattingProvider) return;
    this.flushChanges();
    const before = v.state.doc;
    try {
      const edits = await Promise.race([
        server.request<TextEdit[] | null>('textDocument/formatting', {
          textDocument: { uri: fileUri(this.path) },
          options: { tabSize: this.indentUnit() === '\t' ? prefs.tabSize : this.indentUnit().length, insertSpaces: this.indentUnit() !== '\t' },
        }),
        new Promise<null>((r) => setTimeout(() => r(null), 3000)),
      ]);
      // Edits computed for a text that has changed meanwhile would land in the wrong places.
      if (edits && v.state.doc === before) this.applyEdits(edits);
    } catch (e) {
      console.debug('formatting failed:', e);
    }
  }

  applyEdits(edits: TextEdit[]): void {
    const v = this.view;
    if (!v) return;
    const doc = v.state.doc;
    const changes = edits.map((e) => ({ from: offsetOf(doc, e.range.start), to: offsetOf(doc, e.range.end), insert: e.newText }));
    v.dispatch({ changes: v.state.changes(changes) });
  }

  // The disk

  private async readDisk(path = this.path): Promise<DiskState> {
    try {
      const r = await invoke<FileRead>('fs_read_file', { path });
      return r.kind === 'text' ? { kind: 'text', text: r.content } : { kind: 'other' };
    } catch (e) {
      return isGoneError(e) ? { kind: 'gone' } : { kind: 'other' };
    }
  }

  private async watch(): Promise<void> {
    const path = this.path;
    let real: string | null;
    try {
      real = await invoke<string>('fs_canonicalize', { path });
    } catch {
      real = null;
    }
    if (path !== this.path) return;
    this.realPath = real;
    const dir = dirName(real ?? path);
    try {
      await invoke('fs_watch_add', { paths: [dir] });
      if (this.disposed || path !== this.path) void invoke('fs_watch_remove', { paths: [dir] }).catch(() => undefined);
      else this.watchedDir = dir;
    } catch (e) {
      console.debug(`${dir} is not watched:`, e);
    }
  }

  /** Looks at the file again after a change was reported; `changed` holds the paths of the burst. */
  checkDisk(changed?: Set<string>): void {
    const run = this.lane.then(() => this.checkDiskNow(changed));
    this.lane = run.catch(() => undefined);
  }

  private async checkDiskNow(changed?: Set<string>): Promise<void> {
    if (this.disposed) return;
    const state = await this.readDisk();
    if (state.kind === 'gone') {
      // Renamed or moved by another program: the same text under a new name in the same burst.
      if (!(changed && (await this.followRename(changed)))) this.showGone();
      return;
    }
    if (this.gone) this.clearGone();
    const v = this.view;
    if (!v || this.disposed) return;
    // No longer text: the buffer is kept as it is; saving writes it back.
    if (state.kind !== 'text') return;
    const disk = state.text;
    if (disk === this.baselineText || disk === this.overruled) return;
    const mine = this.text();
    if (disk === mine) {
      this.setBaseline(disk);
      this.clearConflict();
      this.setDirty(false);
      return;
    }
    if (!this.dirty) {
      this.replaceWith(disk);
      return;
    }
    this.showConflict(disk);
  }

  /**
   * Among the paths of the burst that took this file away, the one new file that holds exactly the
   * text this editor last saw on disk is where it went; the tab follows it. An empty file, or two
   * such files, cannot be told apart from new ones: the tab then says the file is gone.
   */
  private async followRename(changed: Set<string>): Promise<boolean> {
    if (this.baselineText === '' || !this.view) return false;
    const candidates = [...changed].filter((p) => p !== this.path && p !== this.realPath && p !== this.watchedDir && !editors.has(p)).slice(0, 32);
    const found: string[] = [];
    for (const p of candidates) {
      const state = await this.readDisk(p);
      if (state.kind === 'text' && state.text === this.baselineText) found.push(p);
    }
    if (found.length !== 1 || this.disposed) return false;
    await this.moveTo(found[0]);
    return true;
  }

  /**
   * The file now lives at `to` (renamed in the program, or seen moving on disk): the tab, the watch
   * and the language server follow it, and the buffer, unsaved changes included, stays as it is.
   */
  async moveTo(to: string): Promise<void> {
    if (to === this.path || this.disposed || editors.has(to)) return;
    const from = this.path;
    const oldId = this.id;
    editors.delete(from);
    editors.set(to, this);
    this.path = to;
    this.id = `file:${to}`;
    this.ctx.documents.rename(oldId, this.id, baseName(to), to);
    this.element.dataset.path = to;
    this.pathLabel.textContent = `\u200e${visibleText(to)}\u200e`;
    this.pathLabel.title = visibleText(to);
    this.clearGone();
    this.ctx.documents.setDirty(this.id, this.dirty);
    // Another name may be another language.
    const lang = languageOf(to, this.view ? this.view.state.doc.line(1).text.slice(0, 200) : '');
    const modeChanged = lang.mode !== this.lang.mode;
    const serverChanged = lang.server !== this.lang.server || lang.languageId !== this.lang.languageId;
    this.lang = lang;
    this.status.querySelector('.editor-lang')!.textContent = lang.label;
    if (modeChanged && this.view) {
      const mode = await modeExtension(lang.mode).catch(() => []);
      if (this.path === to && this.view) this.view.dispatch({ effects: this.modeConf.reconfigure(mode) });
    }
    // A server knows a file by its path: it is closed under the old one and opened under the new.
    if (this.server || serverChanged) {
      this.detachServer(from);
      this.serverStatus.replaceChildren();
      void this.startServer();
    }
    const oldDir = this.watchedDir;
    this.watchedDir = null;
    this.realPath = null;
    if (oldDir) void invoke('fs_watch_remove', { paths: [oldDir] }).catch(() => undefined);
    await this.watch();
    if (this.preview && !this.preview.hidden) this.renderPreview();
  }

  isGone(): boolean {
    return this.gone;
  }

  private showGone(): void {
    if (this.gone) return;
    this.gone = true;
    const again = h('button', { class: 'button', type: 'button', 'data-action': 'save-again' }, 'Save as new file');
    const close = h('button', { class: 'button', type: 'button', 'data-action': 'close-gone' }, 'Close');
    again.addEventListener('click', () => void this.save(true));
    close.addEventListener('click', () => void this.ctx.documents.close(this.id));
    this.goneBanner.replaceChildren(
      h('span', { class: 'editor-banner-text' }, `${visibleText(baseName(this.path))} is no longer on disk: it was deleted or moved. The text stays here; saving asks before writing it again.`),
      again,
      close,
    );
    this.goneBanner.hidden = false;
    this.ctx.documents.setFlag(this.id, 'gone', true);
  }

  private clearGone(): void {
    if (!this.gone) return;
    this.gone = false;
    this.goneBanner.hidden = true;
    this.goneBanner.replaceChildren();
    this.ctx.documents.setFlag(this.id, 'gone', false);
  }

  private replaceWith(disk: string): void {
    const v = this.view!;
    const head = v.state.selection.main.head;
    v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: disk }, selection: EditorSelection.cursor(Math.min(head, disk.length)) });
    this.setBaseline(disk);
    this.overruled = null;
    this.clearConflict();
    this.setDirty(false);
  }

  private showConflict(disk: string): void {
    this.conflict = disk;
    const compare = h('button', { class: 'button', type: 'button', 'data-action': 'compare' }, 'Compare');
    const mine = h('button', { class: 'button', type: 'button', 'data-action': 'keep-mine' }, 'Keep my version');
    const theirs = h('button', { class: 'button', type: 'button', 'data-action': 'take-disk' }, 'Take the file’s version');
    compare.addEventListener('click', () => void this.toggleCompare(compare));
    mine.addEventListener('click', () => {
      this.overruled = this.conflict;
      this.clearConflict();
      this.view?.focus();
    });
    theirs.addEventListener('click', () => {
      if (this.conflict !== null) this.replaceWith(this.conflict);
      this.view?.focus();
    });
    this.banner.replaceChildren(
      h('span', { class: 'editor-banner-text' }, `${visibleText(baseName(this.path))} changed on disk while you have unsaved changes. Nothing is lost until you choose.`),
      compare,
      mine,
      theirs,
    );
    this.banner.hidden = false;
    // A comparison already shown follows the newer disk text.
    if (this.element.classList.contains('comparing')) void this.showCompare(true);
  }

  private clearConflict(): void {
    this.conflict = null;
    this.banner.hidden = true;
    this.banner.replaceChildren();
    void this.showCompare(false);
  }

  private async toggleCompare(button: HTMLElement): Promise<void> {
    const on = !this.element.classList.contains('comparing');
    await this.showCompare(on);
    button.textContent = on ? 'Hide comparison' : 'Compare';
  }

  private async showCompare(on: boolean): Promise<void> {
    const v = this.view;
    if (!v) return;
    this.element.classList.toggle('comparing', on && this.conflict !== null);
    if (!on || this.conflict === null) {
      v.dispatch({ effects: this.mergeConf.reconfigure([]) });
      return;
    }
    const { unifiedMergeView } = await import('@codemirror/merge');
    if (this.conflict === null) return;
    // The file's text is the original; the buffer shows what the person changed against it, and each
    // change can be taken back to the file's text or kept.
    v.dispatch({ effects: this.mergeConf.reconfigure(unifiedMergeView({ original: this.conflict, mergeControls: mergeButton, gutter: true })) });
  }

  // Closing

  async canClose(): Promise<boolean> {
    if (!this.dirty) return true;
    this.ctx.documents.activate(this.id);
    const answer = await choose(`Save changes to ${baseName(this.path)}?`, 'Your changes are lost if you close without saving.', [
      { label: 'Save', value: 'save', primary: true },
      { label: 'Close without saving', value: 'discard', danger: true },
      { label: 'Cancel', value: 'cancel' },
    ]);
    if (answer === 'save') return this.save();
    return answer === 'discard';
  }

  dispose(): void {
    this.disposed = true;
    editors.delete(this.path);
    if (this.changeTimer !== null) clearTimeout(this.changeTimer);
    this.detachServer(this.path);
    if (this.watchedDir) void invoke('fs_watch_remove', { paths: [this.watchedDir] }).catch(() => undefined);
    if (this.previewDirs.size) void invoke('fs_watch_remove', { paths: [...this.previewDirs] }).catch(() => undefined);
    this.previewDirs.clear();
    this.view?.destroy();
  }

  // The language server

  private detachServer(path: string): void {
    this.serverUnsub?.();
    this.diagUnsub?.();
    this.serverUnsub = this.diagUnsub = null;
    this.server?.close(path);
    this.server = null;
    this.pending = null;
    this.pendingFrom = null;
    if (this.changeTimer !== null) {
      clearTimeout(this.changeTimer);
      this.changeTimer = null;
    }
  }

  private async startServer(): Promise<void> {
    if (!this.lang.server || !this.lang.languageId || !this.view) return;
    const key = this.lang.server;
    const path = this.path;
    this.serverStatus.textContent = `${serverCommand(key)}: looking…`;
    let server: LspServer | null;
    try {
      server = await serverFor(key, path);
    } catch (e) {
      if (path === this.path) this.serverStatus.textContent = `${serverCommand(key)}: ${errorText(e)}`;
      return;
    }
    // Closed, or moved meanwhile (the move started its own lookup).
    if (this.disposed || path !== this.path || this.server) return;
    if (!server) {
      this.serverStatus.textContent = `${serverCommand(key)}: not found or turned off`;
      this.serverStatus.title = `Install ${serverCommand(key)} on your login PATH, or turn it on in Settings → Editor.`;
      return;
    }
    this.attach(server);
  }

  private attach(server: LspServer): void {
    this.server = server;
    const lang = this.lang;
    const self = this;
    server.open({
      path: this.path,
      languageId: lang.languageId!,
      get version() {
        return self.version;
      },
      set version(n: number) {
        self.version = n;
      },
      text: () => {
        // A (re)started server gets the text as it is now; changes not yet sent are in it.
        this.pending = null;
        this.pendingFrom = null;
        return this.text();
      },
    });
    this.serverUnsub = server.onStatus(() => this.showServerStatus());
    this.showServerStatus();
    this.diagUnsub = onDiagnostics((path, diags) => {
      if (path === this.path && this.view) showDiagnostics(this.view, diags);
    });
    if (this.view) showDiagnostics(this.view, diagnosticsOf(this.path));
  }

  private showServerStatus(): void {
    const s = this.server;
    if (!s) return;
    const st = s.status;
    this.serverStatus.replaceChildren();
    this.serverStatus.dataset.state = st.state;
    if (st.state === 'untrusted') {
      this.serverStatus.append(untrustedNotice(s.root));
      return;
    }
    const label = h('span', {}, st.state === 'ready' ? `${s.label}` : st.state === 'starting' ? `${s.label}: starting…` : `${s.label}: ${st.state === 'exited' ? 'stopped' : 'failed'} (${st.detail})`);
    this.serverStatus.append(label);
    this.serverStatus.title = `Language server for ${s.root}`;
    if (st.state === 'exited' || st.state === 'failed') {
      const b = h('button', { class: 'editor-restart', type: 'button' }, 'Restart');
      b.addEventListener('click', () => s.restart());
      this.serverStatus.append(b);
    }
  }

  private async definition(view: EditorView, pos: number): Promise<void> {
    const server = this.server;
    if (!server || server.status.state !== 'ready') {
      this.ctx.notice('No language server is running for this file.');
      return;
    }
    this.flushChanges();
    let result: unknown;
    try {
      result = await server.request('textDocument/definition', { textDocument: { uri: fileUri(this.path) }, position: positionOf(view.state.doc, pos) });
    } catch (e) {
      this.ctx.notice(`Go to definition failed: ${errorText(e)}`);
      return;
    }
    const loc = firstLocation(result);
    const path = loc ? pathOfUri(loc.uri) : null;
    if (!loc || !path) {
      this.ctx.notice('No definition found.');
      return;
    }
    await this.ctx.open({ kind: 'file', path, line: loc.range.start.line + 1, column: loc.range.start.character + 1 });
  }

  private async rename(view: EditorView, pos: number): Promise<void> {
    const server = this.server;
    const provider = server?.capabilities.renameProvider;
    if (!server || server.status.state !== 'ready' || !provider) {
      this.ctx.notice('Rename is not offered for this file.');
      return;
    }
    this.flushChanges();
    const position = positionOf(view.state.doc, pos);
    const textDocument = { uri: fileUri(this.path) };
    let current = view.state.wordAt(pos) ? view.state.sliceDoc(view.state.wordAt(pos)!.from, view.state.wordAt(pos)!.to) : '';
    if (typeof provider === 'object' && (provider as { prepareProvider?: boolean }).prepareProvider) {
      try {
        const prep = await server.request<{ placeholder?: string; start?: unknown } | null>('textDocument/prepareRename', { textDocument, position });
        if (!prep) {
          this.ctx.notice('This cannot be renamed.');
          return;
        }
        if (typeof prep.placeholder === 'string') current = prep.placeholder;
      } catch (e) {
        this.ctx.notice(`This cannot be renamed: ${errorText(e)}`);
        return;
      }
    }
    const newName = await askText('Rename symbol', `New name for ${current || 'the symbol'}`, current);
    if (!newName || newName === current) return;
    // The server's edits fit the texts it has: every open file's changes go first, and a file edited
    // while the answer was on its way is left alone rather than edited in the wrong places.
    for (const e of editors.values()) e.flushChanges();
    const asSent = new Map([...editors].map(([p, e]) => [p, e.view?.state.doc]));
    let edit: WorkspaceEdit | null;
    try {
      edit = await server.request<WorkspaceEdit | null>('textDocument/rename', { textDocument, position, newName });
    } catch (e) {
      this.ctx.notice(`Rename failed: ${errorText(e)}`);
      return;
    }
    const byUri = editsByUri(edit);
    let files = 0;
    const skipped: string[] = [];
    for (const [uri, edits] of byUri) {
      const path = pathOfUri(uri);
      if (!path) continue;
      const open = editors.get(path);
      if (open && asSent.has(path) && open.view?.state.doc !== asSent.get(path)) {
        skipped.push(baseName(path));
        continue;
      }
      // Each file changes in its editor and is saved by the person, so the rename can be reviewed.
      if (!open) await openFile(this.ctx, path);
      editors.get(path)?.applyEdits(edits);
      files++;
    }
    this.ctx.documents.activate(this.id);
    if (skipped.length) this.ctx.notice(`Not renamed in ${skipped.join(', ')}: edited meanwhile. Try the rename again.`);
    else this.ctx.notice(files ? `Renamed in ${files} file${files === 1 ? '' : 's'}; save them to keep it.` : 'Nothing to rename.');
  }

  // Markdown preview

  private addPreviewToggle(main: HTMLElement): void {
    const button = h('button', { class: 'editor-status-button', type: 'button', 'data-action': 'preview' }, 'Preview');
    this.preview = h('div', { class: 'editor-preview markdown-body', hidden: true });
    main.append(this.preview);
    button.addEventListener('click', () => {
      const on = this.preview!.hidden;
      this.preview!.hidden = !on;
      main.classList.toggle('with-preview', on);
      button.classList.toggle('active', on);
      if (on) this.renderPreview();
      else this.watchPreviewImages(new Set());
    });
    this.status.append(button);
  }

  private schedulePreview(): void {
    if (this.previewTimer !== null) clearTimeout(this.previewTimer);
    this.previewTimer = setTimeout(() => {
      this.previewTimer = null;
      this.renderPreview();
    }, 250);
  }

  private renderPreview(): void {
    if (!this.preview) return;
    const into = this.preview;
    void import('./markdown.ts').then((m) => {
      if (this.disposed) return;
      m.renderMarkdown(this.text(), this.path, into);
      this.followPreviewImages(into);
    });
  }

  // An image the preview shows may change on disk while the Markdown does not: the preview is drawn
  // again, and the image fetched anew rather than taken from the page's cache.
  private followPreviewImages(into: HTMLElement): void {
    const files = new Set<string>();
    for (const img of into.querySelectorAll('img')) {
      const src = img.getAttribute('src') ?? '';
      if (!src.startsWith('asset://localhost/')) continue;
      let file: string;
      try {
        file = decodeURIComponent(src.slice('asset://localhost/'.length).split(/[?#]/)[0]);
      } catch {
        continue;
      }
      files.add(file);
      if (this.previewStamp) img.setAttribute('src', `${src.split(/[?#]/)[0]}?v=${this.previewStamp}`);
    }
    this.previewImages = files;
    this.watchPreviewImages(new Set([...files].map(dirName)));
  }

  private watchPreviewImages(dirs: Set<string>): void {
    const own = this.watchedDir;
    const want = new Set([...dirs].filter((d) => d !== own && !this.disposed));
    const add = [...want].filter((d) => !this.previewDirs.has(d));
    const drop = [...this.previewDirs].filter((d) => !want.has(d));
    this.previewDirs = want;
    if (add.length) void invoke('fs_watch_add', { paths: add }).catch(() => undefined);
    if (drop.length) void invoke('fs_watch_remove', { paths: drop }).catch(() => undefined);
  }

  /** A burst of changes on disk: the preview is drawn again if it touched an image it shows. */
  previewImagesTouched(changed: Set<string>): void {
    if (!this.preview || this.preview.hidden || this.previewImages.size === 0) return;
    const hit = [...this.previewImages].some((f) => changed.has(f) || changed.has(dirName(f)));
    if (!hit) return;
    this.previewStamp++;
    this.schedulePreview();
  }
}
