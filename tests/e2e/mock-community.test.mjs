// The community home list and the resource page against the mock bridge.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { installMockBridge, mockCalls, startRig } from "./lib/index.mjs";

let rig;
before(async () => {
  rig = await startRig();
});
after(() => rig?.close());

const PIXEL = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
const item = (name, extra = {}) => ({ name, restype: "watchface", description: `about ${name}`, preview: null, icon: null, ...extra });
const page0 = Array.from({ length: 10 }, (_, i) => item(`Face ${i + 1}`));
const page1 = [item("Face 11"), item("Face 12", { restype: "quickapp" }), item("【Bracket】 Face")];

const BASE = {
  frontend_log: null,
  "plugin:window|set_progress_bar": null,
  commprov_get_providers: ["official", "bandbbs"],
  commprov_refresh: null,
  commprov_get_state: "Ready",
  officialprov_get_banners: [],
  officialprov_get_device_map: [{ name: "Xiaomi Smart Band 9 Pro", codename: "o66" }, { name: "Redmi Watch 5", codename: "n66" }],
  image_url_to_base64_data_url: PIXEL,
  app_get_config: { auto_install: false, disable_auto_clean: false, current_device: null },
};

// `omit` takes commands out of BASE, so they fail as unanswered.
async function open({ path = "/", answers = {}, errors = {}, answersByArg = {}, storage = {}, omit = [], width = 1280, height = 800 } = {}) {
  const base = Object.fromEntries(Object.entries(BASE).filter(([cmd]) => !omit.includes(cmd)));
  const context = await rig.browser.newContext({ viewport: { width, height }, locale: "en-US" });
  const page = await context.newPage();
  const seen = { errors: [], remote: [] };
  page.on("pageerror", (error) => seen.errors.push(error.message));
  // Anything the page itself asks of another origin than the test's.
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (url.origin !== rig.origin && url.protocol !== "data:") seen.remote.push(request.url());
  });
  page.setDefaultTimeout(10_000);
  await page.addInitScript((entries) => {
    for (const [k, v] of Object.entries(entries)) if (localStorage.getItem(k) === null) localStorage.setItem(k, v);
  }, storage);
  await installMockBridge(page, { answers: { ...base, ...answers }, errors, answersByArg });
  await page.goto(`${rig.origin}${path}`);
  await page.getByRole("navigation", { name: "Main" }).waitFor();
  return { page, context, seen };
}

const callsOf = async (page, cmd) => (await mockCalls(page)).filter((c) => c.cmd === cmd);
const cards = (page) => page.getByTestId("resource-card");
const pagesAsked = async (page) =>
  (await callsOf(page, "commprov_get_page")).map((c) => [c.args.name, c.args.page, c.args.limit, c.args.search.filter]);

test("the home list chooses the official provider, loads pages as the loading row shows and ends at a short page", async () => {
  const { page, context, seen } = await open({
    height: 500,
    answersByArg: { commprov_get_page: { arg: "page", table: { 0: page0, 1: page1 } } },
  });
  await cards(page).first().waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("community_provider")), "official");
  await page.waitForTimeout(500);
  // The loading row is still below the fold: one page only.
  assert.equal((await pagesAsked(page)).length, 1);
  await page.getByTestId("loading-more").scrollIntoViewIfNeeded();
  await page.getByText("That's all...❤").waitFor();
  assert.equal(await cards(page).count(), 13);
  assert.equal(await page.getByTestId("loading-more").count(), 0);
  assert.deepEqual(await pagesAsked(page), [
    ["official", 0, 10, ""],
    ["official", 1, 10, ""],
  ]);
  await page.getByText("Watch Face").first().waitFor();
  await page.getByText("Quick App").waitFor();
  assert.deepEqual(seen.errors, []);
  await context.close();
});

test("with no official provider, the first one is chosen and stored, and an empty list ends at once", async () => {
  const { page, context } = await open({
    answers: { commprov_get_providers: ["alpha", "bandbbs"], commprov_get_page: [] },
  });
  await page.getByText("That's all...❤").waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("community_provider")), "alpha");
  assert.deepEqual((await pagesAsked(page)).at(-1), ["alpha", 0, 10, ""]);
  assert.equal(await cards(page).count(), 0);
  await context.close();
});

test("a failed page shows its error and a retry; the provider states are polled for the status dialog", async () => {
  const { page, context } = await open({
    errors: { commprov_get_page: "repository unreachable" },
    omit: ["commprov_get_state"],
    answersByArg: { commprov_get_state: { arg: "name", table: { official: "Ready" } } },
  });
  await page.getByText("repository unreachable").waitFor();
  await page.getByRole("button", { name: "Retry" }).waitFor();
  await page.getByRole("button", { name: "Choose a source" }).click();
  const dialog = page.getByRole("dialog", { name: "Choose a source" });
  await dialog.getByTestId("provider-state").filter({ hasText: "official" }).filter({ hasText: "Ready" }).waitFor();
  await dialog.getByTestId("provider-state").filter({ hasText: "bandbbs" }).filter({ hasText: "Error" }).waitFor();
  const before = (await callsOf(page, "commprov_get_state")).length;
  await page.waitForTimeout(2300);
  assert.ok((await callsOf(page, "commprov_get_state")).length >= before + 2);
  const refreshes = (await callsOf(page, "commprov_refresh")).length;
  await dialog.getByRole("button", { name: "Refresh all" }).click();
  await page.waitForFunction((n) => window.__tarvelinMock.calls.filter((c) => c.cmd === "commprov_refresh").length >= n + 2, refreshes);
  await context.close();
});

test("a search goes from the first page, is kept in the address and survives a visit to a detail page", async () => {
  const { page, context } = await open({
    answersByArg: { commprov_get_page: { arg: "page", table: { 0: page0.slice(0, 4) } } },
    answers: { commprov_get_item: { item: item("Face 1"), downloads: {} } },
  });
  await cards(page).first().waitFor();
  await page.getByRole("button", { name: "Search resources" }).click();
  await page.getByRole("textbox", { name: "Search resources" }).fill("clock & co");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => window.__tarvelinMock.calls.some((c) => c.cmd === "commprov_get_page" && c.args.search.filter === "clock & co"));
  const hash = await page.evaluate(() => JSON.parse(decodeURIComponent(location.hash.slice(1))));
  assert.deepEqual(hash, { search: "clock & co" });
  assert.deepEqual((await pagesAsked(page)).at(-1), ["official", 0, 10, "clock & co"]);
  await page.keyboard.press("Escape");

  await cards(page).first().click();
  await page.waitForURL(/product-info\?name=Face%201&provider=official/);
  await page.getByText("about Face 1").waitFor();
  await page.getByRole("button", { name: "Back" }).click();
  await page.waitForURL((url) => url.pathname === "/" && url.hash !== "");
  await cards(page).first().waitFor();
  const asked = await pagesAsked(page);
  assert.equal(asked.at(-1)[3], "clock & co");
  await context.close();
});

const HOSTILE = [
  '<p>Nice face <img src="x" onerror="window.__ran = (window.__ran || 0) + 1"></p>',
  "<script>window.__ran = 'script'</script>",
  '<a id="js" href="javascript:window.__ran=\'link\'">run me</a>',
  '<a id="web" href="https://example.org/face">the forum</a>',
  '<img id="pic" src="https://pictures.example.org/shot.png">',
  '<iframe src="https://example.org/"></iframe><form action="https://example.org/"><input name="q"></form>',
  '<style>body{display:none}</style><object data="x.swf"></object>',
  '<svg><script>window.__ran="svg"</script></svg>',
].join("");

test("a hostile description runs nothing, loads nothing itself, and its links open only in the browser", async () => {
  const { page, context, seen } = await open({
    path: "/community/product-info/product-info?name=Bad&provider=official",
    answers: {
      commprov_get_item: { item: item("Bad", { description: HOSTILE, icon: "https://pictures.example.org/icon.png" }), downloads: {} },
      "plugin:opener|open_url": null,
    },
  });
  const about = page.getByTestId("description");
  await about.getByText("the forum").waitFor();
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  assert.equal(await about.locator("script, style, iframe, form, input, object, svg").count(), 0);
  assert.equal(await about.locator("[onerror]").count(), 0);
  assert.equal(await about.locator("#js").getAttribute("href"), null);
  assert.equal(await about.locator("#web").getAttribute("target"), "_blank");

  await about.locator("#js").click();
  await about.locator("#web").click();
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  assert.deepEqual((await callsOf(page, "plugin:opener|open_url")).map((c) => c.args.url), ["https://example.org/face"]);
  assert.equal(context.pages().length, 1);
  assert.equal(new URL(page.url()).pathname, "/community/product-info/product-info");

  // Pictures came through the core, the icon and the description's one.
  const fetched = (await callsOf(page, "image_url_to_base64_data_url")).map((c) => c.args.url).sort();
  assert.deepEqual(fetched, ["https://pictures.example.org/icon.png", "https://pictures.example.org/shot.png"]);
  await page.waitForFunction(() => document.querySelector("#pic")?.getAttribute("src")?.startsWith("data:image/png"));
  assert.deepEqual(seen.remote, []);
  assert.deepEqual(seen.errors, []);
  await context.close();
});

const MANIFEST = {
  item: item("Ocean", { preview: null, author: [{ name: "wave", author_url: "https://authors.example/wave" }, { name: "tide", author_url: " " }] }),
  downloads: { n66: { version: "1", file_name: "ocean-n66.bin" }, o66: { version: "1", file_name: "ocean-o66.bin" } },
};
const BAND = { name: "Band A1B2", addr: "AA:BB:CC:DD:EE:FF", authkey: "", codename: "old" };

test("a compatible resource downloads for the connected device into the queue, once", async () => {
  const { page, context } = await open({
    path: "/community/product-info/product-info?name=Ocean&provider=official",
    answers: {
      commprov_get_item: MANIFEST,
      app_get_config: { auto_install: false, disable_auto_clean: false, current_device: BAND },
      miwear_get_codename: "o66",
      commprov_download: "/tmp/ocean-o66.bin",
      get_file_type: "watchface",
    },
  });
  const requirements = page.getByTestId("requirements");
  await requirements.getByText("This product is compatible with your Band A1B2").waitFor();
  await requirements.getByText("Other versions").waitFor();
  await page.getByText("@wave").waitFor();
  assert.equal(await page.getByRole("link", { name: "@wave" }).getAttribute("target"), "_blank");
  assert.equal(await page.getByRole("link", { name: "@tide" }).count(), 0);

  const main = page.getByTestId("download-main");
  assert.equal(await main.textContent(), "Download");
  await main.click();
  await page.waitForFunction(() => window.__tarvelinMock.calls.some((c) => c.cmd === "commprov_download"));
  const call = (await callsOf(page, "commprov_download"))[0];
  assert.deepEqual([call.args.name, call.args.resname, call.args.device], ["official", "Ocean", "o66"]);
  await page.getByTestId("download-main").filter({ hasText: "In the queue" }).waitFor();
  assert.equal(await page.getByTestId("download-main").isDisabled(), true);
  // The menu names the devices by the device map; choosing one while the resource is queued adds nothing.
  await page.getByRole("button", { name: "Other devices" }).click();
  await page.getByRole("menuitem", { name: "Redmi Watch 5" }).click();
  await page.waitForTimeout(300);
  assert.equal((await callsOf(page, "commprov_download")).length, 1);
  await page.getByTestId("queue-trigger").click();
  assert.equal(await page.getByTestId("task-card").count(), 1);
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem("device_map"))[0].codename), "o66");
  await context.close();
});

test("a resource without a version for the device shows only the menu and the incompatibility line", async () => {
  const { page, context } = await open({
    path: "/community/product-info/product-info?name=Ocean&provider=official",
    answers: {
      commprov_get_item: MANIFEST,
      app_get_config: { auto_install: false, current_device: { ...BAND, codename: "m66" } },
      miwear_get_codename: null,
      commprov_download: "/tmp/ocean-n66.bin",
      get_file_type: "watchface",
    },
  });
  await page.getByText("This product is not compatible with your Band A1B2").waitFor();
  assert.equal(await page.getByTestId("download-main").count(), 0);
  await page.getByRole("button", { name: "Download" }).click();
  await page.getByRole("menuitem", { name: "Redmi Watch 5" }).click();
  await page.waitForFunction(() => window.__tarvelinMock.calls.some((c) => c.cmd === "commprov_download"));
  assert.equal((await callsOf(page, "commprov_download"))[0].args.device, "n66");
  await page.getByTestId("queue-trigger").click();
  await page.getByTestId("task-card").getByText("(n66) about Ocean").waitFor();
  await context.close();
});

test("a missing resource says so; the share QR code cycles through its sizes", async () => {
  const missing = await open({
    path: "/community/product-info/product-info?name=Nope&provider=official",
    errors: { commprov_get_item: "Resource Nope not found" },
  });
  await missing.page.getByText("Resource not found").waitFor();
  await missing.context.close();

  const { page, context } = await open({
    path: "/community/product-info/product-info?name=12345&provider=bandbbs",
    answers: { commprov_get_item: { item: item("Forum face", { _bandbbs_ext_resource_id: 12345 }), downloads: {} } },
  });
  await page.getByRole("button", { name: "View on BandBBS" }).waitFor();
  await page.getByRole("button", { name: "Share" }).click();
  const qr = page.getByTestId("share-qr");
  const sizes = [await qr.getAttribute("data-size")];
  for (let i = 0; i < 4; i++) {
    await qr.click();
    sizes.push(await qr.getAttribute("data-size"));
  }
  assert.deepEqual(sizes, ["128", "192", "256", "64", "128"]);
  assert.equal(await qr.locator("svg").getAttribute("width"), "128");
  await context.close();
});

test("a banner whose address is on the product site opens the resource inside the app", async () => {
  const { page, context } = await open({
    answers: {
      officialprov_get_banners: [
        { background: "https://pictures.example.org/b.png", title: "New faces", description: "Fresh", foreground: "", button: { text: "Open", url: "https://tarvelin.invalid/open?source=res&res=Sea%20Face&provider=official" } },
      ],
      commprov_get_page: [],
      commprov_get_item: { item: item("Sea Face"), downloads: {} },
    },
  });
  await page.getByTestId("banner").getByText("New faces").click();
  await page.waitForURL(/product-info\?name=Sea%20Face&provider=official/);
  await context.close();
});
