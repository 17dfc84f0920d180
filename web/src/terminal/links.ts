// Links in terminal output, plain web addresses and explicit hyperlinks alike. The target is text a
// program printed, so only web and mail addresses go out, and only through the system's opener;
// anything else (file:, javascript:, the page's own scheme...) is refused with a word to the person.
import { errorText, invoke } from '../lib/bridge.ts';

const OPENABLE = new Set(['http:', 'https:', 'mailto:']);

/** The URL to hand to the opener, or null when it may not be opened from a terminal. */
export function openableUrl(uri: string): string | null {
  let url: URL;
  try {
    url = new URL(uri.trim());
  } catch {
    return null;
  }
  if (!OPENABLE.has(url.protocol)) return null;
  if (url.protocol !== 'mailto:' && !url.hostname) return null;
  return url.href;
}

/** What the refusal says: the kind of link, never the whole target. */
function refusal(uri: string): string {
  const scheme = /^([a-z][a-z0-9+.-]*):/i.exec(uri.trim())?.[1];
  return scheme ? `Links of the kind "${scheme.toLowerCase()}:" are not opened from the terminal` : 'This link is not a web address and is not opened';
}

export async function openLink(uri: string, notice: (text: string) => void): Promise<void> {
  const url = openableUrl(uri);
  if (!url) {
    notice(refusal(uri));
    return;
  }
  try {
    await invoke('plugin:opener|open_url', { url });
  } catch (e) {
    notice(`Could not open the link: ${errorText(e)}`);
  }
}
