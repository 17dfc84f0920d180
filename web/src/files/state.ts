// What the files panel, quick open and find in files share: the folder they work in, and opening.
import type { WorkbenchContext } from '../panels/context.ts';

let pinned: string | null = null;
const listeners = new Set<() => void>();

/** The folder the person opened themselves, which the tree shows instead of the terminal's. */
export function pinnedFolder(): string | null {
  return pinned;
}

export function pinFolder(path: string | null): void {
  pinned = path;
  for (const l of listeners) l();
}

export function onPinChange(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

/** The folder searches and the tree work in: the pinned one, else the active terminal's. */
export function projectRoot(ctx: WorkbenchContext): string | null {
  return pinned ?? ctx.activeFolder();
}

interface FilesDebug {
  opened: { path: string; line?: number }[];
}

/** Opens a file in the documents area (through the opener of files), at a line if given. */
export async function openFile(ctx: WorkbenchContext, path: string, line?: number): Promise<void> {
  if (navigator.webdriver) {
    // Under test automation only: what was asked to open, whichever opener takes it.
    const w = window as unknown as { __orvemFiles?: FilesDebug };
    (w.__orvemFiles ??= { opened: [] }).opened.push(line === undefined ? { path } : { path, line });
  }
  await ctx.open(line === undefined ? { kind: 'file', path } : { kind: 'file', path, line });
}
