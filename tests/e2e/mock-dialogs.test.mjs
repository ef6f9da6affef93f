// The application-wide dialogs and events against the mock bridge.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { installMockBridge, mockCalls, mockEmit, startRig } from "./lib/index.mjs";

let rig;
before(async () => {
  rig = await startRig();
});
after(() => rig?.close());

const BASE = {
  frontend_log: null,
  "plugin:window|set_progress_bar": null,
  "plugin:event|listen": 7,
  "plugin:event|unlisten": null,
  app_get_config: { auto_install: false, disable_auto_clean: false },
};
const BUILD = { BUILD_TIME: "2026-11-01T10:00:00.000000+00:00", VERSION: "1.0.0" };

// `release` (when given) is what the product site's version.json answers; `seen` counts its requests.
async function open({
  path = "/settings",
  answers = {},
  errors = {},
  answersByArg = {},
  width = 1280,
  height = 760,
  disclaimerAccepted = true,
  storage = {},
  release,
} = {}) {
  const context = await rig.browser.newContext({ viewport: { width, height }, locale: "en-US" });
  const seen = { version: 0 };
  await context.route("**/version.json", (route) => {
    seen.version++;
    if (release === undefined) return route.abort();
    return route.fulfill({
      status: 200,
      contentType: "application/json",
      headers: { "access-control-allow-origin": "*" },
      body: typeof release === "string" ? release : JSON.stringify(release),
    });
  });
  const page = await context.newPage();
  const errorsSeen = [];
  page.on("pageerror", (error) => errorsSeen.push(error.message));
  page.setDefaultTimeout(10_000);
  if (Object.keys(storage).length) {
    await page.addInitScript((entries) => {
      if (!sessionStorage.getItem("__seeded")) {
        for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
        sessionStorage.setItem("__seeded", "1");
      }
    }, storage);
  }
  await installMockBridge(page, { answers: { ...BASE, ...answers }, errors, answersByArg, disclaimerAccepted });
  await page.goto(`${rig.origin}${path}`);
  // A loaded machine (the suite runs beside others) can take a while for the first paint.
  await page.getByRole("navigation", { name: "Main" }).waitFor({ timeout: 30_000 });
  return { page, context, seen, errors: errorsSeen };
}

const callsOf = async (page, cmd) => (await mockCalls(page)).filter((c) => c.cmd === cmd);
const waitForCall = (page, cmd, count = 1) =>
  page.waitForFunction(([c, n]) => window.__tarvelinMock.calls.filter((x) => x.cmd === c).length >= n, [cmd, count]);

const disclaimer = (page) => page.getByRole("alertdialog", { name: "Disclaimer" });
const agree = (page) => disclaimer(page).getByRole("button", { name: "I agree" });
const scrollBody = (page, to) =>
  page.getByTestId("disclaimer-body").evaluate((el, where) => {
    el.scrollTop = where === "end" ? el.scrollHeight : where;
    el.dispatchEvent(new Event("scroll"));
    return { top: el.scrollTop, client: el.clientHeight, height: el.scrollHeight };
  }, to);

test("the disclaimer is accepted only once read, and only an exact stored \"true\" counts as accepted", async () => {
  // A low window, so the text runs well past three times the visible part.
  const { page, context, errors } = await open({
    disclaimerAccepted: false,
    storage: { disclaimerAccepted: "True" },
    width: 900,
    height: 420,
  });
  await disclaimer(page).waitFor();
  assert.equal(await agree(page).isDisabled(), true);

  const box = await scrollBody(page, 0);
  assert.ok(box.height > 3 * box.client, `this case needs a long text: ${JSON.stringify(box)}`);
  // Twice the visible height is not yet enough; a little further is.
  await scrollBody(page, 2 * box.client);
  assert.equal(await agree(page).isDisabled(), true);
  await scrollBody(page, 2 * box.client + 20);
  assert.equal(await agree(page).isEnabled(), true);
  await scrollBody(page, 10);
  assert.equal(await agree(page).isDisabled(), true);

  // A click outside leaves it open.
  await page.mouse.click(5, 5);
  await page.waitForTimeout(200);
  assert.equal(await disclaimer(page).isVisible(), true);

  await scrollBody(page, "end");
  await agree(page).click();
  await disclaimer(page).waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => localStorage.getItem("disclaimerAccepted")), "true");
  await page.reload();
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  await page.waitForTimeout(300);
  assert.equal(await disclaimer(page).count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test("in a window tall enough to show most of the text, the disclaimer can still be accepted at its end", async () => {
  const { page, context } = await open({ disclaimerAccepted: false, width: 1600, height: 2400 });
  await disclaimer(page).waitFor();
  const box = await scrollBody(page, 0);
  if (box.height > box.client) {
    assert.ok(box.height - box.client <= 2 * box.client, `the text should not reach twice the view: ${JSON.stringify(box)}`);
    assert.equal(await agree(page).isDisabled(), true);
  }
  await scrollBody(page, "end");
  await agree(page).click();
  await disclaimer(page).waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => localStorage.getItem("disclaimerAccepted")), "true");
  await context.close();
});

test("Escape closes the disclaimer for this run only; refusing it ends the program through the core", async () => {
  const { page, context } = await open({ disclaimerAccepted: false, answers: { cleanup_before_exit: null } });
  await disclaimer(page).waitFor();
  await page.keyboard.press("Escape");
  await disclaimer(page).waitFor({ state: "detached" });
  assert.equal(await page.evaluate(() => localStorage.getItem("disclaimerAccepted")), null);
  await page.reload();
  await disclaimer(page).waitFor();
  await disclaimer(page).getByRole("button", { name: "I don't agree" }).click();
  await waitForCall(page, "cleanup_before_exit");
  // It stays until the program has ended.
  assert.equal(await disclaimer(page).isVisible(), true);
  await context.close();
});

const updateDialog = (page) => page.getByRole("dialog", { name: /New Version Available/ });

test("the update check offers a later release unless its version is ignored", async () => {
  const cases = [
    { name: "same time as the build", release: { version: "1.1.0", time: BUILD.BUILD_TIME, changelog: "x", url: "https://a/d" }, shown: false },
    { name: "unreadable time", release: { version: "1.1.0", time: "soon", changelog: "x", url: "https://a/d" }, shown: false },
    {
      name: "later, but ignored",
      release: { version: "1.1.0", time: "2026-12-01T00:00:00Z", changelog: "x", url: "https://a/d" },
      storage: { ignoredUpdateVersion: "1.1.0" },
      shown: false,
    },
    {
      name: "later, an older version ignored",
      release: { version: "1.2.0", time: "2026-12-01T00:00:00Z", changelog: "x", url: "https://a/d" },
      storage: { ignoredUpdateVersion: "1.1.0" },
      shown: true,
    },
    { name: "not JSON", release: "<html>", shown: false },
  ];
  for (const c of cases) {
    const { page, context, seen } = await open({ answers: { get_build_info: BUILD }, release: c.release, storage: c.storage ?? {} });
    if (c.shown) await updateDialog(page).waitFor();
    else {
      await page.waitForFunction(() => window.__tarvelinMock.calls.some((x) => x.cmd === "get_build_info"));
      await page.waitForTimeout(500);
      assert.equal(seen.version, 1, c.name);
      assert.equal(await updateDialog(page).count(), 0, c.name);
    }
    if (!c.shown && c.release === "<html>") {
      const logs = await callsOf(page, "frontend_log");
      assert.ok(logs.some((l) => l.args.level === "error" && l.args.message.startsWith("Failed to check for updates:")), c.name);
    }
    await context.close();
  }
});

test("the update dialog shows the release notes, remembers an ignored version on Escape and opens the download page", async () => {
  const release = { version: "1.3.0", time: "2026-12-10T08:00:00Z", changelog: "Faster installs\nFixed the scan", url: "https://site.example/download" };
  const first = await open({ answers: { get_build_info: BUILD }, release });
  const dialog = updateDialog(first.page);
  await dialog.waitFor();
  assert.equal(await dialog.getByRole("heading").first().textContent(), "New Version Available: 1.3.0");
  await dialog.getByText("Faster installs").waitFor();
  await dialog.getByText("Fixed the scan").waitFor();
  await dialog.getByRole("checkbox", { name: "Don't remind me again for this version" }).check();
  await first.page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
  assert.equal(await first.page.evaluate(() => localStorage.getItem("ignoredUpdateVersion")), "1.3.0");
  await first.context.close();

  const second = await open({ answers: { get_build_info: BUILD, "plugin:opener|open_url": null }, release });
  await updateDialog(second.page).getByRole("button", { name: "Update Now" }).click();
  await updateDialog(second.page).waitFor({ state: "detached" });
  assert.deepEqual((await callsOf(second.page, "plugin:opener|open_url"))[0].args, { url: "https://site.example/download" });
  // The box was left unchecked: nothing is ignored.
  assert.equal(await second.page.evaluate(() => localStorage.getItem("ignoredUpdateVersion")), null);
  await second.context.close();
});

test("a device QR link opens its connect card; a link without an address is dropped", async () => {
  const { page, context, errors } = await open();
  await mockEmit(page, "deviceQr", "tarvelin://open?source=deviceQr&name=Xiaomi%20Band%209&mac=a1b2c3d4e5f6");
  const dialog = page.getByRole("alertdialog", { name: "Device recognized" });
  await dialog.waitFor();
  const card = dialog.getByTestId("device-card");
  assert.equal(await card.getAttribute("data-addr"), "a1:b2:c3:d4:e5:f6");
  await dialog.getByText("Xiaomi Band 9").waitFor();
  // Escape leaves it open; a second link replaces the device and fills in its key.
  await page.keyboard.press("Escape");
  await page.waitForTimeout(200);
  assert.equal(await dialog.isVisible(), true);
  await mockEmit(page, "deviceQr", "tarvelin://open?source=deviceQr&name=Watch&mac=112233445566&authkey=00112233445566778899aabbccddeeff");
  await dialog.getByText("Watch", { exact: true }).waitFor();
  await dialog.getByText("Watch", { exact: true }).click();
  assert.equal(await dialog.locator("input").first().inputValue(), "00112233445566778899aabbccddeeff");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });

  await mockEmit(page, "deviceQr", "tarvelin://open?source=deviceQr&name=NoMac");
  await page.waitForTimeout(300);
  assert.equal(await dialog.count(), 0);
  assert.deepEqual(errors, []);
  await context.close();
});

test("files dragged over the window show the drop zone; dropped ones are routed in their order", async () => {
  const files = ["/d/one.face", "/d/two.rpk", "/d/three.face"];
  const { page, context } = await open({
    answersByArg: { get_file_type: { arg: "path", table: { [files[0]]: "watchface", [files[1]]: "quickapp", [files[2]]: "watchface" } } },
  });
  await mockEmit(page, "tarvelin://drag-over", { paths: files });
  const zone = page.getByRole("dialog", { name: "Release to install file" });
  await zone.waitFor();
  await zone.getByText("Supported files: Watchface, Quick App, Tarvelin Plugin").waitFor();
  await mockEmit(page, "tarvelin://drag-leave", null);
  await zone.waitFor({ state: "detached" });
  await mockEmit(page, "tarvelin://drag-over", { paths: files });
  await zone.waitFor();
  await mockEmit(page, "tarvelin://drag-drop", { paths: files });
  await zone.waitFor({ state: "detached" });
  await page.getByTestId("queue-badge").filter({ hasText: "3" }).waitFor();
  assert.deepEqual((await callsOf(page, "get_file_type")).map((c) => c.args.path), files);
  await page.getByTestId("queue-trigger").click();
  const order = await page
    .getByRole("region", { name: "Install Queue" })
    .getByTestId("task-card")
    .evaluateAll((cards) => cards.map((c) => c.textContent));
  assert.deepEqual(
    order.map((text) => ["one.face", "two.rpk", "three.face"].find((n) => text.includes(n))),
    ["one.face", "two.rpk", "three.face"],
  );
  await context.close();
});

test("menu items reach their pages from anywhere and open the file picker of their kind", async () => {
  const { page, context } = await open({ path: "/device/info", answers: { "plugin:dialog|open": null } });
  await mockEmit(page, "menubar_switch_device", "");
  await page.waitForURL(`${rig.origin}/device/switch`);
  await mockEmit(page, "menubar_about", "");
  await page.waitForURL(`${rig.origin}/settings/about`);
  for (const [event, extensions] of [
    ["menubar_open_rpk", ["rpk"]],
    ["menubar_open_wf", ["bin", "face"]],
    ["menubar_open_fw", ["bin", "zip"]],
    ["menubar_open_abp", ["abp"]],
  ]) {
    const before = (await callsOf(page, "plugin:dialog|open")).length;
    await mockEmit(page, event, "");
    await waitForCall(page, "plugin:dialog|open", before + 1);
    const call = (await callsOf(page, "plugin:dialog|open"))[before];
    assert.deepEqual(call.args.options.filters[0].extensions, extensions, event);
  }
  // Each item is handled once: one picker per event, not one per listener.
  await page.waitForTimeout(300);
  assert.equal((await callsOf(page, "plugin:dialog|open")).length, 4);
  await context.close();
});

test("a resource link opens its detail page; on that page another link changes only the query", async () => {
  const { page, context } = await open({ path: "/device" });
  await mockEmit(page, "open-resource", { resname: "Clock Face", provider_name: "official" });
  await page.waitForURL(/\/community\/product-info\/product-info\?/);
  await page.locator("main h1", { hasText: "Details" }).waitFor();
  let url = new URL(page.url());
  assert.deepEqual([url.searchParams.get("name"), url.searchParams.get("provider")], ["Clock Face", "official"]);
  const marker = await page.evaluate(() => {
    const main = document.querySelector("main");
    main.dataset.kept = "yes";
    return main.dataset.kept;
  });
  assert.equal(marker, "yes");
  await mockEmit(page, "open-resource", { resname: "12345", provider_name: "bandbbs" });
  await page.waitForFunction(() => new URL(location.href).searchParams.get("name") === "12345");
  url = new URL(page.url());
  assert.equal(url.searchParams.get("provider"), "bandbbs");
  // The same page element stayed: no slide out and in.
  assert.equal(await page.evaluate(() => document.querySelector("main").dataset.kept), "yes");
  await context.close();
});

test("closing the window asks the core to end the program; a missing Bluetooth permission is shown", async () => {
  const { page, context } = await open({
    answers: { cleanup_before_exit: null, "plugin:blec|check_permissions": false },
  });
  await waitForCall(page, "plugin:event|listen");
  assert.deepEqual((await callsOf(page, "plugin:event|listen"))[0].args, { event: "tarvelin://close-requested" });
  await mockEmit(page, "tarvelin://close-requested", null);
  await waitForCall(page, "cleanup_before_exit");
  await page.locator(".fui-Toast", { hasText: "You must grant Tarvelin Bluetooth permissions" }).waitFor();
  // The platform step is skipped after the failure.
  assert.equal((await callsOf(page, "plugin:os|platform")).length, 0);
  await context.close();

  // The desktop shell refuses the platform query: that is no failure to show, and no phone.
  const desktop = await open();
  await desktop.page.waitForFunction(() =>
    window.__tarvelinMock.calls.some((c) => c.cmd === "frontend_log" && c.args.message === "Running on platform: unknown"),
  );
  await desktop.page.waitForTimeout(300);
  assert.equal(await desktop.page.locator(".fui-Toast").count(), 0);
  await desktop.context.close();

  const phone = await open({ answers: { "plugin:os|platform": "android", "plugin:geolocation|check_permissions": {}, "plugin:geolocation|request_permissions": {} } });
  await waitForCall(phone.page, "plugin:geolocation|request_permissions");
  assert.deepEqual((await callsOf(phone.page, "plugin:geolocation|request_permissions"))[0].args, { permissions: ["location"] });
  await phone.context.close();
});
