// The terminal's own right-click menu: the clipboard, the selection, clearing, the link under the
// mouse, and new panes and tabs. Items that have a key show it, from the same table that binds it.
import { errorText } from '../lib/bridge.ts';
import { copyText } from '../lib/clipboard.ts';
import { showMenu, type MenuItem } from '../files/menus.ts';
import { openLink } from '../terminal/links.ts';
import type { TerminalPane } from '../terminal/pane.ts';
import { toast } from '../ui/dialog.ts';
import { actionLabel, type KeyAction } from './keys.ts';

/** The pane's right-click menu, in place of the web view's text-field one. */
export function installTerminalMenu(pane: TerminalPane, run: (action: KeyAction) => void): void {
  pane.el.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    // A program that follows the mouse (vim, tmux, htop) gets the right button; Shift+right-click
    // still opens the menu, as in other terminals.
    if (pane.term.modes.mouseTrackingMode !== 'none' && !e.shiftKey && pane.el.querySelector('.xterm-screen')?.contains(e.target as Node)) return;
    showTerminalMenu(e.clientX, e.clientY, pane, run);
  });
}

export function showTerminalMenu(x: number, y: number, pane: TerminalPane, run: (action: KeyAction) => void): void {
  const link = pane.hoveredLink;
  const act = (action: KeyAction, label: string, disabled = false): MenuItem => ({
    label,
    key: actionLabel(action),
    disabled,
    action: () => {
      pane.focus();
      run(action);
    },
  });
  const items: (MenuItem | 'separator')[] = [
    act('copy', 'Copy', !pane.term.hasSelection()),
    act('paste', 'Paste'),
    {
      label: 'Select All',
      action: () => {
        pane.term.selectAll();
        pane.focus();
      },
    },
    {
      label: 'Clear',
      action: () => {
        pane.clear();
        pane.focus();
      },
    },
  ];
  if (link) {
    items.push(
      'separator',
      { label: 'Open Link', action: () => void openLink(link, toast) },
      {
        label: 'Copy Link',
        action: () => {
          copyText(link).then(
            () => toast('Link copied'),
            (e) => toast(`Could not copy: ${errorText(e)}`),
          );
          pane.focus();
        },
      },
    );
  }
  items.push(
    'separator',
    act('find', 'Find…'),
    act('splitRight', 'Split Right'),
    act('splitDown', 'Split Down'),
    act('newTab', 'New Tab'),
    'separator',
    act('shortcuts', 'Keyboard Shortcuts'),
  );
  // Closed without a choice (Escape, a click elsewhere): the keyboard goes back to the terminal,
  // unless the click gave it to something else.
  showMenu(x, y, items, () => {
    const f = document.activeElement;
    if (!f || f === document.body || f.closest('.files-menu')) pane.focus();
  });
}
