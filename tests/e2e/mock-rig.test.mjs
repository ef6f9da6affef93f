// The WebSocket transport in chromium against a stand-in core that checks token and Origin as the core does.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { fileURLToPath } from "node:url";
import {
  frontendDist,
  installBridgeProbe,
  launchBrowser,
  newPage,
  openWithProbe,
  parseListeningLine,
  probeInvoke,
  startCore,
} from "./lib/index.mjs";

const fakeCore = join(fileURLToPath(new URL(".", import.meta.url)), "lib", "fake-core.mjs");
let core;
let browser;

before(async () => {
  core = await startCore({ command: process.execPath, args: [fakeCore, frontendDist()] });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await core?.stop();
});

const open = (url) => openWithProbe(browser, url);

const invoke = probeInvoke;

test("the listening line is read into address and token", () => {
  const cases = [
    {
      line: "Bridge listening on http://127.0.0.1:4711/?token=0123456789abcdef0123456789abcdef",
      want: { port: 4711, token: "0123456789abcdef0123456789abcdef" },
    },
    { line: "Bridge listening on http://0.0.0.0:4711/?token=ab", want: null },
    { line: "Bridge listening on http://127.0.0.1:4711/", want: null },
    { line: "log: starting", want: null },
  ];
  for (const { line, want } of cases) {
    const got = parseListeningLine(line);
    assert.deepEqual(got && { port: got.port, token: got.token }, want, line);
  }
  assert.equal(core.url, `http://127.0.0.1:${core.port}/?token=${core.token}`);
});

test("with the token from the address, invoke, errors, channels and events work over the socket", async () => {
  const { page, context, errors } = await open(core.url);
  assert.deepEqual(await invoke(page, "echo", { a: [1, "x"] }), { ok: { a: [1, "x"] } });
  assert.deepEqual(await invoke(page, "fail", { text: "No devices are connected" }), {
    error: "No devices are connected",
  });

  const progress = await page.evaluate(async () => {
    const got = [];
    const cb = new window.__tarvelinBridge.Channel((m) => got.push(m));
    await window.__tarvelinBridge.invoke("progress", { cb, messages: [{ progress: 0.5 }, { progress: 1 }] });
    return got;
  });
  assert.deepEqual(progress, [{ progress: 0.5 }, { progress: 1 }]);

  const events = await page.evaluate(async () => {
    const got = [];
    await window.__tarvelinBridge.listen("open_file", (e) => got.push(e));
    await window.__tarvelinBridge.invoke("emit", { name: "open_file", payload: "/tmp/a.rpk" });
    return got;
  });
  assert.deepEqual(events, [{ event: "open_file", payload: "/tmp/a.rpk" }]);
  // The start page's own calls reach commands the stand-in does not have; those answers are not the socket's.
  assert.deepEqual(
    errors.filter((e) => !/Error: unknown command (get_build_info|commprov_get_providers|plugin:event\|listen)\n/.test(e)),
    [],
  );
  await context.close();
});

test("the app keeps the token, so a later load without the query still reaches the core", async () => {
  const { page, context } = await newPage(browser);
  await page.goto(core.url);
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  // Only now the probe: the first page stored the token without it.
  await installBridgeProbe(page);
  await page.goto(`${core.base}index.html`);
  assert.deepEqual(await invoke(page, "echo", { again: true }), { ok: { again: true } });
  await context.close();
});

test("a refused socket or one that closes rejects the calls", async () => {
  const refused = await open(`${core.base}?token=${"0".repeat(32)}`);
  assert.deepEqual(await invoke(refused.page, "echo", {}), { error: "bridge connection closed" });
  await refused.context.close();

  const { page, context } = await open(core.url);
  const outcomes = await page.evaluate(() => {
    const settle = (p) => p.then(() => "resolved", (e) => e.message);
    const hanging = settle(window.__tarvelinBridge.invoke("hang"));
    const dropping = settle(window.__tarvelinBridge.invoke("drop"));
    return Promise.all([hanging, dropping]).then(async (first) => [
      ...first,
      await settle(window.__tarvelinBridge.invoke("echo", {})),
    ]);
  });
  assert.deepEqual(outcomes, ["bridge connection closed", "bridge connection closed", "bridge connection closed"]);
  await context.close();
});

test("without any token the page's bridge is not available", async () => {
  const { page, context } = await open(`${core.base}index.html`);
  assert.deepEqual(await invoke(page, "echo", {}), { error: "bridge is not available" });
  await context.close();
});
