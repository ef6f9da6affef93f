import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { installBridgeProbe, installMockBridge, mockCalls, mockEmit, newPage, startRig } from "./lib/index.mjs";

let rig;
before(async () => {
  rig = await startRig();
});
after(() => rig?.close());

async function openWithMock(mock) {
  const opened = await newPage(rig.browser);
  await installMockBridge(opened.page, mock);
  await installBridgeProbe(opened.page);
  await opened.page.goto(`${rig.origin}/`);
  return opened;
}

test("invoke through the mock bridge answers, and the mock sees the command and args", async () => {
  const { page, context } = await openWithMock({ answers: { get_build_info: { version: "0.1.0" } } });
  const result = await page.evaluate(() => window.__tarvelinBridge.invoke("get_build_info", { detail: true }));
  assert.deepEqual(result, { version: "0.1.0" });
  assert.deepEqual(await mockCalls(page), [{ cmd: "get_build_info", args: { detail: true } }]);
  await context.close();
});

test("an error answer rejects with the core's text", async () => {
  const { page, context } = await openWithMock({ errors: { miwear_get_state: "No devices are connected" } });
  const outcome = await page.evaluate(() =>
    window.__tarvelinBridge.invoke("miwear_get_state").then(
      () => "resolved",
      (e) => [e instanceof Error, e.message],
    ),
  );
  assert.deepEqual(outcome, [true, "No devices are connected"]);
  await context.close();
});

test("listen gets an event pushed by the mock, and nothing after unlisten", async () => {
  const { page, context } = await openWithMock();
  await page.evaluate(async () => {
    window.seen = [];
    window.stop = await window.__tarvelinBridge.listen("device-connected", (e) => window.seen.push(e));
  });
  await mockEmit(page, "device-connected", { name: "Band 9", addr: "AA:BB" });
  await mockEmit(page, "device-disconnected", null);
  await page.waitForFunction(() => window.seen.length === 1);
  await page.evaluate(() => window.stop());
  await mockEmit(page, "device-connected", { name: "late" });
  // A round trip through the bridge orders this check after the late event's delivery.
  await page.evaluate(() => window.__tarvelinBridge.invoke("x").catch(() => {}));
  assert.deepEqual(await page.evaluate(() => window.seen), [
    { event: "device-connected", payload: { name: "Band 9", addr: "AA:BB" } },
  ]);
  await context.close();
});

test("a channel passed in args gets the messages the mock sends on it", async () => {
  const { page, context } = await openWithMock({
    answers: { commprov_download: "/tmp/face.bin" },
    channelMessages: {
      commprov_download: { arg: "progressCb", messages: [{ progress: 0.5 }, { progress: 1, status: "finished" }] },
    },
  });
  const [path, messages] = await page.evaluate(async () => {
    const got = [];
    const channel = new window.__tarvelinBridge.Channel((m) => got.push(m));
    const result = await window.__tarvelinBridge.invoke("commprov_download", { name: "official", progressCb: channel });
    return [result, got];
  });
  assert.equal(path, "/tmp/face.bin");
  assert.deepEqual(messages, [{ progress: 0.5 }, { progress: 1, status: "finished" }]);
  const [call] = await mockCalls(page);
  assert.match(call.args.progressCb, /^__CHANNEL__:\d+$/);
  await context.close();
});
