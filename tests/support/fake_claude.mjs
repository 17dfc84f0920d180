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

const isLogin = args[0] === "auth" && args[1] === "login";
if (!isLogin) {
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
