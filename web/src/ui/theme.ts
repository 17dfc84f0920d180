// Colours: the page's scheme class on the root element (as the inline start-up script sets it) and
// the terminal palettes that go with each scheme.
import type { ITheme } from '@xterm/xterm';
import { resolveScheme, type Scheme, type ThemeChoice } from '../settings/schema.ts';

export const TERMINAL_THEMES: Record<Scheme, ITheme> = {
  dark: {
    background: '#0a0a0a',
    foreground: '#e4e4e7',
    cursor: '#e4e4e7',
    cursorAccent: '#0a0a0a',
    selectionBackground: '#3b82f680',
    black: '#18181b',
    red: '#f87171',
    green: '#4ade80',
    yellow: '#facc15',
    blue: '#60a5fa',
    magenta: '#c084fc',
    cyan: '#22d3ee',
    white: '#d4d4d8',
    brightBlack: '#71717a',
    brightRed: '#fca5a5',
    brightGreen: '#86efac',
    brightYellow: '#fde68a',
    brightBlue: '#93c5fd',
    brightMagenta: '#d8b4fe',
    brightCyan: '#67e8f9',
    brightWhite: '#fafafa',
  },
  light: {
    background: '#ffffff',
    foreground: '#27272a',
    cursor: '#27272a',
    cursorAccent: '#ffffff',
    selectionBackground: '#2563eb40',
    black: '#27272a',
    red: '#dc2626',
    green: '#16a34a',
    yellow: '#a16207',
    blue: '#2563eb',
    magenta: '#9333ea',
    cyan: '#0891b2',
    white: '#a1a1aa',
    brightBlack: '#71717a',
    brightRed: '#ef4444',
    brightGreen: '#22c55e',
    brightYellow: '#ca8a04',
    brightBlue: '#3b82f6',
    brightMagenta: '#a855f7',
    brightCyan: '#06b6d4',
    brightWhite: '#18181b',
  },
};

const systemQuery = () => window.matchMedia('(prefers-color-scheme: dark)');

export function currentScheme(choice: ThemeChoice): Scheme {
  return resolveScheme(choice, systemQuery().matches);
}

/** Sets the scheme class and background on the root element, as the start-up script does. */
export function applyScheme(scheme: Scheme): void {
  const root = document.documentElement;
  root.classList.toggle('dark', scheme === 'dark');
  root.classList.toggle('light', scheme === 'light');
  root.style.backgroundColor = TERMINAL_THEMES[scheme].background!;
  root.style.colorScheme = scheme;
}

/** Calls `onChange` whenever the system's preference changes. */
export function watchSystemScheme(onChange: () => void): void {
  systemQuery().addEventListener('change', onChange);
}
