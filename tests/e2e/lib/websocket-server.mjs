import { createHash } from "node:crypto";

const GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

function frame(opcode, payload) {
  const length = payload.length;
  let header;
  if (length < 126) {
    header = Buffer.from([0x80 | opcode, length]);
  } else if (length < 0x10000) {
    header = Buffer.alloc(4);
    header.writeUInt16BE(length, 2);
    header[1] = 126;
  } else {
    header = Buffer.alloc(10);
    header.writeBigUInt64BE(BigInt(length), 2);
    header[1] = 127;
  }
  header[0] = 0x80 | opcode;
  return Buffer.concat([header, payload]);
}

// One complete frame from the front of `buffer`, or null when more bytes are needed.
function readFrame(buffer) {
  if (buffer.length < 2) return null;
  const opcode = buffer[0] & 0x0f;
  const masked = (buffer[1] & 0x80) !== 0;
  let length = buffer[1] & 0x7f;
  let offset = 2;
  if (length === 126) {
    if (buffer.length < 4) return null;
    length = buffer.readUInt16BE(2);
    offset = 4;
  } else if (length === 127) {
    if (buffer.length < 10) return null;
    length = Number(buffer.readBigUInt64BE(2));
    offset = 10;
  }
  const maskOffset = offset;
  if (masked) offset += 4;
  if (buffer.length < offset + length) return null;
  const payload = Buffer.from(buffer.subarray(offset, offset + length));
  if (masked) {
    for (let i = 0; i < payload.length; i++) payload[i] ^= buffer[maskOffset + (i % 4)];
  }
  return { opcode, payload, size: offset + length };
}

/**
 * A small RFC 6455 server side on an upgraded socket, for stand-ins of the core in tests: unfragmented text
 * frames, ping, close. Returns {send(text), close()}; `onText` gets each text frame, `onClose` the end.
 */
export function acceptWebSocket(req, socket, { onText, onClose = () => {} }) {
  const accept = createHash("sha1").update(req.headers["sec-websocket-key"] + GUID).digest("base64");
  socket.write(
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
  );
  let pending = Buffer.alloc(0);
  socket.on("data", (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (let f = readFrame(pending); f; f = readFrame(pending)) {
      pending = pending.subarray(f.size);
      if (f.opcode === 1) onText(f.payload.toString("utf8"));
      else if (f.opcode === 9) socket.write(frame(10, f.payload));
      else if (f.opcode === 8) {
        socket.end(frame(8, Buffer.alloc(0)));
      }
    }
  });
  socket.on("close", onClose);
  socket.on("error", () => {});
  return {
    send: (text) => socket.write(frame(1, Buffer.from(text, "utf8"))),
    close: () => socket.destroy(),
  };
}

/** Refuses an upgrade as the core does: HTTP 403, no upgrade. */
export function refuseUpgrade(socket) {
  socket.end("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}
