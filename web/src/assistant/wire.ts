// The two streaming formats model providers speak: the Anthropic messages format and the OpenAI
// chat-completions format (OpenAI, OpenRouter, local servers and other compatible endpoints).
// Requests are built from the chat as this program keeps it; streamed answers are decoded into text
// and tool calls. Pure: nothing here talks to the back end.
import type { SseEvent } from './sse.ts';

export type WireFormat = 'anthropic' | 'openai';

export interface Attachment {
  kind: 'terminal' | 'file' | 'selection';
  label: string;
  text: string;
}

export interface ToolCall {
  id: string;
  name: string;
  input: Record<string, unknown>;
}

export interface ToolResult {
  callId: string;
  name: string;
  output: string;
  isError: boolean;
}

export type ChatMessage =
  | { role: 'user'; text: string; attachments?: Attachment[] }
  | { role: 'assistant'; text: string; toolCalls?: ToolCall[]; error?: string; stopped?: boolean; model?: string }
  | { role: 'tool'; results: ToolResult[] };

export interface ToolSpec {
  name: string;
  description: string;
  parameters: Record<string, unknown>;
}

export interface ChatRequestInput {
  baseUrl: string;
  apiKey: string | null;
  model: string;
  system: string;
  messages: ChatMessage[];
  tools: ToolSpec[];
  maxTokens?: number;
}

export interface RequestSpec {
  url: string;
  headers: Record<string, string>;
  body: string;
}

export const ANTHROPIC_VERSION = '2023-06-01';

function joinUrl(base: string, path: string): string {
  return base.trim().replace(/\/+$/, '') + path;
}

/** What the person typed with what they attached, as the model reads it. */
export function userText(m: { text: string; attachments?: Attachment[] }): string {
  const parts: string[] = [];
  for (const a of m.attachments ?? []) {
    const fence = a.text.includes('```') ? '~~~~' : '```';
    parts.push(`${a.label}:\n${fence}\n${a.text}\n${fence}`);
  }
  parts.push(m.text);
  return parts.join('\n\n');
}

/**
 * The messages that can be sent: failed or empty answers are left out, and a tool call whose result
 * never came (the run was stopped) gets one saying so, as both formats require a result per call.
 */
function sendable(messages: ChatMessage[]): ChatMessage[] {
  const out: ChatMessage[] = [];
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i];
    if (m.role === 'assistant') {
      const calls = m.toolCalls ?? [];
      if (!m.text && calls.length === 0) continue;
      out.push(m);
      if (calls.length > 0) {
        const next = messages[i + 1];
        const got = next?.role === 'tool' ? next.results : [];
        const missing = calls.filter((c) => !got.some((r) => r.callId === c.id));
        if (missing.length > 0) {
          const results = [...got, ...missing.map((c) => ({ callId: c.id, name: c.name, output: 'Not run: the person stopped the answer.', isError: true }))];
          out.push({ role: 'tool', results });
          if (next?.role === 'tool') i++;
        }
      }
    } else {
      out.push(m);
    }
  }
  return out;
}

export function buildChatRequest(format: WireFormat, input: ChatRequestInput): RequestSpec {
  return format === 'anthropic' ? anthropicRequest(input) : openaiRequest(input);
}

function anthropicRequest(input: ChatRequestInput): RequestSpec {
  type Block = Record<string, unknown>;
  const messages: { role: 'user' | 'assistant'; content: Block[] }[] = [];
  const add = (role: 'user' | 'assistant', blocks: Block[]) => {
    const last = messages[messages.length - 1];
    // The format wants turns to alternate: consecutive turns of one side become one.
    if (last && last.role === role) last.content.push(...blocks);
    else messages.push({ role, content: blocks });
  };
  for (const m of sendable(input.messages)) {
    if (m.role === 'user') add('user', [{ type: 'text', text: userText(m) }]);
    else if (m.role === 'assistant') {
      const blocks: Block[] = [];
      if (m.text) blocks.push({ type: 'text', text: m.text });
      for (const c of m.toolCalls ?? []) blocks.push({ type: 'tool_use', id: c.id, name: c.name, input: c.input });
      add('assistant', blocks);
    } else {
      add(
        'user',
        m.results.map((r) => ({ type: 'tool_result', tool_use_id: r.callId, content: r.output, ...(r.isError ? { is_error: true } : {}) })),
      );
    }
  }
  const body: Record<string, unknown> = { model: input.model, max_tokens: input.maxTokens ?? 8192, stream: true, messages };
  if (input.system) body.system = input.system;
  if (input.tools.length > 0) body.tools = input.tools.map((t) => ({ name: t.name, description: t.description, input_schema: t.parameters }));
  const headers: Record<string, string> = {
    'content-type': 'application/json',
    accept: 'text/event-stream',
    'anthropic-version': ANTHROPIC_VERSION,
  };
  if (input.apiKey) headers['x-api-key'] = input.apiKey;
  return { url: joinUrl(input.baseUrl, '/v1/messages'), headers, body: JSON.stringify(body) };
}

function openaiRequest(input: ChatRequestInput): RequestSpec {
  const messages: Record<string, unknown>[] = [];
  if (input.system) messages.push({ role: 'system', content: input.system });
  for (const m of sendable(input.messages)) {
    if (m.role === 'user') messages.push({ role: 'user', content: userText(m) });
    else if (m.role === 'assistant') {
      const msg: Record<string, unknown> = { role: 'assistant', content: m.text || null };
      const calls = m.toolCalls ?? [];
      if (calls.length > 0)
        msg.tool_calls = calls.map((c) => ({ id: c.id, type: 'function', function: { name: c.name, arguments: JSON.stringify(c.input) } }));
      messages.push(msg);
    } else {
      for (const r of m.results) messages.push({ role: 'tool', tool_call_id: r.callId, content: r.output });
    }
  }
  const body: Record<string, unknown> = { model: input.model, stream: true, messages };
  if (input.tools.length > 0)
    body.tools = input.tools.map((t) => ({ type: 'function', function: { name: t.name, description: t.description, parameters: t.parameters } }));
  const headers: Record<string, string> = { 'content-type': 'application/json', accept: 'text/event-stream' };
  if (input.apiKey) headers.authorization = `Bearer ${input.apiKey}`;
  return { url: joinUrl(input.baseUrl, '/chat/completions'), headers, body: JSON.stringify(body) };
}

/** The request that lists a provider's models. */
export function modelsRequest(format: WireFormat, baseUrl: string, apiKey: string | null): { url: string; headers: Record<string, string> } {
  if (format === 'anthropic') {
    const headers: Record<string, string> = { 'anthropic-version': ANTHROPIC_VERSION };
    if (apiKey) headers['x-api-key'] = apiKey;
    return { url: joinUrl(baseUrl, '/v1/models?limit=1000'), headers };
  }
  return { url: joinUrl(baseUrl, '/models'), headers: apiKey ? { authorization: `Bearer ${apiKey}` } : {} };
}

/** Model ids from a models listing; both formats answer {data: [{id}]}. */
export function parseModels(body: string): string[] {
  let v: unknown;
  try {
    v = JSON.parse(body);
  } catch {
    return [];
  }
  const data = (v as { data?: unknown; models?: unknown })?.data ?? (v as { models?: unknown })?.models;
  if (!Array.isArray(data)) return [];
  const ids = new Set<string>();
  for (const m of data) {
    const id = (m as { id?: unknown; name?: unknown })?.id ?? (m as { name?: unknown })?.name;
    if (typeof id === 'string' && id.length > 0 && id.length <= 200) ids.add(id);
  }
  return [...ids].sort((a, b) => a.localeCompare(b));
}

export interface StreamOutcome {
  text: string;
  toolCalls: ToolCall[];
  stopReason: string | null;
  error: string | null;
}

function parseInput(text: string): Record<string, unknown> {
  if (!text.trim()) return {};
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : { value: v };
  } catch {
    return { _unparsed: text };
  }
}

/** Decodes one streamed answer, event by event. */
export class StreamDecoder {
  private text = '';
  private stopReason: string | null = null;
  private error: string | null = null;
  private readonly calls = new Map<number, { id: string; name: string; json: string }>();
  private seq = 0;

  constructor(private readonly format: WireFormat) {}

  /** Takes one event; returns the text it adds to the answer. */
  feed(ev: SseEvent): string {
    if (this.format === 'openai' && ev.data.trim() === '[DONE]') return '';
    let v: Record<string, unknown>;
    try {
      v = JSON.parse(ev.data);
    } catch {
      return '';
    }
    if (!v || typeof v !== 'object') return '';
    return this.format === 'anthropic' ? this.anthropic(v) : this.openai(v);
  }

  outcome(): StreamOutcome {
    const toolCalls = [...this.calls.entries()]
      .sort((a, b) => a[0] - b[0])
      .map(([, c]) => ({ id: c.id, name: c.name, input: parseInput(c.json) }));
    return { text: this.text, toolCalls, stopReason: this.stopReason, error: this.error };
  }

  private newId(): string {
    return `call_${Date.now().toString(36)}_${this.seq++}`;
  }

  private anthropic(v: Record<string, unknown>): string {
    const type = v.type;
    if (type === 'content_block_start') {
      const block = v.content_block as Record<string, unknown> | undefined;
      const index = Number(v.index ?? 0);
      if (block?.type === 'tool_use') {
        this.calls.set(index, { id: String(block.id ?? this.newId()), name: String(block.name ?? ''), json: '' });
      } else if (block?.type === 'text' && typeof block.text === 'string' && block.text) {
        this.text += block.text;
        return block.text;
      }
    } else if (type === 'content_block_delta') {
      const d = v.delta as Record<string, unknown> | undefined;
      if (d?.type === 'text_delta' && typeof d.text === 'string') {
        this.text += d.text;
        return d.text;
      }
      if (d?.type === 'input_json_delta' && typeof d.partial_json === 'string') {
        const c = this.calls.get(Number(v.index ?? 0));
        if (c) c.json += d.partial_json;
      }
    } else if (type === 'message_delta') {
      const d = v.delta as Record<string, unknown> | undefined;
      if (typeof d?.stop_reason === 'string') this.stopReason = d.stop_reason;
    } else if (type === 'error') {
      this.error = providerMessage(v) ?? 'The provider reported an error.';
    }
    return '';
  }

  private openai(v: Record<string, unknown>): string {
    if (v.error) {
      this.error = providerMessage(v) ?? 'The provider reported an error.';
      return '';
    }
    const choice = (Array.isArray(v.choices) ? v.choices[0] : undefined) as Record<string, unknown> | undefined;
    if (!choice) return '';
    if (typeof choice.finish_reason === 'string') this.stopReason = choice.finish_reason;
    const delta = choice.delta as Record<string, unknown> | undefined;
    let added = '';
    if (typeof delta?.content === 'string') {
      this.text += delta.content;
      added = delta.content;
    }
    if (Array.isArray(delta?.tool_calls)) {
      for (const tc of delta.tool_calls as Record<string, unknown>[]) {
        const index = Number(tc.index ?? 0);
        const fn = (tc.function ?? {}) as Record<string, unknown>;
        let c = this.calls.get(index);
        if (!c) {
          c = { id: typeof tc.id === 'string' && tc.id ? tc.id : this.newId(), name: '', json: '' };
          this.calls.set(index, c);
        }
        if (typeof fn.name === 'string') c.name += fn.name;
        if (typeof fn.arguments === 'string') c.json += fn.arguments;
      }
    }
    return added;
  }
}

/** The message inside a provider's error body, in either format. */
export function providerMessage(v: unknown): string | null {
  const e = (v as { error?: unknown })?.error;
  if (typeof e === 'string') return e;
  const m = (e as { message?: unknown })?.message;
  if (typeof m === 'string' && m.trim()) return m.trim();
  const top = (v as { message?: unknown })?.message;
  return typeof top === 'string' && top.trim() ? top.trim() : null;
}

/** A failed answer (status 400 and above) in plain words. */
export function httpErrorText(status: number, body: string): string {
  let detail: string | null = null;
  try {
    detail = providerMessage(JSON.parse(body));
  } catch {
    const t = body.trim();
    detail = t ? t.slice(0, 300) : null;
  }
  const tail = detail ? `: ${detail}` : '.';
  if (status === 401 || status === 403) return `The provider refused the API key (HTTP ${status})${tail} Check the key in Settings › Assistant.`;
  if (status === 429) return `The provider is rate limiting requests (HTTP 429)${tail} Wait a moment and retry.`;
  if (status === 404) return `The provider does not know this address or model (HTTP 404)${tail}`;
  if (status >= 500) return `The provider had a server error (HTTP ${status})${tail}`;
  return `The provider refused the request (HTTP ${status})${tail}`;
}

/** A failure of the back end's request (address rules, connection) in plain words. */
export function transportErrorText(text: string): string {
  if (/requires explicit opt-in/.test(text))
    return `Refused address: ${text}. Turn on “Allow private network” for this provider in Settings › Assistant if you run the model server yourself.`;
  if (/^host not allowed|^scheme not allowed|^userinfo|^invalid url|^missing host/.test(text)) return `Refused address: ${text}`;
  return `Could not reach the provider: ${text}`;
}
