// A fixture plug-in folder with a settings page, and a fake plug-in store server on 127.0.0.1.
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

// A 1 x 1 PNG.
export const PNG_BYTES = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
  "base64",
);

const manifest = (name, description, permissions) => ({
  name,
  icon: "icon.png",
  version: "0.3.1",
  description,
  author: "Fixture Author",
  website: "https://example.org/" + encodeURIComponent(name),
  entry: "main.js",
  api_level: 1,
  permissions,
  additional_files: [],
});

// Publishes a text, a button and an input; each callback publishes the page again with what it received.
const SETTINGS_SCRIPT = `
const page = (status) => JSON.stringify([
  { node_id: "status", visibility: true, disabled: false, content: { type: "Text", value: status } },
  { node_id: "ping", visibility: true, disabled: false,
    content: { type: "Button", value: { primary: true, text: "Ping", callback_fun_id: ping } } },
  { node_id: "city", visibility: true, disabled: false,
    content: { type: "Input", value: { text: "Oslo", callback_fun_id: save } } },
  { node_id: "help", visibility: true, disabled: false,
    content: { type: "HtmlDocument", value: "<p>Syncs the <b>clock</b>.</p><img src=x onerror=alert(1)>" } },
]);
const ping = Tarvelin.native.regNativeFun(() => { Tarvelin.ui.updatePluginSettingsUI(page("pinged")); return "ok"; });
const save = Tarvelin.native.regNativeFun((city) => { Tarvelin.ui.updatePluginSettingsUI(page("saved " + city)); });
Tarvelin.ui.updatePluginSettingsUI(page("ready"));
`;

/** Writes the plug-in "Clock Sync" (folder clock-sync) into `pluginDir`. */
export function writeSettingsPlugin(pluginDir) {
  const dir = join(pluginDir, "clock-sync");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "manifest.json"), JSON.stringify(manifest("Clock Sync", "Keeps the watch on time", ["ui", "native"])));
  writeFileSync(join(dir, "icon.png"), PNG_BYTES);
  writeFileSync(join(dir, "main.js"), SETTINGS_SCRIPT);
}

/**
 * A store with one repository of `count` plug-ins ("Store Plugin 01", ...), answered by path suffix so any
 * routing of the addresses reaches it. Resolves {origin, requests, close()}.
 */
export async function startFakeStore(count) {
  const requests = [];
  const folders = Array.from({ length: count }, (_, i) => `plugin-${String(i + 1).padStart(2, "0")}`);
  let origin = "";
  const answer = (path) => {
    if (path.endsWith("/Tarvelin-Plugin-Repo/refs/heads/main/index.txt")) return `${origin}/raw/store-fixtures/refs/heads/main\n`;
    const marker = "/store-fixtures/refs/heads/main/";
    const at = path.indexOf(marker);
    if (at < 0) return null;
    const rest = decodeURIComponent(path.slice(at + marker.length));
    if (rest === "index.txt") return folders.join("\n") + "\n";
    const [folder, file] = rest.split("/");
    const index = folders.indexOf(folder);
    if (index < 0) return null;
    const number = String(index + 1).padStart(2, "0");
    if (file === "manifest.json") return JSON.stringify(manifest(`Store Plugin ${number}`, `Store item number ${number}`, ["ui"]));
    if (file === "icon.png") return PNG_BYTES;
    if (file === "main.js") return "// nothing to do\n";
    return null;
  };
  const server = createServer((req, res) => {
    // The addresses may hold doubled slashes; a file server treats them as one.
    const path = new URL(req.url, "http://x").pathname.replace(/\/{2,}/g, "/");
    requests.push(path);
    const body = answer(path);
    res.writeHead(body === null ? 404 : 200, { "content-type": "application/octet-stream" });
    res.end(body ?? "not found");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, requests, close: () => new Promise((resolve) => server.close(resolve)) };
}
