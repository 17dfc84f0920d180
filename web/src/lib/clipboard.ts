// The system clipboard. The asynchronous clipboard API is tried first; a copy command on a hidden
// text area is the fallback where the web view refuses it. Reading goes through the back end, which
// asks the desktop: the web view's own reader misses what other programs copied, and it has no
// primary selection (the text last selected anywhere, pasted with the middle button).
import { invoke } from './bridge.ts';

export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // fall through
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  const previous = document.activeElement as HTMLElement | null;
  document.body.append(area);
  area.select();
  const ok = document.execCommand('copy');
  area.remove();
  previous?.focus?.();
  if (!ok) throw new Error('the clipboard cannot be written');
}

export async function readText(): Promise<string> {
  try {
    return (await invoke<string | null>('clipboard_read_text', { primary: false })) ?? '';
  } catch {
    return navigator.clipboard.readText();
  }
}

/** The desktop's primary selection; empty when it holds no text. */
export async function readPrimary(): Promise<string> {
  return (await invoke<string | null>('clipboard_read_text', { primary: true })) ?? '';
}

/** Makes `text` the primary selection, as selecting text in a terminal does. */
export function setPrimary(text: string): Promise<unknown> {
  return invoke('clipboard_set_primary', { text });
}
