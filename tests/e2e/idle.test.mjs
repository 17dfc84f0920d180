// What the program holds while it idles: the HTTP client, and the TLS, LDAP and SSH libraries behind
// it, are loaded by the first request that needs them, not at start.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { after, before, describe, it } from 'node:test';
import { App, makeHome, startXvfb } from './harness.mjs';
import { waitForPrompt } from './interface.mjs';

const NETWORK_LIBRARY = /\/lib(curl|ssl|crypto|gnutls|ssh2|ldap)[-.][^/\s]*$/;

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
});
