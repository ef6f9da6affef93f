import { readFile, stat } from "node:fs/promises";
import { createServer } from "node:http";
import { extname, join, normalize, resolve, sep } from "node:path";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".webp": "image/webp",
  ".woff2": "font/woff2",
  ".ico": "image/x-icon",
  ".mp4": "video/mp4",
};

/** The file under `root` for a request path, or null when the path leaves it. "/" means index.html. */
export function fileFor(root, urlPath) {
  let path;
  try {
    path = decodeURIComponent(urlPath.split("?")[0]);
  } catch {
    return null;
  }
  if (path.includes("\0")) return null;
  if (path.endsWith("/")) path += "index.html";
  const base = resolve(root);
  const file = resolve(base, "." + normalize("/" + path));
  return file === base || file.startsWith(base + sep) ? file : null;
}

/** Like the program's asset store: an address without a file name extension falls back to index.html. */
async function fileOrStartPage(root, urlPath) {
  const file = fileFor(root, urlPath);
  if (!file || (await stat(file).catch(() => null))?.isFile()) return file;
  const path = urlPath.split("?")[0];
  return extname(path) === "" ? join(resolve(root), "index.html") : file;
}

/** The static part of a request handler: GET of a file under `root` (client routes: index.html), 404 otherwise. */
export async function serveFile(root, req, res) {
  const file = await fileOrStartPage(root, req.url ?? "/");
  if (req.method !== "GET" || !file || !(await stat(file).catch(() => null))?.isFile()) {
    res.writeHead(req.method === "GET" ? 404 : 405, { "content-type": "text/plain" });
    res.end("not found");
    return;
  }
  const body = await readFile(file);
  res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
  res.end(body);
}

/** Listens on 127.0.0.1 at a free port. Returns {server, origin, close()}. */
export async function listenLoopback(server) {
  await new Promise((ok, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", ok);
  });
  const { port } = server.address();
  return {
    server,
    origin: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((ok) => {
        server.closeAllConnections?.();
        server.close(() => ok());
      }),
  };
}

/** Serves the folder `root` (the built front end) on 127.0.0.1 at a free port. */
export function serveFolder(root) {
  return listenLoopback(createServer((req, res) => void serveFile(root, req, res)));
}
