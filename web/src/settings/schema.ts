// The interface's settings: their keys in "orvem-settings.json", their defaults, and how a stored
// value is read back. A value that is missing or not of its kind falls back to the default, so a
// hand-edited or older file never breaks the page.

export type ThemeChoice = 'dark' | 'light' | 'system';
export type Scheme = 'dark' | 'light';

export interface Settings {
  theme: ThemeChoice;
  terminalFontFamily: string;
  terminalFontSize: number;
  /** Path of the shell new terminals start; null for the user's login shell. */
  terminalShell: string | null;
  startAtLogin: boolean;
}

export type SettingKey = keyof Settings;

export const SETTINGS_STORE = 'orvem-settings.json';
export const SETTINGS_WRITE_DELAY_MS = 200;
/** Emitted to every window when a setting changes, so the other window follows at once. */
export const SETTINGS_CHANGED_EVENT = 'orvem:settings-changed';

export const EMBEDDED_MONO_FONT = 'JetBrains Mono';
export const FONT_SIZE_MIN = 8;
export const FONT_SIZE_MAX = 32;

export const DEFAULT_SETTINGS: Readonly<Settings> = Object.freeze({
  theme: 'system',
  terminalFontFamily: EMBEDDED_MONO_FONT,
  terminalFontSize: 14,
  terminalShell: null,
  startAtLogin: false,
});

export const SETTING_KEYS = Object.keys(DEFAULT_SETTINGS) as SettingKey[];

/** Local-storage mirrors read by the pages' inline script before any module runs. */
export const THEME_SHADOW_KEY = 'orvem-ui-theme-shadow';
export const THEME_ID_SHADOW_KEY = 'orvem-ui-theme-id-shadow';

export function isThemeChoice(v: unknown): v is ThemeChoice {
  return v === 'dark' || v === 'light' || v === 'system';
}

/**
 * A font family as the user typed it, made safe to place in a CSS font-family list: the name is
 * trimmed and must hold only letters, digits, spaces, "-", "_" and ".". Returns null otherwise.
 */
export function cleanFontFamily(v: unknown): string | null {
  if (typeof v !== 'string') return null;
  const name = v.trim().replace(/\s+/g, ' ');
  if (name.length === 0 || name.length > 64) return null;
  return /^[\p{L}\p{N} ._-]+$/u.test(name) ? name : null;
}

export function cleanFontSize(v: unknown): number | null {
  if (typeof v !== 'number' || !Number.isInteger(v)) return null;
  return v >= FONT_SIZE_MIN && v <= FONT_SIZE_MAX ? v : null;
}

/** The value to keep for `key`, cleaned, or undefined when `v` is not a valid value for it. */
export function validate<K extends SettingKey>(key: K, v: unknown): Settings[K] | undefined {
  let out: unknown;
  switch (key) {
    case 'theme':
      out = isThemeChoice(v) ? v : undefined;
      break;
    case 'terminalFontFamily':
      out = cleanFontFamily(v) ?? undefined;
      break;
    case 'terminalFontSize':
      out = cleanFontSize(v) ?? undefined;
      break;
    case 'terminalShell':
      // null is a valid choice (the login shell); anything else must be an absolute path.
      out = v === null || (typeof v === 'string' && v.startsWith('/') && !/[\0-\x1f]/.test(v)) ? v : undefined;
      break;
    case 'startAtLogin':
      out = typeof v === 'boolean' ? v : undefined;
      break;
  }
  return out as Settings[K] | undefined;
}

/** Settings from stored key/value pairs; anything invalid takes its default. */
export function fromStored(entries: Iterable<[string, unknown]>): Settings {
  const s: Settings = { ...DEFAULT_SETTINGS };
  const out = s as unknown as Record<string, unknown>;
  for (const [k, v] of entries) {
    if (!(SETTING_KEYS as string[]).includes(k)) continue;
    const key = k as SettingKey;
    const valid = validate(key, v);
    if (valid !== undefined) out[key] = valid;
  }
  return s;
}

export function resolveScheme(choice: ThemeChoice, systemPrefersDark: boolean): Scheme {
  if (choice === 'system') return systemPrefersDark ? 'dark' : 'light';
  return choice;
}

/** The CSS font-family list for the terminal: the chosen face, then the embedded one, then any. */
export function terminalFontStack(family: string): string {
  const faces = [family, EMBEDDED_MONO_FONT].filter((f, i, all) => all.indexOf(f) === i);
  return faces.map((f) => `"${f}"`).join(', ') + ', monospace';
}
