// The files area: the file tree (Ctrl+Shift+B), find in files (Ctrl+Shift+H), quick open (Ctrl+Shift+P),
// dragging a file from the tree into a terminal, and a plain preview for files while no editor
// opens them.
import './files.css';
import { openerFor, registerOpener, whenWorkbenchReady, type WorkbenchContext } from '../panels/context.ts';
import { registerPanel } from '../panels/registry.ts';
import { iconMarkup } from './icons.ts';
import { shellQuote } from './paths.ts';

const PATH_TYPE = 'application/x-orvem-path';

registerPanel({
  id: 'files',
  title: 'Files',
  icon: iconMarkup('file'),
  side: 'left',
  order: 10,
  shortcut: { label: 'Ctrl+Shift+B', ctrl: true, shift: true, key: 'b' },
  create: async (ctx) => (await import('./tree_panel.ts')).create(ctx),
});

registerPanel({
  id: 'search',
  title: 'Find in Files',
  icon: iconMarkup('search'),
  side: 'left',
  order: 20,
  shortcut: { label: 'Ctrl+Shift+H', ctrl: true, shift: true, key: 'h' },
  create: async (ctx) => (await import('./find_panel.ts')).create(ctx),
});

// Until an editor registers itself for files, they open read-only; its opener replaces this one.
if (!openerFor('file')) {
  registerOpener('file', async (target, ctx) => (await import('./preview.ts')).openPreview(target, ctx));
}

function quickOpenKey(ctx: WorkbenchContext, e: KeyboardEvent): void {
  // With Shift: a shell needs Ctrl+P for its own history.
  if (!e.ctrlKey || !e.shiftKey || e.altKey || e.metaKey || e.key.toLowerCase() !== 'p') return;
  if ((e.target as HTMLElement | null)?.closest?.('.cm-editor, .dialog')) return;
  e.preventDefault();
  e.stopPropagation();
  void import('./quick_open.ts').then((m) => m.quickOpen(ctx));
}

// A file dragged from the tree onto a terminal types its quoted path there, as a paste.
function dropOnTerminal(ctx: WorkbenchContext, e: DragEvent): void {
  const pane = (e.target as HTMLElement | null)?.closest?.('.pane') as HTMLElement | null;
  if (!pane || !e.dataTransfer?.types.includes(PATH_TYPE)) return;
  e.preventDefault();
  e.stopPropagation();
  if (e.type === 'dragover') {
    e.dataTransfer.dropEffect = 'copy';
    return;
  }
  const path = e.dataTransfer.getData(PATH_TYPE);
  if (!path) return;
  // The pane dropped on becomes the active one before the path goes in.
  pane.querySelector<HTMLTextAreaElement>('textarea')?.focus();
  void ctx.insertIntoTerminal(shellQuote(path));
}

whenWorkbenchReady((ctx) => {
  document.addEventListener('keydown', (e) => quickOpenKey(ctx, e), true);
  document.addEventListener('dragover', (e) => dropOnTerminal(ctx, e), true);
  document.addEventListener('drop', (e) => dropOnTerminal(ctx, e), true);
});
