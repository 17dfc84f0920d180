#!/usr/bin/env node
// A stand-in for the `claude` agent in tests: the real one cannot sign in on a machine without a
// network. It records every run ($HOME/fake-claude/calls.jsonl: arguments, working directory,
// standard input) and plays the script in $HOME/fake-claude/scenario.json:
//   stdout, stderr        texts written as they are
//   stdoutB64, stderrB64  bytes (base64), for output that is not UTF-8
//   stdoutRepeat, stderrRepeat  {"text": T, "times": N}: T written N times
//   lines                 stream-json records, one JSON value a line, written in order
//   url, urlOn            a sign-in address printed on "stdout" or "stderr", then codes are read
//                         from standard input (one line each; each recorded) until "codes" came
//   codes                 how many codes a sign-in waits for (default 1)
//   sleep                 true: sleep until killed (after the output); "pidFile" gets the pid first
//   childPidFile          starts a `sleep 300` child first and writes its pid there
//   exit                  the exit code (default 0)
// When $HOME/fake-claude/state.json exists, the account, plugin, marketplace and connector commands
// work on it as the real tool works on its own files, so that an interface can be driven through a
// whole story; chat runs (-p) still play the scenario. The state:
//   {"loggedIn", "email", "loginEmail", "plugins": [...], "marketplaces": [...], "mcp": [...]}
import fs from "node:fs";
import path from "node:path";
import readline from "node:readline";
import { spawn } from "node:child_process";

const dir = path.join(process.env.HOME || "/nonexistent", "fake-claude");
const args = process.argv.slice(2);
let scenario = {};
try {
  scenario = JSON.parse(fs.readFileSync(path.join(dir, "scenario.json"), "utf8"));
} catch {}

function record(extra) {
  const entry = { args, cwd: process.cwd(), ...extra };
  fs.appendFileSync(path.join(dir, "calls.jsonl"), JSON.stringify(entry) + "\n");
}

function writeAll(fd, data) {
  let off = 0;
  while (off < data.length) {
    try {
      off += fs.writeSync(fd, data, off);
    } catch (e) {
      if (e.code === "EAGAIN") continue;
      throw e;
    }
  }
}

function out(fd, text, b64, repeat) {
  if (text) writeAll(fd, Buffer.from(text, "utf8"));
  if (b64) writeAll(fd, Buffer.from(b64, "base64"));
  if (repeat) {
    const chunk = Buffer.from(repeat.text, "utf8");
    for (let i = 0; i < repeat.times; i++) writeAll(fd, chunk);
  }
}

function finish() {
  if (scenario.pidFile) fs.writeFileSync(scenario.pidFile, String(process.pid));
  if (scenario.sleep) {
    setInterval(() => {}, 1 << 30);
    return;
  }
  process.exit(scenario.exit ?? 0);
}

if (scenario.childPidFile) {
  const child = spawn("sleep", ["300"], { stdio: "ignore" });
  fs.writeFileSync(scenario.childPidFile, String(child.pid));
}

const statePath = path.join(dir, "state.json");
const isLogin = args[0] === "auth" && args[1] === "login";
if (args[0] !== "-p" && fs.existsSync(statePath)) {
  stateful(JSON.parse(fs.readFileSync(statePath, "utf8")));
} else if (!isLogin) {
  let input = "";
  try {
    input = fs.readFileSync(0, "utf8");
  } catch {}
  record({ stdin: input });
  for (const line of scenario.lines || []) writeAll(1, Buffer.from(JSON.stringify(line) + "\n"));
  out(1, scenario.stdout, scenario.stdoutB64, scenario.stdoutRepeat);
  out(2, scenario.stderr, scenario.stderrB64, scenario.stderrRepeat);
  finish();
} else {
  record({});
  out(1, scenario.stdout, scenario.stdoutB64, scenario.stdoutRepeat);
  out(2, scenario.stderr, scenario.stderrB64, scenario.stderrRepeat);
  if (scenario.url) writeAll(scenario.urlOn === "stderr" ? 2 : 1, Buffer.from(scenario.url + "\n"));
  let wanted = scenario.codes ?? 1;
  if (wanted === 0) finish();
  else {
    const rl = readline.createInterface({ input: process.stdin });
    rl.on("line", (line) => {
      fs.appendFileSync(path.join(dir, "calls.jsonl"), JSON.stringify({ code: line }) + "\n");
      if (--wanted === 0) {
        rl.close();
        finish();
      }
    });
    rl.on("close", () => {
      if (wanted > 0) process.exit(scenario.exit ?? 1);
    });
  }
}

// Options and operands as the real tool's parser reads them: an option may come before or after
// operands, its value is the next word, and "--" makes every word after it an operand.
function words(list) {
  const withValue = new Set(["--scope", "-s", "--transport", "-t", "--env", "-e", "--header", "-H"]);
  const options = [];
  const operands = [];
  for (let i = 0; i < list.length; i++) {
    const w = list[i];
    if (w === "--") {
      operands.push(...list.slice(i + 1));
      break;
    }
    if (w.startsWith("-") && w.length > 1) {
      options.push(w);
      if (withValue.has(w) && i + 1 < list.length) options.push(list[++i]);
      continue;
    }
    operands.push(w);
  }
  return { options, operands };
}

function stateful(state) {
  // Written whole and then renamed, so that a test reading it never sees half a file.
  const save = () => {
    fs.writeFileSync(`${statePath}.tmp`, JSON.stringify(state, null, 2));
    fs.renameSync(`${statePath}.tmp`, statePath);
  };
  const fail = (text) => {
    writeAll(2, Buffer.from(text + "\n"));
    process.exit(1);
  };
  const done = (text) => {
    if (text) writeAll(1, Buffer.from(text + "\n"));
    process.exit(0);
  };
  const cmd = args.filter((a) => a !== "--json").join(" ");
  state.plugins ??= [];
  state.marketplaces ??= [];
  state.mcp ??= [];
  if (cmd === "auth status") {
    record({});
    return done(JSON.stringify({ loggedIn: !!state.loggedIn, email: state.loggedIn ? state.email ?? null : null }));
  }
  if (cmd === "auth logout") {
    record({});
    state.loggedIn = false;
    save();
    return done("Successfully logged out.");
  }
  if (cmd.startsWith("auth login")) {
    record({});
    writeAll(1, Buffer.from("Opening the sign-in page in your browser...\n"));
    writeAll(1, Buffer.from((state.url || "https://sign-in.example/oauth/authorize?state=1") + "\n"));
    writeAll(1, Buffer.from("Paste code here if prompted > "));
    const rl = readline.createInterface({ input: process.stdin });
    let answered = false;
    rl.on("line", (line) => {
      if (answered) return;
      answered = true;
      fs.appendFileSync(path.join(dir, "calls.jsonl"), JSON.stringify({ code: line }) + "\n");
      rl.close();
      if (state.validCode !== undefined && line !== state.validCode) fail("Invalid code. Try signing in again.");
      state.loggedIn = true;
      state.email = state.loginEmail ?? "someone@example.com";
      save();
      done("Login successful.");
    });
    rl.on("close", () => {
      if (!answered) process.exit(1);
    });
    return;
  }
  record({});
  if (cmd === "plugin list") return done(JSON.stringify(state.plugins));
  if (args[0] === "plugin" && (args[1] === "enable" || args[1] === "disable")) {
    const id = words(args.slice(2)).operands[0];
    const p = state.plugins.find((x) => x.id === id);
    if (!p) fail(`Plugin "${id}" is not installed.`);
    p.enabled = args[1] === "enable";
    save();
    return done(`Plugin ${id} ${args[1]}d.`);
  }
  if (cmd === "plugin marketplace list") return done(JSON.stringify(state.marketplaces));
  if (args[0] === "plugin" && args[1] === "marketplace" && args[2] === "add") {
    const src = words(args.slice(3)).operands[0];
    const name = path.basename(src).replace(/\.git$/, "");
    if (state.marketplaces.some((m) => m.name === name)) fail(`Marketplace "${name}" is already installed.`);
    const m = src.startsWith("/") || src.startsWith(".") ? { name, source: "directory", path: src }
      : /^[\w.-]+\/[\w.-]+$/.test(src) ? { name, source: "github", repo: src } : { name, source: "git", url: src };
    state.marketplaces.push(m);
    save();
    return done(`Successfully added marketplace: ${name}`);
  }
  if (args[0] === "plugin" && args[1] === "marketplace" && args[2] === "remove") {
    const name = words(args.slice(3)).operands[0];
    const before = state.marketplaces.length;
    state.marketplaces = state.marketplaces.filter((m) => m.name !== name);
    if (state.marketplaces.length === before) fail(`Marketplace "${name}" not found.`);
    save();
    return done(`Successfully removed marketplace: ${name}`);
  }
  if (args[0] === "mcp" && args[1] === "add") {
    const { options, operands } = words(args.slice(2));
    const name = operands[0];
    if (state.mcp.some((m) => m.name === name)) fail(`MCP server ${name} already exists.`);
    state.mcp.push({ name, args: [...options, ...operands.slice(1)], cwd: process.cwd() });
    save();
    return done(`Added MCP server ${name}.`);
  }
  fail(`Unknown command: ${args.join(" ")}`);
}
