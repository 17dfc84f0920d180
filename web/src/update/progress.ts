// What the update dialog shows, worked out from the updater's replies and download events; no DOM.

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  date: string | null;
  notes: string | null;
}

export type UpdateEvent =
  | { event: 'started'; contentLength: number | null }
  | { event: 'progress'; downloaded: number; contentLength: number | null }
  | { event: 'finished' };

export interface ProgressView {
  /** 0 to 1, or null when the size is not known. */
  fraction: number | null;
  text: string;
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(0)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

/** Follows a download's events; each gives what to show next. */
export class DownloadProgress {
  private total: number | null = null;
  private done = 0;

  apply(e: UpdateEvent): ProgressView {
    if (e.event === 'started') {
      this.total = e.contentLength;
      this.done = 0;
    } else if (e.event === 'progress') {
      this.total = e.contentLength ?? this.total;
      this.done = Math.max(this.done, e.downloaded);
    } else {
      return { fraction: 1, text: 'Checking the download…' };
    }
    if (this.total === null || this.total <= 0) return { fraction: null, text: `Downloading… ${formatBytes(this.done)}` };
    const fraction = Math.min(1, this.done / this.total);
    return { fraction, text: `Downloading… ${formatBytes(this.done)} of ${formatBytes(this.total)}` };
  }
}

/** The release date as a calendar date when the feed gave a readable one, else the feed's text. */
export function releaseDate(date: string | null): string | null {
  if (!date) return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(date);
  if (m) {
    const months = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
    const month = months[Number(m[2]) - 1];
    if (month && Number(m[3]) >= 1 && Number(m[3]) <= 31) return `${Number(m[3])} ${month} ${m[1]}`;
  }
  return date.length > 40 ? `${date.slice(0, 40)}…` : date;
}

export function offerSummary(o: UpdateOffer): string {
  const date = releaseDate(o.date);
  return `Orvem ${o.version} is available${date ? `, released ${date}` : ''}. You have ${o.currentVersion}.`;
}
