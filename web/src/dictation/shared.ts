// The page's one dictation, wired to the back end, and the keys that drive it.
import { errorText, invoke } from '../lib/bridge.ts';
import { readSetting } from '../settings/extra.ts';
import { openSettingsWindow } from '../lib/window.ts';
import { Dictation, type DictationTarget } from './controller.ts';
import { sttLanguage, sttModel } from './settings.ts';

export { SHORTCUT_LABEL } from './settings.ts';

const asError = (e: unknown) => new Error(errorText(e));

export const dictation = new Dictation({
  start: () => invoke<null>('stt_start_recording').then(() => undefined, (e) => Promise.reject(asError(e))),
  async stopAndTranscribe() {
    const [model, language] = await Promise.all([readSetting(sttModel), readSetting(sttLanguage)]);
    try {
      return await invoke<string>('stt_stop_and_transcribe', { model, language });
    } catch (e) {
      throw asError(e);
    }
  },
  cancel: () => invoke<null>('stt_cancel_recording').then(() => undefined),
});

export function openVoiceSettings(): void {
  openSettingsWindow('voice').catch((e) => console.error('the settings window could not open:', e));
}

// Buttons in the page, each with its target: the shortcut dictates into the one next to the focus.
const buttons = new Map<HTMLElement, DictationTarget>();
let terminalTarget: DictationTarget | null = null;
let keysInstalled = false;

export function registerButton(el: HTMLElement, target: DictationTarget): void {
  buttons.set(el, target);
  installKeys();
}

export function setTerminalTarget(target: DictationTarget): void {
  terminalTarget = target;
  installKeys();
}

function targetNearFocus(): DictationTarget | null {
  const focus = document.activeElement;
  if (focus && !focus.closest('.xterm')) {
    // The nearest enclosing block that holds a record button: a prompt's compose area, a panel.
    for (let node: Element | null = focus; node && node !== document.body; node = node.parentElement) {
      if (node.matches('.dock-body, .center, .workbench')) break;
      for (const [el, target] of buttons) if (el.isConnected && node.contains(el)) return target;
    }
  }
  return terminalTarget;
}

export function isShortcut(e: KeyboardEvent): boolean {
  return e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey && (e.code === 'Space' || e.key === ' ');
}

function installKeys(): void {
  if (keysInstalled) return;
  keysInstalled = true;
  document.addEventListener(
    'keydown',
    (e) => {
      const phase = dictation.state.phase;
      if (isShortcut(e)) {
        e.preventDefault();
        e.stopPropagation();
        if (phase === 'recording') void dictation.stop();
        else if (phase === 'idle') {
          const target = targetNearFocus();
          if (target) void dictation.start(target);
        }
      } else if (e.key === 'Escape' && (phase === 'recording' || phase === 'starting')) {
        // The key that drops the recording does not also reach the terminal or close a dialog.
        e.preventDefault();
        e.stopPropagation();
        void dictation.cancel();
      }
    },
    true,
  );
}
