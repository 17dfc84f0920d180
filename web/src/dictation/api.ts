// Dictation as the other parts of the window use it: a record button that puts the spoken text
// into a target (a prompt, the active terminal). The voice area fills this in.

export interface DictationTarget {
  /** Puts the recognised text where the person was typing; never presses Enter. */
  insertText(text: string): void | Promise<void>;
}

/** A record button for `target`, or null while dictation is not available in this build. */
export function dictationButton(_target: DictationTarget): HTMLElement | null {
  return null;
}
