import { existsSync } from "node:fs";
import { frontendRequire } from "./paths.mjs";

const { chromium } = frontendRequire("playwright-core");

/** Debian's chromium, or the one TARVELIN_CHROMIUM names; never a browser download. */
export function chromiumPath() {
  return process.env.TARVELIN_CHROMIUM || "/usr/bin/chromium";
}

/**
 * Launches headless chromium. Root (CI) cannot use chromium's sandbox.
 * Returns Playwright's Browser; close it when done.
 */
export async function launchBrowser() {
  const executablePath = chromiumPath();
  if (!existsSync(executablePath)) {
    throw new Error(`chromium not found at ${executablePath} (scripts/install-deps installs it)`);
  }
  const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
  return chromium.launch({ executablePath, args, headless: true, timeout: 30_000 });
}

/**
 * A fresh page in its own context. `errors` collects uncaught errors, console errors and failed responses
 * (the browser's own favicon request aside); close `context` when done.
 */
export async function newPage(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    // A failed load shows here without its address; the response handler below names it.
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
      errors.push(message.text());
    }
  });
  page.on("response", (response) => {
    const url = new URL(response.url());
    if (response.status() >= 400 && url.pathname !== "/favicon.ico") {
      errors.push(`HTTP ${response.status()} for ${url.pathname}`);
    }
  });
  page.setDefaultTimeout(10_000);
  return { context, page, errors };
}
