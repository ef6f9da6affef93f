// A stand-in for the core's loopback bridge rig: serves a built front end and speaks the bridge protocol over
// a WebSocket with the same token and Origin checks. Usage: node fake-core.mjs <dist folder>
import { randomBytes } from "node:crypto";
import { createServer } from "node:http";
import { listenLoopback, serveFile } from "./static-server.mjs";
import { acceptWebSocket, refuseUpgrade } from "./websocket-server.mjs";

const dist = process.argv[2];
const token = randomBytes(16).toString("hex");
const server = createServer((req, res) => void serveFile(dist, req, res));
const { origin } = await listenLoopback(server);
const pages = new Set();

// Commands of the stand-in: "echo" answers its args, "fail" its args.text as an error, "emit" sends the event
// args.name with args.payload to every page, "progress" sends args.messages on channel args.cb, "hang" never
// answers, "drop" closes the caller's socket.
function handle(page, text) {
  const { id, cmd, args } = JSON.parse(text);
  const answer = (body) => page.send(JSON.stringify({ kind: "answer", id, ...body }));
  switch (cmd) {
    case "echo":
      return answer({ ok: args });
    case "fail":
      return answer({ error: args.text });
    case "emit":
      for (const p of pages) p.send(JSON.stringify({ kind: "event", name: args.name, payload: args.payload }));
      return answer({ ok: null });
    case "progress": {
      const channel = Number(String(args.cb).slice("__CHANNEL__:".length));
      for (const message of args.messages) page.send(JSON.stringify({ kind: "channel", channel, message }));
      return answer({ ok: null });
    }
    case "hang":
      return;
    case "drop":
      return page.close();
    default:
      return answer({ error: `unknown command ${cmd}` });
  }
}

server.on("upgrade", (req, socket) => {
  const url = new URL(req.url, origin);
  if (url.pathname !== "/bridge" || url.searchParams.get("token") !== token || req.headers.origin !== origin) {
    refuseUpgrade(socket);
    return;
  }
  const page = acceptWebSocket(req, socket, {
    onText: (text) => handle(page, text),
    onClose: () => pages.delete(page),
  });
  pages.add(page);
});

process.on("SIGTERM", () => process.exit(0));
console.log(`Bridge listening on ${origin}/?token=${token}`);
