// The language server's features inside one editor: diagnostics as underlines, hover, completion, go
// to definition (F12 or Ctrl+click) and rename (F2).
import { autocompletion, pickedCompletion, type CompletionContext, type CompletionResult, type Completion } from '@codemirror/autocomplete';
import { linter, lintGutter, setDiagnostics, type Diagnostic } from '@codemirror/lint';
import type { Extension, Text } from '@codemirror/state';
import { EditorView, hoverTooltip, keymap } from '@codemirror/view';
import { offsetOf, positionOf } from './positions.ts';
import { completionChanges } from './completion.ts';
import { hoverText, severityOf, type CompletionDefaults, type LspCompletionItem, type LspDiagnostic } from './protocol.ts';
import type { LspServer } from './servers.ts';
import { fileUri } from './uri.ts';

export interface LspBinding {
  server(): LspServer | null;
  readonly path: string;
  /** Sends pending changes first, so that a request sees the text as shown. */
  flush(): void;
  definition(view: EditorView, pos: number): void;
  rename(view: EditorView, pos: number): void;
}

export function toCmDiagnostics(doc: Text, diags: LspDiagnostic[]): Diagnostic[] {
  const out: Diagnostic[] = [];
  for (const d of diags) {
    if (!d || !d.range || typeof d.message !== 'string') continue;
    const from = offsetOf(doc, d.range.start);
    let to = offsetOf(doc, d.range.end);
    if (to < from) to = from;
    const source = d.source ? `${d.source}${d.code !== undefined ? ` ${d.code}` : ''}` : undefined;
    out.push({ from, to, severity: severityOf(d.severity), message: d.message, source });
  }
  return out.sort((a, b) => a.from - b.from);
}

export function showDiagnostics(view: EditorView, diags: LspDiagnostic[]): void {
  view.dispatch(setDiagnostics(view.state, toCmDiagnostics(view.state.doc, diags)));
}

const KIND_TYPES: Record<number, string> = {
  2: 'method',
  3: 'function',
  4: 'function',
  5: 'property',
  6: 'variable',
  7: 'class',
  8: 'interface',
  9: 'namespace',
  10: 'property',
  13: 'enum',
  14: 'keyword',
  20: 'enum',
  21: 'constant',
  22: 'class',
  25: 'type',
};

function completionSource(b: LspBinding) {
  return async (ctx: CompletionContext): Promise<CompletionResult | null> => {
    const server = b.server();
    if (!server || server.status.state !== 'ready' || !server.capabilities.completionProvider) return null;
    const word = ctx.matchBefore(/[\w$]+/);
    const before = ctx.state.sliceDoc(Math.max(0, ctx.pos - 2), ctx.pos);
    const trigger = /(\.|->|::)$/.test(before);
    if (!ctx.explicit && !word && !trigger) return null;
    b.flush();
    const asSent = ctx.state.doc;
    const requested = ctx.pos;
    const req = server.cancellable<{ items?: LspCompletionItem[]; itemDefaults?: CompletionDefaults } | LspCompletionItem[] | null>('textDocument/completion', {
      textDocument: { uri: fileUri(b.path) },
      position: positionOf(asSent, requested),
      context: trigger && !word ? { triggerKind: 2, triggerCharacter: before.endsWith('.') ? '.' : before.slice(-1) } : { triggerKind: 1 },
    });
    ctx.addEventListener('abort', () => req.cancel(), { onDocChange: true });
    let result;
    try {
      result = await req.result;
    } catch {
      return null;
    }
    const items = Array.isArray(result) ? result : (result?.items ?? []);
    const defaults = Array.isArray(result) ? null : (result?.itemDefaults ?? null);
    const from = word ? word.from : ctx.pos;
    const options: Completion[] = items
      .filter((it) => it && typeof it.label === 'string')
      .slice(0, 500)
      .map((it) => ({
        label: it.filterText && it.filterText !== it.label ? it.label : it.label.trim(),
        detail: typeof it.detail === 'string' ? it.detail : undefined,
        type: it.kind ? KIND_TYPES[it.kind] : undefined,
        boost: 0,
        apply: (view: EditorView, _c: Completion, wordFrom: number, cursor: number) => {
          const { changes, cursor: after } = completionChanges(view.state.doc, it, defaults, { requested, wordFrom, cursor }, asSent);
          view.dispatch({
            changes,
            selection: { anchor: after },
            scrollIntoView: true,
            userEvent: 'input.complete',
            annotations: pickedCompletion.of(_c),
          });
        },
      }));
    return { from, options, validFor: /^[\w$]*$/ };
  };
}

function hoverSource(b: LspBinding) {
  return hoverTooltip(async (view, pos) => {
    const server = b.server();
    if (!server || server.status.state !== 'ready' || !server.capabilities.hoverProvider) return null;
    b.flush();
    let result: { contents?: unknown } | null;
    try {
      result = await server.request('textDocument/hover', { textDocument: { uri: fileUri(b.path) }, position: positionOf(view.state.doc, pos) });
    } catch {
      return null;
    }
    const text = result ? hoverText(result.contents) : '';
    if (!text) return null;
    return {
      pos,
      above: true,
      create() {
        const dom = document.createElement('div');
        dom.className = 'editor-hover';
        // The server's text is shown as text.
        dom.textContent = text.length > 4000 ? text.slice(0, 4000) + '…' : text;
        return { dom };
      },
    };
  });
}

export function lspExtensions(b: LspBinding): Extension {
  return [
    linter(null, { delay: 0 }),
    lintGutter(),
    hoverSource(b),
    autocompletion({ override: [completionSource(b)], activateOnTypingDelay: 80 }),
    keymap.of([
      { key: 'F12', run: (v) => (b.definition(v, v.state.selection.main.head), true) },
      { key: 'F2', run: (v) => (b.rename(v, v.state.selection.main.head), true) },
    ]),
    EditorView.domEventHandlers({
      mousedown(e, view) {
        if (!(e.ctrlKey || e.metaKey) || e.button !== 0) return false;
        const pos = view.posAtCoords({ x: e.clientX, y: e.clientY });
        if (pos === null) return false;
        e.preventDefault();
        b.definition(view, pos);
        return true;
      },
    }),
  ];
}
