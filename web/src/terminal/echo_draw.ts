import type { Terminal } from '@xterm/xterm';
import { frameDebouncerOf, type FrameDebouncer } from './frame_debouncer.ts';

// xterm.js draws what it has parsed on the next animation frame. WebKit paints a change made outside
// a frame callback at once, so the echo of a typed key reaches the screen about half a frame to a
// frame sooner when it is drawn as soon as it is parsed (measured on the X server: median 26 -> 15 ms).
// Only small writes shortly after the user typed are drawn this way; floods are left to the frames.

/** How long after a key its echo (and the line editor's redraw) is drawn at once. */
const ECHO_WINDOW_MS = 150;
/** Larger writes are output, not an echo. */
const ECHO_MAX_BYTES = 4096;

export class EchoDraw {
  private lastTyped = -Infinity;
  private debouncer: FrameDebouncer | null | undefined;

  constructor(private readonly term: Terminal) {}

  /** The user typed into the terminal. */
  typed(): void {
    this.lastTyped = performance.now();
  }

  /** A write of `bytes` bytes has been parsed: draws it now if it looks like an echo. */
  parsed(bytes: number): void {
    if (bytes > ECHO_MAX_BYTES || performance.now() - this.lastTyped > ECHO_WINDOW_MS) return;
    if (this.debouncer === undefined) this.debouncer = frameDebouncerOf(this.term);
    const d = this.debouncer;
    if (!d || d._animationFrame === undefined) return;
    window.cancelAnimationFrame(d._animationFrame);
    d._innerRefresh();
  }
}
