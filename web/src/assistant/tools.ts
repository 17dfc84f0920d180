// The tools a model may ask for. Each one is a back-end command; the model chooses only the
// arguments, each is checked for its type, and the person sees exactly what will run and approves
// or refuses every call. Relative paths are taken from the active terminal's folder.
import type { ToolSpec } from './wire.ts';

export interface ToolPlan {
  /** What the approval shows: the exact command line or request. */
  summary: string;
  detail: string;
  command: string;
  args: Record<string, unknown>;
}

interface ToolDef extends ToolSpec {
  plan(input: Record<string, unknown>, cwd: string | null): ToolPlan | string;
}

const MAX_OUTPUT = 20000;

function s(props: Record<string, unknown>, required: string[]): Record<string, unknown> {
  return { type: 'object', properties: props, required, additionalProperties: false };
}
const STR = (description: string) => ({ type: 'string', description });
const INT = (description: string) => ({ type: 'integer', description });

class Bad extends Error {}

function text(input: Record<string, unknown>, key: string, required = true): string | undefined {
  const v = input[key];
  if (v === undefined || v === null) {
    if (required) throw new Bad(`missing argument "${key}"`);
    return undefined;
  }
  if (typeof v !== 'string') throw new Bad(`argument "${key}" must be a string`);
  return v;
}

function int(input: Record<string, unknown>, key: string, min: number, max: number): number | undefined {
  const v = input[key];
  if (v === undefined || v === null) return undefined;
  if (typeof v !== 'number' || !Number.isInteger(v) || v < min || v > max) throw new Bad(`argument "${key}" must be a whole number from ${min} to ${max}`);
  return v;
}

function bool(input: Record<string, unknown>, key: string): boolean | undefined {
  const v = input[key];
  if (v === undefined || v === null) return undefined;
  if (typeof v !== 'boolean') throw new Bad(`argument "${key}" must be true or false`);
  return v;
}

/** An absolute path: relative ones start at the folder. */
export function resolvePath(p: string, cwd: string | null): string {
  if (p.startsWith('/')) return p;
  if (p.startsWith('~')) return p;
  const base = cwd ?? '/';
  const parts = `${base}/${p}`.split('/');
  const out: string[] = [];
  for (const part of parts) {
    if (part === '' || part === '.') continue;
    if (part === '..') out.pop();
    else out.push(part);
  }
  return '/' + out.join('/');
}

function folder(input: Record<string, unknown>, key: string, cwd: string | null): string {
  const given = text(input, key, false);
  if (given !== undefined && given.trim()) return resolvePath(given.trim(), cwd);
  if (!cwd) throw new Bad(`no folder: give "${key}" as an absolute path (no terminal is open)`);
  return cwd;
}

const DEFS: ToolDef[] = [
  {
    name: 'shell_run_command',
    description: 'Run one shell command line to completion and return its output and exit code.',
    parameters: s({ command: STR('The command line'), cwd: STR('Folder to run in (default: the active terminal folder)'), timeoutSecs: INT('Time limit in seconds') }, ['command']),
    plan(i, cwd) {
      const command = text(i, 'command')!;
      const dir = folder(i, 'cwd', cwd);
      const timeoutSecs = int(i, 'timeoutSecs', 1, 3600);
      return { summary: 'Run a command', detail: `in ${dir}`, command, args: { command, cwd: dir, ...(timeoutSecs ? { timeoutSecs } : {}) } };
    },
  },
  {
    name: 'shell_session_open',
    description: 'Open a persistent shell session (state such as the folder and variables carries over between runs). Returns its id.',
    parameters: s({ cwd: STR('Folder to start in') }, []),
    plan(i, cwd) {
      const dir = folder(i, 'cwd', cwd);
      return { summary: 'Open a shell session', detail: `in ${dir}`, command: `(new shell session in ${dir})`, args: { cwd: dir } };
    },
  },
  {
    name: 'shell_session_run',
    description: 'Run a command line in an open shell session.',
    parameters: s({ id: INT('Session id'), command: STR('The command line'), timeoutSecs: INT('Time limit in seconds') }, ['id', 'command']),
    plan(i) {
      const id = int(i, 'id', 0, 2 ** 32 - 1);
      if (id === undefined) throw new Bad('missing argument "id"');
      const command = text(i, 'command')!;
      const timeoutSecs = int(i, 'timeoutSecs', 1, 3600);
      return { summary: `Run in shell session ${id}`, detail: '', command, args: { id, command, ...(timeoutSecs ? { timeoutSecs } : {}) } };
    },
  },
  {
    name: 'shell_session_close',
    description: 'Close a shell session.',
    parameters: s({ id: INT('Session id') }, ['id']),
    plan(i) {
      const id = int(i, 'id', 0, 2 ** 32 - 1);
      if (id === undefined) throw new Bad('missing argument "id"');
      return { summary: `Close shell session ${id}`, detail: '', command: `(close shell session ${id})`, args: { id } };
    },
  },
  {
    name: 'shell_bg_spawn',
    description: 'Start a long-running command in the background (a server, a watcher). Returns a handle for its logs.',
    parameters: s({ command: STR('The command line'), cwd: STR('Folder to run in') }, ['command']),
    plan(i, cwd) {
      const command = text(i, 'command')!;
      const dir = folder(i, 'cwd', cwd);
      return { summary: 'Start a background job', detail: `in ${dir}`, command, args: { command, cwd: dir } };
    },
  },
  {
    name: 'shell_bg_list',
    description: 'List the background jobs.',
    parameters: s({}, []),
    plan() {
      return { summary: 'List background jobs', detail: '', command: '(list background jobs)', args: {} };
    },
  },
  {
    name: 'shell_bg_logs',
    description: "Read a background job's output.",
    parameters: s({ handle: INT('Job handle'), sinceOffset: INT('Start at this byte offset') }, ['handle']),
    plan(i) {
      const handle = int(i, 'handle', 0, 2 ** 32 - 1);
      if (handle === undefined) throw new Bad('missing argument "handle"');
      const sinceOffset = int(i, 'sinceOffset', 0, Number.MAX_SAFE_INTEGER);
      return { summary: `Read the output of background job ${handle}`, detail: '', command: `(logs of job ${handle})`, args: { handle, ...(sinceOffset !== undefined ? { sinceOffset } : {}) } };
    },
  },
  {
    name: 'shell_bg_kill',
    description: 'Stop a background job.',
    parameters: s({ handle: INT('Job handle') }, ['handle']),
    plan(i) {
      const handle = int(i, 'handle', 0, 2 ** 32 - 1);
      if (handle === undefined) throw new Bad('missing argument "handle"');
      return { summary: `Stop background job ${handle}`, detail: '', command: `(stop job ${handle})`, args: { handle } };
    },
  },
  {
    name: 'fs_grep',
    description: 'Search file contents under a folder for a regular expression.',
    parameters: s(
      { pattern: STR('Regular expression'), root: STR('Folder to search'), glob: { type: 'array', items: { type: 'string' }, description: 'File name patterns' }, caseInsensitive: { type: 'boolean' }, maxResults: INT('Most results') },
      ['pattern'],
    ),
    plan(i, cwd) {
      const pattern = text(i, 'pattern')!;
      const root = folder(i, 'root', cwd);
      const glob = i.glob;
      if (glob !== undefined && glob !== null && (!Array.isArray(glob) || glob.some((g) => typeof g !== 'string'))) throw new Bad('argument "glob" must be a list of strings');
      const caseInsensitive = bool(i, 'caseInsensitive');
      const maxResults = int(i, 'maxResults', 1, 5000);
      const args: Record<string, unknown> = { pattern, root };
      if (Array.isArray(glob)) args.glob = glob;
      if (caseInsensitive !== undefined) args.caseInsensitive = caseInsensitive;
      args.maxResults = maxResults ?? 200;
      return { summary: 'Search file contents', detail: `under ${root}`, command: `grep ${JSON.stringify(pattern)}${Array.isArray(glob) ? ' ' + glob.join(' ') : ''}`, args };
    },
  },
  {
    name: 'fs_glob',
    description: 'Find files under a folder whose paths match a glob pattern.',
    parameters: s({ pattern: STR('Glob pattern, such as src/**/*.ts'), root: STR('Folder to search'), maxResults: INT('Most results') }, ['pattern']),
    plan(i, cwd) {
      const pattern = text(i, 'pattern')!;
      const root = folder(i, 'root', cwd);
      const maxResults = int(i, 'maxResults', 1, 5000) ?? 500;
      return { summary: 'Find files', detail: `under ${root}`, command: `glob ${pattern}`, args: { pattern, root, maxResults } };
    },
  },
  {
    name: 'fs_list_files',
    description: 'List the files under a folder.',
    parameters: s({ root: STR('Folder'), limit: INT('Most files'), maxDepth: INT('Deepest level') }, []),
    plan(i, cwd) {
      const root = folder(i, 'root', cwd);
      const limit = int(i, 'limit', 1, 10000) ?? 500;
      const maxDepth = int(i, 'maxDepth', 1, 64);
      return { summary: 'List files', detail: '', command: `list ${root}`, args: { root, limit, ...(maxDepth ? { maxDepth } : {}) } };
    },
  },
  {
    name: 'fs_read_file',
    description: 'Read a text file.',
    parameters: s({ path: STR('File path') }, ['path']),
    plan(i, cwd) {
      const p = resolvePath(text(i, 'path')!.trim(), cwd);
      return { summary: 'Read a file', detail: '', command: `read ${p}`, args: { path: p } };
    },
  },
];

export const TOOL_NAMES: readonly string[] = DEFS.map((d) => d.name);

export function toolSpecs(allowed: readonly string[] | null): ToolSpec[] {
  return DEFS.filter((d) => allowed === null || allowed.includes(d.name)).map(({ name, description, parameters }) => ({ name, description, parameters }));
}

/** What a call would run, or why it cannot (an unknown tool, a bad argument, a tool not allowed). */
export function planCall(name: string, input: Record<string, unknown>, cwd: string | null, allowed: readonly string[] | null): ToolPlan | string {
  const def = DEFS.find((d) => d.name === name);
  if (!def) return `unknown tool "${name}"`;
  if (allowed !== null && !allowed.includes(name)) return `the tool "${name}" is not allowed for this agent`;
  try {
    return def.plan(input, cwd);
  } catch (e) {
    if (e instanceof Bad) return e.message;
    throw e;
  }
}

/** A command's reply as the model reads it, cut to a size a context can take. */
export function toolOutput(reply: unknown): string {
  let t: string;
  if (typeof reply === 'string') t = reply;
  else {
    try {
      t = JSON.stringify(reply, null, 1) ?? 'null';
    } catch {
      t = String(reply);
    }
  }
  if (t.length > MAX_OUTPUT) t = t.slice(0, MAX_OUTPUT) + `\n… (cut: ${t.length - MAX_OUTPUT} more characters)`;
  return t;
}
