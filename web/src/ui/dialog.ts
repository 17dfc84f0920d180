// A modal question inside the page. Keyboard: Enter confirms, Escape cancels; focus returns to
// where it was. Only one is shown at a time; a second waits for the first.
import { h } from './dom.ts';
import { visibleText } from './visible_text.ts';

export interface ConfirmOptions {
  title: string;
  message: string;
  detail?: string;
  confirmLabel: string;
  cancelLabel?: string;
  danger?: boolean;
}

let queue: Promise<unknown> = Promise.resolve();

export function confirmDialog(o: ConfirmOptions): Promise<boolean> {
  const next = queue.then(() => show(o));
  queue = next.catch(() => undefined);
  return next;
}

function show(o: ConfirmOptions): Promise<boolean> {
  return new Promise((resolve) => {
    const previous = document.activeElement as HTMLElement | null;
    const cancel = h('button', { class: 'button', type: 'button', 'data-dialog-cancel': true }, o.cancelLabel ?? 'Cancel');
    const ok = h('button', { class: o.danger ? 'button danger' : 'button primary', type: 'button', 'data-dialog-confirm': true }, o.confirmLabel);
    const titleId = `dialog-title-${Math.random().toString(36).slice(2)}`;
    const box = h(
      'div',
      { class: 'dialog', role: 'alertdialog', 'aria-modal': 'true', 'aria-labelledby': titleId },
      // Questions name files and branches: what they are called is shown as it is.
      h('h2', { class: 'dialog-title', id: titleId }, visibleText(o.title)),
      h('p', { class: 'dialog-message' }, visibleText(o.message, { lines: true })),
      o.detail ? h('pre', { class: 'dialog-detail' }, visibleText(o.detail, { lines: true })) : null,
      h('div', { class: 'dialog-buttons' }, cancel, ok),
    );
    const backdrop = h('div', { class: 'dialog-backdrop' }, box);
    const done = (answer: boolean) => {
      backdrop.remove();
      document.removeEventListener('keydown', onKey, true);
      previous?.focus?.();
      resolve(answer);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') done(false);
      else if (e.key === 'Enter') done(document.activeElement !== cancel);
      else if (e.key === 'Tab') {
        e.preventDefault();
        (document.activeElement === ok ? cancel : ok).focus();
        return;
      } else return;
      e.preventDefault();
      e.stopPropagation();
    };
    cancel.addEventListener('click', () => done(false));
    ok.addEventListener('click', () => done(true));
    backdrop.addEventListener('mousedown', (e) => {
      if (e.target === backdrop) e.preventDefault();
    });
    document.addEventListener('keydown', onKey, true);
    document.body.append(backdrop);
    (o.danger ? cancel : ok).focus();
  });
}

/** A short message at the bottom of the window that goes away by itself. */
export function toast(text: string, ms = 3000): void {
  let host = document.querySelector<HTMLElement>('.toasts');
  if (!host) {
    host = h('div', { class: 'toasts', role: 'status', 'aria-live': 'polite' });
    document.body.append(host);
  }
  const t = h('div', { class: 'toast' }, visibleText(text, { lines: true }));
  host.append(t);
  setTimeout(() => t.remove(), ms);
}
