import { join } from "node:path";
import { frontendDir, frontendRequire } from "./paths.mjs";

let bundle = null;

function probeBundle() {
  const esbuild = frontendRequire("esbuild");
  const result = esbuild.buildSync({
    entryPoints: [join(frontendDir, "src", "bridge", "index.ts")],
    bundle: true,
    format: "iife",
    globalName: "__tarvelinBridge",
    // Init scripts may run inside a function, so the global is set explicitly.
    footer: { js: "window.__tarvelinBridge = __tarvelinBridge;" },
    target: "es2020",
    write: false,
  });
  return result.outputFiles[0].text;
}

/**
 * Puts the front end's own bridge module at window.__tarvelinBridge ({invoke, listen, Channel}) in every
 * document `page` loads from now on, so tests can drive it directly until pages use it. The module picks its
 * transport on first use, as in the app.
 */
export async function installBridgeProbe(page) {
  bundle ??= probeBundle();
  await page.addInitScript({ content: bundle });
}
