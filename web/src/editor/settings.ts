// The editor's and the language servers' settings, kept in "orvem-settings.json" beside the window's.
import { cleanFontFamily, cleanFontSize, EMBEDDED_MONO_FONT } from '../settings/schema.ts';
import { cleanBool, cleanInt, defineSetting } from '../settings/extra.ts';
import type { ServerKey } from './languages.ts';

export const SERVER_KEYS: readonly ServerKey[] = ['clangd', 'typescript', 'rust-analyzer', 'pyright', 'gopls'];

export const SERVER_LABELS: Record<ServerKey, string> = {
  clangd: 'clangd (C, C++)',
  typescript: 'typescript-language-server (TypeScript, JavaScript)',
  'rust-analyzer': 'rust-analyzer (Rust)',
  pyright: 'pyright (Python)',
  gopls: 'gopls (Go)',
};

export type EnabledServers = Record<ServerKey, boolean>;

export function cleanEnabledServers(v: unknown): EnabledServers | null {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
  const out = {} as EnabledServers;
  for (const k of SERVER_KEYS) {
    const b = (v as Record<string, unknown>)[k];
    // A server this version does not know yet, or one left out, is on.
    out[k] = typeof b === 'boolean' ? b : true;
  }
  return out;
}

export const editorFontFamily = defineSetting('editorFontFamily', EMBEDDED_MONO_FONT, cleanFontFamily);
export const editorFontSize = defineSetting('editorFontSize', 13, cleanFontSize);
export const editorTabSize = defineSetting('editorTabSize', 4, cleanInt(1, 16));
export const editorWordWrap = defineSetting('editorWordWrap', false, cleanBool);
export const editorFormatOnSave = defineSetting('editorFormatOnSave', false, cleanBool);
export const lspEnabledServers = defineSetting<EnabledServers>(
  'lspEnabledServers',
  Object.fromEntries(SERVER_KEYS.map((k) => [k, true])) as EnabledServers,
  cleanEnabledServers,
);
