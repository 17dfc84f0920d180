// Dictation into the active terminal: the shortcut records, the text is typed in as a paste and
// never followed by Enter. A small indicator in the window's corner shows what is happening.
import type { WorkbenchContext } from '../panels/context.ts';
import { h } from '../ui/dom.ts';
import type { DictationTarget, DictationView } from './controller.ts';
import './dictation.css';
import { dictation, setTerminalTarget } from './shared.ts';
import { statusLine } from './view.ts';

export function installTerminalDictation(ctx: WorkbenchContext): void {
  const target: DictationTarget = {
    async insertText(text) {
      if (!(await ctx.insertIntoTerminal(text))) throw new Error('There is no terminal to type into.');
    },
  };
  setTerminalTarget(target);

  const stop = h('button', { class: 'button primary', type: 'button', 'data-dictation-action': 'stop' }, 'Insert');
  const cancel = h('button', { class: 'button', type: 'button', 'data-dictation-action': 'cancel' }, 'Cancel');
  for (const b of [stop, cancel]) b.addEventListener('mousedown', (e) => e.preventDefault());
  stop.addEventListener('click', () => void dictation.stop());
  cancel.addEventListener('click', () => void dictation.cancel());
  const line = h('div', { class: 'dictation-float-line' });
  const actions = h('div', { class: 'dictation-float-actions' }, stop, cancel);
  const box = h('div', { class: 'dictation-float', 'data-dictation': 'terminal', hidden: true }, line, actions);
  document.body.append(box);

  const draw = (v: DictationView) => {
    const content = v.target === target ? statusLine(v, () => dictation.dismissError()) : null;
    box.hidden = !content;
    line.replaceChildren(...(content ? [content] : []));
    actions.hidden = v.phase !== 'recording';
  };
  dictation.subscribe(draw);
}
