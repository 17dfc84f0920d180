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
import { loadSpace, saveSpace, type SpaceState } from './workspace/spaces.ts';
import { Workspace } from './workspace/workspace.ts';
import { guardWindowClose } from './workspace/close_guard.ts';
import { installTextMenu } from './workspace/text_menu.ts';

// When the start's steps ended, in ms since the page started: reported with the time to content.
const steps: Record<string, number> = { script: Math.round(performance.now()) };

async function start(): Promise<void> {
  installTextMenu();
  // The start-up reads go out together: each waits for a round trip to the host.
  // Terminals of an earlier load of this page (a reload) would otherwise run on unseen.
  const closed = pty.closeAll().catch(() => undefined);
  const homeDir = invoke<string>('plugin:path|resolve_directory', { directory: 'home' }).catch(() => null);
  const space = loadSpace().catch((e) => {
    console.error('the tabs of the last run could not be read:', e);
    return null;
  });
  const settings: Settings = await loadSettings().catch((e) => {
    console.error('settings could not be read; using the defaults:', e);
    return { ...DEFAULT_SETTINGS };
  });
  steps.settings = Math.round(performance.now());
  applyScheme(currentScheme(settings.theme));
  const [home, saved] = await Promise.all([
    homeDir,
    space,
    fontsReady(settings.terminalFontFamily, settings.terminalFontSize),
    closed,
  ]);

  steps.reads = Math.round(performance.now());
  const stage = document.getElementById('terminal')!;
  const keep = (state: SpaceState) => saveSpace(state).catch((e) => console.error('the tabs could not be kept:', e));
  const workspace = new Workspace(stage, settings, currentScheme(settings.theme), home, keep);
  const workbench = new Workbench(stage, workspace);
  guardWindowClose(workspace).catch((e) => console.error('the window will close without asking:', e));
  installTerminalDictation(workbench);
  if (saved) workspace.restore(saved);
  else workspace.newTab(null);
  steps.workspace = Math.round(performance.now());
  showAfterFirstRender('window.show failed:');
  logContentDrawn(workspace);
  // Panels open at the last close come back after the terminals are drawn, never before.
  requestAnimationFrame(() => setTimeout(() => workbench.restorePanels(), 0));
  // The update check's code (and its dialog) loads after the terminals are up.
  void import('./update/updater.ts').then((u) => u.checkAtStart()).catch((e) => console.error('update check:', e));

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

// The time to content (the shell's first output on the screen) goes to the program's log, beside the
// window's first paint.
function logContentDrawn(workspace: Workspace): void {
  const term = workspace.activePane?.term;
  if (!term) return;
  const watch = term.onRender(() => {
    const b = term.buffer.active;
    if (b.cursorX === 0 && b.cursorY === 0) return;
    watch.dispose();
    const ms = Math.round(performance.now());
    const at = Object.entries(steps).map(([k, v]) => `${k} ${v}`).join(', ');
    const message = `terminal content drawn ${ms} ms after the page started (${at})`;
    invoke('plugin:log|log', { level: 'info', message }).catch(() => undefined);
  });
}

start().catch((e) => console.error('the interface failed to start:', e));
