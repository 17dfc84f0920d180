// A conversation with the agent as the page keeps it: what the person asked, and the events of each
// turn folded into items (text, tool calls with their results, errors). Everything here is text from
// the tool and stays text.

export type ChatEvent =
  | { kind: 'started'; session_id: string; model: string | null }
  | { kind: 'delta'; text: string }
  | { kind: 'toolUse'; id: string; name: string; input: unknown }
  | { kind: 'toolResult'; tool_use_id: string; output: string; is_error: boolean }
  | { kind: 'done'; session_id: string | null; usage: Usage | null }
  | { kind: 'error'; message: string };

export interface Usage {
  inputTokens: number;
  outputTokens: number;
  cacheReadInputTokens: number;
  cacheCreationInputTokens: number;
  numTurns: number;
  totalCostUsd: number | null;
}

export type Item =
  | { kind: 'user'; text: string; withTerminal?: boolean }
  | { kind: 'text'; text: string }
  | { kind: 'tool'; id: string; name: string; input: unknown; result?: { output: string; isError: boolean } }
  | { kind: 'error'; text: string; signIn?: boolean }
  | { kind: 'note'; text: string };

export interface Conversation {
  id: string;
  title: string;
  /** The folder of the first turn: the tool keeps its conversations per folder, so resuming needs it. */
  cwd: string | null;
  sessionId: string | null;
  model: string | null;
  updatedAt: number;
  items: Item[];
}

/** What changed: an item added at the end, or an existing one that grew. */
export type Change = { added: Item } | { updated: Item } | null;

const AUTH_PREFIX = 'CLAUDE_AUTH_REQUIRED: ';

export function newConversation(id: string, cwd: string | null, now: number): Conversation {
  return { id, title: 'New conversation', cwd, sessionId: null, model: null, updatedAt: now, items: [] };
}

/** The person's message; the first one names the conversation. */
export function addUserMessage(c: Conversation, text: string, withTerminal: boolean, now: number): Item {
  const item: Item = { kind: 'user', text, ...(withTerminal ? { withTerminal: true } : {}) };
  if (!c.items.some((i) => i.kind === 'user')) c.title = titleOf(text);
  c.items.push(item);
  c.updatedAt = now;
  return item;
}

export function titleOf(text: string): string {
  const line = text.replace(/\s+/g, ' ').trim();
  return line.length > 60 ? `${line.slice(0, 59)}…` : line || 'New conversation';
}

/** Folds one event of the running turn into the conversation. */
export function applyEvent(c: Conversation, e: ChatEvent): Change {
  if (!e || typeof e !== 'object') return null;
  const last = c.items[c.items.length - 1];
  switch (e.kind) {
    case 'started':
      if (typeof e.session_id === 'string') c.sessionId = e.session_id;
      return null;
    case 'delta': {
      if (typeof e.text !== 'string' || e.text === '') return null;
      if (last?.kind === 'text') {
        last.text += e.text;
        return { updated: last };
      }
      return push(c, { kind: 'text', text: e.text });
    }
    case 'toolUse':
      if (typeof e.id !== 'string' || typeof e.name !== 'string') return null;
      return push(c, { kind: 'tool', id: e.id, name: e.name, input: e.input ?? null });
    case 'toolResult': {
      const tool = [...c.items].reverse().find((i) => i.kind === 'tool' && i.id === e.tool_use_id);
      const result = { output: typeof e.output === 'string' ? e.output : '', isError: e.is_error === true };
      if (tool && tool.kind === 'tool') {
        tool.result = result;
        return { updated: tool };
      }
      return push(c, { kind: 'tool', id: String(e.tool_use_id), name: 'Tool', input: null, result });
    }
    case 'done': {
      if (typeof e.session_id === 'string') c.sessionId = e.session_id;
      const text = usageText(e.usage);
      return text ? push(c, { kind: 'note', text }) : null;
    }
    case 'error':
      return push(c, errorItem(typeof e.message === 'string' ? e.message : 'Claude Code failed.'));
    default:
      return null;
  }
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);

/** What a turn cost: "3 steps · 1,234 tokens in · 56 out · $0.0123"; "" without figures. */
export function usageText(u: Usage | null | undefined): string {
  if (!u || typeof u !== 'object') return '';
  const tokensIn = num(u.inputTokens) + num(u.cacheReadInputTokens) + num(u.cacheCreationInputTokens);
  const out = num(u.outputTokens);
  if (!tokensIn && !out) return '';
  const parts: string[] = [];
  if (num(u.numTurns) > 1) parts.push(`${num(u.numTurns)} steps`);
  parts.push(`${tokensIn.toLocaleString('en-US')} tokens in`, `${out.toLocaleString('en-US')} out`);
  if (typeof u.totalCostUsd === 'number' && Number.isFinite(u.totalCostUsd) && u.totalCostUsd > 0) parts.push(`$${u.totalCostUsd.toFixed(4)}`);
  return parts.join(' · ');
}

export function errorItem(message: string): Item {
  if (message.startsWith(AUTH_PREFIX)) return { kind: 'error', text: message.slice(AUTH_PREFIX.length), signIn: true };
  return { kind: 'error', text: message };
}

function push(c: Conversation, item: Item): Change {
  c.items.push(item);
  return { added: item };
}

/** A one-line view of a tool call's input: the command, file or pattern it names, if any. */
export function toolSummary(input: unknown): string {
  if (input && typeof input === 'object' && !Array.isArray(input)) {
    const o = input as Record<string, unknown>;
    for (const key of ['command', 'file_path', 'path', 'pattern', 'url', 'query', 'description']) {
      const v = o[key];
      if (typeof v === 'string' && v.trim()) return oneLine(v);
    }
  }
  if (typeof input === 'string') return oneLine(input);
  return '';
}

function oneLine(s: string): string {
  const line = s.replace(/\s+/g, ' ').trim();
  return line.length > 120 ? `${line.slice(0, 119)}…` : line;
}

/** The input in full, for the expanded view. */
export function toolInputText(input: unknown): string {
  if (input === null || input === undefined) return '';
  if (typeof input === 'string') return input;
  try {
    return JSON.stringify(input, null, 2);
  } catch {
    return String(input);
  }
}

// Keeping conversations between runs (the page's local storage): a bounded list, each bounded.

export const MAX_KEPT_CONVERSATIONS = 30;
const MAX_KEPT_ITEMS = 200;
const MAX_KEPT_TEXT = 20_000;

function clip(s: string): string {
  return s.length > MAX_KEPT_TEXT ? `${s.slice(0, MAX_KEPT_TEXT)}\n… (cut)` : s;
}

function keptItem(i: Item): Item {
  switch (i.kind) {
    case 'tool': {
      const input = toolInputText(i.input);
      return {
        ...i,
        input: input.length > MAX_KEPT_TEXT ? clip(input) : i.input,
        ...(i.result ? { result: { ...i.result, output: clip(i.result.output) } } : {}),
      };
    }
    default:
      return { ...i, text: clip(i.text) } as Item;
  }
}

/** Newest first, at most MAX_KEPT_CONVERSATIONS; only those with a session to resume. */
export function serialize(list: Conversation[]): string {
  const kept = list
    .filter((c) => c.sessionId && c.items.length > 0)
    .sort((a, b) => b.updatedAt - a.updatedAt)
    .slice(0, MAX_KEPT_CONVERSATIONS)
    .map((c) => ({ ...c, items: c.items.slice(-MAX_KEPT_ITEMS).map(keptItem) }));
  return JSON.stringify(kept);
}

const str = (v: unknown): v is string => typeof v === 'string';

function readItem(v: unknown): Item | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  switch (o.kind) {
    case 'user':
      return str(o.text) ? { kind: 'user', text: o.text, ...(o.withTerminal === true ? { withTerminal: true } : {}) } : null;
    case 'text':
    case 'note':
      return str(o.text) ? { kind: o.kind, text: o.text } : null;
    case 'error':
      return str(o.text) ? { kind: 'error', text: o.text, ...(o.signIn === true ? { signIn: true } : {}) } : null;
    case 'tool': {
      if (!str(o.id) || !str(o.name)) return null;
      const r = o.result as Record<string, unknown> | undefined;
      const result = r && typeof r === 'object' && str(r.output) ? { output: r.output, isError: r.isError === true } : undefined;
      return { kind: 'tool', id: o.id, name: o.name, input: o.input ?? null, ...(result ? { result } : {}) };
    }
    default:
      return null;
  }
}

/** Reads what serialize wrote; anything malformed is left out rather than trusted. */
export function deserialize(text: string | null): Conversation[] {
  if (!text) return [];
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(raw)) return [];
  const out: Conversation[] = [];
  for (const v of raw.slice(0, MAX_KEPT_CONVERSATIONS)) {
    if (!v || typeof v !== 'object') continue;
    const o = v as Record<string, unknown>;
    if (!str(o.id) || !str(o.sessionId) || !Array.isArray(o.items)) continue;
    out.push({
      id: o.id,
      title: str(o.title) ? o.title : 'Conversation',
      cwd: str(o.cwd) ? o.cwd : null,
      sessionId: o.sessionId,
      model: str(o.model) ? o.model : null,
      updatedAt: typeof o.updatedAt === 'number' && Number.isFinite(o.updatedAt) ? o.updatedAt : 0,
      items: o.items.map(readItem).filter((i): i is Item => i !== null),
    });
  }
  return out;
}
