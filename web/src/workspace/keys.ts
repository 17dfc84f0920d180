// The main window's keys: one table that both binds them and lists them for the person (the
// shortcuts list, the terminal menu's hints). Panels add theirs through their registration.
import type { PanelSpec } from '../panels/registry.ts';

export interface Chord {
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
  /** KeyboardEvent.key, compared without case for letters. */
  key?: string;
  /** KeyboardEvent.code, for keys whose `key` changes with Shift or the layout ("Slash"). */
  code?: string;
  /** How the key is written in the list, when not its `key`. */
  label?: string;
}

export type KeyAction =
  | 'newTab'
  | 'closePane'
  | 'splitRight'
  | 'splitDown'
  | 'copy'
  | 'paste'
  | 'find'
  | 'closeFind'
  | 'previousCommand'
  | 'nextCommand'
  | 'nextTab'
  | 'previousTab'
  | 'focusLeft'
  | 'focusRight'
  | 'focusUp'
  | 'focusDown'
  | 'zoomIn'
  | 'zoomOut'
  | 'zoomReset'
  | 'settings'
  | 'shortcuts';

export interface KeyBinding {
  action: KeyAction;
  group: string;
  description: string;
  chords: Chord[];
}

const C = { ctrl: true };
const CS = { ctrl: true, shift: true };
const AS = { alt: true, shift: true };

export const WORKSPACE_KEYS: readonly KeyBinding[] = [
  { action: 'newTab', group: 'Tabs and panes', description: 'New tab', chords: [{ ...CS, key: 't' }] },
  { action: 'closePane', group: 'Tabs and panes', description: 'Close pane', chords: [{ ...CS, key: 'w' }] },
  { action: 'splitRight', group: 'Tabs and panes', description: 'Split right', chords: [{ ...CS, key: 'd' }] },
  { action: 'splitDown', group: 'Tabs and panes', description: 'Split down', chords: [{ ...CS, key: 'e' }] },
  { action: 'nextTab', group: 'Tabs and panes', description: 'Next tab', chords: [{ ...C, key: 'Tab' }, { ...C, key: 'PageDown' }] },
  { action: 'previousTab', group: 'Tabs and panes', description: 'Previous tab', chords: [{ ...CS, key: 'Tab' }, { ...C, key: 'PageUp' }] },
  { action: 'focusLeft', group: 'Tabs and panes', description: 'Pane to the left', chords: [{ ...AS, key: 'ArrowLeft' }] },
  { action: 'focusRight', group: 'Tabs and panes', description: 'Pane to the right', chords: [{ ...AS, key: 'ArrowRight' }] },
  { action: 'focusUp', group: 'Tabs and panes', description: 'Pane above', chords: [{ ...AS, key: 'ArrowUp' }] },
  { action: 'focusDown', group: 'Tabs and panes', description: 'Pane below', chords: [{ ...AS, key: 'ArrowDown' }] },
  { action: 'copy', group: 'Terminal', description: 'Copy the selection', chords: [{ ...CS, key: 'c' }] },
  { action: 'paste', group: 'Terminal', description: 'Paste', chords: [{ ...CS, key: 'v' }] },
  { action: 'find', group: 'Terminal', description: 'Find in the scrollback', chords: [{ ...CS, key: 'f' }] },
  { action: 'closeFind', group: 'Terminal', description: 'Close the find bar', chords: [{ key: 'Escape' }] },
  { action: 'previousCommand', group: 'Terminal', description: 'Previous command', chords: [{ ...CS, key: 'ArrowUp' }] },
  { action: 'nextCommand', group: 'Terminal', description: 'Next command', chords: [{ ...CS, key: 'ArrowDown' }] },
  { action: 'zoomIn', group: 'View', description: 'Larger text', chords: [{ ...C, key: '=' }, { ...C, key: '+' }] },
  { action: 'zoomOut', group: 'View', description: 'Smaller text', chords: [{ ...C, key: '-' }] },
  { action: 'zoomReset', group: 'View', description: 'Text size back to normal', chords: [{ ...C, key: '0' }] },
  { action: 'settings', group: 'Window', description: 'Settings', chords: [{ ...C, key: ',' }] },
  { action: 'shortcuts', group: 'Window', description: 'Keyboard shortcuts', chords: [{ ...CS, code: 'Slash', label: '?' }] },
];

/** Whether `e` is the chord: the same modifiers exactly, and the key (or its code). */
export function chordMatches(c: Chord, e: KeyboardEvent): boolean {
  if (e.metaKey || !!c.ctrl !== e.ctrlKey || !!c.shift !== e.shiftKey || !!c.alt !== e.altKey) return false;
  if (c.code !== undefined) return e.code === c.code;
  if (c.key === undefined) return false;
  return c.key.length === 1 ? e.key.toLowerCase() === c.key.toLowerCase() : e.key === c.key;
}

/** The workspace's action for a key, or null. */
export function actionFor(e: KeyboardEvent, table: readonly KeyBinding[] = WORKSPACE_KEYS): KeyAction | null {
  for (const b of table) if (b.chords.some((c) => chordMatches(c, e))) return b.action;
  return null;
}

const KEY_NAMES: Record<string, string> = {
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  PageUp: 'Page Up',
  PageDown: 'Page Down',
  Escape: 'Esc',
  ' ': 'Space',
};

export function chordLabel(c: Chord): string {
  const parts: string[] = [];
  if (c.ctrl) parts.push('Ctrl');
  if (c.alt) parts.push('Alt');
  if (c.shift) parts.push('Shift');
  const key = c.label ?? c.key ?? c.code ?? '';
  parts.push(KEY_NAMES[key] ?? (key.length === 1 ? key.toUpperCase() : key));
  return parts.join('+');
}

/** The first chord of an action, as shown beside a menu item. */
export function actionLabel(action: KeyAction): string | undefined {
  const b = WORKSPACE_KEYS.find((k) => k.action === action);
  return b ? chordLabel(b.chords[0]) : undefined;
}

export interface ShortcutEntry {
  group: string;
  description: string;
  keys: string[];
}

/** Keys bound elsewhere in the window (dictation, the editor), announced by their areas. */
const extra: ShortcutEntry[] = [];

export function describeShortcut(entry: ShortcutEntry): void {
  if (!extra.some((x) => x.description === entry.description && x.group === entry.group)) extra.push(entry);
}

/** Every key the window answers, for the shortcuts list: the workspace's, the panels', the rest. */
export function shortcutList(panels: readonly PanelSpec[]): ShortcutEntry[] {
  const out: ShortcutEntry[] = WORKSPACE_KEYS.map((b) => ({ group: b.group, description: b.description, keys: b.chords.map(chordLabel) }));
  for (const p of panels) {
    if (!p.shortcut) continue;
    const { ctrl, shift, alt, key } = p.shortcut;
    out.push({ group: 'Panels', description: `Show or hide ${p.title}`, keys: [chordLabel({ ctrl, shift, alt, key })] });
  }
  return out.concat(extra);
}
