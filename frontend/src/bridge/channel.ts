import { CHANNEL_PREFIX, nextU32 } from "./protocol";

const channels = new Map<number, Channel<unknown>>();
let lastChannelId = 0;

function allocateChannelId(): number {
  do {
    lastChannelId = nextU32(lastChannelId);
  } while (channels.has(lastChannelId));
  return lastChannelId;
}

/**
 * A progress channel: pass it inside a command's args and the core sends its messages to `onmessage`, in order.
 * It stays registered for the page's life, because some commands (a scan) answer at once and keep sending;
 * a page that no longer wants the messages replaces `onmessage` or ignores them.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = allocateChannelId();
    this.onmessage = onmessage;
    channels.set(this.id, this as Channel<unknown>);
  }

  /** The form the core expects in args: "__CHANNEL__:<id>". */
  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

/** Hands a channel message to the channel with that id; messages for ids this page never made are dropped. */
export function deliverChannelMessage(id: number, message: unknown): void {
  const channel = channels.get(id);
  if (!channel) {
    return;
  }
  try {
    channel.onmessage(message);
  } catch (error) {
    console.error("bridge: a channel handler failed", error);
  }
}
