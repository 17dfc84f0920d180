// Settings that areas define for themselves (editor, language servers, assistant...), kept in the
// same "orvem-settings.json" and announced with the same event as the window's own settings, so
// that both windows follow a change at once. A stored value that is not valid reads as the default.
import { emit, invoke, listen } from '../lib/bridge.ts';
import { SETTINGS_CHANGED_EVENT, SETTINGS_STORE, SETTINGS_WRITE_DELAY_MS } from './schema.ts';

export interface Setting<T> {
  readonly key: string;
  readonly fallback: T;
  /** The value to keep, cleaned, or null when `v` is not valid for this setting. */
  clean(v: unknown): T | null;
}

const defined = new Map<string, Setting<unknown>>();

export function defineSetting<T>(key: string, fallback: T, clean: (v: unknown) => T | null): Setting<T> {
  if (defined.has(key)) throw new Error(`setting ${key} defined twice`);
  const s: Setting<T> = { key, fallback, clean };
  defined.set(key, s as Setting<unknown>);
  return s;
}

let loaded: Promise<void> | null = null;

function ensureLoaded(): Promise<void> {
  // Loading an already loaded store is harmless; once per page is enough.
  loaded ??= invoke('plugin:store|load', { store: SETTINGS_STORE, autoSave: SETTINGS_WRITE_DELAY_MS }).then(() => undefined);
  return loaded;
}

export async function readSetting<T>(s: Setting<T>): Promise<T> {
  await ensureLoaded();
  const v = await invoke<unknown>('plugin:store|get', { store: SETTINGS_STORE, key: s.key });
  return v === null || v === undefined ? s.fallback : (s.clean(v) ?? s.fallback);
}

/** Stores a value and tells every window; rejects, with nothing stored, for an invalid value. */
export async function writeSetting<T>(s: Setting<T>, value: T): Promise<void> {
  const clean = s.clean(value);
  if (clean === null) throw new Error(`invalid value for ${s.key}`);
  await ensureLoaded();
  await invoke('plugin:store|set', { store: SETTINGS_STORE, key: s.key, value: clean });
  await emit(SETTINGS_CHANGED_EVENT, { key: s.key, value: clean });
}

export function onSetting<T>(s: Setting<T>, handler: (value: T) => void): Promise<() => Promise<void>> {
  return listen<{ key: string; value: unknown }>(SETTINGS_CHANGED_EVENT, (c) => {
    if (!c || c.key !== s.key) return;
    const v = s.clean(c.value);
    if (v !== null) handler(v);
  });
}

// Cleaners for the common kinds.
export const cleanBool = (v: unknown): boolean | null => (typeof v === 'boolean' ? v : null);
export const cleanInt =
  (min: number, max: number) =>
  (v: unknown): number | null =>
    typeof v === 'number' && Number.isInteger(v) && v >= min && v <= max ? v : null;
export const cleanChoice =
  <T extends string>(...choices: T[]) =>
  (v: unknown): T | null =>
    typeof v === 'string' && (choices as string[]).includes(v) ? (v as T) : null;
