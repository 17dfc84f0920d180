// What the program holds while it idles: the HTTP client, and the TLS, LDAP and SSH libraries behind
// it, are loaded by the first request that needs them, not at start; and what a burst of work
// allocated goes back to the system once the program is quiet.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { buildRepo } from '../../bench/git/big_repo.mjs';
import { App, makeHome, sleep, startXvfb, trustFolders } from './harness.mjs';
import { waitForPrompt } from './interface.mjs';

const NETWORK_LIBRARY = /\/lib(curl|ssl|crypto|gnutls|ssh2|ldap)[-.][^/\s]*$/;

// The process's anonymous memory (its heaps and stacks; not the program file's pages, which the
// first use of a feature brings in), in MiB.
function anonymousMiB(pid) {
  const t = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return Number(/^Anonymous:\s+(\d+) kB/m.exec(t)[1]) / 1024;
}

function networkLibraries(pid) {
  const lines = fs.readFileSync(`/proc/${pid}/maps`, 'utf8').split('\n');
  return [...new Set(lines.map((l) => l.trim().match(NETWORK_LIBRARY)?.[0]).filter(Boolean))].sort();
}

describe('an idle program', () => {
  let x, home, server, port;
  before(async () => {
    x = await startXvfb();
    home = makeHome();
    server = http.createServer((req, res) => res.end('pong'));
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    port = server.address().port;
  });
  after(async () => {
    server?.close();
    await x?.stop();
    home?.remove();
  });

  it('loads the HTTP client with the first request, and the request works', async () => {
    const app = await App.start({ display: x.display, home });
    try {
      await app.show();
      await waitForPrompt(app.browser);
      assert.deepEqual(networkLibraries(app.pid), [], 'nothing of the network is loaded at start');

      const reply = await app.ok('ai_http_request', {
        url: `http://127.0.0.1:${port}/ping`,
        method: 'GET',
        headers: {},
        body: null,
        allowPrivateNetwork: true,
      });
      assert.equal(reply.status, 200);
      assert.equal(Buffer.from(reply.body).toString(), 'pong');
      assert.ok(networkLibraries(app.pid).some((l) => l.startsWith('/libcurl')), 'the request loaded libcurl');
    } finally {
      await app.stop();
    }
  });

  it('gives back what a burst of large git statuses took, once quiet', async () => {
    const env = { PATH: process.env.PATH, HOME: home.HOME, LANG: 'C.UTF-8', GIT_CONFIG_NOSYSTEM: '1', GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@example.com', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@example.com' };
    const repo = path.join(home.HOME, 'large');
    buildRepo(repo, env, { files: 20000, modified: 2000, untracked: 2000 });
    trustFolders(home, [repo]);
    const app = await App.start({ display: x.display, home });
    try {
      await app.show();
      await waitForPrompt(app.browser);
      // The trim after the start has run (2 s after the last call).
      await sleep(4000);
      const before = anonymousMiB(app.pid);
      // Each reply is about 0.6 MB of JSON, made on the program's worker threads.
      for (let i = 0; i < 15; i++) {
        const snap = await app.ok('git_panel_snapshot', { cwd: repo });
        assert.equal(snap.status.changedFiles.length, 4000);
      }
      // The trim comes 2 s after the last call; a loaded machine may take longer to get there.
      let after = anonymousMiB(app.pid);
      const deadline = Date.now() + 10000;
      while (after - before >= 2 && Date.now() < deadline) {
        await sleep(250);
        after = anonymousMiB(app.pid);
      }
      console.log(`anonymous memory: ${before.toFixed(1)} MiB before the statuses, ${after.toFixed(1)} MiB once quiet`);
      // The workers' own heaps kept almost 4 MiB of it for good, where no trim could return it.
      assert.ok(after - before < 2, `the program kept ${(after - before).toFixed(1)} MiB after the statuses`);
    } finally {
      await app.stop();
    }
  });
});
