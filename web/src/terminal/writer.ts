// Input to one terminal session, in order. Each write is a request of its own to the back end, and
// requests that overlap could be handled out of order, so one is in flight at a time; what is typed
// meanwhile is gathered and sent as one body when the previous request has been answered.

export class OrderedWriter {
  private inFlight = false;
  private pending: Uint8Array[] = [];
  private pendingBytes = 0;
  private closed = false;
  private readonly encoder = new TextEncoder();

  constructor(
    private readonly send: (bytes: Uint8Array) => Promise<unknown>,
    private readonly onError: (error: unknown) => void,
  ) {}

  write(data: string | Uint8Array): void {
    if (this.closed) return;
    const bytes = typeof data === 'string' ? this.encoder.encode(data) : data;
    if (bytes.length === 0) return;
    this.pending.push(bytes);
    this.pendingBytes += bytes.length;
    if (!this.inFlight) this.flush();
  }

  /** Drops what is not yet sent; later writes are ignored. */
  close(): void {
    this.closed = true;
    this.pending = [];
    this.pendingBytes = 0;
  }

  get queuedBytes(): number {
    return this.pendingBytes;
  }

  private flush(): void {
    if (this.closed || this.pending.length === 0) {
      this.inFlight = false;
      return;
    }
    const body = concat(this.pending, this.pendingBytes);
    this.pending = [];
    this.pendingBytes = 0;
    this.inFlight = true;
    this.send(body).then(
      () => this.flush(),
      (e) => {
        this.onError(e);
        this.flush();
      },
    );
  }
}

function concat(parts: Uint8Array[], total: number): Uint8Array {
  if (parts.length === 1) return parts[0];
  const out = new Uint8Array(total);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
