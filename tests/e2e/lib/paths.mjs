import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
export const frontendDir = join(repoRoot, "frontend");

// The front end's lock file is the only one; test tools come from its node_modules.
export const frontendRequire = createRequire(join(frontendDir, "package.json"));
