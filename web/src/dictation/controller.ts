// One dictation at a time, as the back end records from one source at a time: the phases of a
// recording, the target it is for, and the error of the last attempt. Free of the DOM so that the
// sequence can be tested on its own.

export interface DictationTarget {
  /** Puts the recognised text where the person was typing; never presses Enter. */
  insertText(text: string): void | Promise<void>;
}

export interface DictationBackend {
  start(): Promise<void>;
  stopAndTranscribe(): Promise<string>;
  cancel(): Promise<void>;
}

export type Phase = 'idle' | 'starting' | 'recording' | 'transcribing';

export interface DictationView {
  phase: Phase;
  /** The target of the recording under way or of the last error. */
  target: DictationTarget | null;
  error: string | null;
  /** What the person can do about the error: the voice settings, or nothing. */
  remedy: 'models' | 'input' | null;
}

/** Where an error can be mended: a missing model in the voice settings, a microphone in the system. */
export function remedyFor(error: string): DictationView['remedy'] {
  if (/is not installed|unknown stt model|load model/.test(error)) return 'models';
  if (/no default input device|starting audio capture|input stream/i.test(error)) return 'input';
  return null;
}

export class Dictation {
  private view: DictationView = { phase: 'idle', target: null, error: null, remedy: null };
  private readonly listeners = new Set<(v: DictationView) => void>();
  private cancelWhenStarted = false;

  constructor(private readonly backend: DictationBackend) {}

  get state(): Readonly<DictationView> {
    return this.view;
  }

  subscribe(listener: (v: DictationView) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  /** The record button and the shortcut: starts for `target`, or stops what is being recorded. */
  async toggle(target: DictationTarget): Promise<void> {
    if (this.view.phase === 'idle') return this.start(target);
    if (this.view.phase === 'recording') return this.stop();
    // Starting or transcribing: a second press must not start a second recording.
  }

  async start(target: DictationTarget): Promise<void> {
    if (this.view.phase !== 'idle') return;
    this.cancelWhenStarted = false;
    this.set({ phase: 'starting', target, error: null, remedy: null });
    try {
      await this.backend.start();
    } catch (e) {
      this.fail(target, e);
      return;
    }
    if (this.cancelWhenStarted) {
      this.cancelWhenStarted = false;
      await this.backend.cancel().catch(() => undefined);
      this.set({ phase: 'idle', target: null, error: null, remedy: null });
      return;
    }
    this.set({ ...this.view, phase: 'recording' });
  }

  async stop(): Promise<void> {
    if (this.view.phase !== 'recording') return;
    const target = this.view.target!;
    this.set({ ...this.view, phase: 'transcribing' });
    let text: string;
    try {
      text = (await this.backend.stopAndTranscribe()).trim();
    } catch (e) {
      // A model that is not installed leaves the back end recording; the person sees the attempt
      // ended, so the microphone must not stay open behind the error.
      await this.backend.cancel().catch(() => undefined);
      this.fail(target, e);
      return;
    }
    if (!text) {
      this.set({ phase: 'idle', target, error: 'Nothing was recognised.', remedy: null });
      return;
    }
    try {
      await target.insertText(text);
    } catch (e) {
      this.fail(target, e);
      return;
    }
    this.set({ phase: 'idle', target: null, error: null, remedy: null });
  }

  /** Escape: the recording is dropped; a transcription already under way runs to its end. */
  async cancel(): Promise<void> {
    if (this.view.phase === 'starting') {
      this.cancelWhenStarted = true;
      return;
    }
    if (this.view.phase !== 'recording') return;
    this.set({ phase: 'idle', target: null, error: null, remedy: null });
    await this.backend.cancel().catch(() => undefined);
  }

  dismissError(): void {
    if (this.view.phase === 'idle' && this.view.error) this.set({ phase: 'idle', target: null, error: null, remedy: null });
  }

  private fail(target: DictationTarget, e: unknown): void {
    const error = e instanceof Error ? e.message : typeof e === 'string' ? e : String(e);
    this.set({ phase: 'idle', target, error, remedy: remedyFor(error) });
  }

  private set(v: DictationView): void {
    this.view = v;
    for (const l of this.listeners) {
      try {
        l(v);
      } catch (err) {
        console.error('a dictation view failed to update:', err);
      }
    }
  }
}
