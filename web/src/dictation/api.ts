// Dictation as the other parts of the window use it: a record button that puts the spoken text
// into a target (a prompt, the active terminal).
import { h } from '../ui/dom.ts';
import type { DictationTarget, DictationView } from './controller.ts';
import './dictation.css';
import { micIcon, statusLine } from './view.ts';
import { dictation, registerButton, SHORTCUT_LABEL } from './shared.ts';

export type { DictationTarget } from './controller.ts';

/** A record button for `target`: press to record, press again to transcribe into it; Escape cancels. */
export function dictationButton(target: DictationTarget): HTMLElement | null {
  const button = h('button', { class: 'dictation-button', type: 'button', 'data-dictation': 'button' });
  button.append(micIcon());
  const status = h('div', { class: 'dictation-bubble', role: 'status', hidden: true });
  const root = h('span', { class: 'dictation', 'data-dictation': 'idle' }, button, status);
  // Pressing must leave the focus in the prompt, where the text goes.
  button.addEventListener('mousedown', (e) => e.preventDefault());
  button.addEventListener('click', () => void dictation.toggle(target));

  const draw = (v: DictationView) => {
    const mine = v.target === target;
    const phase = mine ? v.phase : 'idle';
    root.dataset.dictation = mine && v.error ? 'error' : phase;
    button.disabled = !mine && v.phase !== 'idle';
    const label =
      phase === 'recording' ? `Stop and insert the text (${SHORTCUT_LABEL}); Escape cancels`
      : phase === 'transcribing' ? 'Transcribing…'
      : phase === 'starting' ? 'Starting the microphone…'
      : `Dictate (${SHORTCUT_LABEL})`;
    button.title = label;
    button.setAttribute('aria-label', label);
    button.setAttribute('aria-pressed', String(phase === 'recording'));
    const line = mine ? statusLine(v, () => dictation.dismissError()) : null;
    status.hidden = !line;
    status.replaceChildren(...(line ? [line] : []));
  };
  draw(dictation.state);
  dictation.subscribe(draw);
  registerButton(root, target);
  return root;
}
