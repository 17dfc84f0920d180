// JSON-RPC 2.0 as language servers speak it, over any way of sending one message's text. Messages go
// out one at a time, each after the previous one was handed over: the host writes each send from a
// pool of threads, so two sends in flight could reach the server in the wrong order (a didChange
// before the one it follows).

export class RpcError extends Error {
  constructor(
    readonly code: number,
    message: string,
    readonly data?: unknown,
  ) {
    super(message);
  }
}

export const METHOD_NOT_FOUND = -32601;
export const REQUEST_CANCELLED = -32800;

type Id = number | string;

interface Pending {
  resolve(v: unknown): void;
  reject(e: unknown): void;
  method: string;
}

export interface RpcHandlers {
  notification?(method: string, params: unknown): void;
  /** The reply to a request of the server's; a thrown RpcError becomes an error reply. */
  request?(method: string, params: unknown): unknown;
}

export class RpcConnection {
  private nextId = 1;
  private readonly pending = new Map<Id, Pending>();
  private queue: Promise<void> = Promise.resolve();
  private closedWith: Error | null = null;

  constructor(
    private readonly write: (text: string) => Promise<unknown>,
    private readonly handlers: RpcHandlers = {},
  ) {}

  get closed(): boolean {
    return this.closedWith !== null;
  }

  request<T>(method: string, params?: unknown): Promise<T> {
    if (this.closedWith) return Promise.reject(this.closedWith);
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject, method });
      this.post({ jsonrpc: '2.0', id, method, params }).catch((e) => {
        this.pending.delete(id);
        reject(e);
      });
    });
  }

  /** A request with a way to withdraw it: the server is told, and the promise rejects. */
  cancellable<T>(method: string, params?: unknown): { result: Promise<T>; cancel(): void } {
    const id = this.nextId;
    const result = this.request<T>(method, params);
    return {
      result,
      cancel: () => {
        const p = this.pending.get(id);
        if (!p) return;
        this.pending.delete(id);
        p.reject(new RpcError(REQUEST_CANCELLED, 'cancelled'));
        void this.notify('$/cancelRequest', { id }).catch(() => undefined);
      },
    };
  }

  notify(method: string, params?: unknown): Promise<void> {
    if (this.closedWith) return Promise.reject(this.closedWith);
    return this.post({ jsonrpc: '2.0', method, params });
  }

  /** One message body from the server. Text that is not a JSON-RPC message is passed over. */
  receive(text: string): void {
    let msg: Record<string, unknown>;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (!msg || typeof msg !== 'object' || Array.isArray(msg)) return;
    const hasId = typeof msg.id === 'number' || typeof msg.id === 'string';
    if (typeof msg.method === 'string') {
      if (hasId) void this.answer(msg.id as Id, msg.method, msg.params);
      else {
        try {
          this.handlers.notification?.(msg.method, msg.params);
        } catch (e) {
          console.error(`handling ${msg.method} failed:`, e);
        }
      }
      return;
    }
    if (!hasId) return;
    const p = this.pending.get(msg.id as Id);
    if (!p) return;
    this.pending.delete(msg.id as Id);
    const err = msg.error as { code?: unknown; message?: unknown; data?: unknown } | undefined;
    if (err && typeof err === 'object') {
      p.reject(new RpcError(typeof err.code === 'number' ? err.code : -32603, typeof err.message === 'string' ? err.message : `${p.method} failed`, err.data));
    } else {
      p.resolve(msg.result ?? null);
    }
  }

  /** Every request still waiting fails with `reason`; nothing more is sent. */
  close(reason: Error): void {
    if (this.closedWith) return;
    this.closedWith = reason;
    for (const p of this.pending.values()) p.reject(reason);
    this.pending.clear();
  }

  private async answer(id: Id, method: string, params: unknown): Promise<void> {
    let reply: Record<string, unknown>;
    try {
      if (!this.handlers.request) throw new RpcError(METHOD_NOT_FOUND, `unhandled method ${method}`);
      const result = await this.handlers.request(method, params);
      reply = { jsonrpc: '2.0', id, result: result ?? null };
    } catch (e) {
      const code = e instanceof RpcError ? e.code : -32603;
      reply = { jsonrpc: '2.0', id, error: { code, message: e instanceof Error ? e.message : String(e) } };
    }
    if (!this.closedWith) await this.post(reply).catch(() => undefined);
  }

  private post(msg: unknown): Promise<void> {
    const text = JSON.stringify(msg);
    const sent = this.queue.then(() => {
      if (this.closedWith) throw this.closedWith;
      return this.write(text);
    });
    this.queue = sent.then(
      () => undefined,
      () => undefined,
    );
    return sent.then(() => undefined);
  }
}
