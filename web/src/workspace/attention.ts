// What asks for the person's attention from a terminal they are not looking at: the bell of a
// background tab marks that tab until it is shown, and a long command that ends while the window
// is in the background is announced by a desktop notification.
import { invoke } from '../lib/bridge.ts';
import { onSetting, readSetting } from '../settings/extra.ts';
import type { Block } from '../terminal/blocks.ts';
import type { TerminalPane } from '../terminal/pane.ts';
import type { Spot } from '../terminal/spots.ts';
import { NOTIFY_AFTER_SECONDS } from './notify_setting.ts';

const COMMAND_SHOWN = 80;

export class Attention<T extends object> {
  private readonly rung = new WeakSet<T>();
  private notifyAfter = NOTIFY_AFTER_SECONDS.fallback;

  constructor(
    private readonly tabOf: (pane: TerminalPane) => T | null,
    private readonly activeTab: () => T | null,
    private readonly refresh: (tab: T) => void,
    /** Whether the person looks at the window. */
    private readonly windowFocused: () => boolean = () => document.hasFocus(),
  ) {
    readSetting(NOTIFY_AFTER_SECONDS)
      .then((v) => (this.notifyAfter = v))
      .catch((e) => console.error('cannot read the notification setting:', e));
    onSetting(NOTIFY_AFTER_SECONDS, (v) => (this.notifyAfter = v)).catch((e) => console.error('cannot follow the notification setting:', e));
  }

  bell(pane: TerminalPane): void {
    const tab = this.tabOf(pane);
    if (!tab || tab === this.activeTab() || this.rung.has(tab)) return;
    this.rung.add(tab);
    this.refresh(tab);
  }

  /** The tab is shown: its mark goes. */
  shown(tab: T): void {
    this.rung.delete(tab);
  }

  rang(tab: T): boolean {
    return this.rung.has(tab);
  }

  finished(block: Block<Spot>): void {
    if (this.notifyAfter <= 0 || block.finishedAt === null) return;
    const ms = block.finishedAt - block.startedAt;
    if (ms < this.notifyAfter * 1000 || this.windowFocused()) return;
    const command = block.command.length > COMMAND_SHOWN ? block.command.slice(0, COMMAND_SHOWN - 1) + '…' : block.command;
    const code = block.exitCode;
    const title = code === null || code === 0 ? 'Command finished' : `Command failed with status ${code}`;
    const body = `${command || 'A command'} (${duration(ms)})`;
    invoke('plugin:notification|notify', { title, body }).catch((e) => console.debug('no notification:', e));
  }
}

export function duration(ms: number): string {
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s} s`;
  const m = Math.floor(s / 60);
  if (m < 60) return `${m} min ${s % 60} s`;
  return `${Math.floor(m / 60)} h ${m % 60} min`;
}
