// An image pasted into a terminal: written to a private temporary file, and its path typed in.
import { errorText } from '../lib/bridge.ts';
import { toast } from '../ui/dialog.ts';
import { writeTempImage } from './api.ts';
import { shellQuote } from './paths.ts';

const TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/bmp', 'image/webp', 'image/svg+xml']);

/** The first image a paste carries, of a type the back end keeps; null when it carries none. */
export function pastedImage(data: DataTransfer | null): File | null {
  if (!data) return null;
  for (const item of data.items) {
    if (item.kind === 'file' && TYPES.has(item.type)) {
      const f = item.getAsFile();
      if (f) return f;
    }
  }
  return null;
}

/** Writes the image and returns its shell-quoted path, or null (the failure is shown). */
export async function imagePathFor(file: File): Promise<string | null> {
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    const path = await writeTempImage(btoa(bin), file.type);
    return shellQuote(path);
  } catch (e) {
    toast(`The image could not be pasted: ${errorText(e)}`);
    return null;
  }
}
