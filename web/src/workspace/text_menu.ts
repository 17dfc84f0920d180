// The page's right-click menu wherever no part of the interface has one of its own (terminals, the
// files tree...): Cut, Copy, Paste and Select All in a text field or the editor, Copy on selected
// text, and nothing elsewhere. The web view's own menu never shows (the host refuses it): its Back
// and Reload would act on the whole window.
import '../files/files.css';
import { readText, copyText } from '../lib/clipboard.ts';
import { showMenu, type MenuItem } from '../files/menus.ts';
import { toast } from '../ui/dialog.ts';

const TEXT_INPUTS = new Set(['text', 'search', 'url', 'tel', 'email', 'password', 'number']);

type Field = HTMLInputElement | HTMLTextAreaElement | HTMLElement;

function fieldAt(target: EventTarget | null): Field | null {
  const el = target instanceof Element ? target.closest<HTMLElement>('input, textarea, [contenteditable]') : null;
  if (!el) return null;
  if (el instanceof HTMLInputElement) return TEXT_INPUTS.has(el.type) ? el : null;
  if (el instanceof HTMLTextAreaElement) return el;
  return el.isContentEditable ? el : null;
}

function readOnly(f: Field): boolean {
  return f instanceof HTMLInputElement || f instanceof HTMLTextAreaElement ? f.readOnly || f.disabled : !f.isContentEditable;
}

function hasSelection(f: Field): boolean {
  if (f instanceof HTMLInputElement || f instanceof HTMLTextAreaElement) {
    try {
      return f.selectionStart !== null && f.selectionStart !== f.selectionEnd;
    } catch {
      return false; // a number field has no selection to ask about
    }
  }
  return !(window.getSelection()?.isCollapsed ?? true);
}

function fieldMenu(f: Field): MenuItem[] {
  const run = (command: string) => () => {
    f.focus();
    document.execCommand(command);
  };
  const selected = hasSelection(f);
  const secret = f instanceof HTMLInputElement && f.type === 'password';
  return [
    { label: 'Cut', action: run('cut'), disabled: !selected || secret || readOnly(f) },
    { label: 'Copy', action: run('copy'), disabled: !selected || secret },
    {
      label: 'Paste',
      disabled: readOnly(f),
      action: () => {
        readText().then(
          (text) => {
            f.focus();
            // As typed: the field's own input handling (and its undo) sees it.
            if (text) document.execCommand('insertText', false, text);
          },
          (e) => toast(`Could not paste: ${String(e)}`),
        );
      },
    },
    {
      label: 'Select All',
      action: () => {
        f.focus();
        if (f instanceof HTMLInputElement || f instanceof HTMLTextAreaElement) f.select();
        else document.execCommand('selectAll');
      },
    },
  ];
}

export function installTextMenu(): void {
  document.addEventListener('contextmenu', (e) => {
    if (e.defaultPrevented) return; // a menu of its own was shown
    e.preventDefault();
    const field = fieldAt(e.target);
    if (field) {
      showMenu(e.clientX, e.clientY, fieldMenu(field), () => field.focus());
      return;
    }
    const sel = window.getSelection();
    const text = sel?.toString() ?? '';
    if (!sel || !text || !(e.target instanceof Node) || !sel.containsNode(e.target, true)) return;
    showMenu(e.clientX, e.clientY, [
      {
        label: 'Copy',
        action: () => copyText(text).catch((err) => toast(`Could not copy: ${String(err)}`)),
      },
    ]);
  });
}
