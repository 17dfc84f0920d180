// The primary selection, as terminals on Linux keep it: text selected in the terminal becomes the
// desktop's primary selection, and the middle button pastes the current primary selection, whoever
// set it. The web view's own middle-button paste is stopped: it would insert its own older
// selection into the terminal's text area.
import type { Terminal } from '@xterm/xterm';
import { errorText } from '../lib/bridge.ts';
import { readPrimary, setPrimary } from '../lib/clipboard.ts';

const MIDDLE = 1;
// A selection drawn with the mouse changes on every move; only where it comes to rest is kept.
const SETTLE_MS = 120;

export interface PrimarySelectionTarget {
  term: Terminal;
  el: HTMLElement;
  paste(text: string): Promise<void>;
  notice(text: string): void;
}

/** Wires the primary selection to a pane; returns the function that undoes it. */
export function wirePrimarySelection(t: PrimarySelectionTarget): () => void {
  let timer = 0;
  let last = '';
  const selection = t.term.onSelectionChange(() => {
    clearTimeout(timer);
    timer = window.setTimeout(() => {
      const text = t.term.getSelection();
      if (!text || text === last) return;
      last = text;
      setPrimary(text).catch((e) => console.debug('primary selection not set:', e));
    }, SETTLE_MS);
  });

  // A program that follows the mouse gets the middle button, unless Shift is held (as in xterm).
  const forProgram = (e: MouseEvent) => t.term.modes.mouseTrackingMode !== 'none' && !e.shiftKey;
  const stopNative = (e: MouseEvent) => {
    if (e.button !== MIDDLE) return;
    // Not stopped from spreading: the terminal still reports the button to a program that asked.
    e.preventDefault();
  };
  const onUp = (e: MouseEvent) => {
    if (e.button !== MIDDLE) return;
    e.preventDefault();
    if (forProgram(e)) return;
    readPrimary()
      .then((text) => (text ? t.paste(text) : undefined))
      .catch((err) => t.notice(`Could not paste the selection: ${errorText(err)}`));
  };
  t.el.addEventListener('mousedown', stopNative, true);
  t.el.addEventListener('mouseup', onUp, true);
  t.el.addEventListener('auxclick', stopNative, true);
  return () => {
    clearTimeout(timer);
    selection.dispose();
    t.el.removeEventListener('mousedown', stopNative, true);
    t.el.removeEventListener('mouseup', onUp, true);
    t.el.removeEventListener('auxclick', stopNative, true);
  };
}
