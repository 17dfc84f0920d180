// The main window's working area: tabs, each holding terminal panes split side by side or one above
// the other, the keys that drive them, and the agent activity shown on each tab.
import { errorText, listen } from '../lib/bridge.ts';
import { copyText, readText } from '../lib/clipboard.ts';
import { clipboardImagePath } from '../files/paste_image.ts';
import { closeWindow, openSettingsWindow } from '../lib/window.ts';
import { FONT_SIZE_MAX, FONT_SIZE_MIN, type Scheme, type Settings } from '../settings/schema.ts';
import { saveSetting } from '../settings/store.ts';
import { confirmDialog, toast } from '../ui/dialog.ts';
import { h, iconButton } from '../ui/dom.ts';
import { visibleText } from '../ui/visible_text.ts';
import { baseName } from '../terminal/format.ts';
import { TerminalPane, type AgentActivity, type PaneHost } from '../terminal/pane.ts';
import type { Block } from '../terminal/blocks.ts';
import type { EarlyShell } from '../terminal/early_shell.ts';
import type { Spot } from '../terminal/spots.ts';
import { panelSpecs } from '../panels/registry.ts';
import { Attention } from './attention.ts';
import { actionFor, shortcutList, type KeyAction } from './keys.ts';
import { showShortcuts } from './shortcuts_view.ts';
import { installTerminalMenu } from './terminal_menu.ts';
import { items, leaf, neighbour, remove, resizeShares, splitBeside, type Direction, type Heading, type LayoutNode } from './layout.ts';
import type { SavedPane, SpaceState } from './spaces.ts';

interface AgentSignal {
  id: number;
  kind: string;
  agent: string | null;
}

let nextTabId = 1;

class Tab {
  readonly id = nextTabId++;
  layout: LayoutNode<TerminalPane>;
  active: TerminalPane;
  readonly body: HTMLElement;
  readonly button: HTMLElement;
  readonly label: HTMLElement;
  readonly agentBadge: HTMLElement;

  constructor(layout: LayoutNode<TerminalPane>, active: TerminalPane) {
    this.layout = layout;
    this.active = active;
    this.body = h('div', { class: 'tab-body', 'data-tab': this.id });
    this.label = h('span', { class: 'tab-label' }, 'Terminal');
    this.agentBadge = h('span', { class: 'tab-agent', hidden: true });
    this.button = h('div', { class: 'tab', role: 'tab', 'data-tab': this.id, 'data-orvem-no-drag': true, tabindex: -1 }, this.agentBadge, this.label);
  }

  get panes(): TerminalPane[] {
    return items(this.layout);
  }
}

const AGENT_RANK: Record<Exclude<AgentActivity, null>, number> = { working: 1, finished: 2, attention: 3 };
const AGENT_LABEL: Record<Exclude<AgentActivity, null>, string> = {
  working: 'Agent working',
  attention: 'Agent needs attention',
  finished: 'Agent finished',
};

export class Workspace implements PaneHost {
  private readonly tabs: Tab[] = [];
  private activeTab: Tab | null = null;
  private offeredShell: EarlyShell | null = null;
  private readonly tabStrip: HTMLElement;
  private readonly stage: HTMLElement;
  private settings: Settings;
  private scheme: Scheme;

  private saveTimer = 0;
  private readonly activeListeners = new Set<() => void>();
  private readonly attention = new Attention<Tab>(
    (pane) => this.tabs.find((t) => t.panes.includes(pane)) ?? null,
    () => this.activeTab,
    (tab) => this.refreshTab(tab),
  );

  /** `stage` holds the tabs' panes; the title bar goes before it. `persist` keeps the arrangement. */
  constructor(
    stage: HTMLElement,
    settings: Settings,
    scheme: Scheme,
    private readonly home: string | null,
    private readonly persist: (state: SpaceState) => Promise<void> = async () => undefined,
  ) {
    this.settings = { ...settings };
    this.scheme = scheme;
    this.tabStrip = h('div', { class: 'tabs', role: 'tablist' });
    this.stage = stage;
    stage.classList.add('stage');
    stage.before(this.titleBar());
    void listen<AgentSignal>('orvem:agent-signal', (s) => this.agentSignal(s)).catch((e) =>
      console.error('cannot follow agent activity:', e),
    );
  }

  get panes(): TerminalPane[] {
    return this.tabs.flatMap((t) => t.panes);
  }

  get activePane(): TerminalPane | null {
    return this.activeTab?.active ?? null;
  }

  /** Called after the active pane or anything it shows (its folder, title) may have changed. */
  onActiveChange(listener: () => void): () => void {
    this.activeListeners.add(listener);
    return () => this.activeListeners.delete(listener);
  }

  /** A new tab, in the directory of the active pane unless one is given. */
  newTab(cwd: string | null = this.activePane?.cwd ?? null): TerminalPane {
    const pane = this.makePane(cwd);
    this.addTab(new Tab(leaf(pane), pane), true);
    return pane;
  }

  /**
   * A shell opened before the workspace was built, for the first pane made in its folder with its
   * program; null takes back an offer no pane took, and that shell ends.
   */
  offerShell(shell: EarlyShell | null): void {
    this.offeredShell?.release();
    this.offeredShell = shell;
  }

  /** The tabs and panes of an earlier run, each pane started in its directory. */
  restore(state: SpaceState): void {
    state.tabs.forEach((saved, i) => {
      const build = (node: LayoutNode<SavedPane>): LayoutNode<TerminalPane> =>
        node.kind === 'leaf'
          ? leaf(this.makePane(node.item.cwd, node.item.shell))
          : { ...node, children: node.children.map(build), shares: [...node.shares] };
      const layout = build(saved.layout);
      const panes = items(layout);
      this.addTab(new Tab(layout, panes[saved.active] ?? panes[0]), i === state.activeTab);
    });
    if (!this.activeTab && this.tabs.length > 0) this.activate(this.tabs[0]);
  }

  /** The arrangement to keep: tabs, their layouts with each pane's directory, the active ones. */
  snapshot(): SpaceState {
    const save = (node: LayoutNode<TerminalPane>): LayoutNode<SavedPane> =>
      node.kind === 'leaf'
        ? { kind: 'leaf', item: { cwd: node.item.cwd, shell: node.item.shellPath } }
        : { kind: 'split', direction: node.direction, children: node.children.map(save), shares: [...node.shares] };
    return {
      tabs: this.tabs.map((t) => ({ layout: save(t.layout), active: Math.max(0, t.panes.indexOf(t.active)) })),
      activeTab: this.activeTab ? Math.max(0, this.tabs.indexOf(this.activeTab)) : 0,
    };
  }

  private addTab(tab: Tab, activate: boolean): void {
    this.tabs.push(tab);
    tab.button.addEventListener('mousedown', (e) => {
      // The press must not move the keyboard focus to the tab: it goes to the tab's terminal.
      e.preventDefault();
      if (e.button === 1) void this.closeTab(tab);
      else if (e.button === 0) this.activate(tab);
    });
    const close = iconButton('close', 'Close tab', () => void this.closeTab(tab), 'tab-close');
    close.dataset.action = 'close-tab';
    tab.button.append(close);
    this.tabStrip.append(tab.button);
    this.stage.append(tab.body);
    tab.body.hidden = !activate;
    this.renderLayout(tab);
    // Hidden tabs start too: their panes wait for an area of their own before the shell starts.
    for (const p of tab.panes) void p.start();
    if (activate) this.activate(tab);
    else this.refreshTab(tab);
    this.changedArrangement();
  }

  /** Keeps the arrangement shortly after it changed; changes close together are kept once. */
  private changedArrangement(): void {
    clearTimeout(this.saveTimer);
    this.saveTimer = window.setTimeout(() => void this.persist(this.snapshot()), 150);
  }

  split(direction: Direction): void {
    const tab = this.activeTab;
    if (!tab) return;
    const from = tab.active;
    const pane = this.makePane(from.cwd);
    tab.layout = splitBeside(tab.layout, from, pane, direction);
    tab.active = pane;
    this.renderLayout(tab);
    this.refreshTab(tab);
    void pane.start();
    pane.focus();
    this.changedArrangement();
  }

  /** Closes a pane, asking first when a program started from its shell still runs. */
  async closePane(pane: TerminalPane, ask = true): Promise<boolean> {
    if (ask && (await pane.runsProgram())) {
      const ok = await this.confirm({
        title: 'Close this pane?',
        message: 'A program is still running in it. Closing the pane ends it.',
        confirmLabel: 'Close',
        danger: true,
      });
      if (!ok) {
        pane.focus();
        return false;
      }
    }
    const tab = this.tabs.find((t) => t.panes.includes(pane));
    if (!tab) return false;
    const layout = remove(tab.layout, pane);
    void pane.dispose();
    if (!layout) {
      this.dropTab(tab);
      return true;
    }
    tab.layout = layout;
    if (tab.active === pane) tab.active = items(layout)[0];
    this.renderLayout(tab);
    this.refreshTab(tab);
    if (tab === this.activeTab) tab.active.focus();
    this.changedArrangement();
    return true;
  }

  /** Closes a tab and its panes, asking first when a program still runs in any of them. */
  async closeTab(tab: Tab): Promise<boolean> {
    const busy = (await Promise.all(tab.panes.map((p) => p.runsProgram()))).some(Boolean);
    if (busy) {
      this.activate(tab);
      const ok = await this.confirm({
        title: 'Close this tab?',
        message: 'A program is still running in it. Closing the tab ends it.',
        confirmLabel: 'Close tab',
        danger: true,
      });
      if (!ok) {
        this.activePane?.focus();
        return false;
      }
    }
    for (const p of tab.panes) void p.dispose();
    this.dropTab(tab);
    return true;
  }

  applySettings(next: Partial<Settings>, scheme: Scheme): void {
    Object.assign(this.settings, next);
    this.scheme = scheme;
    for (const p of this.panes) {
      p.applyAppearance({ fontFamily: this.settings.terminalFontFamily, fontSize: this.settings.terminalFontSize, scheme });
    }
  }

  // PaneHost

  focused(pane: TerminalPane): void {
    const tab = this.tabs.find((t) => t.panes.includes(pane));
    if (!tab || tab.active === pane) return;
    tab.active = pane;
    this.markActivePane(tab);
    this.refreshTab(tab);
    this.changedArrangement();
  }

  changed(pane: TerminalPane): void {
    const tab = this.tabs.find((t) => t.panes.includes(pane));
    if (!tab) return;
    this.refreshTab(tab);
    if (pane.cwd !== pane.savedCwd || pane.shellPath !== pane.savedShell) {
      pane.savedCwd = pane.cwd;
      pane.savedShell = pane.shellPath;
      this.changedArrangement();
    }
  }

  confirm(o: Parameters<PaneHost['confirm']>[0]): Promise<boolean> {
    return confirmDialog(o);
  }

  close(pane: TerminalPane): void {
    void this.closePane(pane, false);
  }

  notice(text: string): void {
    toast(text);
  }

  shortcut(e: KeyboardEvent, pane: TerminalPane): boolean {
    const action = actionFor(e);
    return action !== null && this.runKey(action, pane);
  }

  bell(pane: TerminalPane): void {
    this.attention.bell(pane);
  }

  commandFinished(_pane: TerminalPane, block: Block<Spot>): void {
    this.attention.finished(block);
  }

  /** Does what a key of the table stands for; false when it does not apply, so the key goes on. */
  runKey(action: KeyAction, pane: TerminalPane): boolean {
    switch (action) {
      case 'newTab':
        this.newTab();
        return true;
      case 'closePane':
        void this.closePane(pane);
        return true;
      case 'splitRight':
        this.split('row');
        return true;
      case 'splitDown':
        this.split('column');
        return true;
      case 'copy': {
        const text = pane.term.getSelection();
        if (text) copyText(text).catch((err) => this.notice(`Could not copy: ${errorText(err)}`));
        return true;
      }
      case 'paste':
        void this.pasteFromClipboard(pane);
        return true;
      case 'find':
        pane.find.open();
        return true;
      case 'closeFind':
        if (!pane.find.isOpen) return false;
        pane.find.close();
        return true;
      case 'previousCommand':
        pane.jumpToCommand(-1);
        return true;
      case 'nextCommand':
        pane.jumpToCommand(1);
        return true;
      case 'nextTab':
        this.cycleTab(1);
        return true;
      case 'previousTab':
        this.cycleTab(-1);
        return true;
      case 'focusLeft':
      case 'focusRight':
      case 'focusUp':
      case 'focusDown':
        this.moveFocus(({ focusLeft: 'left', focusRight: 'right', focusUp: 'up', focusDown: 'down' } as const)[action]);
        return true;
      case 'zoomIn':
        this.zoom(1);
        return true;
      case 'zoomOut':
        this.zoom(-1);
        return true;
      case 'zoomReset':
        this.zoom(0);
        return true;
      case 'settings':
        openSettingsWindow().catch((err) => this.notice(`Settings could not open: ${errorText(err)}`));
        return true;
      case 'shortcuts':
        showShortcuts(shortcutList(panelSpecs()), () => this.activePane?.focus());
        return true;
    }
  }

  // Internals

  private makePane(cwd: string | null, shell?: string | null): TerminalPane {
    const program = shell || this.settings.terminalShell;
    const early = this.offeredShell?.fits(cwd, program) ? this.offeredShell : null;
    if (early) this.offeredShell = null;
    const pane = new TerminalPane(this, {
      early,
      cwd,
      shell: program,
      fontFamily: this.settings.terminalFontFamily,
      fontSize: this.settings.terminalFontSize,
      scheme: this.scheme,
      home: this.home,
    });
    installTerminalMenu(pane, (action) => this.runKey(action, pane));
    return pane;
  }

  private titleBar(): HTMLElement {
    const newTab = iconButton('plus', 'New tab (Ctrl+Shift+T)', () => this.newTab(), 'titlebar-button');
    newTab.dataset.action = 'new-tab';
    const splitRight = iconButton('splitRight', 'Split right (Ctrl+Shift+D)', () => this.split('row'), 'titlebar-button');
    splitRight.dataset.action = 'split-right';
    const splitDown = iconButton('splitDown', 'Split down (Ctrl+Shift+E)', () => this.split('column'), 'titlebar-button');
    splitDown.dataset.action = 'split-down';
    const settings = iconButton(
      'gear',
      'Settings (Ctrl+,)',
      () => openSettingsWindow().catch((err) => this.notice(`Settings could not open: ${errorText(err)}`)),
      'titlebar-button',
    );
    settings.dataset.action = 'settings';
    return h(
      'header',
      { class: 'titlebar', 'data-orvem-drag-region': true },
      this.tabStrip,
      newTab,
      h('div', { class: 'titlebar-fill', 'data-orvem-drag-region': true }),
      splitRight,
      splitDown,
      settings,
      h('div', { class: 'window-buttons-space', 'data-orvem-drag-region': true }),
    );
  }

  private activate(tab: Tab): void {
    if (this.activeTab !== tab) {
      this.activeTab = tab;
      for (const t of this.tabs) {
        const on = t === tab;
        t.body.hidden = !on;
        t.button.classList.toggle('active', on);
        t.button.setAttribute('aria-selected', String(on));
      }
      this.attention.shown(tab);
      // A tab that was hidden has no size; measure it again now that it shows.
      for (const p of tab.panes) p.scheduleFit();
      this.changedArrangement();
    }
    this.refreshTab(tab);
    tab.active.focus();
  }

  private cycleTab(step: number): void {
    if (this.tabs.length < 2 || !this.activeTab) return;
    const i = this.tabs.indexOf(this.activeTab);
    this.activate(this.tabs[(i + step + this.tabs.length) % this.tabs.length]);
  }

  private dropTab(tab: Tab): void {
    const i = this.tabs.indexOf(tab);
    if (i < 0) return;
    this.tabs.splice(i, 1);
    tab.button.remove();
    tab.body.remove();
    if (this.tabs.length === 0) {
      this.activeTab = null;
      // The last terminal is gone: the window goes with it, as in any terminal, and the next start
      // begins afresh.
      clearTimeout(this.saveTimer);
      void this.persist(this.snapshot())
        .catch(() => undefined)
        .finally(() => closeWindow().catch((e) => console.error('window close failed:', e)));
      return;
    }
    this.changedArrangement();
    if (this.activeTab === tab) {
      this.activeTab = null;
      this.activate(this.tabs[Math.min(i, this.tabs.length - 1)]);
    }
  }

  private moveFocus(heading: Heading): void {
    const tab = this.activeTab;
    if (!tab) return;
    const next = neighbour(tab.layout, tab.active, heading);
    if (next) next.focus();
  }

  private async pasteFromClipboard(pane: TerminalPane): Promise<void> {
    try {
      const text = await readText();
      if (text) await pane.paste(text);
      else {
        // No text: an image is written to a temporary file and its path goes in.
        const image = await clipboardImagePath();
        if (image) await pane.paste(image);
      }
    } catch {
      // The web view may refuse to read the clipboard outright; a paste command goes through the
      // page's own paste event instead, which the pane takes.
      pane.focus();
      document.execCommand('paste');
    }
  }

  private zoom(step: number): void {
    const size =
      step === 0 ? 14 : Math.min(FONT_SIZE_MAX, Math.max(FONT_SIZE_MIN, this.settings.terminalFontSize + step));
    if (size === this.settings.terminalFontSize) return;
    this.applySettings({ terminalFontSize: size }, this.scheme);
    saveSetting('terminalFontSize', size).catch((e) => console.error('cannot keep the font size:', e));
  }

  private agentSignal(s: AgentSignal): void {
    if (!s || typeof s.id !== 'number') return;
    const pane = this.panes.find((p) => p.sessionId === s.id);
    pane?.setAgent(s.kind, s.agent);
  }

  private refreshTab(tab: Tab): void {
    if (tab === this.activeTab) for (const l of this.activeListeners) l();
    const pane = tab.active;
    const name = pane.title || (pane.cwd ? baseName(pane.cwd, this.home) : 'Terminal');
    const count = tab.panes.length;
    const text = count > 1 ? `${name} (${count})` : name;
    const shown = visibleText(text);
    if (tab.label.textContent !== shown) tab.label.textContent = shown;
    tab.button.title = visibleText(pane.cwd ?? name);

    let agent: AgentActivity = null;
    for (const p of tab.panes) if (p.agent && (!agent || AGENT_RANK[p.agent] > AGENT_RANK[agent])) agent = p.agent;
    tab.agentBadge.hidden = agent === null;
    tab.button.dataset.agent = agent ?? '';
    if (agent) {
      tab.agentBadge.title = AGENT_LABEL[agent];
      tab.agentBadge.setAttribute('aria-label', AGENT_LABEL[agent]);
    }
    const rang = this.attention.rang(tab);
    tab.button.classList.toggle('rang', rang);
    tab.button.dataset.bell = String(rang);
    const exited = tab.panes.every((p) => p.status === 'exited' || p.status === 'failed');
    tab.button.classList.toggle('exited', exited);
    if (tab === this.activeTab) document.title = name === 'Terminal' ? 'Orvem' : `${visibleText(name)} — Orvem`;
  }

  private markActivePane(tab: Tab): void {
    for (const p of tab.panes) p.el.classList.toggle('active', p === tab.active && tab.panes.length > 1);
  }

  private renderLayout(tab: Tab): void {
    const build = (node: LayoutNode<TerminalPane>): HTMLElement => {
      if (node.kind === 'leaf') return node.item.el;
      const box = h('div', { class: `split split-${node.direction}` });
      node.children.forEach((child, i) => {
        const el = build(child);
        el.style.flex = `${node.shares[i]} 1 0`;
        if (i > 0) box.append(this.divider(tab, node, i - 1, box));
        box.append(el);
      });
      return box;
    };
    tab.body.replaceChildren(build(tab.layout));
    this.markActivePane(tab);
    for (const p of tab.panes) p.scheduleFit();
  }

  private divider(tab: Tab, node: Extract<LayoutNode<TerminalPane>, { kind: 'split' }>, index: number, box: HTMLElement): HTMLElement {
    const d = h('div', { class: `divider divider-${node.direction}`, role: 'separator' });
    d.addEventListener('mousedown', (down) => {
      down.preventDefault();
      const rect = box.getBoundingClientRect();
      const total = node.direction === 'row' ? rect.width : rect.height;
      const start = node.direction === 'row' ? down.clientX : down.clientY;
      const initial = [...node.shares];
      const move = (e: MouseEvent) => {
        const at = node.direction === 'row' ? e.clientX : e.clientY;
        node.shares = resizeShares(initial, index, (at - start) / total);
        const kids = [...box.children].filter((c) => !c.classList.contains('divider')) as HTMLElement[];
        kids.forEach((k, i) => (k.style.flex = `${node.shares[i]} 1 0`));
      };
      const up = () => {
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
        for (const p of tab.panes) p.scheduleFit();
        this.changedArrangement();
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
    });
    return d;
  }
}

