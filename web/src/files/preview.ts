// A read-only look at a text file, opened in the documents area when nothing better opens files
// (the editor, when present, registers its own opener for files and this one stands aside).
import { errorText } from '../lib/bridge.ts';
import type { OpenTarget, WorkbenchContext } from '../panels/context.ts';
import { h } from '../ui/dom.ts';
import { readFile } from './api.ts';
import { baseName } from './paths.ts';

const MAX_LINES = 20000;

export async function openPreview(target: OpenTarget, ctx: WorkbenchContext): Promise<void> {
  const path = String(target.path ?? '');
  const line = typeof target.line === 'number' ? target.line : undefined;
  const id = `file:${path}`;
  const body = h('div', { class: 'file-preview', 'data-path': path });
  const show = (at: number | undefined) => {
    if (at === undefined) return;
    const row = body.querySelector<HTMLElement>(`[data-line="${at}"]`);
    body.querySelector('.file-preview-line.current')?.classList.remove('current');
    if (row) {
      row.classList.add('current');
      row.scrollIntoView({ block: 'center' });
    }
    body.dataset.currentLine = String(at);
  };
  if (ctx.documents.has(id)) {
    ctx.documents.activate(id);
    const el = document.querySelector<HTMLElement>(`.file-preview[data-path="${CSS.escape(path)}"]`);
    if (el && line !== undefined) el.dispatchEvent(new CustomEvent('preview-line', { detail: line }));
    return;
  }
  body.addEventListener('preview-line', (e) => show((e as CustomEvent<number>).detail));
  ctx.documents.open({ id, title: baseName(path), tooltip: `${path} (read-only)`, element: body });
  try {
    const file = await readFile(path);
    if (file.kind !== 'text') {
      body.append(h('p', { class: 'file-preview-note' }, file.kind === 'binary' ? 'This file is not text.' : `This file is too large to show (${file.size} bytes).`));
      return;
    }
    const lines = file.content.split('\n');
    const shown = lines.slice(0, MAX_LINES);
    const frag = document.createDocumentFragment();
    shown.forEach((text, i) => {
      frag.append(h('div', { class: 'file-preview-line', 'data-line': String(i + 1) }, h('span', { class: 'file-preview-no' }, String(i + 1)), h('span', { class: 'file-preview-text' }, text)));
    });
    body.append(frag);
    if (lines.length > MAX_LINES) body.append(h('p', { class: 'file-preview-note' }, `Only the first ${MAX_LINES} lines are shown.`));
    requestAnimationFrame(() => show(line));
  } catch (e) {
    body.append(h('p', { class: 'file-preview-note' }, `The file cannot be read: ${errorText(e)}`));
  }
}
