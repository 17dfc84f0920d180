// The agent's commands on the back end, typed as the page uses them.
import { channel, invoke, type OrvemChannel } from '../lib/bridge.ts';
import type { ChatEvent } from './transcript.ts';

/** null when the tool is not installed. */
export interface AgentStatus {
  path: string;
  loggedIn: boolean;
  email: string | null;
}

export type LoginEvent = { kind: 'url'; url: string } | { kind: 'done' } | { kind: 'error'; message: string };

export interface Plugin {
  id: string;
  name: string;
  marketplace: string;
  version: string;
  scope: string;
  enabled: boolean;
  mcpServerCount: number;
}

export interface Marketplace {
  name: string;
  source: string;
  origin: string;
}

export interface Skill {
  name: string;
  description: string;
  path: string;
}

export interface ConnectorInput {
  name: string;
  kind: 'remote' | 'local';
  value: string;
  transport?: 'http' | 'sse';
  scope: 'user' | 'project';
  cwd?: string;
}

// The reply can overtake the last events on their way in; the channel stays open a moment for them.
function closeLater(ch: { close(): void }): void {
  setTimeout(() => ch.close(), 2000);
}

export const AGENTS = ['claude', 'codex', 'gemini'] as const;
export type AgentName = (typeof AGENTS)[number];

export const detect = () => invoke<AgentStatus | null>('claude_code_detect');
export const logout = () => invoke<null>('claude_logout');
export const submitLoginCode = (code: string) => invoke<null>('claude_login_submit_code', { code });

/** Runs a sign-in; its events arrive on `onEvent` while the promise waits for the tool to end. */
export async function login(onEvent: (e: LoginEvent) => void): Promise<void> {
  const ch = channel<LoginEvent>(onEvent);
  try {
    await invoke<null>('claude_login', { onEvent: ch });
  } finally {
    closeLater(ch);
  }
}

export interface SendOptions {
  id: string;
  prompt: string;
  cwd?: string | null;
  resume?: string | null;
  model?: string | null;
  terminalSnapshot?: string | null;
}

/** One turn; resolves when the tool has ended, rejects with its error (also sent as an event). */
export async function send(o: SendOptions, onEvent: (e: ChatEvent) => void): Promise<void> {
  const ch: OrvemChannel<ChatEvent> = channel<ChatEvent>(onEvent);
  const args: Record<string, unknown> = { id: o.id, prompt: o.prompt, onEvent: ch };
  if (o.cwd) args.cwd = o.cwd;
  if (o.resume) args.resume = o.resume;
  if (o.model) args.model = o.model;
  if (o.terminalSnapshot) args.terminalSnapshot = o.terminalSnapshot;
  try {
    await invoke<null>('claude_chat_send', args);
  } finally {
    closeLater(ch);
  }
}

export const cancel = (id: string) => invoke<null>('claude_chat_cancel', { id });

export const addConnector = (input: ConnectorInput) => invoke<null>('claude_mcp_add', { input });
export const listPlugins = () => invoke<Plugin[]>('claude_plugins_list');
export const setPluginEnabled = (plugin: string, enabled: boolean) => invoke<null>('claude_plugin_set_enabled', { plugin, enabled });
export const listMarketplaces = () => invoke<Marketplace[]>('claude_marketplaces_list');
export const addMarketplace = (source: string) => invoke<null>('claude_marketplace_add', { source });
export const removeMarketplace = (name: string) => invoke<null>('claude_marketplace_remove', { name });
export const listSkills = () => invoke<Skill[]>('skills_list');
export const readSkill = (path: string) => invoke<string>('skills_read', { path });

export const hooksStatus = (agent: AgentName) => invoke<boolean>('agent_hooks_status', { agent });
export const enableHooks = (agent: AgentName) => invoke<null>('agent_enable_hooks', { agent });
export const disableHooks = (agent: AgentName) => invoke<null>('agent_disable_hooks', { agent });
