// Dictation against the real program: a private PulseAudio whose default source is a pipe the test
// feeds with speech from espeak-ng, and the tests' tiny speech model installed where the program
// keeps its models (the real models cannot be downloaded here; the tiny one decodes " Hello").
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, BIN, makeHome, startXvfb, stopProcess, waitFor } from './harness.mjs';
import { blockHeaders, chord, keepScreenshot, switchTo, typeText, waitForInterface, waitForPrompt, waitForRow } from './interface.mjs';

const SPACE = '\uE00D';
const ESCAPE = '\uE00C';
const RATE = 22050;

// pulseaudio with its own runtime folder and socket; the pipe source "testmic" is the default input.
async function startPulse() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvem-e2e-pulse-'));
  fs.mkdirSync(path.join(dir, 'rt'));
  fs.writeFileSync(
    path.join(dir, 's.pa'),
    `load-module module-native-protocol-unix auth-anonymous=1 socket=${dir}/native\n` +
      `load-module module-pipe-source file=${dir}/mic format=s16le rate=${RATE} channels=1 source_name=testmic\n` +
      'load-module module-null-sink sink_name=out\nset-default-source testmic\n',
  );
  const env = { HOME: dir, XDG_RUNTIME_DIR: `${dir}/rt`, PULSE_RUNTIME_PATH: `${dir}/rt`, PATH: '/usr/bin:/bin' };
  const proc = spawn('pulseaudio', ['--daemonize=no', '-n', '-F', `${dir}/s.pa`, '--exit-idle-time=-1', '--use-pid-file=no'], {
    env,
    stdio: 'ignore',
  });
  const server = `unix:${dir}/native`;
  const answers = () => {
    try {
      execFileSync('pactl', ['info'], { env: { ...env, PULSE_SERVER: server }, stdio: 'ignore', timeout: 10000 });
      return true;
    } catch {
      return false;
    }
  };
  await waitFor(() => proc.exitCode === null && answers(), { timeout: 20000, what: 'the private pulseaudio' });
  return {
    server,
    // Resolves once the server has read all of it: the pipe holds less than the silence after the speech.
    feed: (samples) =>
      new Promise((resolve, reject) => {
        const out = fs.createWriteStream(`${dir}/mic`, { flags: 'a' });
        out.on('error', reject);
        out.end(samples, resolve);
      }),
    stop: async () => {
      await stopProcess(proc);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

// "hello" spoken by espeak-ng (16-bit mono at 22,050 Hz), then two seconds of silence.
function spokenHello() {
  const wav = execFileSync('espeak-ng', ['--stdout', 'hello'], { maxBuffer: 1 << 24 });
  assert.ok(wav.length > 44 + 8000, 'espeak-ng gave no speech');
  return Buffer.concat([wav.subarray(44), Buffer.alloc(RATE * 2 * 2)]);
}

// What the terminal's dictation indicator shows: null when hidden.
const indicator = (browser) =>
  browser.execute(() => {
    const box = document.querySelector('.dictation-float');
    if (!box || box.hidden) return null;
    const line = box.querySelector('[data-dictation-status]');
    return { status: line?.dataset.dictationStatus ?? null, text: box.textContent };
  });

// The main window raised over the settings window, then the screen. (WebDriver's own screenshot of a
// window another one covers never returns when WebKit draws without GL compositing, as on this
// software-GL display.)
async function shot(display, name) {
  if (!process.env.ORVEM_E2E_SCREENSHOTS) return;
  execFileSync('xdotool', ['search', '--name', ' — Orvem$', 'windowraise'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
  await keepScreenshot(display, name);
}

// Whether the program has the speech recogniser's module, and OpenBLAS behind it, loaded.
const loaded = (pid) => {
  const maps = fs.readFileSync(`/proc/${pid}/maps`, 'utf8');
  return { recogniser: maps.includes('/orvem-recogniser.so'), openblas: /libopenblas/.test(maps) };
};

const waitForIndicator = (browser, pred, what) => waitFor(async () => { const v = await indicator(browser); return pred(v) ? v ?? true : null; }, { what });

describe('dictation', () => {
  let x, home, pulse, app, speech, modelFile;

  before(async () => {
    x = await startXvfb();
    home = makeHome();
    pulse = await startPulse();
    speech = spokenHello();
    const writer = path.join(path.dirname(BIN), 'write_whisper_test_model');
    assert.ok(fs.existsSync(writer), `${writer} is missing: build the write_whisper_test_model target`);
    modelFile = path.join(home.dataDir, 'models', 'stt', 'ggml-tiny.bin');
    fs.mkdirSync(path.dirname(modelFile), { recursive: true });
    execFileSync(writer, [modelFile]);
    app = await App.start({ display: x.display, home, env: { PULSE_SERVER: pulse.server } });
    await waitForInterface(app.browser);
    await waitForPrompt(app.browser);
  });

  after(async () => {
    if (app) {
      await switchTo(app.browser, 'index.html').catch(() => undefined);
      await app.invoke('plugin:window|destroy', { label: 'settings' }).catch(() => undefined);
      await app.stop();
    }
    await pulse?.stop();
    await x?.stop();
    home?.remove();
  });

  it('records with the shortcut and types the text into the terminal without running it', async () => {
    const b = app.browser;
    // Nobody has dictated yet: the recogniser and its libraries are not in the program.
    assert.deepEqual(loaded(app.pid), { recogniser: false, openblas: false });
    await chord(b, ['ctrl', 'shift'], SPACE);
    await waitForIndicator(b, (v) => v?.status === 'recording', 'the recording indicator');
    await keepScreenshot(x.display, 'terminal-recording.png');
    await pulse.feed(speech);
    await chord(b, ['ctrl', 'shift'], SPACE);
    await waitForRow(b, /Hello$/, 'the dictated text at the prompt');
    await waitForIndicator(b, (v) => v === null, 'the indicator to go away');
    assert.deepEqual(loaded(app.pid), { recogniser: true, openblas: true });

    // Still at the prompt: what follows joins the same line, and no command named Hello ran.
    await typeText(b, ' there');
    await waitForRow(b, /Hello there$/, 'typing to go on after the dictated text');
    assert.ok(!(await blockHeaders(b)).some((h) => /Hello/.test(h.command ?? '') && h.status !== 'pending'));
    await chord(b, ['ctrl'], 'u');
  });

  it('records into the assistant prompt with its button and leaves the text there unsent', async () => {
    const b = app.browser;
    await chord(b, ['ctrl', 'shift'], 'a');
    const prompt = await b.$('[data-ai="prompt"]');
    await prompt.waitForDisplayed({ timeout: 15000 });
    await prompt.click();
    await typeText(b, 'Say:');
    const state = () => b.execute(() => document.querySelector('.ai-compose-bar [data-dictation]:not(button)')?.dataset.dictation ?? null);
    const button = await b.$('.ai-compose-bar [data-dictation="button"]');
    await button.click();
    await waitFor(async () => (await state()) === 'recording', { what: 'the prompt button recording' });
    await pulse.feed(speech);
    await button.click();
    await waitFor(async () => /Hello/.test(await prompt.getValue()), { what: 'the dictated text in the prompt' });
    assert.match(await prompt.getValue(), /^Say:\s*Hello$/);
    // Nothing was sent: no message in the chat.
    assert.equal(await b.execute(() => document.querySelectorAll('.ai-msg[data-role="user"]').length), 0);
    await chord(b, ['ctrl', 'shift'], 'a');
    await b.execute(() => window.__orvemDebug.workspace.activePane.focus());
  });

  it('Escape drops the recording and types nothing', async () => {
    const b = app.browser;
    const rowsBefore = await b.execute(() => window.__orvemDebug.workspace.activePane.term.buffer.active.length);
    await chord(b, ['ctrl', 'shift'], SPACE);
    await waitForIndicator(b, (v) => v?.status === 'recording', 'the recording indicator');
    await b.action('key').down(ESCAPE).up(ESCAPE).perform();
    await waitForIndicator(b, (v) => v === null, 'the indicator to go away');
    // The back end is no longer recording, and the terminal got neither text nor the Escape.
    const r = await app.invoke('stt_stop_and_transcribe', { model: 'tiny' });
    assert.deepEqual(r, { ok: false, value: 'not recording' });
    assert.equal(await b.execute(() => window.__orvemDebug.workspace.activePane.term.buffer.active.length), rowsBefore);
    assert.ok(!(await b.execute(() => document.querySelector('.xterm-rows').textContent)).includes('Hello'));
  });

  it('a model that is not installed is said plainly, with the way to the voice settings', async () => {
    const b = app.browser;
    await app.ok('open_settings_window', { tab: 'voice' });
    await switchTo(b, 'settings.html');
    await waitFor(() => b.execute(() => document.querySelector('[data-voice-model="tiny"]')?.dataset.state === 'installed'), {
      what: 'the tiny model shown as installed',
    });
    const states = await b.execute(() =>
      [...document.querySelectorAll('[data-voice-model]')].map((m) => [m.dataset.voiceModel, m.dataset.state, m.querySelector('.voice-state').textContent]),
    );
    assert.deepEqual(states.map(([m, s]) => [m, s]), [['tiny', 'installed'], ['base', 'absent'], ['small', 'absent']]);
    assert.match(states[0][2], /^Installed · \d/);
    await keepScreenshot(x.display, 'voice-settings.png');
    const select = await b.$('[data-voice="model"]');
    await select.selectByAttribute('value', 'base');
    const file = path.join(home.dataDir, 'orvem-settings.json');
    await waitFor(() => fs.existsSync(file) && JSON.parse(fs.readFileSync(file, 'utf8')).sttModel === 'base', { what: 'the chosen model kept' });

    await switchTo(b, 'index.html');
    await b.execute(() => window.__orvemDebug.workspace.activePane.focus());
    await chord(b, ['ctrl', 'shift'], SPACE);
    await waitForIndicator(b, (v) => v?.status === 'recording', 'the recording indicator');
    await pulse.feed(speech);
    await chord(b, ['ctrl', 'shift'], SPACE);
    const shown = await waitForIndicator(b, (v) => v?.status === 'error', 'the error');
    assert.match(shown.text, /model 'base' is not installed — download it first/);
    // The back end keeps recording after that error; the interface has ended it.
    assert.deepEqual(await app.invoke('stt_stop_and_transcribe', { model: 'tiny' }), { ok: false, value: 'not recording' });
    await shot(x.display, 'terminal-model-missing.png');
    await (await b.$('.dictation-float [data-dictation-action="settings"]')).click();
    await switchTo(b, 'settings.html');
    await waitFor(() => b.execute(() => document.querySelector('.settings-nav-item.active')?.dataset.tab === 'voice'), { what: 'the voice tab' });

    // Back to the installed model; deleting it from the settings removes the file.
    await (await b.$('[data-voice="model"]')).selectByAttribute('value', 'tiny');
    await (await b.$('[data-voice-model="tiny"] [data-voice-action="delete"]')).click();
    await (await b.$('[data-dialog-confirm]')).click();
    await waitFor(() => b.execute(() => document.querySelector('[data-voice-model="tiny"]')?.dataset.state === 'absent'), {
      what: 'the tiny model shown as not installed',
    });
    assert.ok(!fs.existsSync(modelFile));
  });

  it('without an audio server the error says there is no input device', async () => {
    const b = app.browser;
    await switchTo(b, 'index.html');
    await pulse.stop();
    pulse = null;
    await b.execute(() => window.__orvemDebug.workspace.activePane.focus());
    await chord(b, ['ctrl', 'shift'], SPACE);
    const shown = await waitForIndicator(b, (v) => v?.status === 'error', 'the error');
    assert.match(shown.text, /no default input device/);
    assert.deepEqual(await app.invoke('stt_cancel_recording'), { ok: true, value: null });
  });
});

describe('dictation without the recogniser module', () => {
  let x, home, pulse, app, dir;

  // The program copied alone into a folder of its own: its recogniser module is nowhere to be found.
  before(async () => {
    x = await startXvfb();
    home = makeHome();
    pulse = await startPulse();
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvem-e2e-alone-'));
    const program = path.join(dir, 'orvem');
    fs.copyFileSync(BIN, program);
    fs.chmodSync(program, 0o755);
    const model = path.join(home.dataDir, 'models', 'stt', 'ggml-tiny.bin');
    fs.mkdirSync(path.dirname(model), { recursive: true });
    execFileSync(path.join(path.dirname(BIN), 'write_whisper_test_model'), [model]);
    app = await App.start({ display: x.display, home, binary: program, env: { PULSE_SERVER: pulse.server } });
    await waitForInterface(app.browser);
    await waitForPrompt(app.browser);
  });

  after(async () => {
    await app?.stop();
    await pulse?.stop();
    await x?.stop();
    home?.remove();
    if (dir) fs.rmSync(dir, { recursive: true, force: true });
  });

  it('says why dictation cannot run, ends the recording, and the terminal goes on working', async () => {
    const b = app.browser;
    for (let attempt = 0; attempt < 2; attempt++) {
      await b.execute(() => window.__orvemDebug.workspace.activePane.focus());
      await chord(b, ['ctrl', 'shift'], SPACE);
      await waitForIndicator(b, (v) => v?.status === 'recording', 'the recording indicator');
      await pulse.feed(spokenHello());
      await chord(b, ['ctrl', 'shift'], SPACE);
      const shown = await waitForIndicator(b, (v) => v?.status === 'error', 'the error');
      assert.match(shown.text, /speech recognition is unavailable: .*orvem-recogniser\.so\.\d+: cannot open shared object file: No such file or directory/);
      // Nothing the settings could mend: no way to the voice settings is offered.
      assert.equal(await b.execute(() => document.querySelector('.dictation-float [data-dictation-action="settings"]')), null);
      if (attempt === 0) await shot(x.display, 'terminal-recogniser-missing.png');
      // The interface has ended the recording: the microphone is closed.
      await waitFor(() => execFileSync('pactl', ['-s', pulse.server, 'list', 'short', 'source-outputs'], { encoding: 'utf8' }).trim() === '', {
        what: 'the capture stream to close',
      });
      await (await b.$('.dictation-float button[aria-label="Dismiss"]')).click();
      await waitForIndicator(b, (v) => v === null, 'the error to go away');
    }
    assert.deepEqual(loaded(app.pid), { recogniser: false, openblas: false });
    await b.execute(() => window.__orvemDebug.workspace.activePane.focus());
    await typeText(b, 'echo still-$((40 + 2))\n');
    await waitForRow(b, /^still-42$/, 'the command to run');
  });
});
