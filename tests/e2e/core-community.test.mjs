// The community pages on the real program, whose remote services are a fake resource repository on 127.0.0.1
// (the forum is not served, so its provider fails): list, detail, and a download that lands in the queue.
// Needs TARVELIN_PROGRAM (build/tarvelin); runs the program under xvfb-run.
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";
import { launchBrowser, newPage, makeTempHome, startWindowedCore, stopChild } from "./lib/index.mjs";
import { listenLoopback } from "./lib/static-server.mjs";

const program = process.env.TARVELIN_PROGRAM;
// When set, the pages are also saved there as pictures (home.png, detail.png) to be looked at.
const shots = process.env.TARVELIN_COMMUNITY_SHOTS;
const CATALOGUE = "/raw/QuorvaneWorks/Tarvelin-Resource-Repo/refs/heads/main/";
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);
// A watch-face file as the type detection knows it: its magic, then anything.
const FACE = Buffer.concat([Buffer.from([0x5a, 0xa5, 0x34, 0x12]), Buffer.alloc(4096, 7)]);
const NAMES = Array.from({ length: 12 }, (_, i) => `Tide ${String(i + 1).padStart(2, "0")}`);

let home;
let repo;
let core;
let browser;
const served = [];

function repoFiles(base) {
  const files = new Map();
  const csv = ["name,icon,cover,restype,path,tags,devices"];
  for (const name of NAMES) {
    const slug = name.replace(" ", "-").toLowerCase();
    csv.push(`${name},${base}/raw/pics/${slug}.png,c.png,watchface,${slug}.json,blue,o66`);
    files.set(`${CATALOGUE}resources/${slug}.json`, JSON.stringify({ manifest_ver: 1, repo_url: `${base}/web/maker/${slug}` }));
    files.set(
      `/raw/maker/${slug}/refs/heads/main/manifest.json`,
      JSON.stringify({
        item: {
          name,
          restype: "watchface",
          icon: "icon.png",
          description: `<p>${name}, <a href="https://maker.example/${slug}">by the maker</a></p><script>window.__ran=1</script>`,
          author: [{ name: "maker", author_url: "https://maker.example/" }],
        },
        downloads: { o66: { version: "1", file_name: `${slug}.face` } },
      }),
    );
    files.set(`/raw/maker/${slug}/refs/heads/main/icon.png`, PNG);
    files.set(`/raw/maker/${slug}/refs/heads/main/${slug}.face`, FACE);
    files.set(`/raw/pics/${slug}.png`, PNG);
  }
  files.set(`${CATALOGUE}index.csv`, csv.join("\n") + "\n");
  files.set(`${CATALOGUE}banner.json`, JSON.stringify([{ background: `${base}/raw/pics/tide-01.png`, title: "Tides", description: "New faces", foreground: "", button: { text: "", url: "" } }]));
  files.set(`${CATALOGUE}devices.json5`, "[{name: 'Smart Band Test', codename: 'o66', chip: 'x', fetch: true}]");
  return files;
}

async function startRepo() {
  let files = new Map();
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    served.push(path);
    const body = files.get(path);
    if (body === undefined) {
      res.writeHead(404).end("not here");
      return;
    }
    res.writeHead(200, { "content-length": body.length }).end(body);
  });
  const { origin } = await listenLoopback(server);
  files = repoFiles(origin);
  return { origin, close: () => new Promise((resolve) => server.close(resolve)) };
}

before(async () => {
  assert.ok(program, "TARVELIN_PROGRAM must name the program");
  let env;
  ({ home, env } = makeTempHome("tarvelin-community-"));
  // Raw files, so the repository's addresses stay the fake's own; the device connected last is a band.
  mkdirSync(join(env.XDG_CONFIG_HOME, "tarvelin"), { mode: 0o700 });
  writeFileSync(
    join(env.XDG_CONFIG_HOME, "tarvelin", "config.json"),
    JSON.stringify({
      official_community_provider_cdn: "raw",
      auto_install: false,
      current_device: { name: "Smart Band Test", addr: "AA:BB:CC:DD:EE:01", authkey: "", codename: "o66" },
    }),
    { mode: 0o600 },
  );
  repo = await startRepo();
  core = await startWindowedCore(program, env, [`--test-service-base=${repo.origin}`]);
  // The program refreshes the repository once at start while its socket already serves pages; a page
  // opened before that ends would see the listing reordered behind its back. A window opens only after it.
  for (let i = 0; i < 200 && !served.some((p) => p.endsWith("/index.csv")); i++) await sleep(50);
  await sleep(1000);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  if (core) {
    await stopChild(core.child);
    core.child.stdout.destroy();
    core.child.stderr.destroy();
  }
  await repo?.close();
  // The web view's helpers may still be writing their caches for a moment after the program ends.
  for (let i = 0; home && i < 10; i++) {
    try {
      rmSync(home, { recursive: true, force: true });
      break;
    } catch {
      await sleep(300);
    }
  }
});

async function openApp(path = "/") {
  const opened = await newPage(browser);
  const remote = [];
  // Pictures the page would load itself from elsewhere (the update check's own request is not one).
  opened.page.on("request", (request) => {
    const url = new URL(request.url());
    if (request.resourceType() === "image" && url.origin !== new URL(core.url).origin && url.protocol !== "data:")
      remote.push(request.url());
  });
  await opened.page.addInitScript(() => localStorage.setItem("disclaimerAccepted", "true"));
  await opened.page.goto(core.url);
  await opened.page.getByRole("navigation", { name: "Main" }).waitFor();
  if (path !== "/") {
    await opened.page.evaluate((p) => history.pushState(null, "", p), path);
    await opened.page.evaluate(() => window.dispatchEvent(new PopStateEvent("popstate")));
  }
  return { ...opened, remote };
}

test("the home list pages through the repository, and a detail page queues its download for the band", async () => {
  const { page, context, remote } = await openApp();
  const cards = page.getByTestId("resource-card");
  await cards.first().waitFor({ timeout: 20_000 });
  await page.getByTestId("banner").getByText("Tides").waitFor();
  // Every refresh reshuffles the listing; the shown pages are fetched again after it, so let that settle.
  await sleep(1500);
  await page.getByTestId("loading-more").scrollIntoViewIfNeeded().catch(() => {});
  await page.getByText("That's all...❤").waitFor({ timeout: 20_000 });
  await sleep(500);
  const shown = await cards.locator("span").filter({ hasText: /^Tide \d\d$/ }).allTextContents();
  assert.deepEqual([...shown].sort(), NAMES);
  if (shots) {
    await page.evaluate(() => document.querySelector(".main-content")?.scrollTo(0, 0));
    await page.screenshot({ path: join(shots, "home.png") });
  }

  await cards.filter({ hasText: "Tide 03" }).click();
  await page.waitForURL(/product-info\?name=Tide%2003&provider=official/);
  const about = page.getByTestId("description");
  await about.getByText("by the maker").waitFor({ timeout: 20_000 });
  await page.getByText("This product is compatible with your Smart Band Test").waitFor();
  assert.equal(await page.evaluate(() => window.__ran), undefined);
  // The icon came through the core as a data address.
  await page.waitForFunction(() => [...document.querySelectorAll("main img")].some((i) => i.src.startsWith("data:image/png")));

  if (shots) await page.screenshot({ path: join(shots, "detail.png") });
  await page.getByTestId("download-main").click();
  await page.getByTestId("download-main").filter({ hasText: "In the queue" }).waitFor();
  await page.getByTestId("queue-trigger").click();
  const install = page.getByRole("region", { name: "Install Queue" });
  await install.getByTestId("task-card").filter({ hasText: "Tide 03" }).waitFor({ timeout: 20_000 });
  assert.ok(served.includes("/raw/maker/tide-03/refs/heads/main/tide-03.face"), served.join(" "));
  // No picture was loaded from the repository by the page itself.
  assert.deepEqual(remote, []);
  await context.close();
});

test("a search narrows the list through the provider and stays in the address", async () => {
  const { page, context } = await openApp();
  await page.getByTestId("resource-card").first().waitFor({ timeout: 20_000 });
  await page.getByRole("button", { name: "Search resources" }).click();
  await page.getByRole("textbox", { name: "Search resources" }).fill("Tide 1");
  await page.keyboard.press("Enter");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => document.querySelectorAll("[data-testid=resource-card]").length === 3);
  assert.match(decodeURIComponent(new URL(page.url()).hash), /"search":"Tide 1"/);
  await sleep(200);
  await context.close();
});
