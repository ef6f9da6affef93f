import { join } from "node:path";
import { newPage } from "./browser.mjs";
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

/**
 * A new page of `browser` with the probe installed, at `url`. Returns what newPage returns. The page starts
 * with the disclaimer accepted unless `disclaimerAccepted` is false or storage already says otherwise.
 */
export async function openWithProbe(browser, url, { disclaimerAccepted = true } = {}) {
  const opened = await newPage(browser);
  if (disclaimerAccepted) {
    await opened.page.addInitScript(() => {
      if (localStorage.getItem("disclaimerAccepted") === null) localStorage.setItem("disclaimerAccepted", "true");
    });
  }
  await installBridgeProbe(opened.page);
  await opened.page.goto(url);
  return opened;
}

/** Calls the probe's invoke in `page`: {ok: answer} or {error: the rejection's text}. */
export function probeInvoke(page, cmd, args) {
  return page.evaluate(
    ([c, a]) =>
      window.__tarvelinBridge.invoke(c, a).then(
        (ok) => ({ ok }),
        (e) => ({ error: e.message }),
      ),
    [cmd, args],
  );
}
