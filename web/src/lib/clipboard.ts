// The system clipboard. The asynchronous clipboard API is tried first; a copy command on a hidden
// text area is the fallback where the web view refuses it.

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
  return navigator.clipboard.readText();
}
