// Choosing a folder to open: a path field with the sub-folders of what it names, one click to go in.
import { errorText } from '../lib/bridge.ts';
import { h } from '../ui/dom.ts';
import { listSubdirs } from './api.ts';
import { joinPath, parentOf } from './paths.ts';

export function openFolderDialog(start: string, showHidden: boolean): Promise<string | null> {
  return new Promise((resolve) => {
    const previous = document.activeElement as HTMLElement | null;
    const input = h('input', { class: 'files-input', type: 'text', spellcheck: false, 'aria-label': 'Folder', value: start });
    const list = h('div', { class: 'folder-picker-list', role: 'listbox' });
    const problem = h('p', { class: 'files-ask-error', role: 'alert' });
    const cancel = h('button', { class: 'button', type: 'button', 'data-dialog-cancel': true }, 'Cancel');
    const ok = h('button', { class: 'button primary', type: 'submit', 'data-dialog-confirm': true }, 'Open');
    const box = h(
      'form',
      { class: 'dialog files-ask folder-picker', role: 'dialog', 'aria-modal': 'true' },
      h('h2', { class: 'dialog-title' }, 'Open folder'),
      input,
      list,
      problem,
      h('div', { class: 'dialog-buttons' }, cancel, ok),
    );
    const backdrop = h('div', { class: 'dialog-backdrop' }, box);
    let request = 0;
    const show = async () => {
      const n = ++request;
      const dir = input.value.trim() || '/';
      try {
        const names = await listSubdirs(dir, showHidden);
        if (n !== request) return;
        problem.textContent = '';
        const rows = [dir === '/' ? null : '..', ...names].filter((x): x is string => x !== null);
        list.replaceChildren(
          ...rows.map((name) => {
            const b = h('button', { class: 'folder-picker-item', type: 'button', role: 'option', 'data-name': name }, name === '..' ? '.. (up)' : name);
            b.addEventListener('click', () => {
              input.value = name === '..' ? parentOf(dir) : joinPath(dir, name);
              void show();
              input.focus();
            });
            return b;
          }),
        );
      } catch (e) {
        if (n !== request) return;
        list.replaceChildren();
        problem.textContent = errorText(e);
      }
    };
    const done = (value: string | null) => {
      backdrop.remove();
      previous?.focus?.();
      resolve(value);
    };
    let timer = 0;
    input.addEventListener('input', () => {
      clearTimeout(timer);
      timer = window.setTimeout(() => void show(), 120);
    });
    box.addEventListener('submit', (e) => {
      e.preventDefault();
      const v = input.value.trim();
      if (v.startsWith('/')) done(v.length > 1 ? v.replace(/\/+$/, '') : v);
      else problem.textContent = 'Give the folder’s full path, starting with "/".';
    });
    cancel.addEventListener('click', () => done(null));
    box.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Escape') {
        e.preventDefault();
        done(null);
      }
    });
    document.body.append(backdrop);
    input.focus();
    void show();
  });
}
