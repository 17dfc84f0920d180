// Finding text in a terminal's scrollback: a bar over the pane's top right corner with the pattern,
// case and regular-expression switches, the count of matches, and previous/next. Matches are
// highlighted in the terminal while the bar is open.
import type { ISearchOptions, SearchAddon } from '@xterm/addon-search';
import type { Terminal } from '@xterm/xterm';
import { h, iconButton } from '../ui/dom.ts';
import './terminal_ui.css';

const HIGHLIGHTS = {
  dark: { matchBackground: '#5e4b00', activeMatchBackground: '#c26d00' },
  light: { matchBackground: '#fff1a8', activeMatchBackground: '#ffb54d' },
};

export class FindBar {
  readonly el: HTMLElement;
  // Loaded when the bar first opens: most terminals are never searched.
  private addon: SearchAddon | null = null;
  private loading: Promise<void> | null = null;
  private disposed = false;
  private readonly input: HTMLInputElement;
  private readonly count: HTMLElement;
  private readonly caseButton: HTMLButtonElement;
  private readonly regexButton: HTMLButtonElement;
  private caseSensitive = false;
  private regex = false;

  constructor(
    private readonly term: Terminal,
    /** Where the keyboard goes once the bar closes. */
    private readonly done: () => void,
  ) {
    this.input = h('input', { class: 'find-input', type: 'text', spellcheck: false, placeholder: 'Find', 'aria-label': 'Find in the terminal' });
    this.count = h('span', { class: 'find-count', 'aria-live': 'polite' });
    this.caseButton = this.toggle('Aa', 'Match case', 'case', () => (this.caseSensitive = !this.caseSensitive));
    this.regexButton = this.toggle('.*', 'Regular expression', 'regex', () => (this.regex = !this.regex));
    const prev = iconButton('up', 'Previous match (Shift+Enter)', () => this.step(-1), 'find-button');
    prev.dataset.action = 'find-previous';
    const next = iconButton('down', 'Next match (Enter)', () => this.step(1), 'find-button');
    next.dataset.action = 'find-next';
    const close = iconButton('close', 'Close (Esc)', () => this.close(), 'find-button');
    close.dataset.action = 'find-close';
    this.el = h('div', { class: 'find-bar', role: 'search', hidden: true }, this.input, this.count, this.caseButton, this.regexButton, prev, next, close);
    // Buttons keep the keyboard in the field.
    for (const b of [this.caseButton, this.regexButton, prev, next, close]) b.addEventListener('mousedown', (e) => e.preventDefault());
    this.input.addEventListener('input', () => this.search(1, true));
    this.input.addEventListener('keydown', (e) => this.key(e));
  }

  get isOpen(): boolean {
    return !this.el.hidden;
  }

  /** Opens the bar, or takes the keyboard back to it; a selection on one row becomes the pattern. */
  open(): void {
    const selected = this.term.getSelection();
    if (selected && !selected.includes('\n')) this.input.value = selected;
    this.el.hidden = false;
    this.input.focus();
    this.input.select();
    // What was typed while the addon loaded is searched for once it is there.
    this.ensureAddon()
      .then(() => {
        if (this.isOpen && this.input.value) this.search(1, true);
      })
      .catch((e) => console.error('find could not start:', e));
  }

  private ensureAddon(): Promise<void> {
    this.loading ??= import('@xterm/addon-search').then(({ SearchAddon }) => {
      if (this.disposed) return;
      const addon = new SearchAddon({ highlightLimit: 2000 });
      this.term.loadAddon(addon);
      addon.onDidChangeResults(({ resultIndex, resultCount }) => this.showCount(resultIndex, resultCount));
      this.addon = addon;
    });
    // A load that failed is tried again at the next opening.
    this.loading.catch(() => (this.loading = null));
    return this.loading;
  }

  close(): void {
    if (this.el.hidden) return;
    this.el.hidden = true;
    this.addon?.clearDecorations();
    this.count.textContent = '';
    this.done();
  }

  dispose(): void {
    this.disposed = true;
    this.addon?.dispose();
  }

  private toggle(text: string, label: string, name: string, flip: () => void): HTMLButtonElement {
    const b = h('button', { class: 'find-toggle', type: 'button', title: label, 'aria-label': label, 'aria-pressed': 'false', 'data-option': name }, text);
    b.addEventListener('click', () => {
      flip();
      b.setAttribute('aria-pressed', String(name === 'case' ? this.caseSensitive : this.regex));
      // The addon notes the new options before it compares them with the last ones, so it would
      // keep the old highlights: forgetting the last search makes it highlight afresh.
      this.addon?.clearDecorations();
      this.search(1, true);
    });
    return b;
  }

  private key(e: KeyboardEvent): void {
    if (e.key === 'Enter') this.step(e.shiftKey ? -1 : 1);
    else if (e.key === 'Escape') this.close();
    else if (e.key === 'F3') this.step(e.shiftKey ? -1 : 1);
    else if (e.ctrlKey && e.shiftKey && e.key.toLowerCase() === 'f') this.input.select();
    else return;
    // Consumed here: none of these may reach the terminal or the window's keys.
    e.preventDefault();
    e.stopPropagation();
  }

  private step(direction: 1 | -1): void {
    this.search(direction, false);
    this.input.focus();
  }

  private options(incremental: boolean): ISearchOptions {
    const dark = !document.documentElement.classList.contains('light');
    const colours = HIGHLIGHTS[dark ? 'dark' : 'light'];
    return {
      caseSensitive: this.caseSensitive,
      regex: this.regex,
      incremental,
      decorations: { ...colours, matchOverviewRuler: colours.matchBackground, activeMatchColorOverviewRuler: colours.activeMatchBackground },
    };
  }

  private search(direction: 1 | -1, incremental: boolean): void {
    const addon = this.addon;
    if (!addon) return;
    const pattern = this.input.value;
    this.el.classList.remove('invalid');
    if (!pattern) {
      addon.clearDecorations();
      this.count.textContent = '';
      return;
    }
    if (this.regex) {
      try {
        new RegExp(pattern);
      } catch {
        addon.clearDecorations();
        this.el.classList.add('invalid');
        this.count.textContent = 'Invalid pattern';
        return;
      }
    }
    const found = direction > 0 ? addon.findNext(pattern, this.options(incremental)) : addon.findPrevious(pattern, this.options(false));
    if (!found) this.showCount(-1, 0);
  }

  private showCount(index: number, total: number): void {
    this.count.dataset.total = String(total);
    this.count.dataset.index = String(index);
    if (total === 0) this.count.textContent = this.input.value ? 'No matches' : '';
    else if (index < 0) this.count.textContent = `${total}+ matches`;
    else this.count.textContent = `${index + 1} of ${total}`;
  }
}
