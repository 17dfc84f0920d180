// One terminal pane: an xterm.js terminal joined to a back-end session running the user's shell in
// block mode. Output arrives on the session's data channel; keystrokes leave as raw writes. The
// shell integration's marks become command blocks, drawn by the block overlay.
import { FitAddon } from '@xterm/addon-fit';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { Terminal } from '@xterm/xterm';
import { errorText } from '../lib/bridge.ts';
import { copyText } from '../lib/clipboard.ts';
import * as pty from '../lib/pty.ts';
import { terminalFontStack, type Scheme } from '../settings/schema.ts';
import { h } from '../ui/dom.ts';
import { TERMINAL_THEMES } from '../ui/theme.ts';
import { BlockOverlay } from './block_overlay.ts';
import type { EarlyShell } from './early_shell.ts';
import { FindBar } from './find_bar.ts';
import { openLink } from './links.ts';
import { BlockTracker, type Block, type BlockChange, type Position } from './blocks.ts';
import { unkey133, unkey7 } from './keyed_marks.ts';
import { parseOsc133 } from './marks.ts';
import { pasteNeedsConfirmation, preparePaste } from './paste.ts';
import { blockLastLine, blockTopLine, cursorLine, lastCommandText, outputRange, outputText, readText, recentText, type Spot } from './spots.ts';
import { OrderedWriter } from './writer.ts';
import { wirePrimarySelection } from './selection.ts';
import { EchoDraw } from './echo_draw.ts';
import { FloodFrames } from './flood_frames.ts';
import { syncViewportOncePerParse } from './viewport_sync.ts';
import { skipEmptySelectionRedraws } from './selection_redraw.ts';
import { reuseEmptyLineMaps } from './recycled_lines.ts';

export type PaneStatus = 'starting' | 'live' | 'exited' | 'failed';
export type AgentActivity = 'working' | 'attention' | 'finished' | null;

export interface PaneHost {
  focused(pane: TerminalPane): void;
  changed(pane: TerminalPane): void;
  /** A key the workspace acts on; true when it did, so the terminal ignores the key. */
  shortcut(e: KeyboardEvent, pane: TerminalPane): boolean;
  confirm(o: { title: string; message: string; detail?: string; confirmLabel: string; danger?: boolean }): Promise<boolean>;
  close(pane: TerminalPane): void;
  notice(text: string): void;
  /** The terminal rang its bell. */
  bell?(pane: TerminalPane): void;
  commandFinished?(pane: TerminalPane, block: Block<Spot>): void;
}

export interface PaneOptions {
  cwd: string | null;
  shell: string | null;
  fontFamily: string;
  fontSize: number;
  scheme: Scheme;
  home: string | null;
  /** A shell opened for this pane before it was built, taken over as the pane starts. */
  early?: EarlyShell | null;
}

let nextPaneKey = 1;

/** The most of the shell's output given to the terminal in one write. */
const WRITE_PART = 256 * 1024;

export class TerminalPane {
  readonly key = nextPaneKey++;
  readonly el: HTMLElement;
  readonly term: Terminal;
  readonly tracker: BlockTracker<Spot>;
  sessionId: number | null = null;
  status: PaneStatus = 'starting';
  exitCode: number | null = null;
  title = '';
  agent: AgentActivity = null;
  agentName: string | null = null;
  /** The directory last kept for this pane by the workspace. */
  savedCwd: string | null = null;
  /** The program its shell runs, once started: a restored pane starts the same one. */
  shellPath: string | null;
  /** The shell last kept for this pane by the workspace. */
  savedShell: string | null = null;
  readonly home: string | null;
  readonly find: FindBar;
  /** The link under the mouse, plain or explicit, for the terminal's menu. */
  hoveredLink: string | null = null;

  private readonly fit = new FitAddon();
  private overlay: BlockOverlay | null = null;
  private readonly surface: HTMLElement;
  private readonly banner: HTMLElement;
  private writer: OrderedWriter | null = null;
  private early: Uint8Array[] = [];
  private earlyShell: EarlyShell | null;
  /** The grid the pane had as its shell started, before the window's later changes. */
  startGrid: { cols: number; rows: number } | null = null;
  private session: pty.OpenedSession | null = null;
  private resizeObserver: ResizeObserver | null = null;
  private fitFrame = 0;
  private sentSize = { cols: 0, rows: 0 };
  private resizing: Promise<unknown> | null = null;
  private disposed = false;
  private startCwd: string | null;
  private shell: string | null;
  private handledKey: string | null = null;
  /** Only marks with the session's key are the shell integration's own (keyed_marks.ts). */
  private markKey: string | null = null;
  /** The screen row where a command that cleared the screen goes on, until its output is placed. */
  private clearedRow: number | null = null;
  private highlighted: number | null = null;
  private readonly encoder = new TextEncoder();
  private readonly unwireSelection: () => void;
  private readonly echoDraw: EchoDraw;
  private readonly floodFrames = new FloodFrames();

  constructor(
    private readonly host: PaneHost,
    o: PaneOptions,
  ) {
    this.home = o.home;
    this.earlyShell = o.early ?? null;
    this.startCwd = o.cwd;
    this.shell = o.shell;
    this.shellPath = o.shell;
    this.surface = h('div', { class: 'pane-surface' });
    this.banner = h('div', { class: 'pane-banner', hidden: true });
    this.el = h('div', { class: 'pane', 'data-pane': this.key }, this.surface, this.banner);

    this.term = new Terminal({
      // The grid the early shell was opened at is the one the last start measured for this window
      // and font: opened at it, the terminal builds its rows once, and the fit finds nothing to do.
      ...(o.early ? { cols: o.early.grid.cols, rows: o.early.grid.rows } : {}),
      fontFamily: terminalFontStack(o.fontFamily),
      fontSize: o.fontSize,
      lineHeight: 1.15,
      theme: TERMINAL_THEMES[o.scheme],
      scrollback: 10000,
      cursorBlink: true,
      allowProposedApi: true,
      drawBoldTextInBrightColors: false,
      macOptionIsMeta: true,
      rightClickSelectsWord: true,
      smoothScrollDuration: 0,
      // Explicit hyperlinks: every scheme reaches the handler, which opens web and mail links only.
      linkHandler: { ...this.linkEvents(), allowNonHttpProtocols: true },
    });
    this.term.loadAddon(this.fit);
    reuseEmptyLineMaps(this.term);
    // Widths as the shells and the C library count them: emoji and other wide characters take two
    // cells, or line editing draws over them.
    this.term.loadAddon(new Unicode11Addon());
    this.term.unicode.activeVersion = '11';
    this.term.loadAddon(new WebLinksAddon((event, uri) => this.linkEvents().activate(event, uri), this.linkEvents()));
    this.echoDraw = new EchoDraw(this.term);
    this.find = new FindBar(this.term, () => this.focus());
    this.el.append(this.find.el);
    this.tracker = new BlockTracker<Spot>(this.positions());
    this.wireTerminal();
    this.wirePaste();
    this.unwireSelection = wirePrimarySelection({ term: this.term, el: this.el, paste: (t) => this.paste(t), notice: (t) => host.notice(t) });
  }

  /** Opens the session. The pane must be in the page, so that its size is known. */
  async start(): Promise<void> {
    if (!this.overlay) {
      // The terminal measures its character cells as it opens, which needs it to be in the page.
      this.term.open(this.surface);
      syncViewportOncePerParse(this.term);
      skipEmptySelectionRedraws(this.term);
      this.floodFrames.attach(this.term);
      this.overlay = new BlockOverlay(this.term, this.tracker, this.home, {
        copyOutput: (b) => void this.copyOutput(b),
        selectOutput: (b) => this.selectOutput(b),
        rerun: (b) => this.rerun(b),
      });
      this.term.textarea?.addEventListener('focus', () => this.host.focused(this));
    }
    this.status = 'starting';
    this.exitCode = null;
    this.banner.hidden = true;
    await this.laidOut();
    if (this.disposed) return;
    this.fitNow();
    this.startGrid = { cols: Math.max(this.term.cols, 2), rows: Math.max(this.term.rows, 1) };
    const early = this.earlyShell;
    this.earlyShell = null;
    // A shell opened early has the grid it was opened at; a different one is sent once it is live.
    const { cols, rows } = early ? early.grid : this.startGrid;
    this.markKey = null;
    let keyKnown = () => {};
    const keyed = new Promise<void>((resolve) => (keyKnown = resolve));
    try {
      // The back end sends more once the terminal has parsed this, so output never piles up here.
      // Output that comes before the reply waits for the key, in order, so the first marks count.
      const onData = (bytes: Uint8Array) =>
        keyed.then(
          () =>
            new Promise<void>((resolve) => {
              this.floodFrames.written(bytes.length);
              // xterm.js parses each write whole before it yields to the page; a large piece goes
              // in parts, so that keys and frames get their turn between them.
              for (let at = 0; at === 0 || at < bytes.length; at += WRITE_PART) {
                const part = bytes.length > WRITE_PART ? bytes.subarray(at, at + WRITE_PART) : bytes;
                const last = at + WRITE_PART >= bytes.length;
                this.term.write(part, () => {
                  this.echoDraw.parsed(part.length);
                  if (last) resolve();
                });
              }
            }),
        );
      const onExit = (code: number) => this.exited(code);
      const session = early
        ? await early.take(onData, onExit)
        : await pty.open({ cols, rows, cwd: this.tracker.cwd ?? this.startCwd, shell: this.shell, onData, onExit });
      if (this.disposed) {
        session.detach();
        void pty.close(session.id).catch(() => undefined);
        return;
      }
      this.markKey = session.markKey;
      this.shellPath = session.shell || this.shellPath;
      keyKnown();
      if (this.status !== 'starting') {
        // The shell ended before its start was answered; its exit has been shown already.
        session.detach();
        return;
      }
      this.session = session;
      this.sessionId = session.id;
      this.sentSize = { cols, rows };
      this.writer = new OrderedWriter(
        (bytes) => pty.write(session.id, bytes),
        (e) => {
          const text = errorText(e);
          // Input the program has left unread up to the back end's bound: say so, rather than lose
          // a paste without a word.
          if (text.startsWith('input not sent:')) this.host.notice(`Input not sent: the program is not reading its input`);
          else console.debug('pty_write failed:', text);
        },
      );
      for (const b of this.early) this.writer.write(b);
      this.early = [];
      this.status = 'live';
      // The window may have changed size while the shell started.
      this.syncSize();
      this.host.changed(this);
    } catch (e) {
      this.status = 'failed';
      this.showBanner(`The terminal could not start: ${errorText(e)}`);
      this.host.changed(this);
    }
  }

  get cwd(): string | null {
    return this.tracker.cwd ?? this.startCwd;
  }

  get blocks(): readonly Block<Spot>[] {
    return this.tracker.blocks;
  }

  focus(): void {
    this.term.focus();
  }

  /** The last command with its output, or, without blocks, the last rows the terminal shows. */
  lastOutput(maxLines: number): string {
    return lastCommandText(this.blocks, this.term) ?? recentText(this.term, maxLines);
  }

  /** Sends bytes as if typed; held back until the session is open. */
  input(data: string | Uint8Array): void {
    if (this.status === 'exited' || this.status === 'failed') return;
    if (this.writer) this.writer.write(data);
    else this.early.push(typeof data === 'string' ? this.encoder.encode(data) : data);
  }

  async paste(text: string): Promise<void> {
    if (this.status !== 'live' && this.status !== 'starting') return;
    const p = preparePaste(text, this.term.modes.bracketedPasteMode);
    if (p.empty) return;
    if (pasteNeedsConfirmation(p)) {
      const lines = p.data.split('\r').filter((l) => l.length > 0);
      const preview = lines.slice(0, 8).join('\n') + (lines.length > 8 ? `\n… ${lines.length - 8} more` : '');
      const ok = await this.host.confirm({
        title: 'Paste several lines?',
        message: 'This program did not ask for bracketed paste, so each line break runs what came before it as a command.',
        detail: preview,
        confirmLabel: 'Paste',
        danger: true,
      });
      this.focus();
      if (!ok) return;
    }
    this.term.scrollToBottom();
    this.input(p.data);
  }

  applyAppearance(a: { fontFamily?: string; fontSize?: number; scheme?: Scheme }): void {
    if (a.fontFamily !== undefined) this.term.options.fontFamily = terminalFontStack(a.fontFamily);
    if (a.fontSize !== undefined) this.term.options.fontSize = a.fontSize;
    if (a.scheme !== undefined) this.term.options.theme = TERMINAL_THEMES[a.scheme];
    this.scheduleFit();
    this.overlay?.invalidate();
  }

  /** Whether closing would end a program the user started: the shell has a child process. */
  async runsProgram(): Promise<boolean> {
    if (this.sessionId === null || this.status !== 'live') return false;
    try {
      return await pty.hasForegroundProcess(this.sessionId);
    } catch {
      return false;
    }
  }

  setAgent(kind: string, agent: string | null): void {
    switch (kind) {
      case 'started':
        this.agentName = agent;
        this.agent = 'working';
        break;
      case 'working':
        this.agent = 'working';
        break;
      case 'attention':
        this.agent = 'attention';
        break;
      case 'finished':
        this.agent = 'finished';
        break;
      case 'exited':
        this.agent = null;
        this.agentName = null;
        break;
      default:
        return;
    }
    this.host.changed(this);
  }

  /**
   * Marks the command before (-1) or after (+1) the marked one, or the last one on the first
   * jump, and scrolls it into view. Past the last command the mark goes and the view returns to
   * the prompt.
   */
  jumpToCommand(direction: -1 | 1): void {
    const lines = this.blocks
      .map((b) => ({ b, line: blockTopLine(b) }))
      .filter((x): x is { b: Block<Spot>; line: number } => x.line !== null);
    const marked = lines.find((x) => x.b.id === this.highlighted);
    const buf = this.term.buffer.active;
    const from = marked ? marked.line : buf.baseY + this.term.rows;
    const target = direction < 0 ? [...lines].reverse().find((x) => x.line < from) : marked ? lines.find((x) => x.line > from) : undefined;
    if (!target) {
      if (direction > 0) {
        this.term.scrollToBottom();
        this.highlight(null);
      }
      return;
    }
    if (target.line < buf.viewportY || target.line >= buf.viewportY + this.term.rows) this.term.scrollToLine(target.line);
    this.highlight(target.b.id);
  }

  /** Escape leaves command navigation (the marked command) and goes no further. */
  private leftNavigation(e: KeyboardEvent): boolean {
    if (this.highlighted === null || e.key !== 'Escape' || e.ctrlKey || e.altKey || e.shiftKey || e.metaKey) return false;
    this.highlight(null);
    this.term.scrollToBottom();
    return true;
  }

  private highlight(id: number | null): void {
    this.highlighted = id;
    this.overlay?.highlight(id);
  }

  /** Empties the scrollback and the screen above the prompt; the blocks there go with them. */
  clear(): void {
    const pending = this.tracker.pending;
    this.term.clear();
    this.tracker.erase((b) => blockTopLine(b) === null);
    // Clearing drops every marker; the prompt's line stays (as the first), and so does where the
    // command line on it begins.
    if (pending && pending.input.marker?.isDisposed) {
      this.tracker.pending = { input: { marker: this.term.registerMarker(0) ?? null, col: pending.input.col }, cwd: pending.cwd };
    }
    this.overlay?.invalidate();
  }

  // Ctrl+click opens a link, as the plain web addresses do; a plain click stays a click. The
  // target shows while the mouse is over it, since an explicit link's text may say anything.
  private linkEvents() {
    return {
      activate: (event: MouseEvent, uri: string) => {
        if (event.ctrlKey) void openLink(uri, (t) => this.host.notice(t));
      },
      hover: (_event: MouseEvent, uri: string) => {
        this.hoveredLink = uri;
        this.el.title = `${uri}\nCtrl+click to open`;
      },
      leave: () => {
        this.hoveredLink = null;
        this.el.removeAttribute('title');
      },
    };
  }

  async copyOutput(b: Block<Spot>): Promise<void> {
    try {
      await copyText(outputText(b, this.term));
      this.host.notice('Output copied');
    } catch (e) {
      this.host.notice(`Could not copy: ${errorText(e)}`);
    }
  }

  selectOutput(b: Block<Spot>): void {
    const range = outputRange(b, this.term);
    if (!range) return;
    this.term.selectLines(range.start, range.end);
    this.highlight(b.id);
    this.focus();
  }

  /** Runs a finished block's command again, when the shell waits at an empty prompt. */
  rerun(b: Block<Spot>): void {
    if (!b.command || b.commandCut) return;
    if (this.tracker.phase !== 'input' || this.status !== 'live') {
      this.host.notice('A command is still running');
      return;
    }
    if (this.typedAtPrompt().length > 0) {
      this.host.notice('The prompt has unsent input');
      return;
    }
    this.term.scrollToBottom();
    this.input(b.command + '\r');
    this.focus();
  }

  /** Re-measures after a layout change; the session follows on the next frame. */
  scheduleFit(): void {
    if (this.fitFrame) return;
    this.fitFrame = requestAnimationFrame(() => {
      this.fitFrame = 0;
      this.fitNow();
    });
  }

  async dispose(): Promise<void> {
    if (this.disposed) return;
    this.disposed = true;
    this.earlyShell?.release();
    this.resizeObserver?.disconnect();
    this.unwireSelection();
    if (this.fitFrame) cancelAnimationFrame(this.fitFrame);
    this.writer?.close();
    this.overlay?.dispose();
    this.session?.detach();
    const id = this.sessionId;
    this.sessionId = null;
    this.term.dispose();
    this.el.remove();
    if (id !== null) await pty.close(id).catch(() => undefined);
  }

  private hasArea(): boolean {
    return this.el.isConnected && this.el.clientWidth > 0 && this.el.clientHeight > 0;
  }

  /**
   * Waits until the pane has an area. A window is created hidden and its page has no size until
   * it shows; a shell started at that size would begin with a two-column terminal. After a while
   * the terminal's default size is taken instead.
   */
  private laidOut(): Promise<void> {
    if (this.hasArea()) return Promise.resolve();
    return new Promise((resolve) => {
      const done = () => {
        observer.disconnect();
        clearTimeout(timer);
        resolve();
      };
      const observer = new ResizeObserver(() => this.hasArea() && done());
      observer.observe(this.el);
      const timer = setTimeout(done, 3000);
    });
  }

  private fitNow(): void {
    if (this.disposed || !this.hasArea()) return;
    const dims = this.fit.proposeDimensions();
    if (!dims || !Number.isFinite(dims.cols) || !Number.isFinite(dims.rows)) return;
    const cols = Math.max(dims.cols, 2);
    const rows = Math.max(dims.rows, 1);
    if (cols !== this.term.cols || rows !== this.term.rows) this.term.resize(cols, rows);
    this.overlay?.invalidate();
  }

  /** Tells the session the terminal's size; one request at a time, the last size wins. */
  private syncSize(): void {
    if (this.sessionId === null || this.resizing || this.status !== 'live') return;
    const { cols, rows } = this.term;
    if (cols === this.sentSize.cols && rows === this.sentSize.rows) return;
    const id = this.sessionId;
    this.sentSize = { cols, rows };
    this.resizing = pty
      .resize(id, cols, rows)
      .catch((e) => console.debug('pty_resize failed:', errorText(e)))
      .finally(() => {
        this.resizing = null;
        this.syncSize();
      });
  }

  private exited(code: number): void {
    if (this.disposed) return;
    this.status = 'exited';
    this.exitCode = code;
    this.writer?.close();
    this.writer = null;
    this.session?.detach();
    this.session = null;
    this.sessionId = null;
    if (this.agent) this.setAgent('exited', null);
    this.showBanner(`The shell exited with status ${code}.`, true);
    this.host.changed(this);
  }

  private showBanner(text: string, restartable = false): void {
    this.banner.replaceChildren(h('span', { class: 'pane-banner-text' }, text));
    const restart = h('button', { class: 'button primary', type: 'button', 'data-action': 'restart' }, 'Restart');
    restart.addEventListener('click', () => void this.restart());
    const close = h('button', { class: 'button', type: 'button', 'data-action': 'close' }, 'Close');
    close.addEventListener('click', () => this.host.close(this));
    this.banner.append(h('span', { class: 'pane-banner-buttons' }, restart, close));
    this.banner.hidden = false;
    this.banner.dataset.restartable = String(restartable);
  }

  private async restart(): Promise<void> {
    if (this.status === 'live' || this.status === 'starting' || this.disposed) return;
    this.term.write('\r\n');
    await this.start();
    this.focus();
  }

  private typedAtPrompt(): string {
    const input = this.tracker.pending?.input;
    if (!input?.marker || input.marker.isDisposed) return '';
    return readText(this.term, input, { line: cursorLine(this.term), col: this.term.buffer.active.cursorX }).trim();
  }

  private positions(): Position<Spot> {
    return {
      here: () => ({ marker: this.term.registerMarker(0) ?? null, col: this.term.buffer.active.cursorX }),
      textBetween: (from, to) => (to.marker ? readText(this.term, from, { line: to.marker.line, col: to.col }) : ''),
      release: (p) => p.marker?.dispose(),
    };
  }

  private wireTerminal(): void {
    const t = this.term;
    // The back end answers device-attribute queries itself and removes them from the output;
    // whatever still arrives here was printed by a program, and must not be answered twice.
    t.parser.registerCsiHandler({ final: 'c' }, () => true);
    t.parser.registerCsiHandler({ prefix: '>', final: 'c' }, () => true);
    t.parser.registerCsiHandler({ prefix: '=', final: 'c' }, () => true);
    // Blocks whose rows are erased go with them; the terminal still does the erasing (false).
    t.parser.registerCsiHandler({ final: 'J' }, (params) => {
      this.restartClearedBlock();
      if (params[0] === 2 && t.buffer.active.type === 'normal') this.eraseBlocksOnScreen();
      return false;
    });
    t.parser.registerEscHandler({ final: 'c' }, () => {
      this.restartClearedBlock();
      this.tracker.erase(() => true);
      // A reset puts the cursor home.
      if (this.tracker.restartPending) this.clearedRow = 0;
      this.overlay?.invalidate();
      return false;
    });
    // Marks without the session's key were printed by a program: they are swallowed and ignored.
    t.parser.registerOscHandler(133, (payload) => {
      this.restartClearedBlock();
      const own = unkey133(payload, this.markKey);
      const mark = own === null ? null : parseOsc133(own);
      if (mark) this.blockChanged(this.tracker.mark(mark));
      return true;
    });
    t.parser.registerOscHandler(7, (payload) => {
      const own = unkey7(payload, this.markKey);
      if (own !== null) this.blockChanged(this.tracker.directory(own));
      return true;
    });

    t.onLineFeed(() => this.restartClearedBlock());
    t.onWriteParsed(() => this.restartClearedBlock());
    t.onData((data) => this.onTyped(data));
    t.onBinary((data) => {
      const bytes = new Uint8Array(data.length);
      for (let i = 0; i < data.length; i++) bytes[i] = data.charCodeAt(i) & 0xff;
      this.input(bytes);
    });
    t.onResize(() => this.syncSize());
    t.onBell(() => this.host.bell?.(this));
    t.onTitleChange((title) => {
      this.title = title;
      this.host.changed(this);
    });
    t.attachCustomKeyEventHandler((e) => this.onKey(e));
    this.el.addEventListener('mousedown', () => this.host.focused(this));

    this.resizeObserver = new ResizeObserver(() => this.scheduleFit());
    this.resizeObserver.observe(this.el);
  }

  /** The screen's rows were cleared: blocks with rows on the screen lost their text. */
  private eraseBlocksOnScreen(): void {
    const buf = this.term.buffer.active;
    this.tracker.erase((b) => (blockLastLine(b, this.term) ?? -1) >= buf.baseY);
    // The erasing comes after this handler and disposes markers on the rows it clears, so the output
    // of a command that cleared the screen is placed at the next step of the parser.
    if (this.tracker.restartPending) this.clearedRow = buf.cursorY;
    this.overlay?.invalidate();
  }

  private restartClearedBlock(): void {
    if (this.clearedRow === null) return;
    const buf = this.term.buffer.active;
    const marker = this.term.registerMarker(this.clearedRow - buf.cursorY) ?? null;
    this.clearedRow = null;
    this.tracker.restart({ marker, col: 0 });
  }

  private onTyped(data: string): void {
    this.echoDraw.typed();
    if (this.highlighted !== null) this.highlight(null);
    if (this.status === 'exited' && (data === '\r' || data === '\n') && this.banner.dataset.restartable === 'true') {
      void this.restart();
      return;
    }
    this.input(data);
  }

  private onKey(e: KeyboardEvent): boolean {
    if (e.type === 'keydown') {
      this.handledKey = null;
      if (this.host.shortcut(e, this) || this.leftNavigation(e)) {
        this.handledKey = e.code;
        e.preventDefault();
        return false;
      }
      return true;
    }
    // The keypress and keyup of a key the workspace took are not the terminal's either.
    if (this.handledKey !== null && e.code === this.handledKey) {
      if (e.type === 'keyup') this.handledKey = null;
      return false;
    }
    return true;
  }

  private wirePaste(): void {
    // Taken before the terminal's own paste handling, which would send the text unfiltered.
    this.el.addEventListener(
      'paste',
      (e) => {
        e.preventDefault();
        e.stopImmediatePropagation();
        const text = e.clipboardData?.getData('text/plain') ?? '';
        if (text) void this.paste(text);
      },
      true,
    );
  }

  private blockChanged(change: BlockChange<Spot> | null): void {
    if (!change) return;
    this.overlay?.invalidate();
    if (change.kind === 'cwd' || change.kind === 'finished' || change.kind === 'started') this.host.changed(this);
    if (change.kind === 'finished') this.host.commandFinished?.(this, change.block);
  }
}
