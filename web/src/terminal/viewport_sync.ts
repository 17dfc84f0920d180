import type { Terminal } from '@xterm/xterm';

// xterm.js reacts to every line that scrolls, at once:
// - it moves its scroll bar to the buffer's end (and re-arms a timer for hiding the bar). Under a flood
//   that took more than half of the time spent parsing `cat`'s output here;
// - it fires its scroll event, a new event object per line, whose listeners only queue work for the
//   next frame. Under `yes` those objects were most of what the web process's collector had to catch
//   up with: its peak grew by about 220 MB in 15 s, about 80 MB without them.
// Only the last of each within one parse matters, so they are held while output is parsed and the
// last is made when the parse returns. No key, wheel or frame callback runs inside a parse, so nothing
// sees the bar or the listeners behind the buffer.

// The parts of xterm.js this relies on. Checked at run time: an xterm.js that changed one only loses
// that shortcut.
interface Parser {
  parse(data: string | Uint8Array, promiseResult?: boolean): void | Promise<boolean>;
}
interface Viewport {
  _sync(ydisp?: number): void;
}
interface ScrollEvent {
  position: number;
}
interface ScrollEmitter {
  fire(event: ScrollEvent): void;
}
interface Core {
  _inputHandler?: Partial<Parser>;
  _viewport?: Partial<Viewport>;
  _onScroll?: Partial<ScrollEmitter>;
  _bufferService?: { buffer?: { ydisp?: unknown } };
}

/**
 * Makes the terminal's scroll bar and scroll event follow its output once per parse; call after the
 * terminal is opened. Returns which of the two it could hold.
 */
export function syncViewportOncePerParse(term: Terminal): { viewport: boolean; scrollEvent: boolean } {
  const none = { viewport: false, scrollEvent: false };
  const core = (term as unknown as { _core?: Core })._core;
  const parser = core?._inputHandler;
  if (!core || !parser || typeof parser.parse !== 'function') return none;
  const viewport = typeof core._viewport?._sync === 'function' ? (core._viewport as Viewport) : null;
  const hasEmitter = typeof core._onScroll?.fire === 'function' && typeof core._bufferService?.buffer?.ydisp === 'number';
  const emitter = hasEmitter ? (core._onScroll as ScrollEmitter) : null;
  if (!viewport && !emitter) return none;

  let depth = 0;
  let syncHeld = false;
  let scrollHeld = false;
  const sync = viewport?._sync;
  if (viewport && sync) {
    viewport._sync = function (this: Viewport, ydisp?: number) {
      // Only the follow-the-buffer form (no position given) is held; a position asked for is kept.
      if (depth > 0 && ydisp === undefined) {
        syncHeld = true;
        return;
      }
      sync.call(this, ydisp);
    };
  }
  const fire = emitter?.fire;
  if (emitter && fire) {
    // The held event is not kept: the one made after the parse carries the position the buffer has
    // then, which is the last one's.
    emitter.fire = function (this: ScrollEmitter, event: ScrollEvent) {
      if (depth > 0) {
        scrollHeld = true;
        return;
      }
      fire.call(this, event);
    };
  }
  const parse = parser.parse;
  parser.parse = function (this: Parser, data, promiseResult) {
    depth++;
    try {
      return parse.call(this, data, promiseResult);
    } finally {
      depth--;
      if (depth === 0) {
        if (scrollHeld && emitter && fire) {
          scrollHeld = false;
          const ydisp = core._bufferService?.buffer?.ydisp;
          if (typeof ydisp === 'number') fire.call(emitter, { position: ydisp });
        }
        if (syncHeld && viewport && sync) {
          syncHeld = false;
          sync.call(viewport);
        }
      }
    }
  };
  return { viewport: viewport !== null, scrollEvent: emitter !== null };
}
