// file: URIs as language servers speak them, to and from the absolute paths the window uses.

// Every byte but the unreserved ones and "/" is escaped, as servers write them (":" too).
export function fileUri(path: string): string {
  const bytes = new TextEncoder().encode(path);
  let out = 'file://';
  for (const b of bytes) {
    const c = String.fromCharCode(b);
    if (/[A-Za-z0-9\-._~/]/.test(c)) out += c;
    else out += '%' + b.toString(16).toUpperCase().padStart(2, '0');
  }
  return out;
}

/** The absolute path of a file: URI on this machine; null for any other URI. */
export function pathOfUri(uri: string): string | null {
  const m = /^file:\/\/(localhost)?(\/[^?#]*)$/i.exec(uri);
  if (!m) return null;
  const raw = m[2];
  const bytes: number[] = [];
  for (let i = 0; i < raw.length; i++) {
    if (raw[i] === '%' && /^[0-9a-fA-F]{2}$/.test(raw.slice(i + 1, i + 3))) {
      bytes.push(parseInt(raw.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      for (const b of new TextEncoder().encode(raw[i])) bytes.push(b);
    }
  }
  let path: string;
  try {
    path = new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array(bytes));
  } catch {
    return null;
  }
  if (path.includes('\0')) return null;
  return path;
}
