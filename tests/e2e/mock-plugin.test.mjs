// The plug-in page, its detail and settings nodes, the restart notice and the store in chromium against the
// mock bridge.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { installMockBridge, mockCalls, mockEmit, mockRelease, mockSetAnswer, startRig } from "./lib/index.mjs";

let rig;
before(async () => {
  rig = await startRig();
});
after(() => rig?.close());

const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
const manifest = (name, extra = {}) => ({
  name,
  icon: "",
  version: "1.2.0",
  description: `${name} does things`,
  author: "Ada",
  website: "https://example.org/" + name,
  entry: "main.js",
  api_level: 1,
  permissions: ["ui", "native"],
  additional_files: [],
  ...extra,
});
const BASE = {
  frontend_log: null,
  "plugin:window|set_progress_bar": null,
  app_get_config: { auto_install: true, disable_auto_clean: false },
  plugsys_is_updated: false,
  plugstore_get_providers: ["official"],
  plugstore_refresh: null,
  "plugin:opener|open_url": null,
};

async function open({ path = "/plugin", answers = {}, errors = {}, hold = [], answersByArg = {}, width = 1280, storage = {} } = {}) {
  const context = await rig.browser.newContext({ viewport: { width, height: 760 }, locale: "en-US" });
  const page = await context.newPage();
  const seen = [];
  page.on("pageerror", (error) => seen.push(error.message));
  page.on("dialog", (dialog) => {
    seen.push("dialog: " + dialog.message());
    void dialog.dismiss();
  });
  page.setDefaultTimeout(10_000);
  // A user who accepted the disclaimer long ago.
  await page.addInitScript((items) => {
    for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
  }, { disclaimerAccepted: "true", ...storage });
  await installMockBridge(page, { answers: { ...BASE, ...answers }, errors, hold, answersByArg });
  await page.goto(`${rig.origin}${path}`);
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  return { page, context, errors: seen };
}

const callsOf = async (page, cmd) => (await mockCalls(page)).filter((c) => c.cmd === cmd);
const card = (page, name) => page.getByTestId("plugin-card").filter({ has: page.getByText(name, { exact: true }) });
const panel = (page) => page.getByTestId("plugin-panel");

const INSTALLED = {
  plugsys_get_list: [manifest("abc-tool", { icon: PNG }), {}, manifest(""), manifest("Weather"), manifest("broken")],
};
const STATES = {
  plugsys_get_state: {
    arg: "name",
    table: { "abc-tool": { disabled: false, icon_b64: "" }, Weather: { disabled: true, icon_b64: PNG } },
  },
};

test("the installed tab lists every plug-in, one failed state read hides none, and the search ignores case", async () => {
  const { page, context, errors } = await open({ answers: INSTALLED, answersByArg: STATES });
  // "broken" has no state answer: its read fails, and it is still listed (without a check box).
  for (const name of ["abc-tool", "Weather", "broken"]) await card(page, name).waitFor();
  assert.equal(await page.getByTestId("plugin-card").count(), 3);
  assert.equal(await card(page, "abc-tool").getByLabel("enabled").count(), 1);
  assert.equal(await card(page, "Weather").getByLabel("disabled").count(), 1);
  assert.equal(await card(page, "broken").getByLabel(/abled$/).count(), 0);
  // An empty state icon keeps the manifest's; none at all shows the puzzle piece.
  assert.equal(await card(page, "abc-tool").getByTestId("plugin-icon").getAttribute("src"), PNG);
  assert.equal(await card(page, "broken").getByTestId("plugin-placeholder").count(), 1);
  const states = (await callsOf(page, "plugsys_get_state")).map((c) => c.args.name).sort();
  assert.deepEqual(states, ["Weather", "abc-tool", "broken"]);

  await page.getByPlaceholder("Search for plugins").fill("ABC");
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=plugin-card]").length === 1);
  await card(page, "abc-tool").waitFor();
  await page.getByPlaceholder("Search for plugins").fill("zzz");
  await page.getByText("No plugins installed").waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});

test("a hash naming no tab shows neither list; choosing a tab stores it in the hash", async () => {
  const { page, context } = await open({ path: "/plugin#nothing", answers: INSTALLED, answersByArg: STATES });
  await page.getByRole("tab", { name: "Marketplace" }).waitFor();
  await page.waitForTimeout(300);
  assert.equal(await page.getByTestId("plugin-card").count(), 0);
  assert.equal(await page.getByText("No plugins installed").count(), 0);
  await page.getByRole("tab", { name: "Installed" }).click();
  await card(page, "Weather").waitFor();
  assert.equal(new URL(page.url()).hash, "#installed");
  await context.close();
});

const NODES = [
  { node_id: "t", visibility: true, disabled: false, content: { type: "Text", value: "Hello from the plug-in" } },
  { node_id: "b", visibility: true, disabled: false, content: { type: "Button", value: { primary: true, text: "Sync now", callback_fun_id: "fb" } } },
  { node_id: "off", visibility: true, disabled: true, content: { type: "Button", value: { primary: false, text: "Locked", callback_fun_id: "fx" } } },
  { node_id: "d", visibility: true, disabled: false, content: { type: "Dropdown", value: { options: ["Fast", "Slow"], callback_fun_id: "fd" } } },
  { node_id: "i", visibility: true, disabled: false, content: { type: "Input", value: { text: "initial", callback_fun_id: "fi" } } },
  { node_id: "h", visibility: false, disabled: false, content: { type: "Text", value: "Hidden text" } },
  { node_id: "u", visibility: true, disabled: false, content: { type: "Gauge", value: { text: "Unknown kind" } } },
  {
    node_id: "html",
    visibility: true,
    disabled: false,
    content: {
      type: "HtmlDocument",
      value:
        '<p>Rich <b>text</b></p><img src="x" onerror="window.__ran=1"><script>window.__ran=2</script>' +
        '<a href="javascript:window.__ran=3">bad link</a> <a href="https://example.org/docs">docs</a>',
    },
  },
];

test("settings nodes: button, input on blur, dropdown, hidden and unknown nodes, sanitised HTML, refetch on the event", async () => {
  const { page, context, errors } = await open({
    answers: { ...INSTALLED, plugsys_get_settings_ui_nodes: NODES, plugsys_call_registered_func: "undefined" },
    answersByArg: STATES,
  });
  await card(page, "abc-tool").click();
  const side = panel(page);
  await side.getByText("Hello from the plug-in").waitFor();
  // Its state's empty icon text shows the placeholder in the detail, though the card keeps the manifest icon.
  await side.getByTestId("plugin-placeholder").waitFor();
  assert.equal(await side.getByTestId("plugin-icon").count(), 0);
  assert.equal(await side.getByText("Hidden text").count(), 0);
  assert.equal(await side.getByText("Unknown kind").count(), 0);
  assert.equal(await side.getByRole("button", { name: "Locked" }).isDisabled(), true);

  await side.getByRole("button", { name: "Sync now" }).click();
  const input = side.locator("input").last();
  assert.equal(await input.inputValue(), "initial");
  await input.focus();
  await input.blur();
  await input.fill("changed");
  await input.blur();
  await side.getByRole("combobox").click();
  await page.getByRole("option", { name: "Slow" }).click();
  await page.waitForFunction(() => window.__tarvelinMock.calls.filter((c) => c.cmd === "plugsys_call_registered_func").length === 4);
  const sent = (await callsOf(page, "plugsys_call_registered_func")).map((c) => c.args);
  assert.deepEqual(sent, [
    { name: "abc-tool", funcId: "fb", payload: "" },
    { name: "abc-tool", funcId: "fi", payload: "initial" },
    { name: "abc-tool", funcId: "fi", payload: "changed" },
    { name: "abc-tool", funcId: "fd", payload: "Slow" },
  ]);

  // The hostile HTML shows its text and runs nothing; its web link goes to the system browser.
  const html = side.getByTestId("plugin-html");
  await html.getByText("text").waitFor();
  assert.equal(await html.locator("script").count(), 0);
  assert.equal(await html.locator("[onerror]").count(), 0);
  assert.equal(await html.getByText("bad link").getAttribute("href"), null);
  await html.getByText("bad link").click();
  await html.getByText("docs").click();
  await page.waitForFunction(() => window.__tarvelinMock.calls.some((c) => c.cmd === "plugin:opener|open_url"));
  assert.deepEqual((await callsOf(page, "plugin:opener|open_url")).map((c) => c.args.url), ["https://example.org/docs"]);
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  assert.equal(new URL(page.url()).pathname, "/plugin");

  // Any plug-in's update event refetches the shown plug-in's nodes; the typed text survives the new list.
  const before = (await callsOf(page, "plugsys_get_settings_ui_nodes")).length;
  await mockSetAnswer(page, "plugsys_get_settings_ui_nodes", [
    { ...NODES[0], content: { type: "Text", value: "Updated text" } },
    { ...NODES[4], content: { type: "Input", value: { text: "from plug-in", callback_fun_id: "fi" } } },
    { node_id: "h", visibility: true, disabled: false, content: { type: "Text", value: "Hidden text" } },
  ]);
  await mockEmit(page, "plugin-update-settings-page", "");
  await side.getByText("Updated text").waitFor();
  await side.getByText("Hidden text").waitFor();
  assert.equal(await side.locator("input").last().inputValue(), "changed");
  const fetches = (await callsOf(page, "plugsys_get_settings_ui_nodes")).slice(before);
  assert.deepEqual(fetches.map((c) => c.args), [{ name: "abc-tool" }]);
  assert.deepEqual(errors, []);
  await context.close();
});

test("a plug-in without nodes or permissions shows the empty texts; the detail tab shows its manifest", async () => {
  const { page, context } = await open({
    answers: { plugsys_get_list: [manifest("Weather", { permissions: [] })], plugsys_get_settings_ui_nodes: [] },
    answersByArg: STATES,
  });
  await card(page, "Weather").click();
  await panel(page).getByText("This plugin has no features").waitFor();
  await panel(page).getByAltText("empty").waitFor();
  await panel(page).getByRole("tab", { name: "Details" }).click();
  await panel(page).getByText("Ada").waitFor();
  await panel(page).getByText("Version:").waitFor();
  assert.equal(await panel(page).getByText("This plugin has no features").count(), 1);
  await panel(page).getByText("https://example.org/Weather").click();
  await page.waitForFunction(() => window.__tarvelinMock.calls.some((c) => c.cmd === "plugin:opener|open_url"));
  assert.deepEqual((await callsOf(page, "plugin:opener|open_url"))[0].args, { url: "https://example.org/Weather" });
  await context.close();
});

test("enable and disable flip the button only on success; uninstall names the plug-in and closes the panel", async () => {
  const { page, context } = await open({
    answers: { ...INSTALLED, plugsys_get_settings_ui_nodes: [], plugsys_disable: true, plugsys_remove: false },
    errors: { plugsys_enable: "plugin thread gone" },
    answersByArg: STATES,
  });
  await card(page, "abc-tool").click();
  const side = panel(page);
  await side.getByRole("button", { name: "Disable" }).click();
  await side.getByRole("button", { name: "Enable" }).waitFor();
  await side.getByRole("button", { name: "Enable" }).click();
  await page.waitForFunction(() => window.__tarvelinMock.calls.some((c) => c.cmd === "plugsys_enable"));
  await page.waitForTimeout(200);
  assert.equal(await side.getByRole("button", { name: "Enable" }).count(), 1);
  // The card keeps its old check box until the list is read again.
  assert.equal(await card(page, "abc-tool").getByLabel("enabled").count(), 1);

  await side.getByRole("button", { name: "Uninstall" }).click();
  const prompt = page.getByRole("dialog", { name: "Uninstall Plugin" });
  await prompt.getByText("Are you sure you want to uninstall abc-tool?").waitFor();
  await prompt.getByRole("button", { name: "Uninstall" }).click();
  await side.waitFor({ state: "detached" });
  assert.deepEqual((await callsOf(page, "plugsys_remove")).map((c) => c.args), [{ name: "abc-tool" }]);
  await card(page, "abc-tool").waitFor();
  await context.close();
});

test("the restart notice appears after a change, restarts through cleanup_before_exit and stops polling", async () => {
  const { page, context } = await open({ answers: { ...INSTALLED, cleanup_before_exit: null }, answersByArg: STATES });
  await card(page, "Weather").waitFor();
  await page.waitForTimeout(1200);
  assert.equal(await page.getByTestId("restart-notice").count(), 0);
  assert.ok((await callsOf(page, "plugsys_is_updated")).length >= 2);
  await mockSetAnswer(page, "plugsys_is_updated", true);
  await page.getByTestId("restart-notice").waitFor({ timeout: 2500 });
  const polls = (await callsOf(page, "plugsys_is_updated")).length;
  await page.getByTestId("restart-notice").click();
  const prompt = page.getByRole("dialog", { name: "Restart Required" });
  await prompt.getByText(/application will close/).waitFor();
  await prompt.getByRole("button", { name: "Dismiss" }).click();
  await prompt.waitFor({ state: "detached" });
  await page.getByTestId("restart-notice").click();
  await page.getByRole("dialog", { name: "Restart Required" }).getByRole("button", { name: "Restart Now" }).click();
  await page.waitForFunction(() => window.__tarvelinMock.calls.some((c) => c.cmd === "cleanup_before_exit"));
  await page.waitForTimeout(1500);
  assert.equal((await callsOf(page, "plugsys_is_updated")).length, polls);
  await context.close();
});

test("on a narrow window a selection opens the detail route, which loads by itself; a broken query shows the empty detail", async () => {
  const { page, context } = await open({
    width: 700,
    answers: { ...INSTALLED, plugsys_get_settings_ui_nodes: NODES.slice(0, 1) },
    answersByArg: STATES,
  });
  await card(page, "Weather").click();
  await page.waitForURL(/\/plugin\/pluginInfo\?plugin=/);
  const url = new URL(page.url());
  assert.equal(url.searchParams.get("local"), "true");
  assert.equal(JSON.parse(url.searchParams.get("plugin")).name, "Weather");
  await page.getByText("Hello from the plug-in").waitFor();
  await page.reload();
  await page.getByText("Hello from the plug-in").waitFor();
  await page.getByRole("heading", { name: "Plugin Details" }).waitFor();
  await context.close();

  const broken = await open({ path: "/plugin/pluginInfo?plugin=%7Bnot-json&local=true" });
  await broken.page.getByRole("heading", { name: "Plugin Details" }).waitFor();
  assert.equal(await broken.page.getByRole("button", { name: "Uninstall" }).count(), 0);
  await broken.context.close();
});

test("widening keeps the detail route; narrowing with an open panel moves to it", async () => {
  const { page, context } = await open({ answers: { ...INSTALLED, plugsys_get_settings_ui_nodes: [] }, answersByArg: STATES });
  await card(page, "Weather").click();
  await panel(page).getByText("This plugin has no features").waitFor();
  await page.setViewportSize({ width: 700, height: 760 });
  await page.waitForURL(/\/plugin\/pluginInfo\?plugin=/);
  await page.setViewportSize({ width: 1280, height: 760 });
  await page.waitForTimeout(500);
  assert.match(page.url(), /\/plugin\/pluginInfo\?plugin=/);
  await context.close();
});

const storeItem = (i, extra = {}) => ({ ...manifest(`store-${String(i).padStart(2, "0")}`), icon: PNG, ...extra });
const pages = (count) => {
  const table = {};
  for (let p = 0; p * 20 < count + 20; p++) {
    table[String(p)] = Array.from({ length: Math.max(0, Math.min(20, count - p * 20)) }, (_, i) => storeItem(p * 20 + i));
  }
  return table;
};

test("a store of exactly 20 asks for a second, empty page and then shows its end", async () => {
  const { page, context } = await open({
    path: "/plugin#market",
    answers: { plugsys_get_list: [] },
    answersByArg: { plugstore_get_page: { arg: "page", table: pages(20) } },
  });
  await card(page, "store-00").waitFor();
  const list = page.getByTestId("store-list");
  await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await page.getByTestId("store-end").filter({ hasText: "That's all...❤" }).waitFor();
  const asked = (await callsOf(page, "plugstore_get_page")).map((c) => c.args);
  assert.deepEqual(asked, [
    { name: "official", page: 0, limit: 20, filter: "" },
    { name: "official", page: 1, limit: 20, filter: "" },
  ]);
  // Only rows near the view are drawn.
  assert.ok((await page.getByTestId("plugin-card").count()) < 20);
  await context.close();
});

test("a store of 7 needs one request; an empty store shows only its end", async () => {
  for (const [count, cards] of [
    [7, 7],
    [0, 0],
  ]) {
    const { page, context } = await open({
      path: "/plugin#market",
      answers: { plugsys_get_list: [] },
      answersByArg: { plugstore_get_page: { arg: "page", table: pages(count) } },
    });
    await page.getByTestId("store-end").waitFor();
    await page.waitForTimeout(300);
    assert.equal(await page.getByTestId("plugin-card").count(), cards);
    assert.equal((await callsOf(page, "plugstore_get_page")).length, 1);
    await context.close();
  }
});

test("the stored provider name picks the provider; an unknown one picks the first", async () => {
  for (const [stored, expected] of [
    ["second", "second"],
    ["gone", "first"],
  ]) {
    const { page, context } = await open({
      path: "/plugin#market",
      storage: { pluginstore_provider: stored },
      answers: { plugsys_get_list: [], plugstore_get_providers: ["first", "second"], plugstore_get_page: [storeItem(1)] },
    });
    await card(page, "store-01").waitFor();
    assert.deepEqual([...new Set((await callsOf(page, "plugstore_get_page")).map((c) => c.args.name))], [expected]);
    const logs = (await callsOf(page, "frontend_log")).map((c) => c.args.message);
    assert.ok(logs.some((m) => m.includes("current provider set to: " + expected)), logs.join("\n"));
    await context.close();
  }
});

test("store detail: an installed name is marked, a new one is queued once and installed through the queue", async () => {
  const { page, context, errors } = await open({
    path: "/plugin#market",
    answers: {
      plugsys_get_list: [manifest("store-01")],
      plugstore_get_page: [storeItem(1), storeItem(2, { icon: "https://cdn.example/store-02.png" })],
      image_url_to_base64_data_url: PNG,
      get_file_type: "abp",
      "plugin:path|basename": "store-02",
      plugsys_install_abp: null,
    },
    hold: ["plugstore_download"],
  });
  await card(page, "store-01").click();
  const side = panel(page);
  await side.getByRole("button", { name: "Installed" }).waitFor();
  assert.equal(await side.getByRole("button", { name: "Installed" }).isDisabled(), true);
  assert.equal(await side.getByRole("tab").count(), 0);
  await side.getByText("Permissions:").waitFor();

  // A remote icon reaches the page as data fetched by the core.
  assert.equal(await card(page, "store-02").getByTestId("plugin-icon").getAttribute("src"), PNG);
  assert.deepEqual((await callsOf(page, "image_url_to_base64_data_url")).map((c) => c.args.url)[0], "https://cdn.example/store-02.png");
  await card(page, "store-02").click();
  const install = side.getByRole("button", { name: "Install" });
  await install.waitFor();
  await page.waitForFunction(() => window.__tarvelinMock.calls.filter((c) => c.cmd === "plugsys_get_list").length >= 2);
  await install.click();
  await install.click();
  await page.getByTestId("queue-badge").filter({ hasText: "1" }).waitFor();
  await page.waitForFunction(() => window.__tarvelinMock.heldCount("plugstore_download") === 1);
  const download = (await callsOf(page, "plugstore_download"))[0].args;
  assert.equal(download.name, "official");
  assert.equal(download.plugin, "store-02");
  await mockRelease(page, "plugstore_download", "/tmp/cache/store-02.abp");
  await page.waitForFunction(() => window.__tarvelinMock.calls.some((c) => c.cmd === "plugsys_install_abp"));
  assert.deepEqual((await callsOf(page, "plugsys_install_abp"))[0].args, { name: "store-02", path: "/tmp/cache/store-02.abp" });
  assert.equal((await callsOf(page, "plugstore_download")).length, 1);
  assert.deepEqual(errors, []);
  await context.close();
});

test("store pages held are not fetched again when the tab is opened again; a new search asks its own page 0", async () => {
  const { page, context } = await open({
    path: "/plugin#market",
    answers: { plugsys_get_list: [], plugstore_get_page: [storeItem(1), storeItem(2)] },
  });
  await card(page, "store-02").waitFor();
  await page.getByRole("tab", { name: "Installed" }).click();
  await page.getByText("No plugins installed").waitFor();
  await page.getByRole("tab", { name: "Marketplace" }).click();
  await card(page, "store-02").waitFor();
  assert.equal((await callsOf(page, "plugstore_get_page")).length, 1);
  await page.getByPlaceholder("Search for plugins").fill("wea");
  await page.waitForFunction(() => window.__tarvelinMock.calls.filter((c) => c.cmd === "plugstore_get_page").length === 2);
  assert.equal((await callsOf(page, "plugstore_get_page"))[1].args.filter, "wea");
  await page.getByPlaceholder("Search for plugins").fill("");
  await page.waitForTimeout(300);
  assert.equal((await callsOf(page, "plugstore_get_page")).length, 2);
  await context.close();
});

test("choosing a store item while an installed plug-in's features are open shows the item's details and no tabs", async () => {
  const { page, context } = await open({
    answers: { ...INSTALLED, plugsys_get_settings_ui_nodes: NODES.slice(0, 1), plugstore_get_page: [storeItem(5)] },
    answersByArg: STATES,
  });
  await card(page, "Weather").click();
  await panel(page).getByText("Hello from the plug-in").waitFor();
  await page.getByRole("tab", { name: "Marketplace" }).click();
  await card(page, "store-05").click();
  await panel(page).getByText("store-05 does things").waitFor();
  await panel(page).getByText("Permissions:").waitFor();
  await panel(page).getByRole("button", { name: "Install" }).waitFor();
  assert.equal(await panel(page).getByRole("tab").count(), 0);
  assert.equal(await panel(page).getByText("Hello from the plug-in").count(), 0);
  assert.equal(await panel(page).getByRole("button", { name: "Uninstall" }).count(), 0);
  await panel(page).getByRole("button", { name: "dismiss" }).click();
  await panel(page).waitFor({ state: "detached" });
  await context.close();
});
