import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { installMockBridge, newPage, startRig } from "./lib/index.mjs";

let rig;
before(async () => {
  rig = await startRig();
});
after(() => rig?.close());

test("the start page shows the product name", async () => {
  const { page, errors, context } = await newPage(rig.browser);
  await installMockBridge(page);
  await page.goto(`${rig.origin}/`);
  const heading = page.getByRole("heading", { name: "Tarvelin" });
  await heading.waitFor();
  assert.equal(await heading.textContent(), "Tarvelin");
  assert.equal(await page.title(), "Tarvelin");
  assert.deepEqual(errors, []);
  await context.close();
});

test("the start page loads under the rig's address form, index.html with a token query", async () => {
  const { page, errors, context } = await newPage(rig.browser);
  await page.goto(`${rig.origin}/index.html?token=x`);
  await page.getByRole("heading", { name: "Tarvelin" }).waitFor();
  assert.deepEqual(errors, []);
  await context.close();
});
