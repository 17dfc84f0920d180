// Terminals measure their cells when they open, so the chosen face must be loaded before that.
import { terminalFontStack } from '../settings/schema.ts';

// A face's every subset (Latin and Cyrillic) is loaded: text laid out while any face of a family is
// still loading is measured with a stand-in face that WebKit loads for it (a serif one, kept for the
// life of the page), and a subset no text needs would otherwise stay "loading" for good.
const EVERY_SUBSET = 'a\u0416';

// A face that never loads must not keep the window from showing.
async function loadedOrGivenUp(loads: Promise<unknown>): Promise<void> {
  await Promise.race([loads.catch(() => undefined), new Promise((r) => setTimeout(r, 1500))]);
}

export async function fontsReady(family: string, size: number): Promise<void> {
  const stack = terminalFontStack(family);
  await loadedOrGivenUp(
    Promise.all([
      document.fonts.load(`${size}px ${stack}`, EVERY_SUBSET),
      document.fonts.load(`bold ${size}px ${stack}`, EVERY_SUBSET),
    ]),
  );
}

// The interface's own face, loaded (every subset) before the interface is built.
export async function interfaceFontReady(): Promise<void> {
  const family = getComputedStyle(document.documentElement).getPropertyValue('--font-ui').trim() || 'sans-serif';
  await loadedOrGivenUp(document.fonts.load(`13px ${family}`, EVERY_SUBSET));
}
