// Pasting into a terminal. Pasted text is data, never commands to the terminal: control characters
// other than tab and line breaks are removed (ESC above all, so a pasted "ESC [201~" cannot end a
// bracketed paste early and let the rest run as typed keys), line breaks become the Enter key, and
// the whole is bracketed when the program asked for bracketed paste.

const BRACKET_OPEN = '\x1b[200~';
const BRACKET_CLOSE = '\x1b[201~';

/** Removes C0 controls except tab, LF and CR, DEL, and the C1 controls U+0080 to U+009F. */
export function stripControls(text: string): string {
  return text.replace(/[\x00-\x08\x0b\x0c\x0e-\x1f\x7f-\x9f]/g, '');
}

export interface PreparedPaste {
  /** What to send to the terminal. */
  data: string;
  /** The text contains a line break, so without bracketing it would run what precedes it. */
  multiline: boolean;
  bracketed: boolean;
  /** Nothing is left to paste once the controls are removed. */
  empty: boolean;
}

export function preparePaste(text: string, bracketedPasteMode: boolean): PreparedPaste {
  const clean = stripControls(text).replace(/\r\n?|\n/g, '\r');
  const multiline = clean.includes('\r');
  return {
    data: bracketedPasteMode ? BRACKET_OPEN + clean + BRACKET_CLOSE : clean,
    multiline,
    bracketed: bracketedPasteMode,
    empty: clean.length === 0,
  };
}

/** Without bracketing, every line break is an Enter: such a paste runs commands, so ask first. */
export function pasteNeedsConfirmation(p: PreparedPaste): boolean {
  return p.multiline && !p.bracketed;
}
