// Accepting a language server's completion: the text change its item stands for, worked out apart
// from the editor so it can be tested on plain documents.
import type { Text } from '@codemirror/state';
import { offsetOf } from './positions.ts';
import { completionEdit, snippetText, textEdits, type CompletionDefaults, type LspCompletionItem } from './protocol.ts';

/**
 * How accepting an item changes the text. The server's edit replaces its own range, which may begin
 * before the word being typed (typescript-language-server replaces the "." of "u." with ".name"); what
 * the person typed after the request, while the list stayed open, is replaced too.
 */
export function completionChanges(
  doc: Text,
  item: LspCompletionItem,
  defaults: CompletionDefaults | null,
  at: { requested: number; wordFrom: number; cursor: number },
  asSent: Text,
): { changes: { from: number; to: number; insert: string }[]; cursor: number } {
  const edit = completionEdit(item, defaults);
  const typed = at.cursor - at.requested;
  let main: { from: number; to: number; insert: string };
  if (edit) {
    const from = offsetOf(asSent, edit.range.start);
    const end = offsetOf(asSent, edit.range.end);
    const to = Math.max(end >= at.requested ? end + typed : end, at.cursor);
    main = { from: Math.min(from, at.cursor), to: Math.min(to, doc.length), insert: edit.snippet ? snippetText(edit.newText) : edit.newText };
  } else {
    const text = item.insertText ?? item.label;
    main = { from: at.wordFrom, to: at.cursor, insert: item.insertTextFormat === 2 ? snippetText(text) : text };
  }
  const changes = [main];
  // Edits elsewhere (an include or import to add); one that would overlap the main edit is dropped.
  for (const e of textEdits(item.additionalTextEdits)) {
    let from = offsetOf(asSent, e.range.start);
    let to = offsetOf(asSent, e.range.end);
    if (from >= at.requested) {
      from += typed;
      to += typed;
    }
    if (to <= main.from || from >= main.to) changes.push({ from, to, insert: e.newText });
  }
  // The cursor ends after the main insertion, shifted by whatever was inserted before it.
  let cursor = main.from + main.insert.length;
  for (const c of changes) if (c !== main && c.to <= main.from) cursor += c.insert.length - (c.to - c.from);
  return { changes, cursor };
}
