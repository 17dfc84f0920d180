// The main window: terminal tabs and panes under a title bar drawn by the page.
import '@xterm/xterm/css/xterm.css';
import './styles/fonts.css';
import './styles/base.css';
import './styles/main.css';
import './styles/workbench.css';
import { invoke } from './lib/bridge.ts';
import * as pty from './lib/pty.ts';
import { showAfterFirstRender } from './lib/window.ts';
import { DEFAULT_SETTINGS, type Settings } from './settings/schema.ts';
import { loadSettings, mirrorTheme, onSettingChanged } from './settings/store.ts';
import { fontsReady } from './ui/fonts.ts';
import { applyScheme, currentScheme, watchSystemScheme } from './ui/theme.ts';
import { installTerminalDictation } from './dictation/terminal.ts';
import './panels/index.ts';
import { Workbench } from './panels/workbench.ts';
import { checkAtStart } from './update/updater.ts';
import { loadSpace, saveSpace, type SpaceState } from './workspace/spaces.ts';
import { Workspace } from './workspace/workspace.ts';
import { guardWindowClose } from './workspace/close_guard.ts';

async function start(): Promise<void> {
  // Terminals of an earlier load of this page (a reload) would otherwise run on unseen.
  await pty.closeAll().catch(() => undefined);

  let settings: Settings;
  try {
    settings = await loadSettings();
  } catch (e) {
    console.error('settings could not be read; using the defaults:', e);
    settings = { ...DEFAULT_SETTINGS };
  }
  applyScheme(currentScheme(settings.theme));
  const home = await invoke<string>('plugin:path|resolve_directory', { directory: 'home' }).catch(() => null);
  await fontsReady(settings.terminalFontFamily, settings.terminalFontSize);

  let saved: SpaceState | null = null;
  try {
    saved = await loadSpace();
  } catch (e) {
    console.error('the tabs of the last run could not be read:', e);
  }

  const stage = document.getElementById('terminal')!;
  const keep = (state: SpaceState) => saveSpace(state).catch((e) => console.error('the tabs could not be kept:', e));
  const workspace = new Workspace(stage, settings, currentScheme(settings.theme), home, keep);
  const workbench = new Workbench(stage, workspace);
  guardWindowClose(workspace).catch((e) => console.error('the window will close without asking:', e));
  installTerminalDictation(workbench);
  if (saved) workspace.restore(saved);
  else workspace.newTab(null);
  showAfterFirstRender('window.show failed:');
  // Panels open at the last close come back after the terminals are drawn, never before.
  requestAnimationFrame(() => setTimeout(() => workbench.restorePanels(), 0));
  void checkAtStart();

  const follow = () => {
    const scheme = currentScheme(settings.theme);
    applyScheme(scheme);
    workspace.applySettings(settings, scheme);
  };
  watchSystemScheme(follow);
  onSettingChanged(async (c) => {
    (settings as unknown as Record<string, unknown>)[c.key] = c.value;
    if (c.key === 'theme') mirrorTheme(settings);
    if (c.key === 'terminalFontFamily') await fontsReady(settings.terminalFontFamily, settings.terminalFontSize);
    follow();
  }).catch((e) => console.error('cannot follow settings changes:', e));

  if (navigator.webdriver) {
    // Under test automation only: lets the end-to-end tests and benchmarks look inside.
    (window as unknown as Record<string, unknown>).__orvemDebug = { workspace, workbench };
  }
}

start().catch((e) => console.error('the interface failed to start:', e));
