// The window's close button, while programs run in its terminals: the window asks first, as closing
// a busy tab or pane does. The back end hands the close button's press to this page
// ("orvem:close-requested") once the page has asked for it; the page then closes the window itself.
// Ending the program by a signal or through the process facility asks nobody.
import { invoke, listen } from '../lib/bridge.ts';
import { confirmDialog } from '../ui/dialog.ts';
import type { TerminalPane } from '../terminal/pane.ts';

export interface CloseGuardHost {
  readonly panes: TerminalPane[];
  readonly activePane: TerminalPane | null;
}

const destroyWindow = () => invoke<null>('plugin:window|destroy');

/** Which of `panes` run a program the user started (the shell has a foreground child). */
export async function busyPanes(panes: readonly TerminalPane[]): Promise<TerminalPane[]> {
  const busy = await Promise.all(panes.map((p) => p.runsProgram()));
  return panes.filter((_, i) => busy[i]);
}

export function closeQuestion(busy: number): { title: string; message: string } {
  return {
    title: 'Close the window?',
    message:
      busy === 1
        ? 'A program is still running in one terminal. Closing the window ends it.'
        : `Programs are still running in ${busy} terminals. Closing the window ends them.`,
  };
}

export async function guardWindowClose(host: CloseGuardHost): Promise<void> {
  let asking = false;
  await listen<null>('orvem:close-requested', () => {
    // A second press while the question is shown changes nothing.
    if (asking) return;
    asking = true;
    void (async () => {
      try {
        const busy = await busyPanes(host.panes);
        if (busy.length > 0) {
          const ok = await confirmDialog({ ...closeQuestion(busy.length), confirmLabel: 'Close window', danger: true });
          if (!ok) {
            host.activePane?.focus();
            return;
          }
        }
        await destroyWindow();
      } catch (e) {
        console.error('the window could not close:', e);
      } finally {
        asking = false;
      }
    })();
  });
  await invoke('window_guard_close', { on: true });
}
