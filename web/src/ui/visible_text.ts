// Names and one-line texts that come from outside (file and branch names, commit subjects, terminal
// titles, what a tool call would run) as they are shown: a bidirectional control can make
// "bidi\u202Etxt.exe" read as "bidiexe.txt", and an invisible character can make two names look
// alike or hide part of a command, so each such character is shown as "<U+202E>", as code-review
// tools do. Only what is drawn changes: the text itself is stored and passed on as it came.

// Controls, format characters (bidirectional marks and overrides, zero-width characters, tags...),
// line and paragraph separators, and the characters that draw as nothing.
const HIDDEN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\u034F\u115F\u1160\u3164\uFFA0]/gu;

/** `text` with every invisible or reordering character spelt out; `lines` keeps line breaks and tabs. */
export function visibleText(text: string, { lines = false }: { lines?: boolean } = {}): string {
  return text.replace(HIDDEN, (ch: string, at: number) => {
    if (lines && (ch === '\n' || ch === '\t')) return ch;
    // Joiners between letters of other scripts or emoji do their job there (Persian words, family
    // emoji); beside plain ASCII they only hide.
    if ((ch === '\u200C' || ch === '\u200D') && text.charCodeAt(at - 1) > 0x7f && text.charCodeAt(at + 1) > 0x7f) return ch;
    return `<U+${ch.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}>`;
  });
}
