import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const LISTENING = /^Bridge listening on (http:\/\/127\.0\.0\.1:(\d+)\/)\?token=([0-9A-Fa-f]+)$/;

/** Reads the core's "Bridge listening on ..." line; null for any other line. */
export function parseListeningLine(line) {
  const match = LISTENING.exec(line.trim());
  if (!match) return null;
  return { base: match[1], port: Number(match[2]), token: match[3], url: `${match[1]}?token=${match[3]}` };
}

/**
 * Starts a program that serves the bridge rig (the core with --bridge-port 0, or a stand-in) and waits, at most
 * timeoutMs, for its listening line. Returns {url (with token), base, port, token, child, stop()}.
 * The token is not printed anywhere; a failure to start reports the program's stderr.
 */
export function startCore({ command, args = [], env = process.env, timeoutMs = 15_000 }) {
  // A group of its own: under xvfb-run the program is a grandchild, and ending only xvfb-run leaves it running.
  const child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    stderr = (stderr + chunk).slice(-4000);
  });
  const stop = () => stopChild(child);

  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    let settled = false;
    const fail = (why) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      lines.close();
      void stop().then(() => reject(new Error(`${why}\n${stderr}`)));
    };
    const timer = setTimeout(() => fail(`no listening line from ${command} within ${timeoutMs} ms`), timeoutMs);
    child.once("error", (error) => fail(`${command} did not start: ${error.message}`));
    child.once("exit", (code, signal) => fail(`${command} ended before listening (${code ?? signal})`));
    lines.on("line", (line) => {
      const found = parseListeningLine(line);
      if (!found || settled) return;
      settled = true;
      clearTimeout(timer);
      resolve({ ...found, child, stop });
    });
  });
}

/**
 * Ends the child and, when it leads a process group, everything in that group: SIGTERM, then SIGKILL after 5 s.
 * Resolves once the child has exited and nothing of its group is left.
 */
export function stopChild(child) {
  const toGroup = (signal) => {
    try {
      process.kill(-child.pid, signal);
      return true;
    } catch {
      return false;
    }
  };
  const exited = () => child.exitCode !== null || child.signalCode !== null;
  if (exited() && !toGroup(0)) return Promise.resolve();
  return new Promise((resolve) => {
    const deadline = Date.now() + 5000;
    let killed = false;
    const poll = () => {
      if (exited() && !toGroup(0)) return resolve();
      if (!killed && Date.now() > deadline) {
        killed = true;
        if (!toGroup("SIGKILL")) child.kill("SIGKILL");
      }
      setTimeout(poll, 50);
    };
    if (!toGroup("SIGTERM")) child.kill("SIGTERM");
    poll();
  });
}

/** A fresh home with its own XDG folders, and the environment that points the program at them. */
export function makeTempHome(prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const env = { ...process.env, HOME: home };
  for (const [name, dir] of Object.entries({
    XDG_CONFIG_HOME: "config",
    XDG_DATA_HOME: "data",
    XDG_STATE_HOME: "state",
    XDG_CACHE_HOME: "cache",
    XDG_RUNTIME_DIR: "run",
  })) {
    env[name] = join(home, dir);
    mkdirSync(env[name], { mode: 0o700 });
  }
  return { home, env };
}

/** The real program with its window under a virtual X server, serving the bridge rig on a free port. */
export function startWindowedCore(program, env, extraArgs = []) {
  return startCore({
    command: "xvfb-run",
    args: ["-a", "-s", "-screen 0 1280x800x24", program, "--bridge-port", "0", ...extraArgs],
    env,
    timeoutMs: 30_000,
  });
}
