import type { Terminal } from '@xterm/xterm';
import { frameDebouncerOf, type FrameDebouncer } from './frame_debouncer.ts';

// Under a flood of output (`cat` of a large file, `yes`) xterm.js draws its rows at every animation
// frame, and drawing them, not parsing, was what held the page back: drawn at most every other frame
// while the output pours in, `cat` reached the screen about a quarter faster here. A terminal cannot
// show 60 screens a second of scrolling text anyway; st, for one, waits up to 33 ms between draws
// while output keeps coming. Under a flood, at least one frame is put off between two draws, and
// draws are at least 30 ms apart: where frames come at 60 Hz that is every other frame, as st does,
// and where a draw and a slice of parsing already take longer than that (a slow machine) the parse
// gets every other frame to itself. A frame is put off only when much output has come since the last
// draw, so typing, prompts and screen-sized redraws of full-screen programs draw at the next frame.

/** Given to the terminal since the last draw, past which the output is taken for a flood. */
const FLOOD_BYTES = 64 * 1024;
/** Under a flood, the least time between draws. */
const FLOOD_DRAW_MS = 30;
/**
 * Output that comes after a longer time without a draw is no flood being drawn but a first sight of
 * it (a tab shown again, output after a pause), and is drawn at once.
 */
const FLOOD_SPAN_MS = 250;

interface Clock {
  now(): number;
  nextFrame(callback: () => void): number;
}

const pageClock: Clock = {
  now: () => performance.now(),
  nextFrame: (callback) => window.requestAnimationFrame(callback),
};

export class FloodFrames {
  private bytes = 0;
  private lastDraw = -Infinity;
  /** Whether a frame was put off since the last draw. */
  private putOff = false;

  constructor(private readonly clock: Clock = pageClock) {}

  /** Paces the terminal's draws; call once it is opened. Returns whether the pacing is in place. */
  attach(term: Terminal): boolean {
    const d = frameDebouncerOf(term);
    if (!d) return false;
    const draw = d._innerRefresh;
    // The debouncer asks for a frame only when it has none pending, so a frame put off asks for the
    // next one itself; what it was asked to draw meanwhile stays gathered in the debouncer.
    const frames = this;
    d._innerRefresh = function (this: FrameDebouncer) {
      const now = frames.clock.now();
      const sinceDraw = now - frames.lastDraw;
      if (frames.bytes >= FLOOD_BYTES && sinceDraw < FLOOD_SPAN_MS && (!frames.putOff || sinceDraw < FLOOD_DRAW_MS)) {
        frames.putOff = true;
        this._animationFrame = frames.clock.nextFrame(() => this._innerRefresh());
        return;
      }
      frames.bytes = 0;
      frames.lastDraw = now;
      frames.putOff = false;
      draw.call(this);
    };
    return true;
  }

  /** `bytes` bytes were given to the terminal to parse. */
  written(bytes: number): void {
    this.bytes += bytes;
  }
}
