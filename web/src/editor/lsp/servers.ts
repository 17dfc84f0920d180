// The language servers of the open files: one per server kind and project root, started on the first
// file that needs it, told of every open file, and watched for its end. A server that ends (it
// crashed, or went past its memory budget and was killed) says so and waits for a restart.
import { channel, errorText, invoke, type OrvemChannel } from '../../lib/bridge.ts';
import { dirName, type ServerKey } from '../languages.ts';
import { readSetting, onSetting } from '../../settings/extra.ts';
import { isUntrustedError, onTrustChanged } from '../../workspace/trust.ts';
import { lspEnabledServers, type EnabledServers } from '../settings.ts';
import type { LspDiagnostic } from './protocol.ts';
import { RpcConnection, RpcError, METHOD_NOT_FOUND } from './rpc.ts';
import { fileUri, pathOfUri } from './uri.ts';

interface ServerSpec {
  command: string;
  args: string[];
  markers: string[];
}

const SPECS: Record<ServerKey, ServerSpec> = {
  clangd: { command: 'clangd', args: [], markers: ['compile_commands.json', 'compile_flags.txt', '.clangd', '.git'] },
  typescript: { command: 'typescript-language-server', args: ['--stdio'], markers: ['tsconfig.json', 'jsconfig.json', 'package.json', '.git'] },
  'rust-analyzer': { command: 'rust-analyzer', args: [], markers: ['Cargo.toml', '.git'] },
  pyright: { command: 'pyright-langserver', args: ['--stdio'], markers: ['pyproject.toml', 'pyrightconfig.json', 'setup.py', 'setup.cfg', '.git'] },
  gopls: { command: 'gopls', args: [], markers: ['go.work', 'go.mod', '.git'] },
};

export function serverCommand(key: ServerKey): string {
  return SPECS[key].command;
}

export type ServerStatus =
  | { state: 'starting' }
  | { state: 'ready' }
  | { state: 'exited'; detail: string }
  | { state: 'failed'; detail: string }
  /** Not started: the back end starts no server for a folder the user has not trusted. */
  | { state: 'untrusted'; detail: string };

/** What a server needs of an open file. */
export interface ServerDoc {
  readonly path: string;
  readonly languageId: string;
  version: number;
  text(): string;
}

// Diagnostics of every file, as the servers last published them.
type DiagListener = (path: string, diags: LspDiagnostic[]) => void;
const diagnostics = new Map<string, { server: LspServer; diags: LspDiagnostic[] }>();
const diagListeners = new Set<DiagListener>();

export function onDiagnostics(l: DiagListener): () => void {
  diagListeners.add(l);
  return () => diagListeners.delete(l);
}

export function allDiagnostics(): Array<{ path: string; server: string; diags: LspDiagnostic[] }> {
  return [...diagnostics].map(([path, d]) => ({ path, server: d.server.label, diags: d.diags }));
}

export function diagnosticsOf(path: string): LspDiagnostic[] {
  return diagnostics.get(path)?.diags ?? [];
}

function publish(server: LspServer, path: string, diags: LspDiagnostic[]): void {
  if (diags.length === 0) diagnostics.delete(path);
  else diagnostics.set(path, { server, diags });
  for (const l of diagListeners) l(path, diags);
}

function clearOf(server: LspServer): void {
  for (const [path, d] of [...diagnostics]) if (d.server === server) publish(server, path, []);
}

const servers = new Map<string, LspServer>();
const serverListeners = new Set<() => void>();

// A folder trusted meanwhile gets its servers.
onTrustChanged(() => {
  for (const s of [...servers.values()]) if (s.status.state === 'untrusted') s.restart();
});

export function onServersChanged(l: () => void): () => void {
  serverListeners.add(l);
  return () => serverListeners.delete(l);
}

function serversChanged(): void {
  for (const l of serverListeners) l();
}

export function runningServers(): LspServer[] {
  return [...servers.values()];
}

let enabled: Promise<EnabledServers> | null = null;
function enabledServers(): Promise<EnabledServers> {
  if (!enabled) {
    enabled = readSetting(lspEnabledServers);
    void onSetting(lspEnabledServers, (v) => {
      enabled = Promise.resolve(v);
      // A server turned off ends with its files' diagnostics.
      for (const s of [...servers.values()]) if (!v[s.key]) s.stop('turned off in Settings');
    }).catch(() => undefined);
  }
  return enabled;
}

const detected = new Map<ServerKey, Promise<string | null>>();

/** The server for a file, started if need be; null when none is enabled and installed for it. */
export async function serverFor(key: ServerKey, path: string): Promise<LspServer | null> {
  if (!(await enabledServers())[key]) return null;
  const spec = SPECS[key];
  let found = detected.get(key);
  if (!found) {
    found = invoke<string | null>('lsp_detect', { command: spec.command }).catch(() => null);
    detected.set(key, found);
  }
  const binary = await found;
  if (!binary) {
    // Installed later: found on the next file.
    detected.delete(key);
    return null;
  }
  const root = (await invoke<string | null>('lsp_resolve_root', { path, markers: spec.markers }).catch(() => null)) ?? dirName(path);
  const id = `${key}\n${root}`;
  let server = servers.get(id);
  if (!server) {
    server = new LspServer(key, spec, binary, root);
    servers.set(id, server);
    serversChanged();
    server.start();
  }
  return server;
}

let hostPid: Promise<number | null> | null = null;

export class LspServer {
  status: ServerStatus = { state: 'starting' };
  capabilities: Record<string, unknown> = {};
  private conn: RpcConnection | null = null;
  private id: number | null = null;
  private channels: OrvemChannel<unknown>[] = [];
  private readonly docs = new Map<string, ServerDoc>();
  private ready: Promise<void> | null = null;
  private readonly statusListeners = new Set<() => void>();
  private stopped = false;
  private generation = 0;

  constructor(
    readonly key: ServerKey,
    private readonly spec: ServerSpec,
    private readonly binary: string,
    readonly root: string,
  ) {}

  get label(): string {
    return this.spec.command;
  }

  onStatus(l: () => void): () => void {
    this.statusListeners.add(l);
    return () => this.statusListeners.delete(l);
  }

  /** Resolves once the server answered initialize; rejects when it could not start. */
  whenReady(): Promise<void> {
    return this.ready ?? Promise.reject(new Error('not started'));
  }

  start(): void {
    this.stopped = false;
    const generation = ++this.generation;
    this.setStatus({ state: 'starting' });
    this.ready = this.run(generation);
    this.ready.catch((e) => {
      if (generation !== this.generation) return;
      if (this.status.state !== 'starting') return;
      const detail = errorText(e);
      this.setStatus({ state: isUntrustedError(detail) ? 'untrusted' : 'failed', detail });
    });
  }

  restart(): void {
    const id = `${this.key}\n${this.root}`;
    if (!servers.has(id)) servers.set(id, this);
    this.shutdownProcess();
    clearOf(this);
    this.start();
  }

  /** Ends the server for good (turned off in the settings, or its last file closed). */
  stop(reason?: string): void {
    this.stopped = true;
    this.generation++;
    this.shutdownProcess();
    clearOf(this);
    for (const [id, s] of servers) if (s === this) servers.delete(id);
    if (reason) this.setStatus({ state: 'exited', detail: reason });
    serversChanged();
  }

  async request<T>(method: string, params: unknown): Promise<T> {
    await this.whenReady();
    if (!this.conn) throw new Error(`${this.label} is not running`);
    return this.conn.request<T>(method, params);
  }

  cancellable<T>(method: string, params: unknown): { result: Promise<T>; cancel(): void } {
    if (!this.conn || this.status.state !== 'ready') return { result: Promise.reject(new Error(`${this.label} is not ready`)), cancel() {} };
    return this.conn.cancellable<T>(method, params);
  }

  notify(method: string, params: unknown): void {
    if (!this.conn || this.status.state !== 'ready') return;
    this.conn.notify(method, params).catch((e) => console.debug(`${method} to ${this.label} failed:`, e));
  }

  open(doc: ServerDoc): void {
    this.docs.set(doc.path, doc);
    if (this.status.state === 'ready') this.sendOpen(doc);
  }

  close(path: string): void {
    if (!this.docs.delete(path)) return;
    this.notify('textDocument/didClose', { textDocument: { uri: fileUri(path) } });
    publish(this, path, []);
    // A server without files is ended; the next file starts it again.
    if (this.docs.size === 0) this.stop();
  }

  private sendOpen(doc: ServerDoc): void {
    this.notify('textDocument/didOpen', { textDocument: { uri: fileUri(doc.path), languageId: doc.languageId, version: doc.version, text: doc.text() } });
  }

  private setStatus(s: ServerStatus): void {
    this.status = s;
    for (const l of this.statusListeners) l();
    serversChanged();
  }

  private shutdownProcess(): void {
    const id = this.id;
    this.id = null;
    this.conn?.close(new Error(`${this.label} was stopped`));
    this.conn = null;
    for (const c of this.channels) c.close();
    this.channels = [];
    if (id !== null) void invoke('lsp_kill', { id }).catch(() => undefined);
  }

  private async run(generation: number): Promise<void> {
    const decoder = new TextDecoder();
    let conn: RpcConnection | null = null;
    const onMessage = channel<unknown>((m) => {
      const text = m instanceof Uint8Array || m instanceof ArrayBuffer ? decoder.decode(m) : typeof m === 'string' ? m : JSON.stringify(m);
      conn?.receive(text);
    });
    const onExit = channel<unknown>((m) => this.exited(generation, m));
    this.channels = [onMessage, onExit];
    hostPid ??= invoke<number>('lsp_host_pid').catch(() => null);
    const id = await invoke<number>('lsp_spawn', {
      command: this.binary,
      args: this.spec.args,
      env: {},
      root: this.root,
      onMessage,
      onExit,
    }).catch((e) => {
      onMessage.close();
      onExit.close();
      throw e;
    });
    if (generation !== this.generation) {
      void invoke('lsp_kill', { id }).catch(() => undefined);
      throw new Error('replaced');
    }
    this.id = id;
    conn = new RpcConnection((text) => invoke('lsp_send', { id, message: text }), {
      notification: (method, params) => this.notification(method, params),
      request: (method, params) => this.serverRequest(method, params),
    });
    this.conn = conn;
    const init = await conn.request<{ capabilities?: Record<string, unknown> }>('initialize', {
      processId: await hostPid,
      clientInfo: { name: 'Orvem' },
      rootUri: fileUri(this.root),
      rootPath: this.root,
      workspaceFolders: [{ uri: fileUri(this.root), name: this.root.split('/').pop() || this.root }],
      capabilities: {
        general: { positionEncodings: ['utf-16'] },
        workspace: { workspaceFolders: true, configuration: true, applyEdit: false },
        window: { workDoneProgress: false },
        textDocument: {
          synchronization: { didSave: true, willSave: false, dynamicRegistration: false },
          publishDiagnostics: { relatedInformation: false, versionSupport: false },
          hover: { contentFormat: ['plaintext', 'markdown'] },
          completion: {
            completionItem: { snippetSupport: false, documentationFormat: ['plaintext', 'markdown'], insertReplaceSupport: false },
            contextSupport: true,
          },
          definition: { linkSupport: true },
          rename: { prepareSupport: true },
          formatting: {},
        },
      },
      initializationOptions: this.key === 'clangd' ? { clangdFileStatus: false } : undefined,
    });
    if (generation !== this.generation) throw new Error('replaced');
    this.capabilities = init?.capabilities ?? {};
    await conn.notify('initialized', {});
    this.setStatus({ state: 'ready' });
    for (const doc of this.docs.values()) this.sendOpen(doc);
  }

  private exited(generation: number, info: unknown): void {
    if (generation !== this.generation || this.stopped) return;
    const o = (info && typeof info === 'object' ? info : {}) as { code?: unknown; reason?: unknown; stderrTail?: unknown };
    this.conn?.close(new Error(`${this.label} ended`));
    this.conn = null;
    this.id = null;
    for (const c of this.channels) c.close();
    this.channels = [];
    clearOf(this);
    const reason = typeof o.reason === 'string' && o.reason ? o.reason : typeof o.code === 'number' ? `exit code ${o.code}` : 'ended by a signal';
    this.setStatus({ state: 'exited', detail: reason });
  }

  private notification(method: string, params: unknown): void {
    if (method !== 'textDocument/publishDiagnostics') return;
    const p = params as { uri?: unknown; diagnostics?: unknown };
    if (typeof p?.uri !== 'string' || !Array.isArray(p.diagnostics)) return;
    const path = pathOfUri(p.uri);
    if (!path) return;
    publish(this, path, p.diagnostics as LspDiagnostic[]);
  }

  private serverRequest(method: string, params: unknown): unknown {
    switch (method) {
      case 'workspace/configuration': {
        const items = (params as { items?: unknown[] })?.items;
        return Array.isArray(items) ? items.map(() => null) : [];
      }
      case 'client/registerCapability':
      case 'client/unregisterCapability':
      case 'window/workDoneProgress/create':
        return null;
      case 'window/showMessageRequest':
        // The server's own buttons are not offered: nothing it sends chooses an action here.
        return null;
      case 'workspace/workspaceFolders':
        return [{ uri: fileUri(this.root), name: this.root }];
      default:
        throw new RpcError(METHOD_NOT_FOUND, `unhandled method ${method}`);
    }
  }
}
