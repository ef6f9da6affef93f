// The device home, the connect sequence and the install queue in chromium against the mock bridge.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  installMockBridge,
  mockCalls,
  mockEmit,
  mockHeldCount,
  mockRelease,
  mockSend,
  mockSetAnswer,
  mockTimedCalls,
  startRig,
} from "./lib/index.mjs";

let rig;
before(async () => {
  rig = await startRig();
});
after(() => rig?.close());

const BAND = { name: "Xiaomi Smart Band 9 Pro A1B2", addr: "AA:BB:CC:DD:EE:FF", authkey: "0123456789abcdef0123456789abcdef", codename: "o66" };
const BASE = {
  frontend_log: null,
  "plugin:window|set_progress_bar": null,
  app_get_config: { auto_install: true, disable_auto_clean: false },
};

async function open({ path = "/device", answers = {}, errors = {}, hold = [], answersByArg = {}, width = 1280 } = {}) {
  const context = await rig.browser.newContext({ viewport: { width, height: 760 }, locale: "en-US" });
  const page = await context.newPage();
  const seen = [];
  page.on("pageerror", (error) => seen.push(error.message));
  page.setDefaultTimeout(10_000);
  await installMockBridge(page, { answers: { ...BASE, ...answers }, errors, hold, answersByArg });
  await page.goto(`${rig.origin}${path}`);
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  return { page, context, errors: seen };
}

const callsOf = async (page, cmd) => (await mockTimedCalls(page)).filter((c) => c.cmd === cmd);
const commands = async (page) => (await mockCalls(page)).map((c) => c.cmd).filter((c) => c !== "frontend_log");
const channelOf = (ref) => Number(String(ref).slice("__CHANNEL__:".length));
const toast = (page, text) => page.locator(".fui-Toast", { hasText: text });
const connected = (extra = {}) => ({
  miwear_get_state: BAND,
  miwear_is_sending_mass: false,
  miwear_get_device_state: { capacity: 87, charge_status: "NotCharging", charge_info: { timestamp: Math.floor(Date.now() / 1000) - 90 } },
  ...extra,
});

test("a connected device shows its picture, battery, last charge, six tiles and the network speed", async () => {
  const { page, context, errors } = await open({ answers: connected() });
  await page.getByTestId("device-name").filter({ hasText: BAND.name }).waitFor();
  await page.getByTestId("battery").filter({ hasText: "87%" }).waitFor();
  assert.equal(await page.getByTestId("last-charge").textContent(), " Last charged 1 min ago");
  assert.match(await page.getByTestId("device-status").textContent(), /^Connected/);
  // A Pro band name takes the Pro picture although the plain band pattern matches it too.
  assert.equal(await page.getByTestId("series-picture").getAttribute("alt"), "Xiaomi Band Pro series");
  for (const tile of ["Install quick app", "Install watch face", "Install firmware", "Manage quick apps", "Manage watch faces", "Device information"]) {
    await page.getByRole("button", { name: new RegExp(tile) }).waitFor();
  }
  assert.equal(await page.getByTestId("network-speed").count(), 0);
  await mockEmit(page, "network-speed", { read: 2048, write: 0 });
  await page.getByTestId("network-speed").filter({ hasText: "2 KB/s" }).waitFor();
  assert.match(await page.getByTestId("network-speed").textContent(), /2 KB\/s.*0 Bytes\/s/);
  await page.getByRole("button", { name: /Device information/ }).click();
  await page.waitForURL(`${rig.origin}/device/info`);
  assert.deepEqual(errors, []);
  await context.close();
});

test("a status request still waiting is not overlapped, and a mass transfer stops status requests", async () => {
  const { page, context } = await open({ answers: connected(), hold: ["miwear_get_device_state"] });
  await page.getByTestId("device-name").waitFor();
  await page.waitForTimeout(4500);
  assert.equal((await callsOf(page, "miwear_get_device_state")).length, 1);
  assert.equal((await callsOf(page, "miwear_is_sending_mass")).length, 1);
  await mockRelease(page, "miwear_get_device_state", { capacity: 40, charge_status: "Charging", charge_info: null });
  await page.getByTestId("battery").filter({ hasText: "40%" }).waitFor();
  await page.getByText("(Charging)").waitFor();

  // From now on a transfer runs: only the flag is asked, and the last battery stays.
  await page.evaluate(() => window.__tarvelinMock.setHold("miwear_get_device_state", false));
  await mockSetAnswer(page, "miwear_is_sending_mass", true);
  await page.waitForTimeout(2500);
  const before = (await callsOf(page, "miwear_get_device_state")).length;
  await page.waitForTimeout(4200);
  assert.equal((await callsOf(page, "miwear_get_device_state")).length, before);
  assert.ok((await callsOf(page, "miwear_is_sending_mass")).length >= 3);
  await page.getByTestId("battery").filter({ hasText: "40%" }).waitFor();
  await context.close();
});

test("reconnecting runs connect, hello, a 500 ms pause, auth and the codename, in that order", async () => {
  const { page, context } = await open({
    answers: {
      app_get_config: { current_device: BAND },
      miwear_connect: null,
      miwear_start_hello: null,
      miwear_start_auth: null,
      miwear_get_codename: "o66",
      miwear_is_sending_mass: false,
    },
    errors: { miwear_get_state: "No devices are connected", miwear_get_device_state: "No devices are connected" },
  });
  await page.getByTestId("device-status").filter({ hasText: "Disconnected" }).waitFor();
  assert.equal(await page.getByRole("button", { name: /Install watch face/ }).count(), 0);
  await page.getByRole("button", { name: "Reconnect" }).click();
  await page.waitForFunction(() => window.__tarvelinMock.calls.some((c) => c.cmd === "miwear_get_codename"));
  const seq = (await mockTimedCalls(page)).filter((c) => c.cmd.startsWith("miwear_") && !["miwear_get_state", "miwear_is_sending_mass", "miwear_get_device_state"].includes(c.cmd));
  assert.deepEqual(seq.map((c) => c.cmd), ["miwear_connect", "miwear_start_hello", "miwear_start_auth", "miwear_get_codename"]);
  assert.deepEqual(seq[0].args, { addr: BAND.addr, name: BAND.name });
  assert.deepEqual(seq[2].args, { authKey: BAND.authkey });
  assert.ok(seq[2].at - seq[1].at >= 495, `auth came ${seq[2].at - seq[1].at} ms after hello`);
  const logs = (await callsOf(page, "frontend_log")).map((c) => c.args.message);
  for (const line of ["链接成功", "握手成功", "Auth成功", "Get codename成功"]) assert.ok(logs.includes(line), line);

  // The core's event shows the device as connected.
  await mockSetAnswer(page, "miwear_get_state", BAND);
  await mockEmit(page, "device-connected", null);
  await page.getByTestId("device-status").filter({ hasText: "Connected" }).waitFor();
  await page.getByRole("button", { name: /Install watch face/ }).waitFor();
  await context.close();
});

test("a failed hello sends no auth and shows the handshake error", async () => {
  const { page, context } = await open({
    answers: { app_get_config: { current_device: BAND }, miwear_connect: null, miwear_is_sending_mass: true },
    errors: { miwear_get_state: "No devices are connected", miwear_start_hello: "hello timed out" },
  });
  await page.getByRole("button", { name: "Reconnect" }).click();
  await toast(page, "Handshake failed").waitFor();
  await page.waitForTimeout(700);
  const cmds = await commands(page);
  assert.ok(cmds.includes("miwear_start_hello"));
  assert.ok(!cmds.includes("miwear_start_auth"));
  // The button is usable again once the sequence has settled.
  assert.equal(await page.getByRole("button", { name: "Reconnect" }).isEnabled(), true);
  await context.close();
});

test("without an auth key a reconnect invokes nothing; without any device the carousel runs", async () => {
  const keyless = await open({
    answers: { app_get_config: { current_device: { ...BAND, authkey: "" } }, miwear_is_sending_mass: true },
    errors: { miwear_get_state: "No devices are connected" },
  });
  await keyless.page.getByRole("button", { name: "Reconnect" }).click();
  await toast(keyless.page, "Last connection failed").waitFor();
  assert.ok(!(await commands(keyless.page)).includes("miwear_connect"));
  await keyless.context.close();

  const none = await open({ errors: { miwear_get_state: "No devices are connected" } });
  await none.page.getByText("Device not connected").waitFor();
  const first = await none.page.getByTestId("series-picture").getAttribute("src");
  await none.page.waitForFunction((src) => document.querySelector("[data-testid=series-picture]")?.getAttribute("src") !== src, first, { timeout: 5000 });
  assert.ok(!(await commands(none.page)).includes("miwear_is_sending_mass"));
  await none.page.getByRole("button", { name: "Connect" }).click();
  await none.page.waitForURL(`${rig.origin}/device/switch`);
  await none.context.close();
});

const FACE = "/home/u/faces/Blue%20Sky.face";

test("a menu item queues a watch face that runs through 0.5 and 1 and is cleaned away", async () => {
  const { page, context, errors } = await open({
    answers: connected({ "plugin:dialog|open": [FACE] }),
    hold: ["miwear_install_watchface"],
  });
  await mockEmit(page, "menubar_open_wf", "");
  await page.getByTestId("queue-badge").filter({ hasText: "1" }).waitFor();
  const dialog = (await callsOf(page, "plugin:dialog|open"))[0];
  assert.deepEqual(dialog.args.options.filters, [{ name: "WatchFace Files", extensions: ["bin", "face"] }]);
  assert.equal(await page.getByTestId("queue-trigger").textContent(), "Queue");

  await page.getByTestId("queue-trigger").click();
  const install = page.getByRole("region", { name: "Install Queue" });
  await install.getByText("Blue Sky.face").waitFor();
  await install.getByText("Local watch face file").waitFor();
  await install.getByRole("button", { name: "Start" }).click();
  await page.waitForFunction(() => window.__tarvelinMock.heldCount("miwear_install_watchface") === 1);
  const call = (await callsOf(page, "miwear_install_watchface"))[0];
  assert.equal(call.args.filePath, FACE);
  const channel = channelOf(call.args.onProgress);

  await mockSend(page, channel, { progress: 0.5, current_part_num: 1, total_parts: 2 });
  await install.getByTestId("task-progress").filter({ hasText: "50.00%" }).waitFor();
  await page.getByTestId("queue-trigger").filter({ hasText: "50%" }).waitFor();
  await install.getByRole("button", { name: "Stop" }).waitFor();
  // Its file is being sent: no id edit any more.
  assert.equal(await install.getByRole("button", { name: "Modify Watch Face ID" }).count(), 0);
  const bars = (await callsOf(page, "plugin:window|set_progress_bar")).map((c) => c.args);
  assert.ok(bars.some((b) => b.status === "normal" && b.progress === 50), JSON.stringify(bars));

  await mockSend(page, channel, { progress: 1, current_part_num: 2, total_parts: 2 });
  await mockRelease(page, "miwear_install_watchface", null);
  // The run ends, reads the configuration and, all done, empties the queue; the panel goes.
  await page.getByTestId("queue-trigger").waitFor({ state: "detached" });
  const last = (await callsOf(page, "plugin:window|set_progress_bar")).at(-1).args;
  assert.deepEqual(last, { status: "none", progress: 0 });
  assert.deepEqual(errors, []);
  await context.close();
});

test("a refused install keeps its error in the list and a second start retries it", async () => {
  const { page, context } = await open({
    answers: connected({ "plugin:dialog|open": [FACE, "/home/u/faces/b.bin"] }),
    errors: { miwear_install_watchface: "Transfer refused by the device" },
  });
  await page.getByRole("button", { name: /Install watch face/ }).click();
  await page.getByTestId("queue-badge").filter({ hasText: "2" }).waitFor();
  await page.getByTestId("queue-trigger").click();
  const install = page.getByRole("region", { name: "Install Queue" });
  await install.getByRole("button", { name: "Start" }).click();
  await install.getByTestId("task-progress").nth(1).filter({ hasText: "0.00% Transfer refused by the device" }).waitFor();
  assert.deepEqual(await install.getByTestId("task-card").evaluateAll((cards) => cards.map((c) => c.dataset.status)), ["error", "error"]);
  // The run's end kept the list; a failed task waits for the next start, so its id can still change.
  await install.getByRole("button", { name: "Start" }).waitFor();
  assert.equal(await install.getByRole("button", { name: "Modify Watch Face ID" }).count(), 2);

  await mockSetAnswer(page, "miwear_install_watchface", null);
  await page.evaluate(() => {
    const mock = window.__TARVELIN_MOCK_BRIDGE__;
    const plain = mock.invoke.bind(mock);
    mock.invoke = (cmd, args) => {
      const answer = plain(cmd, args);
      if (cmd === "miwear_install_watchface") {
        const id = Number(String(args.onProgress).slice("__CHANNEL__:".length));
        window.__tarvelinMock.send(id, { progress: 1 });
      }
      return answer;
    };
  });
  await install.getByRole("button", { name: "Start" }).click();
  await page.getByTestId("queue-trigger").waitFor({ state: "detached" });
  assert.equal((await callsOf(page, "miwear_install_watchface")).length, 4);
  await context.close();
});

test("the id edit is offered for a waiting watch face only and accepts 9 or 12 digits", async () => {
  const { page, context } = await open({
    answers: connected({ "plugin:dialog|open": [FACE], modify_watchface_id: null }),
  });
  await mockEmit(page, "menubar_open_wf", "");
  await page.getByTestId("queue-trigger").click();
  await page.getByRole("button", { name: "Modify Watch Face ID" }).click();
  const field = page.getByPlaceholder("9 to 12 digit number");
  const modify = page.getByRole("button", { name: "Modify", exact: true });
  for (const [text, enabled] of [["12345678", false], ["123456789", true], ["1234567890", false], ["12345678901", false], ["123456789012", true]]) {
    await field.fill(text);
    assert.equal(await modify.isEnabled(), enabled, text);
  }
  await modify.click();
  await page.waitForFunction(() => window.__tarvelinMock.calls.some((c) => c.cmd === "modify_watchface_id"));
  assert.deepEqual((await callsOf(page, "modify_watchface_id"))[0].args, { originalPath: FACE, newId: "123456789012" });
  await context.close();
});

test("dropped files are routed by type: faces and apps queued, a plug-in installed, the rest refused aloud", async () => {
  const { page, context } = await open({
    answers: connected({ "plugin:path|basename": "clock-tools", plugsys_install_abp: null }),
    answersByArg: {
      get_file_type: {
        arg: "path",
        table: { "/d/a.face": "watchface", "/d/b.rpk": "quickapp", "/d/clock-tools.abp": "abp", "/d/fw.bin": "binary" },
      },
    },
  });
  await page.getByTestId("device-name").waitFor();
  await mockEmit(page, "tarvelin://drag-drop", { paths: ["/d/a.face", "/d/b.rpk", "/d/clock-tools.abp", "/d/fw.bin"] });
  await page.getByTestId("queue-badge").filter({ hasText: "2" }).waitFor();
  await toast(page, "Not a file that can be installed: fw.bin").waitFor();
  await page.waitForFunction(() => window.__tarvelinMock.calls.some((c) => c.cmd === "plugsys_install_abp"));
  assert.deepEqual((await callsOf(page, "plugsys_install_abp"))[0].args, { name: "clock-tools", path: "/d/clock-tools.abp" });
  assert.deepEqual((await callsOf(page, "plugin:path|basename"))[0].args, { path: "/d/clock-tools.abp", ext: ".abp" });
  await page.getByTestId("queue-trigger").click();
  const install = page.getByRole("region", { name: "Install Queue" });
  await install.getByText("Local watch face file").waitFor();
  await install.getByText("Local third-party app").waitFor();

  // A file opened with the application takes the same road, by the type the event names.
  await mockEmit(page, "open_file", { path: "/d/c.face", file_type: "watchface" });
  await install.getByText("c.face").waitFor();
  await mockEmit(page, "open_file", { path: "/d/notes.txt", file_type: "text" });
  await toast(page, "notes.txt").waitFor();
  await context.close();
});

const PAIRED = { name: "Xiaomi Watch S3 1A2B", addr: "11:22:33:44:55:66", authkey: "feedfacefeedfacefeedfacefeedface" };
const switchAnswers = (extra = {}) => ({
  app_get_config: { paired_devices: [PAIRED] },
  "plugin:blec|check_permissions": true,
  miwear_scan: null,
  miwear_stop_scan: null,
  ...extra,
});

test("scan messages replace each other, leave out nameless and paired devices, and leaving stops the scan once", async () => {
  const { page, context, errors } = await open({
    path: "/device",
    answers: switchAnswers(),
    errors: { miwear_get_state: "No devices are connected" },
  });
  await page.getByRole("button", { name: "Connect" }).click();
  await page.waitForURL(`${rig.origin}/device/switch`);
  await page.getByTestId("paired-list").getByText(PAIRED.name).waitFor();
  await page.waitForFunction(() => window.__tarvelinMock.calls.some((c) => c.cmd === "miwear_scan"));
  const cmds = await commands(page);
  assert.ok(cmds.indexOf("plugin:blec|check_permissions") < cmds.indexOf("miwear_scan"));
  const channel = channelOf((await callsOf(page, "miwear_scan"))[0].args.cb);
  await page.getByLabel("Scaning Devices").waitFor();

  await mockSend(page, channel, [
    { name: "Redmi Watch 5", addr: "AA:00:00:00:00:01", rssi: -40, connect_type: "BLE" },
    { name: "", addr: "AA:00:00:00:00:02" },
    { addr: "AA:00:00:00:00:03" },
    { name: PAIRED.name, addr: PAIRED.addr },
  ]);
  const scanned = page.getByTestId("scan-list").getByTestId("device-card");
  await scanned.first().waitFor();
  assert.deepEqual(await scanned.evaluateAll((cards) => cards.map((c) => c.dataset.addr)), ["AA:00:00:00:00:01"]);
  await mockSend(page, channel, [{ name: "Xiaomi Smart Band 9 1A2B", addr: "AA:00:00:00:00:09" }]);
  await page.getByTestId("scan-list").getByText("Xiaomi Smart Band 9 1A2B").waitFor();
  assert.deepEqual(await scanned.evaluateAll((cards) => cards.map((c) => c.dataset.addr)), ["AA:00:00:00:00:09"]);
  // The refresh button waits for the scan's 15 s.
  assert.equal(await page.getByRole("button", { name: "Refresh" }).isDisabled(), true);

  assert.equal((await callsOf(page, "miwear_stop_scan")).length, 0);
  await page.getByRole("button", { name: "Back" }).click();
  await page.waitForURL(`${rig.origin}/device`);
  await page.waitForTimeout(500);
  assert.equal((await callsOf(page, "miwear_stop_scan")).length, 1);
  assert.deepEqual(errors, []);
  await context.close();
});

test("with a device connected no scan starts by itself; refresh starts one, and a failed one says so", async () => {
  const { page, context } = await open({
    path: "/device/switch",
    answers: switchAnswers({ miwear_get_state: PAIRED }),
    errors: { miwear_scan: "Bluetooth adapter not found" },
  });
  const card = page.getByTestId("paired-list").getByTestId("device-card");
  await card.waitFor();
  await page.waitForFunction(() => document.querySelector("[data-testid=device-card]")?.classList.contains("active"));
  await page.waitForTimeout(400);
  assert.ok(!(await commands(page)).includes("miwear_scan"));
  await page.getByTestId("scan-empty").getByText("No devices found nearby").waitFor();
  // A connected card does not open.
  await card.getByRole("button", { name: new RegExp(PAIRED.name) }).click();
  assert.equal(await card.locator("input").count(), 0);

  await page.getByRole("button", { name: "Refresh" }).click();
  await toast(page, "Device scan failed").waitFor();
  assert.equal((await callsOf(page, "miwear_scan")).length, 1);
  assert.equal(await page.getByRole("button", { name: "Refresh" }).isEnabled(), true);
  await context.close();
});

test("a paired card connects with its key, shows the auth error, and shares a QR code that cycles its size", async () => {
  const { page, context } = await open({
    path: "/device/switch",
    answers: switchAnswers({ miwear_connect: null, miwear_start_hello: null, miwear_disconnect: null }),
    errors: { miwear_get_state: "No devices are connected", miwear_start_auth: "auth refused" },
  });
  const card = page.getByTestId("paired-list").getByTestId("device-card");
  await card.getByRole("button", { name: new RegExp(PAIRED.name) }).click();
  const key = card.locator("input[type=password]");
  assert.equal(await key.inputValue(), PAIRED.authkey);
  await card.getByRole("button", { name: "Connect" }).click();
  await toast(page, "AuthKey error or backend issue").waitFor();
  await card.getByText("Connection failed").waitFor();
  assert.deepEqual((await callsOf(page, "miwear_start_auth"))[0].args, { authKey: PAIRED.authkey });
  assert.equal(await key.isEnabled(), true);

  await card.getByRole("button", { name: "More", exact: true }).click();
  const disconnect = page.getByRole("menuitem", { name: "Disconnect" });
  assert.equal(await disconnect.getAttribute("aria-disabled"), "true");
  await page.getByRole("menuitem", { name: "Share QR code" }).click();
  const qr = page.getByTestId("device-qr");
  const sizes = [];
  for (let i = 0; i < 5; i++) {
    sizes.push(Number(await qr.getAttribute("width")));
    if (i < 4) await page.getByTestId("qr-item").click();
  }
  assert.deepEqual(sizes, [128, 192, 256, 64, 128]);
  await context.close();
});

test("device information masks its secrets until clicked, copies them, and shows no last charge without a timestamp", async () => {
  const { page, context, errors } = await open({
    path: "/device/info",
    answers: {
      miwear_get_state: BAND,
      miwear_is_sending_mass: false,
      miwear_get_device_info: { model: "M2345", imei: "861234567890123", firmware_version: "3.1.4", serial_number: "SN998877" },
      miwear_get_device_state: { capacity: 87, charge_status: "NotCharging", charge_info: null },
    },
  });
  await page.getByText("This page does not update in real-time").waitFor();
  await page.getByText("87%").waitFor();
  await page.getByText("NotCharging").waitFor();
  assert.equal(await page.getByText("Last charged").count(), 0);
  const secrets = page.getByTestId("secret-value");
  assert.deepEqual(await secrets.allTextContents(), ["*".repeat(32), "*".repeat(15), "*".repeat(8)]);
  assert.equal(await page.getByText(BAND.authkey).count(), 0);
  await page.evaluate(() => {
    navigator.clipboard.writeText = (text) => {
      window.__copied = text;
      return Promise.resolve();
    };
  });
  await secrets.first().click();
  assert.equal(await secrets.first().textContent(), BAND.authkey);
  assert.equal(await page.evaluate(() => window.__copied), BAND.authkey);
  // Clicking it again masks it and still copies the plain key.
  await page.evaluate(() => (window.__copied = null));
  await secrets.first().click();
  assert.equal(await secrets.first().textContent(), "*".repeat(32));
  assert.equal(await page.evaluate(() => window.__copied), BAND.authkey);
  assert.deepEqual(errors, []);
  await context.close();
});

test("while a transfer runs the lists show their empty texts and the information page only the device", async () => {
  const answers = {
    miwear_get_state: BAND,
    miwear_is_sending_mass: true,
    miwear_get_device_info: { model: "M2345" },
    miwear_get_device_state: { capacity: 50, charge_status: "Full" },
    miwear_get_app_list: [{ app_name: "Weather", package_name: "com.w" }],
    miwear_get_watchface_list: [{ name: "Blue", id: "167210065", can_remove: true }],
  };
  const { page, context } = await open({ path: "/device/info", answers });
  await page.getByText(BAND.name).waitFor();
  await page.waitForTimeout(500);
  assert.equal(await page.getByText("M2345").count(), 0);
  assert.equal(await page.getByText("50%").count(), 0);
  await page.goto(`${rig.origin}/device/app`);
  await page.getByText("No quick apps on the device").waitFor();
  await page.goto(`${rig.origin}/device/watchface`);
  await page.getByText("No watch faces on the device").waitFor();
  await page.waitForTimeout(300);
  const cmds = await commands(page);
  assert.ok(!cmds.includes("miwear_get_device_info") && !cmds.includes("miwear_get_app_list") && !cmds.includes("miwear_get_watchface_list"));
  await context.close();
});

test("quick apps open, open to a page from a dialog that stays, and uninstall with the list fetched again", async () => {
  const app = { app_name: "Weather", package_name: "com.example.weather", version_code: 3, can_remove: true, app_size: 1200 };
  const { page, context } = await open({
    path: "/device/app",
    answers: { miwear_is_sending_mass: false, miwear_get_app_list: [app], miwear_open_quickapp: null },
    errors: { miwear_uninstall_quickapp: "refused" },
  });
  await page.getByText("com.example.weather").waitFor();
  await page.getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Open" }).click();
  await page.getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Go to page" }).click();
  await page.getByRole("button", { name: "Go" }).click();
  await page.getByRole("alertdialog").waitFor();
  await page.getByPlaceholder("Page number").fill("pages/index");
  await page.getByRole("button", { name: "Go" }).click();
  await page.waitForFunction(() => window.__tarvelinMock.calls.filter((c) => c.cmd === "miwear_open_quickapp").length === 3);
  assert.deepEqual((await callsOf(page, "miwear_open_quickapp")).map((c) => c.args), [
    { app, page: "" },
    { app, page: "" },
    { app, page: "pages/index" },
  ]);
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("alertdialog").waitFor({ state: "detached" });

  const listsBefore = (await callsOf(page, "miwear_get_app_list")).length;
  await page.getByRole("button", { name: "More" }).click();
  await page.getByRole("menuitem", { name: "Uninstall" }).click();
  await page.waitForFunction((n) => window.__tarvelinMock.calls.filter((c) => c.cmd === "miwear_get_app_list").length > n, listsBefore);
  assert.deepEqual((await callsOf(page, "miwear_uninstall_quickapp"))[0].args, { app });
  await page.getByText("com.example.weather").waitFor();
  await context.close();
});

test("watch faces: enable, uninstall disabled unless removable, and the list fetched again 500 ms after an uninstall", async () => {
  const faces = [
    { name: "Blue", id: "167210065", can_remove: true, is_current: false },
    { name: "System", id: "100000001", can_remove: false },
    { name: "Old", id: "100000002" },
  ];
  const { page, context } = await open({
    path: "/device/watchface",
    answers: { miwear_is_sending_mass: false, miwear_get_watchface_list: faces, miwear_set_watchface: null, miwear_uninstall_watchface: null },
  });
  await page.getByText("167210065").waitFor();
  const more = page.getByRole("button", { name: "More" });
  for (const [i, disabled] of [[1, "true"], [2, "true"], [0, null]]) {
    await more.nth(i).click();
    assert.equal(await page.getByRole("menuitem", { name: "Uninstall" }).getAttribute("aria-disabled"), disabled, String(i));
    await page.keyboard.press("Escape");
  }
  await more.nth(0).click();
  await page.getByRole("menuitem", { name: "Enable" }).click();
  await page.waitForTimeout(300);
  const lists = (await callsOf(page, "miwear_get_watchface_list")).length;
  await more.nth(0).click();
  await page.getByRole("menuitem", { name: "Uninstall" }).click();
  await page.waitForFunction((n) => window.__tarvelinMock.calls.filter((c) => c.cmd === "miwear_get_watchface_list").length > n, lists);
  const all = await mockTimedCalls(page);
  const uninstall = all.find((c) => c.cmd === "miwear_uninstall_watchface");
  const refetch = all.filter((c) => c.cmd === "miwear_get_watchface_list").at(-1);
  assert.deepEqual(uninstall.args, { watchface: faces[0] });
  assert.deepEqual(all.find((c) => c.cmd === "miwear_set_watchface").args, { watchface: faces[0] });
  assert.ok(refetch.at - uninstall.at >= 495, `fetched again after ${refetch.at - uninstall.at} ms`);
  await context.close();
});

test("in a narrow window the queue is a bar above the bottom navigation and its cards have no buttons", async () => {
  const { page, context } = await open({ width: 600, answers: connected({ "plugin:dialog|open": [FACE] }) });
  await mockEmit(page, "menubar_open_wf", "");
  const bar = page.getByRole("button", { name: "Queue" });
  await bar.filter({ hasText: "View Tasks (1)" }).waitFor();
  const box = await bar.boundingBox();
  assert.equal(box.height, 48);
  assert.equal(760 - (box.y + box.height), 64);
  await bar.click();
  const install = page.getByRole("region", { name: "Install Queue" });
  await install.getByText("Blue Sky.face").waitFor();
  assert.equal(await bar.count(), 0);
  assert.equal(await install.getByRole("button", { name: "Remove" }).count(), 0);
  assert.equal(await install.getByRole("button", { name: "Modify Watch Face ID" }).count(), 0);
  await context.close();
});
