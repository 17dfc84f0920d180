// What a panel may ask of the window: the active terminal, the documents area, the other panels.
// Panels talk to the terminals only through this, so that none of them reaches into a pane.
import type { DocumentHost } from './documents.ts';

export interface WorkbenchContext {
  /** The active terminal's folder (the directory its shell last reported), or null. */
  activeFolder(): string | null;
  /** Called whenever the active terminal or its folder changes; returns the unsubscriber. */
  onActiveFolderChange(listener: (folder: string | null) => void): () => void;
  /** Types text into the active terminal as a paste (never followed by Enter); false when none. */
  insertIntoTerminal(text: string): Promise<boolean>;
  /**
   * The active terminal's last command and its output, as plain text with wrapped rows joined; in a
   * terminal without command blocks, its last `maxLines` rows.
   */
  terminalText(maxLines?: number): string;
  /** A new terminal tab started in `folder`. */
  openTerminal(folder: string): void;
  focusTerminal(): void;
  /** Opens something in the documents area through the opener registered for its kind. */
  open(target: OpenTarget): Promise<void>;
  readonly documents: DocumentHost;
  /**
   * Tells the open views that the program moved a file or folder (`to`: its new path) or put it in
   * the Trash (`to` null), so that they follow at once, watched folder or not.
   */
  pathMoved(change: PathMove): void;
  onPathMoved(listener: (change: PathMove) => void): () => void;
  /** Shows a panel (creating it on first use); `toggle` hides it when it is already shown. */
  showPanel(id: string, toggle?: boolean): void;
  notice(text: string): void;
}

export interface PathMove {
  from: string;
  to: string | null;
}

/** What can be opened; each kind has at most one opener (the editor registers "file"). */
export type OpenTarget =
  | { kind: 'file'; path: string; line?: number; column?: number }
  | { kind: string; [key: string]: unknown };

export type Opener = (target: OpenTarget, ctx: WorkbenchContext) => Promise<void>;

const openers = new Map<string, Opener>();

export function registerOpener(kind: string, opener: Opener): void {
  openers.set(kind, opener);
}

export function openerFor(kind: string): Opener | undefined {
  return openers.get(kind);
}

let readyContext: WorkbenchContext | null = null;
const readyListeners: ((ctx: WorkbenchContext) => void)[] = [];

/** Runs `fn` with the window's context once it exists (for keys and handlers that need no panel). */
export function whenWorkbenchReady(fn: (ctx: WorkbenchContext) => void): void {
  if (readyContext) fn(readyContext);
  else readyListeners.push(fn);
}

/** Called once by the window's frame when it is built. */
export function workbenchReady(ctx: WorkbenchContext): void {
  readyContext = ctx;
  for (const fn of readyListeners.splice(0)) fn(ctx);
}
