// An image pasted into a terminal (its paste key): written to a temporary file, and its path typed in.
import { errorText } from '../lib/bridge.ts';
import { toast } from '../ui/dialog.ts';
import { writeTempImage } from './api.ts';
import { shellQuote } from './paths.ts';

const TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/bmp', 'image/webp', 'image/svg+xml']);

/**
 * When the clipboard holds an image of a type the back end keeps: writes it and returns its
 * shell-quoted path. Null when there is none or it could not be written (the failure is shown).
 */
export async function clipboardImagePath(): Promise<string | null> {
  let blob: Blob | null = null;
  let mediaType = '';
  try {
    for (const item of await navigator.clipboard.read()) {
      const type = item.types.find((t) => TYPES.has(t));
      if (type) {
        blob = await item.getType(type);
        mediaType = type;
        break;
      }
    }
  } catch {
    return null;
  }
  if (!blob) return null;
  try {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let bin = '';
    for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    const path = await writeTempImage(btoa(bin), mediaType);
    return shellQuote(path);
  } catch (e) {
    toast(`The image could not be pasted: ${errorText(e)}`);
    return null;
  }
}
