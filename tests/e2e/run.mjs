// Runs the browser tests whose file names start with the given prefix (default "mock"), building the front end
// once for all of them unless TARVELIN_FRONTEND_DIST names a build. Usage: node tests/e2e/run.mjs [prefix]
import { spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { frontendDist } from "./lib/frontend-build.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const prefix = process.argv[2] ?? "mock";
const files = readdirSync(here)
  .filter((name) => name.startsWith(prefix) && name.endsWith(".test.mjs"))
  .sort()
  .map((name) => join(here, name));
if (files.length === 0) {
  console.error(`no browser tests named ${prefix}*.test.mjs`);
  process.exit(1);
}

const env = { ...process.env, TARVELIN_FRONTEND_DIST: frontendDist() };
// A few files at a time: each runs its own browser, and the suite runs beside the other test entries.
const result = spawnSync(process.execPath, ["--test", "--test-concurrency=3", ...files], { env, stdio: "inherit" });
process.exit(result.status ?? 1);
