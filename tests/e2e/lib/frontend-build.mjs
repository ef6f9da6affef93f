import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { frontendDir } from "./paths.mjs";

let built = null;

/**
 * The folder of the built front end: TARVELIN_FRONTEND_DIST when set, else a fresh build into a temporary
 * folder (removed when the process ends), made once per process so a stale dist is never tested.
 */
export function frontendDist() {
  const given = process.env.TARVELIN_FRONTEND_DIST;
  if (given) {
    if (!existsSync(join(given, "index.html"))) {
      throw new Error(`TARVELIN_FRONTEND_DIST has no index.html: ${given}`);
    }
    return given;
  }
  if (built) return built;
  const out = mkdtempSync(join(tmpdir(), "tarvelin-dist-"));
  process.once("exit", () => rmSync(out, { recursive: true, force: true }));
  const result = spawnSync("npm", ["run", "build", "--", "--outDir", out, "--emptyOutDir"], {
    cwd: frontendDir,
    encoding: "utf8",
  });
  if (result.status !== 0) {
    throw new Error(`front-end build failed:\n${result.stdout}\n${result.stderr}`);
  }
  built = out;
  return out;
}
