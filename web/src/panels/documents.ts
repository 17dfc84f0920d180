// The documents area above the terminals: files being edited, diffs, previews, each in a tab. It is
// hidden while nothing is open, so that a window of terminals only looks as it always did.
import { h, iconButton } from '../ui/dom.ts';
import { visibleText } from '../ui/visible_text.ts';

export interface DocumentSpec {
  /** One document per id: opening an id that is open shows it instead ("file:/path"). */
  id: string;
  title: string;
  /** Shown on hover (the full path). */
  tooltip?: string;
  element: HTMLElement;
  /**
   * Opened as the preview: it takes the place of the preview shown before (one tab for a row of
   * diffs looked at in turn) until it is pinned by a double click on its tab or by `pin`.
   */
  preview?: boolean;
  /** Asked before closing; false keeps it open (unsaved changes the person wants to keep). */
  canClose?(): boolean | Promise<boolean>;
  closed?(): void;
  shown?(): void;
}

export interface DocumentHost {
  open(doc: DocumentSpec): void;
  activate(id: string): boolean;
  /** Closes unless the document refuses; resolves whether it closed. */
  close(id: string): Promise<boolean>;
  setDirty(id: string, dirty: boolean): void;
  /** Keeps a preview open: the next preview opens a tab of its own. */
  pin(id: string): void;
  setTitle(id: string, title: string, tooltip?: string): void;
  /** Marks a tab ("gone": its file is no longer on disk). */
  setFlag(id: string, flag: 'gone', on: boolean): void;
  /** The document now goes by another id (its file was renamed); its tab stays where it is. */
  rename(id: string, newId: string, title: string, tooltip?: string): void;
  has(id: string): boolean;
  activeId(): string | null;
  ids(): string[];
}

interface Open {
  spec: DocumentSpec;
  tab: HTMLElement;
  label: HTMLElement;
}

export class Documents implements DocumentHost {
  readonly root: HTMLElement;
  private readonly strip: HTMLElement;
  private readonly body: HTMLElement;
  private readonly open_ = new Map<string, Open>();
  private active: string | null = null;
  private previewId: string | null = null;

  constructor(private readonly visibility: (visible: boolean) => void) {
    this.strip = h('div', { class: 'doc-tabs', role: 'tablist' });
    this.body = h('div', { class: 'doc-body' });
    this.root = h('section', { class: 'documents', hidden: true }, this.strip, this.body);
  }

  open(spec: DocumentSpec): void {
    const existing = this.open_.get(spec.id);
    if (existing) {
      this.activate(spec.id);
      return;
    }
    // The preview before it goes, and the new one takes its place in the row.
    let after: Element | null = null;
    let order: string[] | null = null;
    const replaced = spec.preview ? this.previewId : null;
    if (replaced !== null && this.open_.has(replaced)) {
      after = this.open_.get(replaced)!.tab.previousElementSibling;
      order = this.ids().map((k) => (k === replaced ? spec.id : k));
      this.drop(replaced);
    }
    const label = h('span', { class: 'doc-tab-label' }, visibleText(spec.title));
    // The tab's current id: a document may change its id while open (a renamed file).
    const idOf = () => tab.dataset.doc ?? spec.id;
    const close = iconButton('close', 'Close (Ctrl+W)', () => void this.close(idOf()), 'doc-tab-close');
    const tab = h('div', { class: 'doc-tab', role: 'tab', title: visibleText(spec.tooltip ?? spec.title, { lines: true }), 'data-doc': spec.id }, label, close);
    tab.addEventListener('mousedown', (e) => {
      if (e.button === 1) {
        e.preventDefault();
        void this.close(idOf());
      } else if (e.button === 0 && e.target !== close && !close.contains(e.target as Node)) this.activate(idOf());
    });
    tab.addEventListener('dblclick', (e) => {
      if (e.target !== close && !close.contains(e.target as Node)) this.pin(idOf());
    });
    spec.element.classList.add('doc-view');
    spec.element.hidden = true;
    if (order) this.strip.insertBefore(tab, after ? after.nextSibling : this.strip.firstChild);
    else this.strip.append(tab);
    this.body.append(spec.element);
    this.open_.set(spec.id, { spec, tab, label });
    if (order) {
      const entries = new Map(this.open_);
      this.open_.clear();
      for (const k of order) if (entries.has(k)) this.open_.set(k, entries.get(k)!);
    }
    if (spec.preview) {
      this.previewId = spec.id;
      tab.classList.add('preview');
      tab.title = `${spec.tooltip ?? spec.title} (preview: double-click the tab to keep it open)`;
    }
    this.root.hidden = false;
    this.visibility(true);
    this.activate(spec.id);
  }

  activate(id: string): boolean {
    const doc = this.open_.get(id);
    if (!doc) return false;
    this.active = id;
    for (const [k, d] of this.open_) {
      const on = k === id;
      d.spec.element.hidden = !on;
      d.tab.classList.toggle('active', on);
      d.tab.setAttribute('aria-selected', String(on));
    }
    doc.tab.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    doc.spec.shown?.();
    return true;
  }

  async close(id: string): Promise<boolean> {
    const doc = this.open_.get(id);
    if (!doc) return true;
    if (doc.spec.canClose && !(await doc.spec.canClose())) return false;
    if (!this.open_.has(id)) return true;
    const ids = this.ids();
    const at = ids.indexOf(id);
    this.drop(id);
    if (this.active === id) {
      this.active = null;
      const next = this.ids()[Math.min(at, this.open_.size - 1)];
      if (next) this.activate(next);
    }
    if (this.open_.size === 0) {
      this.root.hidden = true;
      this.visibility(false);
    }
    return true;
  }

  /** Takes a document out without asking; the caller chooses what shows next. */
  private drop(id: string): void {
    const doc = this.open_.get(id);
    if (!doc) return;
    this.open_.delete(id);
    if (this.previewId === id) this.previewId = null;
    doc.tab.remove();
    doc.spec.element.remove();
    doc.spec.closed?.();
  }

  setDirty(id: string, dirty: boolean): void {
    this.open_.get(id)?.tab.classList.toggle('dirty', dirty);
    // An edited preview is kept.
    if (dirty) this.pin(id);
  }

  pin(id: string): void {
    if (this.previewId !== id) return;
    this.previewId = null;
    const doc = this.open_.get(id);
    if (!doc) return;
    doc.tab.classList.remove('preview');
    doc.tab.title = doc.spec.tooltip ?? doc.spec.title;
  }

  setTitle(id: string, title: string, tooltip?: string): void {
    const doc = this.open_.get(id);
    if (!doc) return;
    doc.label.textContent = visibleText(title);
    doc.tab.title = visibleText(tooltip ?? title, { lines: true });
  }

  setFlag(id: string, flag: 'gone', on: boolean): void {
    const doc = this.open_.get(id);
    if (!doc) return;
    doc.tab.classList.toggle(flag, on);
    doc.tab.title = on ? `${doc.spec.tooltip ?? doc.spec.title} (no longer on disk)` : (doc.spec.tooltip ?? doc.spec.title);
  }

  rename(id: string, newId: string, title: string, tooltip?: string): void {
    const doc = this.open_.get(id);
    if (!doc || id === newId || this.open_.has(newId)) return;
    // Rebuilt in the same order, so the tab keeps its place among the others.
    const entries = [...this.open_].map(([k, d]) => [k === id ? newId : k, d] as const);
    this.open_.clear();
    for (const [k, d] of entries) this.open_.set(k, d);
    doc.spec = { ...doc.spec, id: newId, title, tooltip };
    doc.tab.dataset.doc = newId;
    if (this.active === id) this.active = newId;
    if (this.previewId === id) this.previewId = newId;
    this.setTitle(newId, title, tooltip);
  }

  has(id: string): boolean {
    return this.open_.has(id);
  }

  activeId(): string | null {
    return this.active;
  }

  ids(): string[] {
    return [...this.open_.keys()];
  }
}
