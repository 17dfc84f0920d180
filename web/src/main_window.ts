// The main window: terminal tabs and panes under a title bar drawn by the page. Loaded by main.ts
// once the start-up reads are on their way.
import * as early from './early_start.ts';
import '@xterm/xterm/css/xterm.css';
import './styles/fonts.css';
import './styles/base.css';
import './styles/main.css';
import './styles/workbench.css';
import { invoke } from './lib/bridge.ts';
import { showAfterFirstRender } from './lib/window.ts';
import type { Settings } from './settings/schema.ts';
import { mirrorTheme, onSettingChanged } from './settings/store.ts';
import { fontsReady, interfaceFontReady } from './ui/fonts.ts';
import { applyScheme, currentScheme, watchSystemScheme } from './ui/theme.ts';
import { installTerminalDictation } from './dictation/terminal.ts';
import { keepGrid, type GridFor } from './terminal/early_shell.ts';
import './panels/index.ts';
import { Workbench } from './panels/workbench.ts';
import { saveSpace, type SpaceState } from './workspace/spaces.ts';
import { Workspace } from './workspace/workspace.ts';
import { guardWindowClose } from './workspace/close_guard.ts';
import { installTextMenu } from './workspace/text_menu.ts';

// When the start's steps ended, in ms since the page started: reported with the time to content.
const steps: Record<string, number> = { early: early.sentAt, script: Math.round(performance.now()) };

async function start(): Promise<void> {
  installTextMenu();
  const settings: Settings = await early.settings;
  steps.settings = Math.round(performance.now());
  applyScheme(currentScheme(settings.theme));
  const [home, saved, hiddenSize, shell, gridFor] = await Promise.all([
    early.home,
    early.space,
    early.hiddenWindowSize,
    early.shell,
    early.gridFor,
    early.terminalFont,
    early.closed,
    interfaceFontReady(),
  ]);
  steps.reads = Math.round(performance.now());
  // The terminals are laid out, and their shells started at their size, before the window shows.
  if (hiddenSize) layOutWhileHidden(hiddenSize);

  const stage = document.getElementById('terminal')!;
  const keep = (state: SpaceState) => saveSpace(state).catch((e) => console.error('the tabs could not be kept:', e));
  const workspace = new Workspace(stage, settings, currentScheme(settings.theme), home, keep);
  const workbench = new Workbench(stage, workspace);
  guardWindowClose(workspace).catch((e) => console.error('the window will close without asking:', e));
  installTerminalDictation(workbench);
  workspace.offerShell(shell);
  if (saved) workspace.restore(saved);
  else workspace.newTab(null);
  workspace.offerShell(null);
  steps.workspace = Math.round(performance.now());
  showAfterFirstRender('window.show failed:');
  logContentDrawn(workspace, gridFor);
  // Panels open at the last close come back after the terminals are drawn, never before.
  afterFirstFrame(() => workbench.restorePanels());
  // The update check's code (and its dialog) loads after the terminals are drawn.
  afterFirstFrame(() => void import('./update/updater.ts').then((u) => u.checkAtStart()).catch((e) => console.error('update check:', e)));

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

// In the task after the first frame, once that frame's work is done: a hidden window's page gets
// its first frame only once it shows.
function afterFirstFrame(work: () => void): void {
  requestAnimationFrame(() => setTimeout(work, 0));
}

// A hidden window's page has no viewport: it is given the window's size until the window shows, so
// that the terminals measure what they will have and start their shells at that size, not after
// the first frame.
function layOutWhileHidden(size: early.WindowSize): void {
  // Shown meanwhile (by someone else than this page): no resize would come to undo the size.
  if (innerWidth > 0 && innerHeight > 0) return;
  const root = document.documentElement;
  root.style.width = `${size.width}px`;
  root.style.height = `${size.height}px`;
  const shown = () => {
    if (innerWidth === 0 || innerHeight === 0) return;
    window.removeEventListener('resize', shown);
    root.style.width = '';
    root.style.height = '';
  };
  window.addEventListener('resize', shown);
}

// The time to content (the shell's first output on the screen) goes to the program's log, beside the
// window's first paint. The terminal's grid at its start is kept then, for the next start's shell.
function logContentDrawn(workspace: Workspace, gridFor: GridFor | null): void {
  const pane = workspace.activePane;
  const term = pane?.term;
  if (!pane || !term) return;
  const watch = term.onRender(() => {
    const b = term.buffer.active;
    if (b.cursorX === 0 && b.cursorY === 0) return;
    watch.dispose();
    const ms = Math.round(performance.now());
    // The next start in a window of this size opens its shell at this grid before the terminal is built.
    if (gridFor && pane.startGrid) keepGrid(gridFor, pane.startGrid);
    const at = Object.entries(steps).map(([k, v]) => `${k} ${v}`).join(', ');
    // The wall clock too: the line reaches the log later than the content was drawn.
    const wall = Math.round(performance.timeOrigin + ms);
    const message = `terminal content drawn ${ms} ms after the page started (${at}), at ${wall} ms of the wall clock`;
    invoke('plugin:log|log', { level: 'info', message }).catch(() => undefined);
  });
}

start().catch((e) => console.error('the interface failed to start:', e));
