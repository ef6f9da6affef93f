// The settings, accounts, about and licences pages against the mock bridge.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { installMockBridge, mockCalls, mockEmit, mockRelease, mockSetAnswer, mockTimedCalls, startRig } from "./lib/index.mjs";

const SITE = "https://tarvelin.invalid";
const CONFIG = {
  connect_type: "SPP",
  fragments_send_delay: 5,
  official_community_provider_cdn: "raw",
  auto_install: false,
  disable_auto_clean: true,
};
const BUILD = {
  GIT_COMMIT_HASH: "0123456789abcdef0123456789abcdef01234567",
  BUILD_TIME: "2026-12-01T10:00:00.000000+00:00",
  BUILD_USER: "builder",
  VERSION: "1.2.0",
};

let rig;
before(async () => {
  rig = await startRig();
});
after(() => rig?.close());

async function open(path, { answers = {}, errors = {}, hold = [], width = 1280, storage = {} } = {}) {
  const context = await rig.browser.newContext({ viewport: { width, height: 900 }, locale: "en-US" });
  const page = await context.newPage();
  const seen = [];
  page.on("pageerror", (error) => seen.push(error.message));
  page.setDefaultTimeout(10_000);
  await installMockBridge(page, {
    answers: {
      frontend_log: null,
      app_get_config: CONFIG,
      app_write_config: null,
      account_get_providers: ["bandbbs"],
      account_get: [],
      get_build_info: BUILD,
      "plugin:opener|open_url": null,
      "plugin:event|listen": 1,
      "plugin:event|unlisten": null,
      keyring_store_password: null,
      keyring_clear_password: null,
      keyring_lookup_password: null,
      ...answers,
    },
    errors,
    hold,
  });
  await page.addInitScript((items) => {
    if (sessionStorage.getItem("seeded")) return;
    sessionStorage.setItem("seeded", "1");
    localStorage.setItem("disclaimerAccepted", "true");
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  await page.goto(`${rig.origin}${path}`);
  return { page, context, errors: seen };
}

const toast = (page, text) => page.locator(".fui-Toast", { hasText: text });
const callsOf = async (page, cmd) => (await mockCalls(page)).filter((c) => c.cmd === cmd);
const patches = async (page) => (await callsOf(page, "app_write_config")).map((c) => c.args.patch);

async function until(check, what, ms = 5000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

test("every settings change writes a patch of exactly one key, a fast drag one per value passed", async () => {
  const { page, context, errors } = await open("/settings");
  await page.getByText("Packet Interval").waitFor();
  assert.equal(await page.getByTestId("slider-value").textContent(), "5ms");

  await page.getByRole("switch", { name: "Auto Install" }).click();
  await page.getByRole("switch", { name: "Don't Clear Install Queue" }).click();
  await page.getByRole("button", { name: "raw" }).click();
  await page.getByRole("tab", { name: "jsdelivr" }).click();

  // One jump from 5 to 12, as a quick drag makes it, then back to 10.
  const slider = page.getByRole("slider", { name: "Packet Interval" });
  const box = await slider.boundingBox();
  const xOf = (v) => box.x + ((v - 3) / 17) * box.width;
  await page.mouse.move(xOf(5), box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(xOf(12), box.y + box.height / 2, { steps: 1 });
  await page.mouse.move(xOf(10), box.y + box.height / 2, { steps: 1 });
  await page.mouse.up();
  await until(async () => (await patches(page)).length >= 12, "the slider's patches");

  assert.deepEqual(await patches(page), [
    { auto_install: true },
    { disable_auto_clean: false },
    { official_community_provider_cdn: "jsdelivr" },
    ...[6, 7, 8, 9, 10, 11, 12, 11, 10].map((v) => ({ fragments_send_delay: v })),
  ]);
  assert.equal(await page.getByTestId("slider-value").textContent(), "10ms");
  // The reduce-motion switch lives in browser storage and writes no patch.
  await page.getByRole("switch", { name: "Reduce Motion" }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem("fkWebkit")), "true");
  assert.equal((await patches(page)).length, 12);
  assert.deepEqual(errors, []);
  await context.close();
});

test("stored values outside the choices show as they are; a failed read hides the configuration groups", async () => {
  const odd = await open("/settings", {
    answers: { app_get_config: { ...CONFIG, official_community_provider_cdn: "cdn.elsewhere", fragments_send_delay: 50 } },
  });
  await odd.page.getByText("Packet Interval").waitFor();
  assert.equal(await odd.page.getByTestId("slider-value").textContent(), "50ms");
  const cdn = odd.page.locator(".card", { hasText: "Official Repo CDN" }).getByRole("button");
  assert.equal((await cdn.textContent()).trim(), "");
  await cdn.click();
  await odd.page.getByRole("tab", { name: "mirror" }).click();
  await until(async () => (await patches(odd.page)).length === 1, "the CDN patch");
  assert.deepEqual(await patches(odd.page), [{ official_community_provider_cdn: "mirror" }]);
  await odd.context.close();

  const failed = await open("/settings", { errors: { app_get_config: "config unreadable" } });
  await failed.page.getByText("Reduce Motion").waitFor();
  await failed.page.getByText("About Tarvelin").waitFor();
  await sleep(300);
  for (const title of ["Software Repos (Restart required)", "Queue", "Installation"]) {
    assert.equal(await failed.page.getByRole("heading", { name: title, exact: true }).count(), 0, title);
  }
  await failed.context.close();
});

async function openLogin(page) {
  await page.getByText("Sync Devices").click();
  await page.getByRole("alertdialog").waitFor();
}

test("an empty password is refused in the dialog and nothing is sent", async () => {
  const { page, context } = await open("/settings");
  await openLogin(page);
  await page.getByPlaceholder("Mi Account, phone or email").fill("ann");
  await page.getByRole("button", { name: "Login", exact: true }).click();
  await page.getByText("Username or password cannot be empty!").waitFor();
  const sent = (await mockCalls(page)).map((c) => c.cmd);
  for (const cmd of ["get_login_mi_account", "keyring_store_password", "keyring_clear_password"]) {
    assert.ok(!sent.includes(cmd), `${cmd} was sent`);
  }
  await context.close();
});

test("a sync adds the devices that have a key, saves the password only to the keyring and shows the toast", async () => {
  const list = {
    result: {
      list: [
        { name: "Band 9", detail: { mac: "AA:BB:CC:DD:EE:01", encrypt_key: "00112233" } },
        { name: "Keyless", detail: { mac: "AA:BB:CC:DD:EE:02", encrypt_key: "" } },
        { name: "Watch S4", detail: { mac: "AA:BB:CC:DD:EE:03", encrypt_key: "44556677" } },
      ],
    },
  };
  const { page, context } = await open("/settings", {
    answers: { get_login_mi_account: { userId: 7, serviceToken: "opaque" }, get_mi_device_list: list, add_new_device: null },
  });
  await openLogin(page);
  await page.getByPlaceholder("Mi Account, phone or email").fill("ann");
  await page.getByPlaceholder("Password").fill("s3cret!");
  await page.getByRole("checkbox", { name: "Save username and password" }).check();
  await page.getByRole("button", { name: "Login", exact: true }).click();
  await toast(page, "Paired devices synced!").waitFor();
  await until(async () => (await page.getByRole("alertdialog").count()) === 0, "the dialog to close");

  const calls = await mockCalls(page);
  const login = calls.find((c) => c.cmd === "get_login_mi_account");
  const ua = await page.evaluate(() => navigator.userAgent);
  assert.deepEqual(login.args, { username: "ann", password: "s3cret!", ua });
  assert.deepEqual(calls.find((c) => c.cmd === "get_mi_device_list").args, {
    token: { userId: 7, serviceToken: "opaque" },
    ua,
  });
  assert.deepEqual(
    calls.filter((c) => c.cmd === "add_new_device").map((c) => c.args),
    [
      { name: "Band 9", addr: "AA:BB:CC:DD:EE:01", authkey: "00112233" },
      { name: "Watch S4", addr: "AA:BB:CC:DD:EE:03", authkey: "44556677" },
    ],
  );
  assert.deepEqual((await callsOf(page, "keyring_store_password")).map((c) => c.args), [
    { account: "ann", password: "s3cret!" },
  ]);
  const stored = await page.evaluate(() => ({ ...localStorage }));
  assert.equal(stored.mi_acc_usr, "ann");
  assert.equal(stored.mi_acc_save, "true");
  assert.ok(!JSON.stringify(stored).includes("s3cret!"), "the password reached browser storage");
  await context.close();
});

test("remembered values fill the dialog; unticking forgets them even when the login fails", async () => {
  const { page, context } = await open("/settings", {
    answers: { keyring_lookup_password: "from-keyring" },
    errors: { get_login_mi_account: "登录失败：用户名或密码错误" },
    storage: { mi_acc_usr: "ann", mi_acc_save: "true" },
  });
  await openLogin(page);
  assert.equal(await page.getByPlaceholder("Mi Account, phone or email").inputValue(), "ann");
  await until(async () => (await page.getByPlaceholder("Password").inputValue()) === "from-keyring", "the password");
  assert.deepEqual((await callsOf(page, "keyring_lookup_password")).map((c) => c.args), [{ account: "ann" }]);
  await page.getByRole("checkbox", { name: "Save username and password" }).uncheck();
  await page.getByRole("button", { name: "Login", exact: true }).click();
  // The core's words, unchanged, and the dialog stays with its texts.
  await page.getByText("登录失败：用户名或密码错误").waitFor();
  assert.equal(await page.getByPlaceholder("Mi Account, phone or email").inputValue(), "ann");
  assert.deepEqual((await callsOf(page, "keyring_clear_password")).map((c) => c.args), [{ account: "ann" }]);
  const stored = await page.evaluate(() => ({ ...localStorage }));
  assert.equal(stored.mi_acc_usr, undefined);
  assert.equal(stored.mi_acc_save, undefined);
  await context.close();
});

test("two-factor: the browser's user agent arrives, then the verification address opens 200 ms later", async () => {
  const { page, context } = await open("/settings", {
    errors: { get_login_mi_account: "2-f-a=https://verify.example/step?x=1" },
  });
  await openLogin(page);
  await page.getByPlaceholder("Mi Account, phone or email").fill("ann");
  await page.getByPlaceholder("Password").fill("pw");
  await page.getByRole("button", { name: "Login", exact: true }).click();
  await page.getByText("Two-Factor Authentication Required").waitFor();
  await page.getByRole("button", { name: "OK" }).click();
  await until(async () => (await callsOf(page, "plugin:opener|open_url")).length === 1, "the user-agent page");
  assert.deepEqual((await callsOf(page, "plugin:opener|open_url"))[0].args, { url: `${SITE}/uacallback` });

  await sleep(300);
  // Taken before the emit: the page's 200 ms wait cannot start earlier, whatever the round trip costs.
  const emittedAt = await page.evaluate(() => performance.now());
  await mockEmit(page, "ua-callback", { ua: "Browser/1.0" });
  await mockEmit(page, "ua-callback", { ua: "Later/2.0" });
  await until(async () => (await callsOf(page, "plugin:opener|open_url")).length === 2, "the two-factor address");
  const opened = (await mockTimedCalls(page)).filter((c) => c.cmd === "plugin:opener|open_url")[1];
  assert.deepEqual(opened.args, { url: "https://verify.example/step?x=1" });
  assert.ok(opened.at - emittedAt >= 199, `opened ${opened.at - emittedAt} ms after the user agent`);

  // The next attempt carries the browser's user agent, the first one that came.
  await mockSetAnswer(page, "get_login_mi_account", { token: "t" });
  await mockSetAnswer(page, "get_mi_device_list", { result: { list: [] } });
  await page.getByRole("button", { name: "Login", exact: true }).click();
  await toast(page, "Paired devices synced!").waitFor();
  const logins = await callsOf(page, "get_login_mi_account");
  assert.equal(logins.at(-1).args.ua, "Browser/1.0");
  assert.equal((await callsOf(page, "get_mi_device_list"))[0].args.ua, "Browser/1.0");
  await context.close();
});

test("two-factor: without a user agent in 15 s the wait ends with its time-out text", async () => {
  const { page, context } = await open("/settings", { errors: { get_login_mi_account: "2-f-a=https://verify.example/a" } });
  await openLogin(page);
  await page.getByPlaceholder("Mi Account, phone or email").fill("ann");
  await page.getByPlaceholder("Password").fill("pw");
  await page.getByRole("button", { name: "Login", exact: true }).click();
  await page.getByRole("button", { name: "OK" }).click();
  const started = Date.now();
  await page.getByText("Timed out waiting for the browser").waitFor({ timeout: 20_000 });
  assert.ok(Date.now() - started >= 14_000, "the wait ended early");
  await sleep(400);
  assert.equal((await callsOf(page, "plugin:opener|open_url")).length, 1, "the two-factor address was opened");
  await context.close();
});

test("the forum sign-in shows the account card, its page signs out", async () => {
  const account = { id: 42, username: "ann", avatar: "", token: "kept-opaque" };
  const { page, context } = await open("/settings", { hold: ["account_login"], answers: { account_logout: null } });
  const tile = page.getByRole("button", { name: /Login to BandBBS/ });
  await tile.click();
  await until(async () => (await tile.getAttribute("aria-disabled")) === "true", "the busy tile");
  await mockRelease(page, "account_login", account);
  await page.getByText("BandBBS Account").waitFor();
  assert.deepEqual((await callsOf(page, "account_login")).map((c) => c.args), [{ name: "bandbbs" }]);

  await mockSetAnswer(page, "account_get", [account]);
  await page.getByText("ann", { exact: true }).click();
  await page.locator("main h1", { hasText: "BandBBS Account" }).waitFor();
  await page.getByText("UID:42").waitFor();
  await page.getByRole("button", { name: "Logout" }).click();
  await page.waitForURL(`${rig.origin}/settings`);
  assert.deepEqual((await callsOf(page, "account_logout")).map((c) => c.args), [{ name: "bandbbs", account }]);
  await context.close();
});

test("about: the update states, from up to date back to idle, to a newer release", async () => {
  const { page, context, errors } = await open("/settings/about");
  let release = { version: "1.3.0", time: "2026-12-01T10:00:00Z", changelog: "", url: "" };
  await page.route(`${SITE}/version.json`, (route) =>
    release ? route.fulfill({ json: release }) : route.fulfill({ status: 500, body: "down" }),
  );
  await page.getByTestId("version-line").getByText("1.2.0").waitFor();
  const buildDate = await page.getByTestId("build-date").textContent();
  assert.ok(buildDate.length > 0);
  assert.match(await page.getByTestId("build-details").textContent(), /COMMIT_HASH:0123456789abcdef.*BUILD_USER: builder/);

  await page.getByRole("button", { name: "Check for update" }).click();
  await page.getByRole("button", { name: "Already up to date" }).waitFor();
  await page.getByRole("button", { name: "Check for update" }).waitFor({ timeout: 4000 });

  release = { ...release, time: "2026-12-01T10:00:01Z" };
  await page.getByRole("button", { name: "Check for update" }).click();
  await page.getByRole("button", { name: "Download update" }).waitFor();
  await page.getByText("New version found").waitFor();
  await page.getByTestId("version-line").getByText("1.3.0").waitFor();
  assert.equal(await page.getByTestId("build-date").textContent(), buildDate);
  await page.getByRole("button", { name: "Download update" }).click();
  await until(async () => (await callsOf(page, "plugin:opener|open_url")).length === 1, "the download page");
  assert.deepEqual((await callsOf(page, "plugin:opener|open_url"))[0].args, { url: `${SITE}/download` });
  assert.deepEqual(errors, []);
  await context.close();

  const down = await open("/settings/about");
  await down.page.route(`${SITE}/version.json`, (route) => route.fulfill({ status: 500, body: "down" }));
  await down.page.getByTestId("version-line").getByText("1.2.0").waitFor();
  await down.page.getByRole("button", { name: "Check for update" }).click();
  await down.page.getByRole("button", { name: "Update check failed" }).waitFor();
  await down.page.getByRole("button", { name: "Check for update" }).waitFor({ timeout: 4000 });
  await down.context.close();
});

test("about: six quick clicks on the version show the sun and lengthen the handles", async () => {
  const { page, context } = await open("/settings/about");
  const line = page.getByTestId("version-line");
  await line.getByText("1.2.0").waitFor();
  for (let i = 0; i < 5; i++) await line.click();
  assert.equal(await page.getByTestId("sun").evaluate((e) => e.style.visibility), "hidden");
  await line.click();
  await until(async () => (await page.getByTestId("sun").evaluate((e) => e.style.visibility)) === "visible", "the sun");
  await line.click();
  const names = await page.locator(".fui-Persona__primaryText").allTextContents();
  assert.equal(names.length, 5);
  assert.match(names[2], /^Pip[oO]{7}$/);
  await context.close();
});

test("licences: the filter keeps matching entries of both lists and never shows the program itself", async () => {
  const { page, context } = await open("/settings/licences");
  const frontend = page.getByTestId("frontend-licences").locator("li");
  const core = page.getByTestId("core-licences").locator("li");
  await frontend.first().waitFor();
  const all = [await frontend.count(), await core.count()];
  assert.ok(all[0] > 50 && all[1] > 10, `lists of ${all}`);
  await page.getByPlaceholder("Filter").fill("QuorvaneWorks");
  await sleep(200);
  assert.equal(await core.count(), 0);
  await page.getByPlaceholder("Filter").fill("mIt");
  await sleep(200);
  for (const text of await frontend.allTextContents()) assert.match(text.toLowerCase(), /mit/);
  assert.ok((await frontend.count()) > 0 && (await core.count()) > 0);
  await page.getByPlaceholder("Filter").fill("");
  await sleep(200);
  assert.deepEqual([await frontend.count(), await core.count()], all);
  await context.close();
});
