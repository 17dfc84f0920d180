// The program's end: closing the main window, SIGTERM and the process facility all run the exit
// handler (language-server sessions ended) and leave no process behind.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import fs from 'node:fs';
import { App, BIN, commandOf, descendantsOf, makeHome, running, startXvfb, waitFor } from './harness.mjs';

// A running copy of the program that lives in `home`.
function programIn(home, except) {
  for (const entry of fs.readdirSync('/proc')) {
    const pid = Number(entry);
    if (!pid || pid === except || commandOf(pid)[0] !== BIN || !running(pid)) continue;
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(`HOME=${home.HOME}`)) return pid;
    } catch {}
  }
  return null;
}

describe('exit', () => {
  let x, home;
  before(async () => {
    x = await startXvfb();
    home = makeHome();
  });
  after(async () => {
    await x?.stop();
    home?.remove();
  });

  // Starts the program with two stand-in language servers, ends it with `end`, and checks that
  // nothing it started is left running.
  async function endsCleanly(end) {
    const app = await App.start({ display: x.display, home });
    try {
      await app.show();
      const standins = await app.ok('orvem_test_lsp_standins', { count: 2 });
      assert.equal(standins.length, 2);
      const family = descendantsOf(app.pid);
      for (const pid of standins) assert.ok(family.includes(pid));
      assert.ok(family.length > standins.length, 'the web view has processes of its own');
      await end(app);
      await app.exited();
      await waitFor(() => family.every((pid) => !running(pid)), {
        timeout: 10000,
        what: 'every process the program started to end',
      });
    } finally {
      await app.stop();
    }
  }

  it('ends when the main window closes', async () => {
    await endsCleanly((app) => app.fire('plugin:window|close'));
  });

  it('ends on SIGTERM', async () => {
    await endsCleanly(async (app) => process.kill(app.pid, 'SIGTERM'));
  });

  it('starts again as a new process after running the exit handler', async () => {
    let next = null;
    try {
      await endsCleanly((app) => app.fire('plugin:process|restart'));
      next = await waitFor(() => programIn(home), { what: 'the program to start again' });
      assert.deepEqual(commandOf(next).slice(1), ['--automation']);
    } finally {
      if (next) {
        process.kill(next, 'SIGTERM');
        await waitFor(() => !running(next), { what: 'the new program to end' });
      }
    }
  });

  it('ends through the process facility', async () => {
    await endsCleanly((app) => app.fire('plugin:process|exit', { code: 3 }));
  });
});
