// The large repository the git panel's benchmarks run on: `files` committed files in folders of 100,
// then `modified` of them changed and `untracked` new ones beside them. No automatic packing in the
// background while a benchmark runs (the first commit is large).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

export function buildRepo(repo, env, { files, modified, untracked = 0 }) {
  const git = (...a) => execFileSync('git', a, { cwd: repo, env, stdio: ['ignore', 'ignore', 'inherit'] });
  fs.mkdirSync(repo, { recursive: true });
  git('init', '-q');
  git('config', 'gc.auto', '0');
  for (let i = 0; i < files; i++) {
    const dir = path.join(repo, `d${Math.floor(i / 100)}`);
    if (i % 100 === 0) fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, `file${i}.txt`), `line of file ${i}\n`);
  }
  git('add', '-A');
  git('commit', '-q', '-m', 'init');
  const step = Math.max(1, Math.floor(files / Math.max(modified, 1)));
  for (let n = 0; n < modified; n++) {
    const i = n * step;
    fs.writeFileSync(path.join(repo, `d${Math.floor(i / 100)}`, `file${i}.txt`), `changed ${i}\n`);
  }
  if (untracked > 0) {
    fs.mkdirSync(path.join(repo, 'new'));
    for (let n = 0; n < untracked; n++) fs.writeFileSync(path.join(repo, 'new', `untracked${n}.txt`), 'new\n');
  }
}
