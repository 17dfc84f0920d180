// Marks of the shell integration carry the session's key, which the back end hands to the page with
// the session and never writes into the output: "A;k=KEY", "C;k=KEY;ls", "D;k=KEY;0" (OSC 133) and
// "k=KEY;file://host/path" (OSC 7). A program can print the same sequences, but not the key, so a mark
// without it says nothing about commands, their statuses or the shell's directory.

/** The OSC 133 payload without its key ("C;k=KEY;ls" -> "C;ls"); null unless it carries `key`. */
export function unkey133(payload: string, key: string | null): string | null {
  if (!key || payload.length < 2 || payload[1] !== ';') return null;
  const field = payload.slice(2);
  if (!field.startsWith('k=')) return null;
  const end = field.indexOf(';');
  const given = end < 0 ? field.slice(2) : field.slice(2, end);
  if (given !== key) return null;
  return payload[0] + (end < 0 ? '' : field.slice(end));
}

/** The OSC 7 payload without its key ("k=KEY;file://h/p" -> "file://h/p"); null unless it carries `key`. */
export function unkey7(payload: string, key: string | null): string | null {
  if (!key || !payload.startsWith('k=')) return null;
  const end = payload.indexOf(';');
  if (end < 0 || payload.slice(2, end) !== key) return null;
  return payload.slice(end + 1);
}
