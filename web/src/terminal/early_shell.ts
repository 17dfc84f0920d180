// The shell of the window's first terminal, started while the interface is still loading. A terminal
// knows its grid only once it has opened and measured its cells, late in the start; the grid it had
// at the last start is kept for the window's size and the terminal's font, and a start with the same
// ones opens the shell at that grid at once. The pane that opens takes the session over, and resizes
// it if its own grid came out different.
import * as pty from '../lib/pty.ts';

const GRID_KEY = 'orvem-start-grid';
const MAX_CELLS = 4096;

/** What the first terminal's grid depends on, as far as the page knows it before it is built. */
export interface GridFor {
  /** The window's inner size, CSS pixels. */
  width: number;
  height: number;
  ratio: number;
  fontFamily: string;
  fontSize: number;
}

export interface Grid {
  cols: number;
  rows: number;
}

const keyOf = (g: GridFor) => JSON.stringify([g.width, g.height, g.ratio, g.fontFamily, g.fontSize]);

/** The first terminal's grid at the last start with the same window size and font, if there is one. */
export function lastGrid(g: GridFor, storage: Pick<Storage, 'getItem'> = localStorage): Grid | null {
  try {
    const kept: unknown = JSON.parse(storage.getItem(GRID_KEY) ?? 'null');
    if (!kept || typeof kept !== 'object') return null;
    const { key, cols, rows } = kept as Record<string, unknown>;
    const fits = (n: unknown, min: number): n is number => Number.isInteger(n) && (n as number) >= min && (n as number) <= MAX_CELLS;
    return key === keyOf(g) && fits(cols, 2) && fits(rows, 1) ? { cols, rows } : null;
  } catch {
    return null;
  }
}

export function keepGrid(g: GridFor, grid: Grid, storage: Pick<Storage, 'setItem'> = localStorage): void {
  try {
    storage.setItem(GRID_KEY, JSON.stringify({ key: keyOf(g), cols: grid.cols, rows: grid.rows }));
  } catch {
    // Storage full or off: the next start opens its shell once the terminal is built, as without.
  }
}

type Open = (o: pty.OpenOptions) => Promise<pty.OpenedSession>;
type Close = (id: number) => Promise<unknown>;

/**
 * A shell opened before its pane exists. Its output is held, unparsed and unanswered (so the back
 * end sends no more than its budget), until a pane takes the session.
 */
export class EarlyShell {
  private held: { bytes: Uint8Array; done: () => void }[] = [];
  private sink: ((bytes: Uint8Array) => Promise<void>) | null = null;
  private exitSink: ((code: number) => void) | null = null;
  private exitCode: number | null = null;
  private readonly opening: Promise<pty.OpenedSession>;
  private claimed = false;

  constructor(
    readonly grid: Grid,
    readonly cwd: string | null,
    readonly shell: string | null,
    open: Open = pty.open,
    private readonly close: Close = pty.close,
  ) {
    this.opening = open({
      cols: grid.cols,
      rows: grid.rows,
      cwd,
      shell,
      onData: (bytes) => this.data(bytes),
      onExit: (code) => this.exited(code),
    });
    // A failure is for the pane that takes the session to show.
    this.opening.catch(() => undefined);
  }

  /** Whether a pane starting in `cwd` with `shell` can take this session. */
  fits(cwd: string | null, shell: string | null): boolean {
    return !this.claimed && cwd === this.cwd && shell === this.shell;
  }

  /** The pane takes the session: what came so far goes to it first, in order, then the rest. */
  take(onData: (bytes: Uint8Array) => Promise<void>, onExit: (code: number) => void): Promise<pty.OpenedSession> {
    this.claimed = true;
    const held = this.held;
    this.held = [];
    for (const h of held) onData(h.bytes).then(h.done, h.done);
    this.sink = onData;
    this.exitSink = onExit;
    if (this.exitCode !== null) onExit(this.exitCode);
    return this.opening;
  }

  /** No pane took the session: the shell ends. */
  release(): void {
    if (this.claimed) return;
    this.claimed = true;
    for (const h of this.held) h.done();
    this.held = [];
    this.sink = async () => undefined;
    this.opening.then(
      (s) => {
        s.detach();
        void this.close(s.id).catch(() => undefined);
      },
      () => undefined,
    );
  }

  private data(bytes: Uint8Array): Promise<void> {
    if (this.sink) return this.sink(bytes);
    return new Promise((resolve) => this.held.push({ bytes, done: resolve }));
  }

  private exited(code: number): void {
    if (this.exitSink) this.exitSink(code);
    else this.exitCode = code;
  }
}
