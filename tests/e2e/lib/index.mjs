// The browser-test harness. A test file typically does:
//   const rig = await startRig();                 // built front end on 127.0.0.1 + chromium
//   const { page } = await newPage(rig.browser);
//   await installMockBridge(page, { answers: { get_build_info: {...} } });
//   await page.goto(rig.origin + "/");
//   ...
//   await rig.close();
export { installBridgeProbe, openWithProbe, probeInvoke } from "./bridge-probe.mjs";
export { chromiumPath, launchBrowser, newPage } from "./browser.mjs";
export { makeTempHome, parseListeningLine, startCore, startWindowedCore, stopChild } from "./core.mjs";
export { frontendDist } from "./frontend-build.mjs";
export {
  installMockBridge,
  mockCalls,
  mockEmit,
  mockHeldCount,
  mockRefuse,
  mockRelease,
  mockSend,
  mockSetAnswer,
  mockSetError,
  mockTimedCalls,
} from "./mock-bridge.mjs";
export { serveFolder } from "./static-server.mjs";

import { launchBrowser } from "./browser.mjs";
import { frontendDist } from "./frontend-build.mjs";
import { serveFolder } from "./static-server.mjs";

/** The built front end served on 127.0.0.1 at a free port, and a chromium. Returns {dist, origin, browser, close()}. */
export async function startRig() {
  const dist = frontendDist();
  const server = await serveFolder(dist);
  try {
    const browser = await launchBrowser();
    return {
      dist,
      origin: server.origin,
      browser,
      close: async () => {
        await browser.close();
        await server.close();
      },
    };
  } catch (error) {
    await server.close();
    throw error;
  }
}
