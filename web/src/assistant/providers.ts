// The model providers the assistant can use. What is not secret (address, the private-network
// opt-in, the models found) is a setting; the API key lives only in the keychain, under the service
// "orvem-ai" and one account per provider, and is read when a request is made.
import { errorText, invoke } from '../lib/bridge.ts';
import { defineSetting, onSetting, readSetting, writeSetting } from '../settings/extra.ts';
import { modelsRequest, parseModels, httpErrorText, transportErrorText, type WireFormat } from './wire.ts';

export type ProviderKind = 'anthropic' | 'openai' | 'openrouter' | 'local' | 'compat';

export interface ProviderConfig {
  id: string;
  kind: ProviderKind;
  name: string;
  baseUrl: string;
  /** Asked for explicitly: lets requests reach this computer and the local network. */
  allowPrivateNetwork: boolean;
  models: string[];
  defaultModel: string;
}

export const SECRET_SERVICE = 'orvem-ai';

export const BUILT_IN: readonly ProviderConfig[] = [
  { id: 'anthropic', kind: 'anthropic', name: 'Anthropic', baseUrl: 'https://api.anthropic.com', allowPrivateNetwork: false, models: [], defaultModel: 'claude-sonnet-4-5' },
  { id: 'openai', kind: 'openai', name: 'OpenAI or compatible', baseUrl: 'https://api.openai.com/v1', allowPrivateNetwork: false, models: [], defaultModel: 'gpt-4o' },
  { id: 'openrouter', kind: 'openrouter', name: 'OpenRouter', baseUrl: 'https://openrouter.ai/api/v1', allowPrivateNetwork: false, models: [], defaultModel: 'openrouter/auto' },
  { id: 'local', kind: 'local', name: 'Local model server', baseUrl: 'http://localhost:11434/v1', allowPrivateNetwork: false, models: [], defaultModel: '' },
];

/** Where a local model server usually listens (Ollama, LM Studio, llama.cpp's server). */
export const LOCAL_CANDIDATES = ['http://localhost:11434/v1', 'http://localhost:1234/v1', 'http://localhost:8080/v1'];

export function formatOf(kind: ProviderKind): WireFormat {
  return kind === 'anthropic' ? 'anthropic' : 'openai';
}

export function keyAccount(p: Pick<ProviderConfig, 'id' | 'kind'>): string {
  switch (p.kind) {
    case 'anthropic':
      return 'anthropic-api-key';
    case 'openrouter':
      return 'openrouter-api-key';
    case 'openai':
      return 'openai-compatible-api-key';
    case 'local':
      return 'ollama-api-key';
    default:
      return `compat-${p.id}-api-key`;
  }
}

const KINDS: ProviderKind[] = ['anthropic', 'openai', 'openrouter', 'local', 'compat'];
const str = (v: unknown, max: number): string | null => (typeof v === 'string' && v.length <= max ? v : null);

export function cleanProviders(v: unknown): ProviderConfig[] | null {
  if (!Array.isArray(v)) return null;
  const out: ProviderConfig[] = [];
  for (const raw of v.slice(0, 64)) {
    const r = raw as Record<string, unknown>;
    const id = str(r?.id, 64);
    const kind = KINDS.find((k) => k === r?.kind);
    if (!id || !/^[a-z0-9-]+$/.test(id) || !kind || out.some((p) => p.id === id)) continue;
    out.push({
      id,
      kind,
      name: str(r.name, 100) ?? id,
      baseUrl: str(r.baseUrl, 2000) ?? '',
      allowPrivateNetwork: r.allowPrivateNetwork === true,
      models: Array.isArray(r.models) ? r.models.filter((m): m is string => typeof m === 'string' && m.length <= 200).slice(0, 2000) : [],
      defaultModel: str(r.defaultModel, 200) ?? '',
    });
  }
  // The built-in ones are always there, in their place.
  for (const b of [...BUILT_IN].reverse()) if (!out.some((p) => p.id === b.id)) out.unshift({ ...b });
  return out;
}

export const PROVIDERS_SETTING = defineSetting<ProviderConfig[]>('aiProviders', BUILT_IN.map((p) => ({ ...p })), cleanProviders);

export async function loadProviders(): Promise<ProviderConfig[]> {
  return cleanProviders(await readSetting(PROVIDERS_SETTING)) ?? BUILT_IN.map((p) => ({ ...p }));
}

export function saveProviders(list: ProviderConfig[]): Promise<void> {
  return writeSetting(PROVIDERS_SETTING, list);
}

export function onProviders(handler: (list: ProviderConfig[]) => void): Promise<() => Promise<void>> {
  return onSetting(PROVIDERS_SETTING, handler);
}

/**
 * Whether a chat can use the provider as it is set up: it has a key in the keychain, or it is a
 * server on this computer or network that has answered with its models (such servers need no key).
 */
export function providerReady(p: ProviderConfig, hasKey: boolean): boolean {
  return hasKey || (p.models.length > 0 && (p.kind === 'local' || p.allowPrivateNetwork));
}

/**
 * The provider a chat starts with: the preferred one when it is ready, else the first ready one in
 * the list, else the preferred one or the first (the chat then says what is missing).
 */
export function startingProvider(list: readonly ProviderConfig[], preferred: string | null | undefined, ready: (p: ProviderConfig) => boolean): string | null {
  const pref = list.find((p) => p.id === preferred);
  if (pref && ready(pref)) return pref.id;
  return list.find(ready)?.id ?? pref?.id ?? list[0]?.id ?? null;
}

export async function readKey(p: ProviderConfig): Promise<string | null> {
  return invoke<string | null>('secrets_get', { service: SECRET_SERVICE, account: keyAccount(p) });
}

export async function storeKey(p: ProviderConfig, key: string): Promise<void> {
  await invoke('secrets_set', { service: SECRET_SERVICE, account: keyAccount(p), password: key });
}

export async function deleteKey(p: ProviderConfig): Promise<void> {
  await invoke('secrets_delete', { service: SECRET_SERVICE, account: keyAccount(p) });
}

export function bytesOf(text: string): number[] {
  return Array.from(new TextEncoder().encode(text));
}

export function textOf(bytes: number[] | Uint8Array): string {
  return new TextDecoder().decode(bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes));
}

/** The models the provider lists; rejects with a plain message. */
export async function listModels(p: ProviderConfig): Promise<string[]> {
  const key = await readKey(p);
  const req = modelsRequest(formatOf(p.kind), p.baseUrl, key);
  let res: { status: number; body: number[] };
  try {
    res = await invoke('ai_http_request', { url: req.url, method: 'GET', headers: req.headers, allowPrivateNetwork: p.allowPrivateNetwork });
  } catch (e) {
    throw new Error(transportErrorText(errorText(e)));
  }
  const body = textOf(res.body);
  if (res.status >= 400) throw new Error(httpErrorText(res.status, body));
  return parseModels(body);
}
