// Builds the bundle with Vite, then draws the frame's first paint into its index.html (first-frame.mjs).
// Style compilation evaluates the modules a style object imports as CommonJS; a Node whose require()
// also loads ES modules resolves packages to their ES builds there and the evaluation fails, so that is
// switched off where Node has it.
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const flag = "--no-experimental-require-module";
const node = process.allowedNodeEnvironmentFlags.has(flag) ? [flag] : [];
const here = (file) => fileURLToPath(new URL(file, import.meta.url));
const args = process.argv.slice(2);
const run = (command) => spawnSync(process.execPath, command, { stdio: "inherit" }).status ?? 1;

let status = run([...node, here("node_modules/vite/bin/vite.js"), "build", ...args]);
if (status === 0) {
  const at = args.findIndex((arg) => arg === "--outDir" || arg.startsWith("--outDir="));
  const out = at < 0 ? here("dist") : args[at].includes("=") ? args[at].split("=")[1] : args[at + 1];
  status = run([here("first-frame.mjs"), out]);
}
process.exit(status);
