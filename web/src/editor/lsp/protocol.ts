// The parts of the language-server protocol the editor uses, and the pure conversions around them.

export interface Position {
  line: number;
  character: number;
}
export interface Range {
  start: Position;
  end: Position;
}
export interface Location {
  uri: string;
  range: Range;
}
export interface LocationLink {
  targetUri: string;
  targetRange: Range;
  targetSelectionRange?: Range;
}
export interface LspDiagnostic {
  range: Range;
  severity?: number;
  code?: number | string;
  source?: string;
  message: string;
}
export interface TextEdit {
  range: Range;
  newText: string;
}
export interface WorkspaceEdit {
  changes?: Record<string, TextEdit[]>;
  documentChanges?: Array<{ textDocument?: { uri: string }; edits?: TextEdit[]; kind?: string }>;
}

export type Severity = 'error' | 'warning' | 'info' | 'hint';

export function severityOf(n: number | undefined): Severity {
  switch (n) {
    case 1:
      return 'error';
    case 2:
      return 'warning';
    case 4:
      return 'hint';
    default:
      return n === 3 ? 'info' : 'error';
  }
}

/** Where a definition answer points: a Location, a list of them, or LocationLinks; the first. */
export function firstLocation(result: unknown): Location | null {
  const list = Array.isArray(result) ? result : result ? [result] : [];
  for (const item of list) {
    if (!item || typeof item !== 'object') continue;
    const o = item as Record<string, unknown>;
    if (typeof o.uri === 'string' && isRange(o.range)) return { uri: o.uri, range: o.range };
    if (typeof o.targetUri === 'string') {
      const r = isRange(o.targetSelectionRange) ? o.targetSelectionRange : o.targetRange;
      if (isRange(r)) return { uri: o.targetUri, range: r };
    }
  }
  return null;
}

export function isRange(v: unknown): v is Range {
  const r = v as Range;
  return !!r && isPosition(r.start) && isPosition(r.end);
}

function isPosition(v: unknown): v is Position {
  const p = v as Position;
  return !!p && Number.isInteger(p.line) && Number.isInteger(p.character) && p.line >= 0 && p.character >= 0;
}

/** The edits of a rename per file URI, whichever of the two forms the server chose. */
export function editsByUri(edit: WorkspaceEdit | null): Map<string, TextEdit[]> {
  const out = new Map<string, TextEdit[]>();
  if (!edit) return out;
  const push = (uri: string, edits: unknown) => {
    if (!Array.isArray(edits)) return;
    const good = edits.filter((e): e is TextEdit => !!e && isRange(e.range) && typeof e.newText === 'string');
    out.set(uri, [...(out.get(uri) ?? []), ...good]);
  };
  if (Array.isArray(edit.documentChanges)) {
    // Creating, renaming or deleting files is not done: only edits inside files.
    for (const c of edit.documentChanges) if (c && !c.kind && c.textDocument && typeof c.textDocument.uri === 'string') push(c.textDocument.uri, c.edits);
  } else if (edit.changes && typeof edit.changes === 'object') {
    for (const [uri, edits] of Object.entries(edit.changes)) push(uri, edits);
  }
  return out;
}

/** What accepting a completion item replaces, as the protocol defines it. */
export interface CompletionEdit {
  /** Where the replaced text starts and ends in the document the request was made on. */
  range: Range;
  newText: string;
  /** A snippet (insertTextFormat 2): placeholders are taken out before inserting. */
  snippet: boolean;
}

export interface LspCompletionItem {
  label: string;
  kind?: number;
  detail?: string;
  sortText?: string;
  filterText?: string;
  insertText?: string;
  insertTextFormat?: number;
  textEditText?: string;
  textEdit?: { range?: unknown; insert?: unknown; replace?: unknown; newText?: unknown };
  additionalTextEdits?: unknown;
}

export interface CompletionDefaults {
  editRange?: unknown;
  insertTextFormat?: number;
}

/**
 * The edit an item stands for: its own textEdit (a TextEdit, or an InsertReplaceEdit whose insert
 * range is taken), else the list's default edit range with textEditText or the label; null when the
 * item names no range, and the client then replaces the word before the cursor with insertText or
 * the label.
 */
export function completionEdit(item: LspCompletionItem, defaults?: CompletionDefaults | null): CompletionEdit | null {
  const snippet = (item.insertTextFormat ?? defaults?.insertTextFormat) === 2;
  const te = item.textEdit;
  if (te && typeof te === 'object' && typeof te.newText === 'string') {
    const range = isRange(te.range) ? te.range : isRange(te.insert) ? te.insert : null;
    if (range) return { range, newText: te.newText, snippet };
  }
  const d = defaults?.editRange as { insert?: unknown } | undefined;
  const range = isRange(d) ? d : d && isRange(d.insert) ? d.insert : null;
  if (range) return { range, newText: typeof item.textEditText === 'string' ? item.textEditText : (item.insertText ?? item.label), snippet };
  return null;
}

/** A snippet's text without its tab stops and placeholders ("${1:name}" keeps "name"). */
export function snippetText(snippet: string): string {
  return snippet.replace(/\\([$}\\])|\$\{\d+(?::([^}]*))?\}|\$\{\d+\|([^,|}]*)[^}]*\}|\$\d+/g, (_m, esc, placeholder, choice) => esc ?? placeholder ?? choice ?? '');
}

/** The well-formed edits of a list the server sent (additionalTextEdits, formatting). */
export function textEdits(v: unknown): TextEdit[] {
  if (!Array.isArray(v)) return [];
  return v.filter((e): e is TextEdit => !!e && isRange(e.range) && typeof e.newText === 'string');
}

/** Hover contents (MarkedString, MarkedString[], MarkupContent) as plain text. */
export function hoverText(contents: unknown): string {
  const one = (c: unknown): string => {
    if (typeof c === 'string') return c;
    if (c && typeof c === 'object') {
      const o = c as Record<string, unknown>;
      if (typeof o.value === 'string') return o.kind === 'markdown' ? stripMarkdownFences(o.value) : o.value;
    }
    return '';
  };
  const parts = Array.isArray(contents) ? contents.map(one) : [one(contents)];
  return parts
    .filter((p) => p.trim())
    .join('\n\n')
    .trim();
}

function stripMarkdownFences(md: string): string {
  return md.replace(/^```[\w+-]*\s*$/gm, '').replace(/\n{3,}/g, '\n\n');
}
