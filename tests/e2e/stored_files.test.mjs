// Files in the data folder that an earlier run left damaged or half-written: the program still starts,
// keeps each damaged store aside without replacing one kept earlier, and clears away the temporaries
// of a save that was cut short.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, makeHome, running, startXvfb, waitFor } from './harness.mjs';

describe('damaged files from an earlier run', () => {
  let x, home, app;
  const deep = '{"theme": ' + '['.repeat(200000) + ']'.repeat(200000) + '}';
  const earlier = '{"left": "from the time before"';

  before(async () => {
    x = await startXvfb();
    home = makeHome();
    const data = home.dataDir;
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'orvem-settings.json'), deep);
    fs.writeFileSync(path.join(data, 'orvem-settings.json.corrupt'), earlier);
    fs.writeFileSync(path.join(data, '.window-state.json'), deep);
    const hourAgo = new Date(Date.now() - 3600 * 1000);
    for (const name of ['.tmpQ1w2E3', '.tmpzzzzzz']) {
      fs.writeFileSync(path.join(data, name), '{"half": ');
      fs.utimesSync(path.join(data, name), hourAgo, hourAgo);
    }
    app = await App.start({ display: x.display, home });
    await app.show();
  });
  after(async () => {
    await app?.stop();
    await x?.stop();
    home?.remove();
  });

  it('starts, keeps the damaged store beside the earlier one and removes stale temporaries', async () => {
    const data = home.dataDir;
    const aside = path.join(data, 'orvem-settings.json.corrupt.1');
    // The page has read its settings by now; asking again reads nothing new from the damaged file.
    assert.equal(await app.ok('plugin:store|get', { store: 'orvem-settings.json', key: 'theme' }), null);
    assert.equal(fs.existsSync(aside), true);
    assert.equal(fs.readFileSync(aside, 'utf8'), deep);
    assert.equal(fs.readFileSync(path.join(data, 'orvem-settings.json.corrupt'), 'utf8'), earlier);
    await waitFor(() => !fs.existsSync(path.join(data, '.tmpQ1w2E3')) && !fs.existsSync(path.join(data, '.tmpzzzzzz')), {
      what: 'the stale temporaries removed',
    });
    assert.equal(running(app.pid), true);
    // The settings start afresh and are written again as the page changes them.
    await app.ok('plugin:store|set', { store: 'orvem-settings.json', key: 'e2e', value: [[1]] });
    await app.ok('plugin:store|save', { store: 'orvem-settings.json' });
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(data, 'orvem-settings.json'), 'utf8')).e2e, [[1]]);
  });
});
