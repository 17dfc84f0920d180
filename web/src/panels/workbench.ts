// The main window's frame around the terminals: an activity bar, a dock on each side for the panels,
// and the documents area above the terminals. It also is the context every panel is given.
import { toast } from '../ui/dialog.ts';
import { h, icon } from '../ui/dom.ts';
import type { Workspace } from '../workspace/workspace.ts';
import { openerFor, workbenchReady, type OpenTarget, type PathMove, type WorkbenchContext } from './context.ts';
import { Documents } from './documents.ts';
import { panelSpecs, type PanelSpec, type PanelView } from './registry.ts';

type Side = 'left' | 'right';

const DOCK_MIN = 180;
const DOCK_DEFAULT = 300;
const store = {
  get(key: string): string | null {
    try {
      return localStorage.getItem(`orvem-ui-${key}`);
    } catch {
      return null;
    }
  },
  set(key: string, value: string | null): void {
    try {
      if (value === null) localStorage.removeItem(`orvem-ui-${key}`);
      else localStorage.setItem(`orvem-ui-${key}`, value);
    } catch {
      // Layout preferences are a convenience; without storage they reset on the next start.
    }
  },
};

class Dock {
  readonly el: HTMLElement;
  readonly body: HTMLElement;
  readonly title: HTMLElement;
  shown: string | null = null;

  constructor(readonly side: Side) {
    this.title = h('span', { class: 'dock-title' });
    this.body = h('div', { class: 'dock-body' });
    const grip = h('div', { class: `dock-grip dock-grip-${side}`, role: 'separator', 'aria-orientation': 'vertical' });
    this.el = h('aside', { class: `dock dock-${side}`, hidden: true, 'data-dock': side }, h('div', { class: 'dock-header' }, this.title), this.body, grip);
    const saved = Number(store.get(`dock-${side}-width`));
    this.width(Number.isFinite(saved) && saved >= DOCK_MIN ? saved : DOCK_DEFAULT);
    grip.addEventListener('pointerdown', (e) => this.drag(e, grip));
  }

  // The window may still be hidden and small when this runs, so the upper bound is left to CSS.
  private width(px: number): void {
    this.el.style.width = `${Math.max(DOCK_MIN, Math.round(px))}px`;
  }

  private drag(e: PointerEvent, grip: HTMLElement): void {
    e.preventDefault();
    grip.setPointerCapture(e.pointerId);
    const startX = e.clientX;
    const startW = this.el.getBoundingClientRect().width;
    const move = (m: PointerEvent) =>
      this.width(Math.min(window.innerWidth * 0.6, startW + (this.side === 'left' ? m.clientX - startX : startX - m.clientX)));
    const up = () => {
      grip.removeEventListener('pointermove', move);
      grip.removeEventListener('pointerup', up);
      store.set(`dock-${this.side}-width`, String(Math.round(this.el.getBoundingClientRect().width)));
    };
    grip.addEventListener('pointermove', move);
    grip.addEventListener('pointerup', up);
  }
}

export class Workbench implements WorkbenchContext {
  readonly documents: Documents;
  private readonly docks: Record<Side, Dock>;
  private readonly views = new Map<string, Promise<PanelView>>();
  private readonly buttons = new Map<string, HTMLElement>();
  private readonly folderListeners = new Set<(folder: string | null) => void>();
  private readonly moveListeners = new Set<(change: PathMove) => void>();
  private lastFolder: string | null = null;
  private readonly center: HTMLElement;

  /** `stage` is the terminals' area, already in the page after the title bar; it moves into the frame. */
  constructor(
    stage: HTMLElement,
    private readonly workspace: Workspace,
  ) {
    this.docks = { left: new Dock('left'), right: new Dock('right') };
    const splitter = h('div', { class: 'center-grip', role: 'separator', 'aria-orientation': 'horizontal', hidden: true });
    this.documents = new Documents((visible) => {
      splitter.hidden = !visible;
      this.center.classList.toggle('with-documents', visible);
      this.workspace.activePane?.scheduleFit();
    });
    const frame = h('div', { class: 'workbench' });
    stage.before(frame);
    this.center = h('main', { class: 'center' }, this.documents.root, splitter, stage);
    const share = Number(store.get('documents-share'));
    this.center.style.setProperty('--documents-share', String(share > 0.1 && share < 0.9 ? share : 0.6));
    splitter.addEventListener('pointerdown', (e) => this.dragSplit(e, splitter));
    frame.append(this.activityBar(), this.docks.left.el, this.center, this.docks.right.el);
    workspace.onActiveChange(() => this.activeChanged());
    this.lastFolder = this.activeFolder();
    document.addEventListener('keydown', (e) => this.panelKey(e), true);
    workbenchReady(this);
  }

  /** Shows again the panels that were open when the window last closed, once the terminals are drawn. */
  restorePanels(): void {
    for (const side of ['left', 'right'] as const) {
      const id = store.get(`dock-${side}-panel`);
      const spec = panelSpecs().find((s) => s.id === id && s.side === side);
      if (spec) this.showPanel(spec.id);
    }
  }

  // WorkbenchContext

  activeFolder(): string | null {
    return this.workspace.activePane?.cwd ?? null;
  }

  onActiveFolderChange(listener: (folder: string | null) => void): () => void {
    this.folderListeners.add(listener);
    return () => this.folderListeners.delete(listener);
  }

  async insertIntoTerminal(text: string): Promise<boolean> {
    const pane = this.workspace.activePane;
    if (!pane) return false;
    await pane.paste(text);
    pane.focus();
    return true;
  }

  terminalText(maxLines = 200): string {
    return this.workspace.activePane?.lastOutput(maxLines).trimEnd() ?? '';
  }

  pathMoved(change: PathMove): void {
    for (const l of this.moveListeners) {
      try {
        l(change);
      } catch (err) {
        console.error('a view failed to follow a moved file:', err);
      }
    }
  }

  onPathMoved(listener: (change: PathMove) => void): () => void {
    this.moveListeners.add(listener);
    return () => this.moveListeners.delete(listener);
  }

  openTerminal(folder: string): void {
    this.workspace.newTab(folder);
  }

  focusTerminal(): void {
    this.workspace.activePane?.focus();
  }

  async open(target: OpenTarget): Promise<void> {
    const opener = openerFor(target.kind);
    if (!opener) {
      this.notice(`Nothing here can open a ${target.kind}.`);
      return;
    }
    await opener(target, this);
  }

  showPanel(id: string, toggle = false): void {
    const spec = panelSpecs().find((s) => s.id === id);
    if (!spec) return;
    const dock = this.docks[spec.side];
    if (dock.shown === id) {
      if (toggle) this.hideDock(dock);
      return;
    }
    if (dock.shown) void this.views.get(dock.shown)?.then((v) => v.hidden?.());
    dock.shown = id;
    dock.title.textContent = spec.title;
    dock.el.hidden = false;
    dock.el.dataset.panel = id;
    store.set(`dock-${spec.side}-panel`, id);
    this.markButtons();
    const view = this.view(spec);
    void view.then(
      (v) => {
        if (dock.shown !== id) return;
        dock.body.replaceChildren(v.element);
        v.shown?.();
        this.workspace.activePane?.scheduleFit();
      },
      (e) => {
        console.error(`the ${spec.title} panel failed to open:`, e);
        dock.body.replaceChildren(h('p', { class: 'dock-error' }, `The ${spec.title} panel could not open.`));
      },
    );
    this.workspace.activePane?.scheduleFit();
  }

  notice(text: string): void {
    toast(text);
  }

  // The frame

  private view(spec: PanelSpec): Promise<PanelView> {
    let v = this.views.get(spec.id);
    if (!v) {
      v = Promise.resolve().then(() => spec.create(this));
      this.views.set(spec.id, v);
      // A panel that failed to make may be tried again on the next show.
      v.catch(() => this.views.delete(spec.id));
    }
    return v;
  }

  private hideDock(dock: Dock): void {
    const id = dock.shown;
    dock.shown = null;
    dock.el.hidden = true;
    store.set(`dock-${dock.side}-panel`, null);
    this.markButtons();
    if (id) void this.views.get(id)?.then((v) => v.hidden?.());
    this.workspace.activePane?.scheduleFit();
    this.focusTerminal();
  }

  private activityBar(): HTMLElement {
    const top = h('div', { class: 'activity-group' });
    const bottom = h('div', { class: 'activity-group' });
    for (const spec of panelSpecs()) {
      const label = spec.shortcut ? `${spec.title} (${spec.shortcut.label})` : spec.title;
      const b = h('button', { class: 'activity-button', type: 'button', title: label, 'aria-label': label, 'data-panel': spec.id });
      if (/^[a-zA-Z]+$/.test(spec.icon)) b.append(icon(spec.icon));
      else b.append(svgIcon(spec.icon));
      // Pressing must not take the focus from the terminal.
      b.addEventListener('mousedown', (e) => e.preventDefault());
      b.addEventListener('click', () => this.showPanel(spec.id, true));
      (spec.side === 'left' ? top : bottom).append(b);
      this.buttons.set(spec.id, b);
    }
    return h('nav', { class: 'activity-bar', hidden: panelSpecs().length === 0 }, top, h('div', { class: 'activity-fill' }), bottom);
  }

  private markButtons(): void {
    for (const [id, b] of this.buttons) b.classList.toggle('active', this.docks.left.shown === id || this.docks.right.shown === id);
  }

  private panelKey(e: KeyboardEvent): void {
    for (const spec of panelSpecs()) {
      const k = spec.shortcut;
      if (!k) continue;
      if (!!k.ctrl !== e.ctrlKey || !!k.shift !== e.shiftKey || !!k.alt !== e.altKey || e.metaKey) continue;
      if (e.key.toLowerCase() !== k.key.toLowerCase()) continue;
      // A key the window takes never reaches the terminal.
      e.preventDefault();
      e.stopPropagation();
      this.showPanel(spec.id, true);
      return;
    }
  }

  private activeChanged(): void {
    const folder = this.activeFolder();
    if (folder === this.lastFolder) return;
    this.lastFolder = folder;
    for (const l of this.folderListeners) {
      try {
        l(folder);
      } catch (err) {
        console.error('a panel failed to follow the folder:', err);
      }
    }
  }

  private dragSplit(e: PointerEvent, grip: HTMLElement): void {
    e.preventDefault();
    grip.setPointerCapture(e.pointerId);
    const box = this.center.getBoundingClientRect();
    const move = (m: PointerEvent) => {
      const share = Math.min(0.9, Math.max(0.1, (m.clientY - box.top) / box.height));
      this.center.style.setProperty('--documents-share', share.toFixed(3));
    };
    const up = () => {
      grip.removeEventListener('pointermove', move);
      grip.removeEventListener('pointerup', up);
      store.set('documents-share', this.center.style.getPropertyValue('--documents-share'));
      this.workspace.activePane?.scheduleFit();
    };
    grip.addEventListener('pointermove', move);
    grip.addEventListener('pointerup', up);
  }
}

function svgIcon(inner: string): SVGSVGElement {
  const svg = icon('select');
  // Markup that the panel modules themselves hold, never text from outside.
  svg.innerHTML = inner;
  return svg;
}
