// Typed access to the page API the host injects into every page (window.__ORVEM__). Commands
// reply with JSON or reject with the error text; channels carry a command's stream back.

/**
 * A channel of the host's. Each message counts against the channel's budget on the host until it is
 * consumed: when its handler returns, or when the promise the handler returns settles (a handler
 * that hands the message on to slower work returns one, so that the host waits for that work).
 */
export interface OrvemChannel<T = unknown> {
  readonly id: number;
  onmessage: ((message: T) => void | Promise<unknown>) | null;
  close(): void;
}

export interface OrvemEvent<T> {
  event: string;
  id: number;
  payload: T;
}

interface PageApi {
  invoke(cmd: string, args?: unknown, options?: { headers?: Record<string, string> }): Promise<unknown>;
  Channel: new <T>(onmessage?: (message: T) => void | Promise<unknown>) => OrvemChannel<T>;
  listen<T>(event: string, handler: (e: OrvemEvent<T>) => void): Promise<() => Promise<void>>;
  emit(event: string, payload?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __ORVEM__?: PageApi;
  }
}

function api(): PageApi {
  const a = window.__ORVEM__;
  if (!a) throw new Error('the page API is missing: this page must run inside Orvem');
  return a;
}

/** The error text of a rejected command, whatever shape it came in. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

export function invoke<T>(cmd: string, args?: unknown, headers?: Record<string, string>): Promise<T> {
  return api().invoke(cmd, args, headers ? { headers } : undefined) as Promise<T>;
}

export function channel<T>(onmessage: (message: T) => void | Promise<unknown>): OrvemChannel<T> {
  const Ctor = api().Channel;
  return new Ctor<T>(onmessage);
}

export function listen<T>(event: string, handler: (payload: T) => void): Promise<() => Promise<void>> {
  return api().listen<T>(event, (e) => handler(e.payload));
}

export function emit(event: string, payload?: unknown): Promise<unknown> {
  return api().emit(event, payload);
}
