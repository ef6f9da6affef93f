// The plug-in page against the real program: a fixture plug-in's settings page round trip through the
// plug-in thread, and the store read from a fake store server, installed through the download queue.
// Needs TARVELIN_PROGRAM (build/tarvelin); runs the program under xvfb-run.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { launchBrowser, openWithProbe, makeTempHome, startWindowedCore, stopChild } from "./lib/index.mjs";
import { startFakeStore, writeSettingsPlugin } from "./lib/plugin-fixtures.mjs";

const program = process.env.TARVELIN_PROGRAM;

let home;
let pluginDir;
let store;
let core;
let browser;

before(async () => {
  assert.ok(program, "TARVELIN_PROGRAM must name the program");
  let env;
  ({ home, env } = makeTempHome("tarvelin-e2e-plugin-"));
  pluginDir = join(env.XDG_DATA_HOME, "tarvelin", "plugins");
  writeSettingsPlugin(pluginDir);
  store = await startFakeStore(3);
  core = await startWindowedCore(program, env, [`--test-service-base=${store.origin}`]);
  browser = await launchBrowser();
});

async function openPlugins(hash) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "en-US" });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.setDefaultTimeout(15_000);
  await page.addInitScript(() => localStorage.setItem("disclaimerAccepted", "true"));
  await page.goto(`${core.base}plugin?token=${core.token}${hash}`);
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  return { page, context, errors };
}

const running = () => core && core.child.exitCode === null && core.child.signalCode === null;

after(async () => {
  try {
    // SIGTERM would only end xvfb-run and leave the program behind: it is asked to end itself.
    if (running() && browser) {
      const exited = new Promise((resolve) => core.child.once("exit", resolve));
      const { page } = await openWithProbe(browser, core.url);
      void page.evaluate(() => window.__tarvelinBridge.invoke("cleanup_before_exit")).catch(() => {});
      await Promise.race([exited, sleep(10_000)]);
    }
  } finally {
    await browser?.close();
    if (core) {
      await stopChild(core.child);
      core.child.stdout.destroy();
      core.child.stderr.destroy();
    }
    await store?.close();
    if (home) rmSync(home, { recursive: true, force: true });
  }
});

test("a fixture plug-in's settings page: its button and input reach the plug-in, which redraws the page", async () => {
  const { page, context, errors } = await openPlugins("#installed");
  const card = page.getByTestId("plugin-card").filter({ hasText: "Clock Sync" });
  await card.waitFor();
  // Its icon comes from the plug-in system as a data address; it is enabled.
  assert.match(await card.getByTestId("plugin-icon").getAttribute("src"), /^data:image\/png;base64,/);
  await card.getByLabel("enabled").waitFor();
  await card.click();

  const panel = page.getByTestId("plugin-panel");
  await panel.getByText("ready", { exact: true }).waitFor();
  await panel.getByText("clock", { exact: true }).waitFor();
  assert.equal(await panel.getByTestId("plugin-html").locator("[onerror]").count(), 0);
  await panel.getByRole("button", { name: "Ping" }).click();
  await panel.getByText("pinged", { exact: true }).waitFor();
  const input = panel.locator("input").last();
  await input.fill("Bergen");
  await input.blur();
  await panel.getByText("saved Bergen", { exact: true }).waitFor();
  assert.equal(await input.inputValue(), "Bergen");

  await panel.getByRole("tab", { name: "Details" }).click();
  await panel.getByText("Fixture Author").waitFor();
  await panel.getByText("0.3.1").waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});

test("the store lists the fake store's plug-ins and installs one through the download queue", async () => {
  const { page, context, errors } = await openPlugins("#market");
  const card = page.getByTestId("plugin-card").filter({ hasText: "Store Plugin 02" });
  await card.waitFor();
  await page.getByTestId("store-end").waitFor();
  assert.equal(await page.getByTestId("plugin-card").count(), 3);
  // The icon was fetched by the core and shown as data, not loaded by the page from the store.
  assert.match(await card.getByTestId("plugin-icon").getAttribute("src"), /^data:/);

  await card.click();
  const panel = page.getByTestId("plugin-panel");
  await panel.getByText("Store item number 02").waitFor();
  await panel.getByRole("button", { name: "Install" }).click();
  // Installed packages are unpacked now and loaded at the next start; the notice asks for that restart.
  await page.getByTestId("restart-notice").waitFor();
  let installed = [];
  for (let i = 0; i < 100 && installed.length === 0; i++) {
    installed = readdirSync(pluginDir).filter((name) => name.startsWith("Store Plugin 02"));
    if (installed.length === 0) await sleep(100);
  }
  assert.equal(installed.length, 1, readdirSync(pluginDir).join(", "));
  for (let i = 0; i < 50 && !existsSync(join(pluginDir, installed[0], "main.js")); i++) await sleep(100);
  const unpacked = JSON.parse(readFileSync(join(pluginDir, installed[0], "manifest.json"), "utf8"));
  assert.equal(unpacked.name, "Store Plugin 02");
  assert.equal(readFileSync(join(pluginDir, installed[0], "main.js"), "utf8"), "// nothing to do\n");
  assert.ok(store.requests.some((path) => path.endsWith("/plugin-02/main.js")));
  assert.deepEqual(errors, []);
  await context.close();
});

test("after an install the restart notice's Restart Now ends the program with status 0", async () => {
  const { page } = await openPlugins("#installed");
  await page.getByTestId("restart-notice").click();
  const exited = new Promise((resolve) => core.child.once("exit", resolve));
  await page.getByRole("dialog", { name: "Restart Required" }).getByRole("button", { name: "Restart Now" }).click();
  const status = await Promise.race([exited, sleep(10_000).then(() => "still running")]);
  assert.equal(status, 0);
});
