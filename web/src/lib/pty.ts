// The terminal commands of the back end, as the panes use them.
import { channel, invoke, type OrvemChannel } from './bridge.ts';

export interface ShellInfo {
  name: string;
  path: string;
  integrated: boolean;
}

export interface OpenOptions {
  cols: number;
  rows: number;
  cwd?: string | null;
  shell?: string | null;
  /** Output of the shell; the promise settles once it is shown (the back end waits for that). */
  onData: (bytes: Uint8Array) => Promise<void>;
  onExit: (code: number) => void;
}

export interface OpenedSession {
  id: number;
  /** The key the session's integration marks carry; output never holds it. */
  markKey: string;
  /** The program started as the shell. */
  shell: string;
  /** Stops delivery of output and exit; the session itself is ended with close(). */
  detach(): void;
}

export async function open(o: OpenOptions): Promise<OpenedSession> {
  const data: OrvemChannel<Uint8Array> = channel<Uint8Array>((m) => o.onData(m));
  const exit: OrvemChannel<unknown> = channel<unknown>((m) => o.onExit(typeof m === 'number' ? m : -1));
  const args: Record<string, unknown> = {
    cols: o.cols,
    rows: o.rows,
    blocks: true,
    onData: data,
    onExit: exit,
  };
  if (o.cwd) args.cwd = o.cwd;
  if (o.shell) args.shell = o.shell;
  try {
    const opened = await invoke<{ id: number; markKey: string; shell: string }>('pty_open', args);
    return {
      id: opened.id,
      markKey: opened.markKey,
      shell: opened.shell,
      detach() {
        data.close();
        exit.close();
      },
    };
  } catch (e) {
    data.close();
    exit.close();
    throw e;
  }
}

/** Keystrokes and pastes go as a raw body; the session id travels in a header. */
export function write(id: number, bytes: Uint8Array): Promise<null> {
  return invoke<null>('pty_write', bytes, { 'x-pty-id': String(id) });
}

export function resize(id: number, cols: number, rows: number): Promise<null> {
  return invoke<null>('pty_resize', { id, cols, rows });
}

export function close(id: number): Promise<null> {
  return invoke<null>('pty_close', { id });
}

export function closeAll(): Promise<number> {
  return invoke<number>('pty_close_all');
}

export function hasForegroundProcess(id: number): Promise<boolean> {
  return invoke<boolean>('pty_has_foreground_process', { id });
}

export function listShells(): Promise<ShellInfo[]> {
  return invoke<ShellInfo[]>('pty_list_shells');
}

export function shellName(): Promise<string> {
  return invoke<string>('pty_shell_name');
}
