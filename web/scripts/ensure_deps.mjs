#!/usr/bin/env node
// Installs the interface's packages with `npm ci` when node_modules is missing or was installed
// from another package-lock.json; otherwise does nothing, so a build needs no network.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
const lock = readFileSync(join(web, 'package-lock.json'));
const want = createHash('sha256').update(lock).digest('hex');
const stamp = join(web, 'node_modules', '.orvem-lock.sha256');
const have = existsSync(stamp) ? readFileSync(stamp, 'utf8').trim() : '';

if (have !== want) {
  const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
  const r = spawnSync(npm, ['ci', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: web, stdio: 'inherit' });
  if (r.status !== 0) {
    console.error(`npm ci failed (${r.error ? r.error.message : `exit ${r.status}`})`);
    process.exit(1);
  }
  writeFileSync(stamp, want + '\n');
}
