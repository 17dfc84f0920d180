// The marks the shell integration writes into the output: OSC 133 (prompt start A, prompt end B,
// command start C with its command line, command done D with its exit status) and OSC 7 (the
// current directory). The parsers take the payload after "133;" or "7;" as the terminal hands it.

export type Mark =
  | { kind: 'prompt-start' }
  | { kind: 'prompt-end' }
  | { kind: 'command-start'; command: string }
  | { kind: 'command-end'; exitCode: number | null; stopped?: boolean };

export function parseOsc133(payload: string): Mark | null {
  switch (payload[0]) {
    case 'A':
      return { kind: 'prompt-start' };
    case 'B':
      return { kind: 'prompt-end' };
    case 'C':
      // bash writes a bare "C": the command line is then read from the screen.
      return { kind: 'command-start', command: payload.startsWith('C;') ? payload.slice(2) : '' };
    case 'D': {
      const fields = payload.startsWith('D;') ? payload.slice(2).split(';') : [];
      const text = fields[0] ?? '';
      const code = /^[+-]?\d{1,10}$/.test(text) ? Number.parseInt(text, 10) : NaN;
      const exitCode = Number.isSafeInteger(code) ? code : null;
      // The integration scripts add "stopped" when the command was suspended (Ctrl+Z), not ended.
      return fields[1] === 'stopped' && exitCode !== null ? { kind: 'command-end', exitCode, stopped: true } : { kind: 'command-end', exitCode };
    }
    default:
      return null;
  }
}

/**
 * The directory of an OSC 7 "file://host/path" payload: the host is skipped and the path
 * percent-decoded. Null when the payload is not a file URL with an absolute path, or when the
 * decoded bytes are not UTF-8 (such a path could not be handed back to the back end as text).
 */
export function parseOsc7(payload: string): string | null {
  const m = /^file:\/\/([^/]*)(\/.*)$/is.exec(payload);
  if (!m) return null;
  const encoded = m[2];
  const bytes: number[] = [];
  for (let i = 0; i < encoded.length; i++) {
    const c = encoded.charCodeAt(i);
    if (c === 0x25 && /^[0-9a-f]{2}$/i.test(encoded.slice(i + 1, i + 3))) {
      bytes.push(Number.parseInt(encoded.slice(i + 1, i + 3), 16));
      i += 2;
    } else if (c < 0x80) {
      bytes.push(c);
    } else {
      // Already decoded text from the terminal: keep its UTF-8 bytes.
      const cp = encoded.codePointAt(i)!;
      bytes.push(...new TextEncoder().encode(String.fromCodePoint(cp)));
      if (cp > 0xffff) i++;
    }
  }
  if (bytes.includes(0)) return null;
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array(bytes));
  } catch {
    return null;
  }
}

/** A directory as people read it: the home folder shown as "~". */
export function displayPath(path: string, home: string | null): string {
  if (home && home !== '/') {
    if (path === home) return '~';
    if (path.startsWith(home + '/')) return '~' + path.slice(home.length);
  }
  return path;
}
