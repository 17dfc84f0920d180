// A context menu and a one-line question, in the look of the page's dialogs.
import { h } from '../ui/dom.ts';

export interface MenuItem {
  label: string;
  action: () => void;
  key?: string;
  disabled?: boolean;
  danger?: boolean;
}

let openMenu: (() => void) | null = null;

/** Shows a menu at a point; a click elsewhere, Escape or a choice closes it, then `closed` runs. */
export function showMenu(x: number, y: number, items: (MenuItem | 'separator')[], closed?: () => void): void {
  openMenu?.();
  const menu = h('div', { class: 'files-menu', role: 'menu' });
  const buttons: HTMLButtonElement[] = [];
  for (const item of items) {
    if (item === 'separator') {
      menu.append(h('div', { class: 'files-menu-sep', role: 'separator' }));
      continue;
    }
    const b = h(
      'button',
      { class: item.danger ? 'files-menu-item danger' : 'files-menu-item', type: 'button', role: 'menuitem', disabled: !!item.disabled, 'data-menu': item.label },
      h('span', {}, item.label),
      item.key ? h('span', { class: 'files-menu-key' }, item.key) : null,
    );
    b.addEventListener('click', () => {
      close();
      item.action();
    });
    buttons.push(b);
    menu.append(b);
  }
  const close = () => {
    menu.remove();
    document.removeEventListener('mousedown', outside, true);
    document.removeEventListener('keydown', onKey, true);
    if (openMenu === close) openMenu = null;
    closed?.();
  };
  const outside = (e: MouseEvent) => {
    if (!menu.contains(e.target as Node)) close();
  };
  const onKey = (e: KeyboardEvent) => {
    const live = buttons.filter((b) => !b.disabled);
    const at = live.indexOf(document.activeElement as HTMLButtonElement);
    if (e.key === 'Escape') close();
    else if (e.key === 'ArrowDown') live[(at + 1) % live.length]?.focus();
    else if (e.key === 'ArrowUp') live[(at - 1 + live.length) % live.length]?.focus();
    else return;
    e.preventDefault();
    e.stopPropagation();
  };
  document.addEventListener('mousedown', outside, true);
  document.addEventListener('keydown', onKey, true);
  document.body.append(menu);
  const box = menu.getBoundingClientRect();
  menu.style.left = `${Math.max(0, Math.min(x, window.innerWidth - box.width - 4))}px`;
  menu.style.top = `${Math.max(0, Math.min(y, window.innerHeight - box.height - 4))}px`;
  buttons.find((b) => !b.disabled)?.focus();
  openMenu = close;
}

/**
 * Asks for one line of text. `check` returns an error text for a value that cannot be used, shown
 * under the field; resolves null when cancelled.
 */
export function askText(o: {
  title: string;
  label: string;
  value?: string;
  /** The part of the value to select at first ([start, end]); all of it by default. */
  select?: [number, number];
  confirmLabel: string;
  check?: (value: string) => string | null;
}): Promise<string | null> {
  return new Promise((resolve) => {
    const previous = document.activeElement as HTMLElement | null;
    const input = h('input', { class: 'files-input', type: 'text', spellcheck: false, 'aria-label': o.label, value: o.value ?? '' });
    const problem = h('p', { class: 'files-ask-error', role: 'alert' });
    const cancel = h('button', { class: 'button', type: 'button', 'data-dialog-cancel': true }, 'Cancel');
    const ok = h('button', { class: 'button primary', type: 'button', 'data-dialog-confirm': true }, o.confirmLabel);
    const box = h(
      'form',
      { class: 'dialog files-ask', role: 'dialog', 'aria-modal': 'true' },
      h('h2', { class: 'dialog-title' }, o.title),
      h('label', { class: 'files-ask-label' }, o.label, input),
      problem,
      h('div', { class: 'dialog-buttons' }, cancel, ok),
    );
    const backdrop = h('div', { class: 'dialog-backdrop' }, box);
    const done = (value: string | null) => {
      backdrop.remove();
      previous?.focus?.();
      resolve(value);
    };
    const submit = () => {
      const err = o.check?.(input.value) ?? null;
      problem.textContent = err ?? '';
      if (!err) done(input.value);
    };
    box.addEventListener('submit', (e) => {
      e.preventDefault();
      submit();
    });
    ok.addEventListener('click', (e) => {
      e.preventDefault();
      submit();
    });
    cancel.addEventListener('click', () => done(null));
    box.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Escape') {
        e.preventDefault();
        done(null);
      }
    });
    input.addEventListener('input', () => (problem.textContent = ''));
    document.body.append(backdrop);
    input.focus();
    const [s, e] = o.select ?? [0, input.value.length];
    input.setSelectionRange(s, e);
  });
}
