// The real program's browser rig in chromium: its own embedded page, the bridge module over the socket,
// answers, an event and a progress channel from an install to the simulated watch, and refused sockets.
// Needs TARVELIN_PROGRAM (build/tarvelin) and TARVELIN_SIMWATCH (build/tests/simwatch); runs under xvfb-run.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";
import { launchBrowser, openWithProbe, probeInvoke, makeTempHome, startWindowedCore, stopChild } from "./lib/index.mjs";

const program = process.env.TARVELIN_PROGRAM;
const simwatchProgram = process.env.TARVELIN_SIMWATCH;
const AUTH_KEY = "00112233445566778899aabbccddeeff";

let home;
let homeEnv; // the running program's environment, for a second launch
let watch;
let core;
let browser;
// Lines the simulated watch printed so far.
const watchLines = [];

async function startWatch(socket) {
  const child = spawn(simwatchProgram, ["--socket", socket, "--auth-key", AUTH_KEY], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  createInterface({ input: child.stdout }).on("line", (line) => watchLines.push(line));
  for (let i = 0; i < 100 && !existsSync(socket); i++) await sleep(50);
  assert.ok(existsSync(socket), "the simulated watch did not open its socket");
  return child;
}

before(async () => {
  assert.ok(program && simwatchProgram, "TARVELIN_PROGRAM and TARVELIN_SIMWATCH must name the programs");
  ({ home, env: homeEnv } = makeTempHome("tarvelin-e2e-"));
  watch = await startWatch(join(home, "watch.sock"));
  core = await startWindowedCore(program, homeEnv);
  browser = await launchBrowser();
});

// The program ends itself through the bridge, as the window's close request does; SIGTERM would only end
// xvfb-run and leave the program behind.
async function endProgram() {
  const exited = new Promise((resolve) => core.child.once("exit", resolve));
  const { page } = await openApp();
  void page.evaluate(() => window.__tarvelinBridge.invoke("cleanup_before_exit")).catch(() => {});
  const status = await Promise.race([exited, sleep(10_000).then(() => "still running")]);
  assert.equal(status, 0, "the program did not end with status 0");
}

after(async () => {
  try {
    if (core && browser) await endProgram();
  } finally {
    await browser?.close();
    if (core) {
      await stopChild(core.child);
      core.child.stdout.destroy();
      core.child.stderr.destroy();
    }
  }
  if (watch) await stopChild(watch);
  if (home) rmSync(home, { recursive: true, force: true });
});

const openApp = () => openWithProbe(browser, core.url);

const invoke = probeInvoke;

test("the program's pages carry the content policy: only the build's own scripts run", async () => {
  const response = await fetch(core.url);
  assert.equal(response.headers.get("content-security-policy"), "script-src 'self'; object-src 'none'; base-uri 'none'");
  const { page, context } = await openApp();
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  const ran = await page.evaluate(() => {
    const script = document.createElement("script");
    script.textContent = "window.__inlineRan = true";
    document.head.append(script);
    return window.__inlineRan === true;
  });
  assert.equal(ran, false);
  await context.close();
});

test("the program serves its own start page and answers commands through the bridge", async () => {
  const { page, context, errors } = await openApp();
  await page.getByRole("navigation", { name: "Main" }).waitFor();

  const build = await invoke(page, "get_build_info");
  assert.deepEqual(Object.keys(build.ok ?? {}).sort(), ["BUILD_TIME", "BUILD_USER", "GIT_COMMIT_HASH", "VERSION"]);
  assert.equal(build.ok.VERSION, "1.0.0");

  const config = await invoke(page, "app_get_config");
  assert.equal(config.ok?.connect_type, "SPP");
  assert.equal(config.ok?.fragments_send_delay, 5);

  assert.deepEqual(await invoke(page, "miwear_get_state"), { error: "No devices are connected" });
  assert.deepEqual(await invoke(page, "no_such_command"), { error: "command no_such_command not found" });
  // The start page's community sources and the update check need the network or an account this run lacks.
  const offline = /^(Failed to refresh provider |Failed to check for updates:|Error in listAsync process:)/;
  assert.deepEqual(errors.filter((e) => !offline.test(e)), []);
  await context.close();
});

test("connecting emits an event and an install reports progress on its channel", async () => {
  const { page, context } = await openApp();
  const firmware = join(home, "firmware.bin");
  writeFileSync(firmware, Buffer.alloc(3000, 7));

  const got = await page.evaluate(
    async ({ addr, authKey, filePath }) => {
      const bridge = window.__tarvelinBridge;
      const events = [];
      await bridge.listen("device-connected", (e) => events.push(e.event));
      const answers = [await bridge.invoke("miwear_connect", { addr, name: "Sim Watch" })];
      answers.push(await bridge.invoke("miwear_start_hello"));
      await new Promise((r) => setTimeout(r, 500));
      answers.push(await bridge.invoke("miwear_start_auth", { authKey }));
      const progress = [];
      const onProgress = new bridge.Channel((m) => progress.push(m));
      answers.push(await bridge.invoke("miwear_install_firmware", { filePath, onProgress }));
      answers.push(await bridge.invoke("miwear_disconnect"));
      return { events, answers, progress };
    },
    { addr: "unix:" + join(home, "watch.sock"), authKey: AUTH_KEY, filePath: firmware },
  );

  assert.deepEqual(got.events, ["device-connected"]);
  assert.deepEqual(got.answers, [null, null, null, null, null]);
  assert.ok(got.progress.length > 0, "no progress message arrived");
  const last = got.progress.at(-1);
  assert.equal(last.progress, 1);
  assert.equal(last.current_part_num, last.total_parts);
  await context.close();
});

// With TARVELIN_SHOTS set, leaves screenshots of the page there (for looking at, not compared).
async function shoot(page, name) {
  const dir = process.env.TARVELIN_SHOTS;
  if (dir) await page.screenshot({ path: join(dir, `${name}.png`) });
}

// Opens `path` with the same environment as the running program: the program hands it to the running one,
// which sends the page an "open_file" event, and ends.
async function openWithProgram(path) {
  const child = spawn("xvfb-run", ["-a", program, path], { env: homeEnv, stdio: "ignore" });
  const status = await Promise.race([
    new Promise((resolve) => child.once("exit", resolve)),
    sleep(20_000).then(() => "still running"),
  ]);
  assert.equal(status, 0, "the second launch did not hand the file over");
}

test("the device page reconnects the watch, shows battery and information, and installs a watch face from the queue", async () => {
  const face = join(home, "Blue Sky.face");
  // Large enough that the transfer takes a while, so its middle can be seen.
  const bytes = Buffer.concat([Buffer.from([0x5a, 0xa5, 0x34, 0x12]), randomBytes(300_000)]);
  writeFileSync(face, bytes);
  const md5 = createHash("md5").update(bytes).digest("hex");

  const { page, context } = await openApp();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.setDefaultTimeout(15_000);
  await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Device" }).click();
  // The earlier test connected, authenticated and disconnected: the watch is the last-used device.
  await page.getByTestId("device-name").filter({ hasText: "Sim Watch" }).waitFor();
  await page.getByTestId("device-status").filter({ hasText: "Disconnected" }).waitFor();
  await shoot(page, "device-disconnected");
  await page.getByRole("button", { name: "Reconnect" }).click();
  await page.getByTestId("device-status").filter({ hasText: /^Connected/ }).waitFor();
  await page.getByTestId("battery").filter({ hasText: /^\d+%$/ }).waitFor();
  await shoot(page, "device-connected");

  await page.getByRole("button", { name: /Device information/ }).click();
  await page.getByRole("heading", { name: "System" }).waitFor();
  await page.getByRole("heading", { name: "Status" }).waitFor();
  assert.equal(await page.getByTestId("secret-value").first().textContent(), "*".repeat(AUTH_KEY.length));
  await page.getByRole("button", { name: "Back" }).click();
  await page.getByRole("button", { name: /Install watch face/ }).waitFor();

  await openWithProgram(face);
  await page.getByTestId("queue-badge").filter({ hasText: "1" }).waitFor();
  await page.getByTestId("queue-trigger").click();
  const install = page.getByRole("region", { name: "Install Queue" });
  await install.getByText("Blue Sky.face").waitFor();
  // Every progress text the card shows, as it changes.
  await page.evaluate(() => {
    window.__progressTexts = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll("[data-testid=task-progress]")) {
        const text = el.textContent;
        if (window.__progressTexts.at(-1) !== text) window.__progressTexts.push(text);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await install.getByRole("button", { name: "Start" }).click();
  await install.getByTestId("task-progress").filter({ hasText: /^([1-9]|[1-9]\d)\.\d\d% $/ }).waitFor({ timeout: 60_000 });
  await shoot(page, "queue-mid-install");
  // All done, the run cleans the queue away.
  await page.getByTestId("queue-trigger").waitFor({ state: "detached", timeout: 60_000 });
  const texts = await page.evaluate(() => window.__progressTexts);
  assert.equal(texts.at(-1), "100.00% ", JSON.stringify(texts));
  assert.ok(texts.length >= 2, JSON.stringify(texts));
  for (let i = 0; i < 50 && !watchLines.some((l) => l.includes(md5)); i++) await sleep(100);
  assert.ok(
    watchLines.some((l) => l.startsWith("simwatch received") && l.includes(`size ${bytes.length} md5 ${md5}`)),
    JSON.stringify(watchLines),
  );
  await invoke(page, "miwear_disconnect");
  assert.deepEqual(errors, []);
  await context.close();
});

test("a settings switch rewrites config.json on disk, one key at a time", async () => {
  const { page, context } = await openApp();
  page.setDefaultTimeout(15_000);
  const file = join(home, "config", "tarvelin", "config.json");
  const onDisk = () => JSON.parse(readFileSync(file, "utf8"));
  const before = onDisk();
  await page.getByRole("navigation", { name: "Main" }).getByRole("button", { name: "Settings" }).click();
  const autoInstall = page.getByRole("switch", { name: "Auto Install" });
  await autoInstall.waitFor();
  assert.equal(await autoInstall.isChecked(), before.auto_install === true);
  await autoInstall.click();
  for (let i = 0; i < 100 && onDisk().auto_install === before.auto_install; i++) await sleep(50);
  const after = onDisk();
  assert.equal(after.auto_install, !before.auto_install);
  assert.deepEqual({ ...after, auto_install: before.auto_install }, before, "another key changed");
  await autoInstall.click();
  for (let i = 0; i < 100 && onDisk().auto_install !== before.auto_install; i++) await sleep(50);
  assert.equal(onDisk().auto_install, before.auto_install);
  await context.close();
});

test("a socket from another origin or without the token is refused", async () => {
  const { page, context } = await openApp();
  const socketUrl = `ws://127.0.0.1:${core.port}/bridge`;
  const opens = async (p, url) =>
    p.evaluate(
      (u) =>
        new Promise((resolve) => {
          const ws = new WebSocket(u);
          ws.onopen = () => {
            ws.close();
            resolve(true);
          };
          ws.onerror = () => resolve(false);
        }),
      url,
    );
  assert.equal(await opens(page, `${socketUrl}?token=${core.token}`), true);
  assert.equal(await opens(page, socketUrl), false);
  assert.equal(await opens(page, `${socketUrl}?token=${"0".repeat(32)}`), false);

  // A page of another origin, even with the right token.
  await page.goto("data:text/html,<p>elsewhere</p>");
  assert.equal(await opens(page, `${socketUrl}?token=${core.token}`), false);
  await context.close();
});
