// The calling page's own window, through the shell's window facility.
import { invoke } from './bridge.ts';

export const showWindow = () => invoke<null>('plugin:window|show');
export const closeWindow = () => invoke<null>('plugin:window|close');
export const minimizeWindow = () => invoke<null>('plugin:window|minimize');
export const toggleMaximize = () => invoke<null>('plugin:window|toggle_maximize');
export const openSettingsWindow = (tab?: string) => invoke<null>('open_settings_window', tab ? { tab } : {});

/**
 * Windows are created hidden and shown by their page once it has laid out its content: a hidden
 * window's page gets no animation frames, so its first render follows the show anyway. The second
 * request is a safety net for a first one that came before the window system was ready for it.
 */
export function showAfterFirstRender(failureLabel: string): void {
  const show = () => {
    showWindow().catch((e) => console.error(failureLabel, e));
  };
  show();
  setTimeout(show, 500);
}
