// Pieces the record button and the terminal's indicator share.
import { h } from '../ui/dom.ts';
import type { DictationView } from './controller.ts';
import { dictation, openVoiceSettings, SHORTCUT_LABEL } from './shared.ts';

const MIC = '<rect x="6" y="2" width="4" height="8" rx="2"/><path d="M3.5 7.5a4.5 4.5 0 0 0 9 0M8 12v2.2M5.8 14.2h4.4"/>';

export function micIcon(): SVGSVGElement {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  for (const [k, v] of Object.entries({ viewBox: '0 0 16 16', width: '14', height: '14', fill: 'none', stroke: 'currentColor', 'stroke-width': '1.4', 'stroke-linecap': 'round', 'stroke-linejoin': 'round', 'aria-hidden': 'true' }))
    svg.setAttribute(k, v);
  // Fixed markup, never from data.
  svg.innerHTML = MIC;
  return svg;
}

/** The line under a button or in the indicator: what is happening, or what went wrong and where to mend it. */
export function statusLine(v: DictationView, dismiss: () => void): HTMLElement | null {
  if (v.phase === 'recording')
    return h(
      'div',
      { class: 'dictation-line', 'data-dictation-status': 'recording' },
      h('span', { class: 'dictation-dot', 'aria-hidden': 'true' }),
      h('span', {}, `Listening… ${SHORTCUT_LABEL} to insert, Esc to cancel`),
    );
  if (v.phase === 'starting') return h('div', { class: 'dictation-line', 'data-dictation-status': 'starting' }, 'Starting the microphone…');
  if (v.phase === 'transcribing') return h('div', { class: 'dictation-line', 'data-dictation-status': 'transcribing' }, h('span', { class: 'dictation-spinner', 'aria-hidden': 'true' }), 'Transcribing…');
  if (!v.error) return null;
  const close = h('button', { class: 'dictation-link', type: 'button', 'aria-label': 'Dismiss' }, '×');
  close.addEventListener('click', dismiss);
  const children: HTMLElement[] = [h('span', { class: 'dictation-error-text' }, v.error)];
  if (v.remedy === 'models') {
    const go = h('button', { class: 'dictation-link', type: 'button', 'data-dictation-action': 'settings' }, 'Voice settings');
    go.addEventListener('click', () => {
      dictation.dismissError();
      openVoiceSettings();
    });
    children.push(go);
  } else if (v.remedy === 'input') {
    children.push(h('span', { class: 'dictation-hint' }, 'Connect a microphone or choose an input device in the system sound settings.'));
  }
  return h('div', { class: 'dictation-line dictation-error', role: 'alert', 'data-dictation-status': 'error' }, ...children, close);
}
