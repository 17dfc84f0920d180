// The editor's entry, loaded at start: it only registers the "file" opener, the Problems panel and the
// Open File key. The editor itself (CodeMirror, the language servers) loads with the first file.
import { registerOpener, whenWorkbenchReady, type WorkbenchContext } from '../panels/context.ts';
import { registerPanel } from '../panels/registry.ts';
import { describeShortcut } from '../workspace/keys.ts';
import './editor.css';

registerOpener('file', async (target, ctx) => {
  const path = typeof target.path === 'string' ? target.path : '';
  if (!path.startsWith('/')) {
    ctx.notice(`Not an absolute path: ${path}`);
    return;
  }
  const { openFile } = await import('./editor.ts');
  await openFile(ctx, normalize(path), {
    line: typeof target.line === 'number' ? target.line : undefined,
    column: typeof target.column === 'number' ? target.column : undefined,
  });
});

registerPanel({
  id: 'problems',
  title: 'Problems',
  icon: '<circle cx="8" cy="8" r="5.5"/><path d="M8 5v3.5M8 10.8v.2"/>',
  side: 'right',
  order: 80,
  shortcut: { label: 'Ctrl+Shift+M', ctrl: true, shift: true, key: 'm' },
  async create(ctx) {
    const { createProblemsPanel } = await import('./problems.ts');
    return createProblemsPanel(ctx);
  },
});

/** "/a/./b//c/../d" → "/a/b/d": one id per file however its path was written. */
export function normalize(path: string): string {
  const parts: string[] = [];
  for (const p of path.split('/')) {
    if (p === '..') parts.pop();
    else if (p && p !== '.') parts.push(p);
  }
  return '/' + parts.join('/');
}

let context: WorkbenchContext | null = null;

/**
 * Asks for a file and opens it: a path (relative ones from the project's folder), or a part of a
 * name, for which the project's matching files are offered as the person types.
 */
export async function openFilePrompt(ctx: WorkbenchContext): Promise<void> {
  const { quickOpen } = await import('../files/quick_open.ts');
  quickOpen(ctx, { paths: true });
}

/** Once the window has its context: Ctrl+O opens a file. */
function bindEditorKeys(ctx: WorkbenchContext): void {
  if (context) return;
  context = ctx;
  document.addEventListener(
    'keydown',
    (e) => {
      if (!e.ctrlKey || e.altKey || e.metaKey || e.key.toLowerCase() !== 'o') return;
      // Ctrl+O belongs to the terminal's programs; it opens a file from the documents area, and
      // Ctrl+Shift+O anywhere.
      const inDocs = (e.target as Element | null)?.closest?.('.documents');
      if (!e.shiftKey && !inDocs) return;
      e.preventDefault();
      e.stopPropagation();
      void openFilePrompt(ctx);
    },
    true,
  );
}

describeShortcut({ group: 'Editor', description: 'Open a file', keys: ['Ctrl+Shift+O'] });
whenWorkbenchReady(bindEditorKeys);
