// A modal question with several answers (save, discard, cancel), in the look of the window's dialogs.
// Escape gives the last answer, which is always the one that changes nothing.
import { h } from '../ui/dom.ts';
import { visibleText } from '../ui/visible_text.ts';

export interface Choice<T> {
  label: string;
  value: T;
  primary?: boolean;
  danger?: boolean;
}

export function choose<T>(title: string, message: string, choices: Choice<T>[]): Promise<T> {
  return new Promise((resolve) => {
    const previous = document.activeElement as HTMLElement | null;
    const buttons = choices.map((c) => {
      const b = h('button', { class: `button${c.primary ? ' primary' : ''}${c.danger ? ' danger' : ''}`, type: 'button', 'data-choice': String(c.value) }, c.label);
      b.addEventListener('click', () => done(c.value));
      return b;
    });
    const box = h('div', { class: 'dialog', role: 'alertdialog', 'aria-modal': 'true' }, h('h2', { class: 'dialog-title' }, visibleText(title)), h('p', { class: 'dialog-message' }, visibleText(message, { lines: true })), h('div', { class: 'dialog-buttons' }, ...buttons));
    const backdrop = h('div', { class: 'dialog-backdrop' }, box);
    const cancel = choices[choices.length - 1].value;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') done(cancel);
      else if (e.key === 'Tab') {
        const i = buttons.indexOf(document.activeElement as HTMLButtonElement);
        buttons[(i + (e.shiftKey ? buttons.length - 1 : 1)) % buttons.length].focus();
      } else if (e.key === 'Enter') {
        const i = buttons.indexOf(document.activeElement as HTMLButtonElement);
        done(choices[i >= 0 ? i : 0].value);
      } else return;
      e.preventDefault();
      e.stopPropagation();
    };
    const done = (v: T) => {
      backdrop.remove();
      document.removeEventListener('keydown', onKey, true);
      previous?.focus?.();
      resolve(v);
    };
    document.addEventListener('keydown', onKey, true);
    document.body.append(backdrop);
    (buttons[choices.findIndex((c) => c.primary)] ?? buttons[0]).focus();
  });
}

/** A line of text asked for (a new name, a path); null when cancelled. */
export function askText(title: string, label: string, initial: string): Promise<string | null> {
  return new Promise((resolve) => {
    const previous = document.activeElement as HTMLElement | null;
    const input = h('input', { class: 'text-input editor-ask-input', type: 'text', spellcheck: false, autocomplete: 'off', 'aria-label': label }) as HTMLInputElement;
    input.value = initial;
    const ok = h('button', { class: 'button primary', type: 'button' }, 'OK');
    const cancel = h('button', { class: 'button', type: 'button' }, 'Cancel');
    const box = h('div', { class: 'dialog editor-ask', role: 'dialog', 'aria-modal': 'true' }, h('h2', { class: 'dialog-title' }, title), h('label', { class: 'dialog-message' }, label), input, h('div', { class: 'dialog-buttons' }, cancel, ok));
    const backdrop = h('div', { class: 'dialog-backdrop' }, box);
    const done = (v: string | null) => {
      backdrop.remove();
      previous?.focus?.();
      resolve(v);
    };
    input.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key !== 'Enter' && e.key !== 'Escape') return;
      // Else the key's default action would reach the editor that gets the focus back.
      e.preventDefault();
      done(e.key === 'Enter' ? input.value : null);
    });
    ok.addEventListener('click', () => done(input.value));
    cancel.addEventListener('click', () => done(null));
    document.body.append(backdrop);
    input.focus();
    input.select();
  });
}
