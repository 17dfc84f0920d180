// The list of the window's keyboard shortcuts, drawn from the key table and the panels' keys.
import { h } from '../ui/dom.ts';
import type { ShortcutEntry } from './keys.ts';
import './shortcuts.css';

let openList: (() => void) | null = null;

export function showShortcuts(entries: readonly ShortcutEntry[], done: () => void): void {
  openList?.();
  const body = shortcutGroups(entries);
  const closeButton = h('button', { class: 'button', type: 'button', 'data-dialog-cancel': true }, 'Close');
  const box = h(
    'div',
    { class: 'dialog shortcuts', role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Keyboard shortcuts', tabindex: -1 },
    h('h2', { class: 'dialog-title' }, 'Keyboard shortcuts'),
    body,
    h('div', { class: 'dialog-buttons' }, closeButton),
  );
  const backdrop = h('div', { class: 'dialog-backdrop' }, box);
  const close = () => {
    backdrop.remove();
    document.removeEventListener('keydown', onKey, true);
    if (openList === close) openList = null;
    done();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape' && e.key !== 'Enter') return;
    e.preventDefault();
    e.stopPropagation();
    close();
  };
  closeButton.addEventListener('click', close);
  backdrop.addEventListener('mousedown', (e) => {
    if (e.target === backdrop) close();
  });
  document.addEventListener('keydown', onKey, true);
  document.body.append(backdrop);
  // The list opens at its top, not scrolled down to the button.
  closeButton.focus({ preventScroll: true });
  openList = close;
}

/** The entries by group, each a table of what a key does and the key. */
export function shortcutGroups(entries: readonly ShortcutEntry[]): HTMLElement {
  const groups = new Map<string, ShortcutEntry[]>();
  for (const e of entries) groups.set(e.group, [...(groups.get(e.group) ?? []), e]);
  const body = h('div', { class: 'shortcuts-groups' });
  for (const [group, list] of groups) {
    const rows = list.map((e) =>
      h(
        'tr',
        { class: 'shortcut-row', 'data-shortcut': e.description },
        h('td', { class: 'shortcut-description' }, e.description),
        h('td', { class: 'shortcut-keys' }, ...e.keys.flatMap((k, i) => [i > 0 ? ' or ' : null, h('kbd', {}, k)]).filter((x) => x !== null)),
      ),
    );
    body.append(h('section', { class: 'shortcuts-group' }, h('h3', {}, group), h('table', {}, h('tbody', {}, ...rows))));
  }
  return body;
}
