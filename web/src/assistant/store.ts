// What the assistant keeps through the shell's key-value store: the chats with their messages, a
// to-do list per chat, prompt snippets and custom agents. Values read back are checked, so a file
// edited by hand or damaged costs only what is wrong in it.
import { invoke } from '../lib/bridge.ts';
import type { Attachment, ChatMessage, ToolCall, ToolResult } from './wire.ts';

export const SESSIONS_STORE = 'orvem-ai-sessions.json';
export const TODOS_STORE = 'orvem-ai-todos.json';
export const SNIPPETS_STORE = 'orvem-ai-snippets.json';
export const AGENTS_STORE = 'orvem-ai-agents.json';
const WRITE_DELAY_MS = 200;

export interface ChatSession {
  id: string;
  title: string;
  createdAt: number;
  updatedAt: number;
  providerId: string | null;
  model: string | null;
  agentId: string | null;
}

export interface Todo {
  id: string;
  text: string;
  done: boolean;
}

export interface Snippet {
  id: string;
  name: string;
  text: string;
}

export interface CustomAgent {
  id: string;
  name: string;
  systemPrompt: string;
  providerId: string | null;
  model: string | null;
  /** The tools it may ask for (each call still needs approval). */
  tools: string[];
}

const loaded = new Map<string, Promise<void>>();

function load(store: string): Promise<void> {
  let p = loaded.get(store);
  if (!p) {
    p = invoke('plugin:store|load', { store, autoSave: WRITE_DELAY_MS }).then(() => undefined);
    p.catch(() => loaded.delete(store));
    loaded.set(store, p);
  }
  return p;
}

async function get(store: string, key: string): Promise<unknown> {
  await load(store);
  return invoke<unknown>('plugin:store|get', { store, key });
}

async function set(store: string, key: string, value: unknown): Promise<void> {
  await load(store);
  await invoke('plugin:store|set', { store, key, value });
}

async function remove(store: string, key: string): Promise<void> {
  await load(store);
  await invoke('plugin:store|delete', { store, key });
}

export function newId(): string {
  const bytes = new Uint8Array(8);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

const isStr = (v: unknown, max = 1_000_000): v is string => typeof v === 'string' && v.length <= max;
const strOrNull = (v: unknown, max = 500): string | null => (isStr(v, max) ? v : null);
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function cleanSession(v: unknown): ChatSession | null {
  const r = v as Record<string, unknown>;
  if (!r || !isStr(r.id, 64) || !/^[A-Za-z0-9_-]+$/.test(r.id)) return null;
  return {
    id: r.id,
    title: isStr(r.title, 500) ? r.title : 'Chat',
    createdAt: num(r.createdAt),
    updatedAt: num(r.updatedAt),
    providerId: strOrNull(r.providerId, 64),
    model: strOrNull(r.model, 200),
    agentId: strOrNull(r.agentId, 64),
  };
}

function cleanAttachment(v: unknown): Attachment | null {
  const r = v as Record<string, unknown>;
  if (!r || !['terminal', 'file', 'selection'].includes(r.kind as string) || !isStr(r.label, 1000) || !isStr(r.text)) return null;
  return { kind: r.kind as Attachment['kind'], label: r.label, text: r.text };
}

function cleanCall(v: unknown): ToolCall | null {
  const r = v as Record<string, unknown>;
  if (!r || !isStr(r.id, 200) || !isStr(r.name, 200) || !r.input || typeof r.input !== 'object' || Array.isArray(r.input)) return null;
  return { id: r.id, name: r.name, input: r.input as Record<string, unknown> };
}

function cleanResult(v: unknown): ToolResult | null {
  const r = v as Record<string, unknown>;
  if (!r || !isStr(r.callId, 200) || !isStr(r.name, 200) || !isStr(r.output)) return null;
  return { callId: r.callId, name: r.name, output: r.output, isError: r.isError === true };
}

export function cleanMessage(v: unknown): ChatMessage | null {
  const r = v as Record<string, unknown>;
  if (!r) return null;
  if (r.role === 'user' && isStr(r.text)) {
    const attachments = Array.isArray(r.attachments) ? r.attachments.map(cleanAttachment).filter((a): a is Attachment => a !== null) : [];
    return attachments.length ? { role: 'user', text: r.text, attachments } : { role: 'user', text: r.text };
  }
  if (r.role === 'assistant' && isStr(r.text)) {
    const m: ChatMessage = { role: 'assistant', text: r.text };
    const calls = Array.isArray(r.toolCalls) ? r.toolCalls.map(cleanCall).filter((c): c is ToolCall => c !== null) : [];
    if (calls.length) m.toolCalls = calls;
    if (isStr(r.error, 10000)) m.error = r.error;
    if (r.stopped === true) m.stopped = true;
    if (isStr(r.model, 200)) m.model = r.model;
    return m;
  }
  if (r.role === 'tool' && Array.isArray(r.results)) {
    return { role: 'tool', results: r.results.map(cleanResult).filter((x): x is ToolResult => x !== null) };
  }
  return null;
}

function list<T>(v: unknown, clean: (x: unknown) => T | null): T[] {
  return Array.isArray(v) ? v.map(clean).filter((x): x is T => x !== null) : [];
}

// Chats

export async function loadSessions(): Promise<{ sessions: ChatSession[]; activeId: string | null }> {
  const sessions = list(await get(SESSIONS_STORE, 'sessions'), cleanSession);
  const active = await get(SESSIONS_STORE, 'activeId');
  return { sessions, activeId: typeof active === 'string' && sessions.some((s) => s.id === active) ? active : null };
}

export function saveSessions(sessions: ChatSession[], activeId: string | null): Promise<void> {
  return set(SESSIONS_STORE, 'sessions', sessions).then(() => set(SESSIONS_STORE, 'activeId', activeId));
}

export async function loadMessages(id: string): Promise<ChatMessage[]> {
  return list(await get(SESSIONS_STORE, `messages:${id}`), cleanMessage);
}

export function saveMessages(id: string, messages: ChatMessage[]): Promise<void> {
  return set(SESSIONS_STORE, `messages:${id}`, messages);
}

export async function deleteChatData(id: string): Promise<void> {
  await remove(SESSIONS_STORE, `messages:${id}`);
  await remove(TODOS_STORE, `todos:${id}`);
}

// To-dos

export async function loadTodos(chatId: string): Promise<Todo[]> {
  return list(await get(TODOS_STORE, `todos:${chatId}`), (v) => {
    const r = v as Record<string, unknown>;
    return r && isStr(r.id, 64) && isStr(r.text, 2000) ? { id: r.id, text: r.text, done: r.done === true } : null;
  });
}

export function saveTodos(chatId: string, todos: Todo[]): Promise<void> {
  return set(TODOS_STORE, `todos:${chatId}`, todos);
}

// Snippets

const PRESETS: Omit<Snippet, 'id'>[] = [
  { name: 'Explain the last output', text: 'Explain what the terminal output I attached means and what I should do next.' },
  { name: 'Fix the error', text: 'The command failed. Find the cause of the error and suggest the smallest fix.' },
  { name: 'Write a shell command', text: 'Write a single shell command that does the following, and explain each part briefly:\n' },
];

export async function loadSnippets(): Promise<Snippet[]> {
  let snippets = list(await get(SNIPPETS_STORE, 'snippets'), (v) => {
    const r = v as Record<string, unknown>;
    return r && isStr(r.id, 64) && isStr(r.name, 200) && isStr(r.text, 100000) ? { id: r.id, name: r.name, text: r.text } : null;
  });
  if ((await get(SNIPPETS_STORE, 'presets-seeded')) !== true) {
    snippets = [...PRESETS.map((p) => ({ id: newId(), ...p })), ...snippets];
    await set(SNIPPETS_STORE, 'snippets', snippets);
    await set(SNIPPETS_STORE, 'presets-seeded', true);
  }
  return snippets;
}

export function saveSnippets(snippets: Snippet[]): Promise<void> {
  return set(SNIPPETS_STORE, 'snippets', snippets);
}

// Agents

export function cleanAgent(v: unknown): CustomAgent | null {
  const r = v as Record<string, unknown>;
  if (!r || !isStr(r.id, 64) || !isStr(r.name, 200)) return null;
  return {
    id: r.id,
    name: r.name,
    systemPrompt: isStr(r.systemPrompt, 100000) ? r.systemPrompt : '',
    providerId: strOrNull(r.providerId, 64),
    model: strOrNull(r.model, 200),
    tools: Array.isArray(r.tools) ? r.tools.filter((t): t is string => isStr(t, 100)) : [],
  };
}

export async function loadAgents(): Promise<{ agents: CustomAgent[]; activeId: string | null }> {
  const agents = list(await get(AGENTS_STORE, 'customAgents'), cleanAgent);
  const active = await get(AGENTS_STORE, 'activeAgentId');
  return { agents, activeId: typeof active === 'string' && agents.some((a) => a.id === active) ? active : null };
}

export async function saveAgents(agents: CustomAgent[], activeId: string | null): Promise<void> {
  await set(AGENTS_STORE, 'customAgents', agents);
  await set(AGENTS_STORE, 'activeAgentId', activeId);
}
