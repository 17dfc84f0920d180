// The main window's start-up reads, sent as this module is evaluated: main.ts imports it before it
// loads the rest of the interface, so that the round trips to the host run while xterm.js and the
// rest are still being fetched, parsed and evaluated.
import { invoke } from './lib/bridge.ts';
import * as pty from './lib/pty.ts';
import { DEFAULT_SETTINGS, type Settings } from './settings/schema.ts';
import { loadSettings } from './settings/store.ts';
import { EarlyShell, lastGrid, type GridFor } from './terminal/early_shell.ts';
import { fontsReady } from './ui/fonts.ts';
import { loadSpace, type SpaceState } from './workspace/spaces.ts';

export interface WindowSize {
  /** CSS pixels. */
  width: number;
  height: number;
}

export const sentAt = Math.round(performance.now());

// Terminals of an earlier load of this page (a reload) would otherwise run on unseen.
export const closed: Promise<unknown> = pty.closeAll().catch(() => undefined);

export const home: Promise<string | null> = invoke<string>('plugin:path|resolve_directory', { directory: 'home' }).catch(
  () => null,
);

export const space: Promise<SpaceState | null> = loadSpace().catch((e) => {
  console.error('the tabs of the last run could not be read:', e);
  return null;
});

export const settings: Promise<Settings> = loadSettings().catch((e) => {
  console.error('settings could not be read; using the defaults:', e);
  return { ...DEFAULT_SETTINGS };
});

/** The terminal's face, loading as soon as the settings name it (the terminals measure it as they open). */
export const terminalFont: Promise<void> = settings.then((s) => fontsReady(s.terminalFontFamily, s.terminalFontSize));

/**
 * The size the window has while it is hidden, when the page has no viewport yet (null once it has
 * one, or when the window cannot say).
 */
export const hiddenWindowSize: Promise<WindowSize | null> =
  innerWidth > 0 && innerHeight > 0
    ? Promise.resolve(null)
    : Promise.all([
        invoke<{ width: number; height: number }>('plugin:window|inner_size'),
        invoke<number>('plugin:window|scale_factor'),
      ]).then(
        ([size, scale]) => {
          const s = scale > 0 ? scale : 1;
          return size.width > 0 && size.height > 0 ? { width: size.width / s, height: size.height / s } : null;
        },
        () => null,
      );

/** What the first terminal's grid is kept for: the hidden window's size and the terminal's font. */
export const gridFor: Promise<GridFor | null> = Promise.all([hiddenWindowSize, settings]).then(([size, s]) =>
  size ? { width: size.width, height: size.height, ratio: devicePixelRatio, fontFamily: s.terminalFontFamily, fontSize: s.terminalFontSize } : null,
);

/**
 * The shell of the window's one terminal, opened at the grid the last start left for this window size
 * and font, while the rest of the interface loads; null when the window starts with more than one
 * terminal, or no grid was kept for it.
 */
export const shell: Promise<EarlyShell | null> = Promise.all([gridFor, settings, space, closed]).then(
  ([g, s, saved]) => {
    const grid = g && lastGrid(g);
    if (!grid) return null;
    // The one pane of a new window (in the home folder), or of the one tab kept.
    let cwd: string | null = null;
    let shellPath = s.terminalShell;
    if (saved) {
      const only = saved.tabs.length === 1 ? saved.tabs[0].layout : null;
      if (!only || only.kind !== 'leaf') return null;
      cwd = only.item.cwd;
      shellPath = only.item.shell || s.terminalShell;
    }
    return new EarlyShell(grid, cwd, shellPath);
  },
  () => null,
);
