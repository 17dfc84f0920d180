// Command blocks from the shell integration's marks. Each command the shell runs becomes a block:
// where its prompt ended (the command line), where its output began and ended, its directory, its
// exit status and how long it ran. The tracker knows positions only as opaque values, so it can be
// driven by terminal markers in the page and by plain numbers in tests.
import { parseOsc7, type Mark } from './marks.ts';

export type Phase = 'prompt' | 'input' | 'running';

export interface Block<P> {
  readonly id: number;
  command: string;
  readonly cwd: string | null;
  /** Where the prompt ended, i.e. where the command line begins; null without a B mark. */
  input: P | null;
  /** Where the output begins. */
  output: P;
  /** Where the command-done mark came, i.e. just past the output; null while running. */
  end: P | null;
  readonly startedAt: number;
  finishedAt: number | null;
  exitCode: number | null;
  /** Suspended (Ctrl+Z) rather than ended: the exit code is the shell's 128 + signal. */
  stopped: boolean;
  /** The command cleared the screen as it ran: its command line is gone, the block goes on. */
  cleared: boolean;
  /** The command line came cut short in its mark: running it again would run something else. */
  commandCut: boolean;
}

/** Command lines reach the page cut to this many characters. */
export const MARK_COMMAND_LIMIT = 256;

export interface PendingPrompt<P> {
  readonly input: P;
  readonly cwd: string | null;
}

export type BlockChange<P> =
  | { kind: 'prompt'; prompt: PendingPrompt<P> }
  | { kind: 'started'; block: Block<P> }
  | { kind: 'finished'; block: Block<P> }
  | { kind: 'cwd'; cwd: string };

export interface Position<P> {
  /** The position of the terminal's cursor now, as the mark is read. */
  here(): P;
  /** The text typed between the prompt's end and `to`, for a command mark without its text. */
  textBetween(from: P, to: P): string;
  /** Frees a position that is no longer needed. */
  release(p: P): void;
}

export class BlockTracker<P> {
  phase: Phase = 'prompt';
  cwd: string | null = null;
  pending: PendingPrompt<P> | null = null;
  readonly blocks: Block<P>[] = [];
  private nextId = 1;
  private restarting: Block<P> | null = null;
  /** OSC 7 is taken only between a command's end (or a prompt's start) and the prompt's end. */
  private cwdOpen = true;

  constructor(
    private readonly pos: Position<P>,
    private readonly clock: () => number = () => Date.now(),
    private readonly maxBlocks = 5000,
  ) {}

  get running(): Block<P> | null {
    const last = this.blocks[this.blocks.length - 1];
    return last && last.end === null && this.phase === 'running' ? last : null;
  }

  mark(m: Mark): BlockChange<P> | null {
    switch (m.kind) {
      case 'prompt-start':
        this.phase = 'prompt';
        this.cwdOpen = true;
        return null;
      case 'prompt-end': {
        this.phase = 'input';
        this.cwdOpen = false;
        if (this.pending) this.pos.release(this.pending.input);
        this.pending = { input: this.pos.here(), cwd: this.cwd };
        return { kind: 'prompt', prompt: this.pending };
      }
      case 'command-start': {
        this.cwdOpen = false;
        if (this.phase === 'running') return null;
        const output = this.pos.here();
        const input = this.pending?.input ?? null;
        const command = m.command.trim() || (input ? this.pos.textBetween(input, output).trim() : '');
        const commandCut = [...m.command].length >= MARK_COMMAND_LIMIT;
        const block: Block<P> = {
          id: this.nextId++,
          command,
          cwd: this.pending?.cwd ?? this.cwd,
          input,
          output,
          end: null,
          startedAt: this.clock(),
          finishedAt: null,
          exitCode: null,
          stopped: false,
          cleared: false,
          commandCut,
        };
        this.pending = null;
        this.phase = 'running';
        this.blocks.push(block);
        this.trim();
        return { kind: 'started', block };
      }
      case 'command-end': {
        const wasRunning = this.phase === 'running';
        this.phase = 'prompt';
        this.cwdOpen = true;
        const last = this.blocks[this.blocks.length - 1];
        // A done mark with no command before it (the one every new shell writes first) ends nothing.
        if (!wasRunning || !last || last.end !== null) return null;
        last.end = this.pos.here();
        last.finishedAt = this.clock();
        last.exitCode = m.exitCode;
        last.stopped = m.stopped === true;
        return { kind: 'finished', block: last };
      }
    }
  }

  /** An OSC 7 payload. */
  directory(payload: string): BlockChange<P> | null {
    if (!this.cwdOpen) return null;
    const path = parseOsc7(payload);
    if (path === null || path === this.cwd) return null;
    this.cwd = path;
    return { kind: 'cwd', cwd: path };
  }

  /**
   * Drops the oldest blocks that have scrolled out of the history whole. One whose start has gone
   * but whose end has not, or that still runs (a long flood of output), stays: it still gets its
   * status, and navigation still finds it.
   */
  forget(isGone: (p: P) => boolean): void {
    const gone = (b: Block<P>) => isGone(b.output) && b.end !== null && isGone(b.end);
    let drop = 0;
    while (drop < this.blocks.length && this.blocks[drop] !== this.restarting && gone(this.blocks[drop])) drop++;
    for (const b of this.blocks.splice(0, drop)) this.releaseBlock(b);
  }

  /**
   * Drops the blocks whose text was erased (the screen was cleared or reset). A command that clears
   * the screen itself ("clear; make") keeps its block, without its command line: its output starts
   * again where `restart` is given, once the erasing is done.
   */
  erase(isErased: (b: Block<P>) => boolean): void {
    const running = this.running;
    for (let i = this.blocks.length - 1; i >= 0; i--) {
      const b = this.blocks[i];
      if (!isErased(b)) continue;
      if (b === running) {
        if (b.input !== null) this.pos.release(b.input);
        b.input = null;
        b.cleared = true;
        this.restarting = b;
        continue;
      }
      this.releaseBlock(this.blocks.splice(i, 1)[0]);
    }
  }

  /** Whether a block cleared by its own command still waits for `restart`. */
  get restartPending(): boolean {
    return this.restarting !== null;
  }

  /** Where the output of the block that cleared the screen now starts. */
  restart(p: P): void {
    const b = this.restarting;
    this.restarting = null;
    if (!b || !this.blocks.includes(b)) {
      this.pos.release(p);
      return;
    }
    this.pos.release(b.output);
    b.output = p;
  }

  private trim(): void {
    while (this.blocks.length > this.maxBlocks) this.releaseBlock(this.blocks.shift()!);
  }

  private releaseBlock(b: Block<P>): void {
    if (b.input !== null) this.pos.release(b.input);
    this.pos.release(b.output);
    if (b.end !== null) this.pos.release(b.end);
  }
}
