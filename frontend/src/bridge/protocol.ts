// The JSON messages that cross the bridge, one JSON text each.

export type InvokeMessage = {
  kind: "invoke";
  id: number;
  cmd: string;
  args: Record<string, unknown>;
};

export type AnswerMessage =
  | { kind: "answer"; id: number; ok: unknown }
  | { kind: "answer"; id: number; error: unknown };

export type EventMessage = { kind: "event"; name: string; payload: unknown };

export type ChannelMessage = { kind: "channel"; channel: number; message: unknown };

export type CoreMessage = AnswerMessage | EventMessage | ChannelMessage;

export const CHANNEL_PREFIX = "__CHANNEL__:";

const MAX_U32 = 0xffffffff;

function isU32(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= MAX_U32;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/**
 * Reads one core -> page JSON text.
 * Returns the message, or null when the text is not JSON or not one of the three known kinds;
 * the bridge drops such texts rather than failing a call that they cannot belong to.
 */
export function parseCoreMessage(text: string): CoreMessage | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value)) {
    return null;
  }
  switch (value["kind"]) {
    case "answer":
      if (!isU32(value["id"])) return null;
      if ("error" in value) return { kind: "answer", id: value["id"], error: value["error"] };
      if ("ok" in value) return { kind: "answer", id: value["id"], ok: value["ok"] };
      return null;
    case "event":
      if (typeof value["name"] !== "string") return null;
      return { kind: "event", name: value["name"], payload: value["payload"] ?? null };
    case "channel":
      if (!isU32(value["channel"])) return null;
      return { kind: "channel", channel: value["channel"], message: value["message"] ?? null };
    default:
      return null;
  }
}

/** The text of an error answer; the core sends a string, anything else is shown as its JSON. */
export function errorText(error: unknown): string {
  return typeof error === "string" ? error : JSON.stringify(error);
}

/** The next id after `id` in 1..2^32-1, wrapping round and never 0. */
export function nextU32(id: number): number {
  return id >= MAX_U32 ? 1 : id + 1;
}
