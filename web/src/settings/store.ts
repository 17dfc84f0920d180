// Reading and writing the settings through the shell's key-value store, shared by both windows.
// Every change is also announced to the other window, and the theme is mirrored into local storage
// so that the next start paints its first frame in the right colours.
import { emit, invoke, listen } from '../lib/bridge.ts';
import {
  SETTINGS_CHANGED_EVENT,
  SETTINGS_STORE,
  SETTINGS_WRITE_DELAY_MS,
  THEME_ID_SHADOW_KEY,
  THEME_SHADOW_KEY,
  fromStored,
  resolveScheme,
  validate,
  type SettingKey,
  type Settings,
} from './schema.ts';

export interface SettingChange<K extends SettingKey = SettingKey> {
  key: K;
  value: Settings[K];
}

export async function loadSettings(): Promise<Settings> {
  await invoke('plugin:store|load', { store: SETTINGS_STORE, autoSave: SETTINGS_WRITE_DELAY_MS });
  const entries = await invoke<[string, unknown][]>('plugin:store|entries', { store: SETTINGS_STORE });
  const settings = fromStored(entries ?? []);
  mirrorTheme(settings);
  return settings;
}

/** Stores one setting and tells every window. Rejects, with nothing stored, for an invalid value. */
export async function saveSetting<K extends SettingKey>(key: K, value: Settings[K]): Promise<void> {
  const clean = validate(key, value);
  if (clean === undefined) throw new Error(`invalid value for ${key}`);
  await invoke('plugin:store|set', { store: SETTINGS_STORE, key, value: clean });
  const change: SettingChange<K> = { key, value: clean };
  await emit(SETTINGS_CHANGED_EVENT, change);
}

export function onSettingChanged(handler: (c: SettingChange) => void): Promise<() => Promise<void>> {
  return listen<SettingChange>(SETTINGS_CHANGED_EVENT, (c) => {
    if (!c || typeof c.key !== 'string') return;
    const valid = validate(c.key, c.value);
    if (valid === undefined) return;
    handler({ key: c.key, value: valid } as SettingChange);
  });
}

export function systemPrefersDark(): boolean {
  return window.matchMedia('(prefers-color-scheme: dark)').matches;
}

/** What the inline colour-scheme script reads on the next start. */
export function mirrorTheme(s: Pick<Settings, 'theme'>): void {
  try {
    localStorage.setItem(THEME_SHADOW_KEY, s.theme);
    localStorage.setItem(THEME_ID_SHADOW_KEY, `orvem-${resolveScheme(s.theme, systemPrefersDark())}`);
  } catch {
    // Storage can be unavailable; the store still holds the choice.
  }
}
