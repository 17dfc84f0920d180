// Terminals measure their cells when they open, so the chosen face must be loaded before that.
import { terminalFontStack } from '../settings/schema.ts';

export async function fontsReady(family: string, size: number): Promise<void> {
  const stack = terminalFontStack(family);
  const loads = Promise.all([document.fonts.load(`${size}px ${stack}`), document.fonts.load(`bold ${size}px ${stack}`)]);
  // A face that never loads must not keep the window from showing.
  await Promise.race([loads.catch(() => undefined), new Promise((r) => setTimeout(r, 1500))]);
}
