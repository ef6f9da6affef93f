import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { installMockBridge, mockCalls, newPage, startRig } from "./lib/index.mjs";

let rig;
before(async () => {
  rig = await startRig();
});
after(() => rig?.close());

// English unless a test says otherwise, so the labels below are stable.
async function open({ width = 1280, height = 720, path = "/", answers = {}, errors = {}, locale = "en-US" } = {}) {
  const context = await rig.browser.newContext({ viewport: { width, height }, locale });
  const page = await context.newPage();
  const seen = [];
  page.on("pageerror", (error) => seen.push(error.message));
  page.setDefaultTimeout(10_000);
  await installMockBridge(page, { answers: { frontend_log: null, ...answers }, errors });
  await page.goto(`${rig.origin}${path}`);
  await nav(page).waitFor();
  return { page, context, errors: seen };
}

const nav = (page) => page.getByRole("navigation", { name: "Main" });
const navButton = (page, name) => nav(page).getByRole("button", { name });
const heading = (page) => page.locator("main h1");

test("the rail switches sections without growing the history and marks the current one", async () => {
  const { page, context, errors } = await open();
  assert.equal(await page.title(), "Tarvelin");
  assert.equal(await heading(page).textContent(), "Community");
  const start = await page.evaluate(() => history.length);

  await navButton(page, "Device").click();
  await page.waitForURL(`${rig.origin}/device`);
  await page.locator("main h1", { hasText: "Device" }).waitFor();
  await navButton(page, "Settings").click();
  await page.locator("main h1", { hasText: "Settings" }).waitFor();
  assert.equal(await navButton(page, "Settings").getAttribute("aria-current"), "page");
  assert.equal(await navButton(page, "Device").getAttribute("aria-current"), null);
  assert.equal(await page.evaluate(() => history.length), start);

  // The current section's item does nothing.
  await navButton(page, "Settings").click();
  await page.waitForTimeout(400);
  assert.equal(new URL(page.url()).pathname, "/settings");
  assert.deepEqual(errors, []);
  await context.close();
});

test("switching the language redraws at once and survives a reload", async () => {
  const { page, context, errors } = await open({ path: "/settings" });
  await page.getByRole("button", { name: "en_US" }).click();
  await page.getByRole("tab", { name: "zh_CN" }).click();
  await navButton(page, "设置").waitFor();
  assert.equal(await heading(page).textContent(), "设置");
  assert.equal(await page.evaluate(() => localStorage.getItem("language")), "zh_CN");
  const marker = await page.evaluate(() => (window.__sameDocument = true));
  assert.equal(marker, true);
  await page.reload();
  await navButton(page, "主页").waitFor();
  assert.equal(await page.evaluate(() => window.__sameDocument), undefined); // it really reloaded
  assert.deepEqual(errors, []);
  await context.close();
});

test("a Chinese browser starts in Chinese, another one in English", async () => {
  const zh = await open({ locale: "zh-CN" });
  await navButton(zh.page, "设备").waitFor();
  await zh.context.close();
  const tw = await open({ locale: "zh-TW" });
  await navButton(tw.page, "Device").waitFor();
  await tw.context.close();
});

test("a narrow window has a bottom bar on top-level routes and none on sub-pages", async () => {
  const { page, context } = await open({ width: 600, height: 800, path: "/device" });
  const box = await page.locator(".app-nav-wrapper").boundingBox();
  assert.equal(box.width, 600);
  assert.equal(box.y + box.height, 800);
  assert.equal(box.height, 56);
  await page.goto(`${rig.origin}/device/info`);
  await page.locator("main h1", { hasText: "Device information" }).waitFor();
  assert.equal(await page.locator(".app-nav-wrapper").count(), 0);
  await context.close();

  // At exactly 768 px the script and the style sheet agree: narrow, so a sub-page has no bar at all.
  const edge = await open({ width: 768, height: 700, path: "/device" });
  const bar = await edge.page.locator(".app-nav-wrapper").boundingBox();
  assert.deepEqual([bar.width, bar.y + bar.height], [768, 700]);
  await edge.page.goto(`${rig.origin}/device/info`);
  await edge.page.locator("main h1", { hasText: "Device information" }).waitFor();
  assert.equal(await edge.page.locator(".app-nav-wrapper").count(), 0);
  await edge.context.close();

  const wide = await open({ width: 1000, height: 700, path: "/device/info" });
  const rail = await wide.page.locator(".app-nav-wrapper").boundingBox();
  assert.deepEqual([rail.x, rail.y, rail.width, rail.height], [0, 0, 70, 700]);
  // The rail keeps the start section marked on a sub-page opened directly.
  assert.equal(await navButton(wide.page, "Home").getAttribute("aria-current"), "page");
  await wide.context.close();
});

// The first paint, before any script has run, draws the frame's rail and content panel where and as the
// frame does; the frame then takes their place, and the outline is never a landmark of its own.
test("the document's first paint outlines the frame in its places and colours, and the frame replaces it", async () => {
  const boxOf = async (page, selector) => {
    const box = await page.locator(selector).boundingBox();
    return box && [box.x, box.y, box.width, box.height];
  };
  const panelLook = (page, selector) =>
    page.locator(selector).evaluate((el) => {
      const style = getComputedStyle(el);
      return [style.backgroundColor, style.borderLeftWidth, style.borderLeftColor];
    });
  const pageColour = (page) => page.evaluate(() => getComputedStyle(document.querySelector(".baseBody")).backgroundColor);
  for (const [width, height, colorScheme] of [
    [1280, 720, "light"],
    [1280, 720, "dark"],
    [600, 800, "light"],
    [600, 800, "dark"],
  ]) {
    const what = `${width}x${height} ${colorScheme}`;
    const still = await rig.browser.newContext({ viewport: { width, height }, colorScheme, javaScriptEnabled: false });
    const outline = await still.newPage();
    await outline.goto(`${rig.origin}/`);
    const drawn = {
      rail: await boxOf(outline, ".first-frame-rail"),
      panel: await boxOf(outline, ".first-frame-content"),
      look: await panelLook(outline, ".first-frame-content"),
      colour: await pageColour(outline),
    };
    assert.equal(await outline.getByRole("navigation").count(), 0, what);
    await still.close();

    const context = await rig.browser.newContext({ viewport: { width, height }, colorScheme, locale: "en-US" });
    const page = await context.newPage();
    await installMockBridge(page, { answers: { frontend_log: null } });
    await page.goto(`${rig.origin}/`);
    await nav(page).waitFor();
    assert.equal(await page.locator(".first-frame").count(), 0, what);
    const frame = {
      rail: await boxOf(page, ".app-nav-wrapper"),
      panel: await boxOf(page, ".main-content"),
      look: await panelLook(page, ".main-content"),
      colour: await pageColour(page),
    };
    if (width < 769) {
      // The bottom bar is drawn over the scrolling column; only the bar's place is the frame's.
      assert.deepEqual(drawn.rail, frame.rail, what);
      assert.deepEqual(drawn.colour, frame.colour, what);
    } else {
      assert.deepEqual(drawn, frame, what);
    }
    await context.close();
  }
});

// On the start page of a wide window the document draws the frame itself, in the window's start language,
// before any of the bundle runs: where the frame then draws it, with the same texts. The script's frame
// replaces it and the drawn frame's style rules go with it. Other pages and narrow windows keep the outline.
test("the document draws the start page's frame in the start language before its script runs", async () => {
  const landmarks = (page, root) =>
    page.evaluate((root) => {
      const inside = document.querySelector(root);
      const box = (el) => {
        const r = el.getBoundingClientRect();
        return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)];
      };
      const shown = (el) => el.getClientRects().length > 0;
      const items = [...inside.querySelectorAll(".home-nav-item")].filter(shown);
      const title = [...inside.querySelectorAll("main h1")].find(shown);
      return {
        items: items.map((el) => [el.textContent, box(el), getComputedStyle(el).backgroundColor]),
        title: title && [title.textContent, box(title), getComputedStyle(title).color],
        panel: box([...inside.querySelectorAll(".main-content")].find(shown)),
      };
    }, root);
  for (const [locale, stored, colorScheme, lang] of [
    ["en-US", null, "dark", "en_US"],
    ["en-US", "zh_CN", "light", "zh_CN"],
  ]) {
    const what = `${locale} ${stored} ${colorScheme}`;
    const context = await rig.browser.newContext({ viewport: { width: 1280, height: 720 }, colorScheme, locale });
    const page = await context.newPage();
    await installMockBridge(page, { answers: { frontend_log: null } });
    if (stored) await page.addInitScript((lang) => localStorage.setItem("language", lang), stored);
    // The bundle's entry is held back: what shows is the document's own drawing.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route(/\/assets\/index-[^/]*\.js$/, async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(`${rig.origin}/`, { waitUntil: "domcontentloaded" });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.firstFrame), lang, what);
    const drawn = await landmarks(page, ".first-frame-drawn[data-lang='" + lang + "']");
    assert.equal(drawn.items.length, 4, what);
    assert.equal(await page.locator(".first-frame").isVisible(), false, what);
    assert.equal(await nav(page).count(), 0, `${what}: the drawn frame is no landmark`);

    release();
    await nav(page).waitFor();
    const live = await landmarks(page, "#root");
    assert.deepEqual(drawn, live, what);
    assert.equal(await page.locator(".first-frame-drawn").count(), 0, what);
    assert.equal(await page.locator("style.first-frame-style").count(), 0, what);
    await context.close();
  }

  for (const [width, path] of [
    [600, "/"],
    [1280, "/settings"],
  ]) {
    const what = `${width} ${path}`;
    const context = await rig.browser.newContext({ viewport: { width, height: 720 }, locale: "en-US" });
    const page = await context.newPage();
    await page.route(/\/assets\/index-[^/]*\.js$/, (route) => route.abort());
    await page.goto(`${rig.origin}${path}`, { waitUntil: "domcontentloaded" });
    assert.equal(await page.locator(".first-frame").isVisible(), true, what);
    const shown = await page.locator(".first-frame-drawn .main-content").evaluateAll((all) =>
      all.filter((el) => el.getClientRects().length > 0),
    );
    assert.equal(shown.length, 0, what);
    await context.close();
  }
});

test("a sub-page's back arrow returns, a top-level title does nothing", async () => {
  const { page, context, errors } = await open({ path: "/device" });
  // Open the sub-page the way a history move does.
  await page.evaluate(() => history.pushState(null, "", "/device/info"));
  await page.evaluate(() => window.dispatchEvent(new PopStateEvent("popstate")));
  await page.locator("main h1", { hasText: "Device information" }).waitFor();
  await page.getByRole("button", { name: "Back" }).click();
  await page.waitForURL(`${rig.origin}/device`);
  await page.locator("main h1", { hasText: /^Device$/ }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Back" }).count(), 0);
  await page.locator("main h1").click();
  await page.waitForTimeout(300);
  assert.equal(new URL(page.url()).pathname, "/device");
  assert.deepEqual(errors, []);
  await context.close();
});

test("an unknown route draws the not-found page inside the frame", async () => {
  const { page, context } = await open({ path: "/no/such/page" });
  await page.getByText("This page could not be found.").waitFor();
  assert.equal(await page.locator("main [data-status='404']").count(), 1);
  await navButton(page, "Plugin").click();
  await page.locator("main h1", { hasText: "Plugin" }).waitFor();
  await context.close();
});

test("a failing command shows an error toast with its text, and frontLog reaches the core", async () => {
  const { page, context } = await open({ errors: { demo_fail: "device busy", demo_key: "connect.failed" } });
  await page.evaluate(() => window.__tarvelinFrame.call("demo_fail"));
  await page.locator(".fui-Toast", { hasText: "device busy" }).waitFor();
  // A message that is a text key is shown in the user's language.
  await page.evaluate(() => window.__tarvelinFrame.call("demo_key"));
  await page.locator(".fui-Toast", { hasText: "Connection failed" }).waitFor();
  const logs = (await mockCalls(page)).filter((c) => c.cmd === "frontend_log");
  assert.ok(logs.some((c) => c.args.level === "error" && c.args.message.includes("device busy")), JSON.stringify(logs));
  // The toast's dismiss button closes it.
  await page.locator(".fui-Toast", { hasText: "device busy" }).getByRole("button", { name: "Dismiss" }).click();
  await page.locator(".fui-Toast", { hasText: "device busy" }).waitFor({ state: "detached" });
  await context.close();
});

test("the frame paints with its language's texts alone, before the panels' chunks; another language loads when chosen", async () => {
  const context = await rig.browser.newContext({ viewport: { width: 1280, height: 720 }, locale: "en-US" });
  const page = await context.newPage();
  const scripts = [];
  page.on("request", (request) => {
    const name = new URL(request.url()).pathname.split("/").pop();
    if (name.endsWith(".js")) scripts.push(name);
  });
  // The queue panel's chunk is held back until the frame has painted.
  let release;
  const held = new Promise((resolve) => (release = resolve));
  let queueAsked = false;
  await page.route(/\/assets\/QueuePanel-[^/]*\.js$/, async (route) => {
    queueAsked = true;
    await held;
    await route.continue();
  });
  await installMockBridge(page, { answers: { frontend_log: null } });
  await page.goto(`${rig.origin}/settings`, { waitUntil: "commit" });
  await navButton(page, "Device").waitFor();
  assert.equal(await heading(page).textContent(), "Settings");
  assert.ok(queueAsked, "the panels' chunks are asked for at start");
  const texts = (lang) => scripts.filter((name) => name.startsWith(`${lang}-`));
  assert.equal(texts("en_US").length, 1, scripts.join(" "));
  assert.deepEqual(texts("zh_CN"), []);
  release();
  await page.waitForLoadState("networkidle");

  await page.getByRole("button", { name: "en_US" }).click();
  await page.getByRole("tab", { name: "zh_CN" }).click();
  await navButton(page, "设备").waitFor();
  assert.equal(texts("zh_CN").length, 1, scripts.join(" "));
  await context.close();
});
