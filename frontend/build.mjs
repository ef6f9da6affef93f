// Builds the bundle with Vite. Style compilation evaluates the modules a style object imports as
// CommonJS; a Node whose require() also loads ES modules resolves packages to their ES builds there and
// the evaluation fails, so that is switched off where Node has it.
import { spawnSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const flag = "--no-experimental-require-module";
const node = process.allowedNodeEnvironmentFlags.has(flag) ? [flag] : [];
const vite = fileURLToPath(new URL("node_modules/vite/bin/vite.js", import.meta.url));
const run = spawnSync(process.execPath, [...node, vite, "build", ...process.argv.slice(2)], { stdio: "inherit" });
process.exit(run.status ?? 1);
