import type { Terminal } from '@xterm/xterm';

// The part of xterm.js's renderer that the pane's drawing shortcuts rely on: its per-frame debouncer.
// Checked at run time, so an xterm.js that changed it only loses the shortcuts.
export interface FrameDebouncer {
  /** Set only once it has asked for a frame, so it is not looked for. */
  _animationFrame?: number;
  _innerRefresh(): void;
  refresh(start?: number, end?: number, rows?: number): void;
}

export function frameDebouncerOf(term: Terminal): FrameDebouncer | null {
  const d = (term as unknown as { _core?: { _renderService?: { _renderDebouncer?: unknown } } })._core?._renderService
    ?._renderDebouncer as Partial<FrameDebouncer> | undefined;
  return d && typeof d._innerRefresh === 'function' && typeof d.refresh === 'function' ? (d as FrameDebouncer) : null;
}
