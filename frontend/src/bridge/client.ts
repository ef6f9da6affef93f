import { deliverChannelMessage } from "./channel";
import { type CoreMessage, type InvokeMessage, errorText, nextU32, parseCoreMessage } from "./protocol";
import type { Transport } from "./transport";

/** What a listener receives for each emission of its event. */
export type BridgeEvent<T> = { event: string; payload: T };
export type EventHandler<T> = (event: BridgeEvent<T>) => void;
export type UnlistenFn = () => void;
export type InvokeArgs = Record<string, unknown>;

export interface Bridge {
  invoke<T>(cmd: string, args?: InvokeArgs): Promise<T>;
  listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
}

type Pending = { resolve: (value: unknown) => void; reject: (error: Error) => void };

/**
 * A bridge over one transport: matches answers to calls by id, routes channel messages and events.
 * Once the transport has closed, every pending call is rejected and later calls fail at once.
 */
export function createBridge(transport: Transport): Bridge {
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Set<EventHandler<unknown>>>();
  let lastId = 0;
  let closedReason: string | null = null;

  function allocateId(): number {
    do {
      lastId = nextU32(lastId);
    } while (pending.has(lastId));
    return lastId;
  }

  function onMessage(message: CoreMessage): void {
    switch (message.kind) {
      case "answer":
        return settle(message.id, message);
      case "channel":
        return deliverChannelMessage(message.channel, message.message);
      case "event":
        return emit(message.name, message.payload);
    }
  }

  function settle(id: number, answer: Extract<CoreMessage, { kind: "answer" }>): void {
    const call = pending.get(id);
    if (!call) {
      return;
    }
    pending.delete(id);
    if ("error" in answer) {
      call.reject(new Error(errorText(answer.error)));
    } else {
      call.resolve(answer.ok);
    }
  }

  function emit(name: string, payload: unknown): void {
    const handlers = listeners.get(name);
    if (!handlers) {
      return;
    }
    // A copy, so a handler that unlistens (itself or another) does not change this round.
    for (const handler of [...handlers]) {
      if (!handlers.has(handler)) continue;
      try {
        handler({ event: name, payload });
      } catch (error) {
        console.error(`bridge: a listener of "${name}" failed`, error);
      }
    }
  }

  function onClosed(reason: string): void {
    if (closedReason !== null) {
      return;
    }
    closedReason = reason;
    const calls = [...pending.values()];
    pending.clear();
    for (const call of calls) {
      call.reject(new Error(reason));
    }
  }

  transport.start({
    message(text) {
      const message = parseCoreMessage(text);
      if (message) onMessage(message);
    },
    closed: onClosed,
  });

  function invoke<T>(cmd: string, args: InvokeArgs = {}): Promise<T> {
    return new Promise<unknown>((resolve, reject) => {
      if (closedReason !== null) {
        reject(new Error(closedReason));
        return;
      }
      const id = allocateId();
      const message: InvokeMessage = { kind: "invoke", id, cmd, args };
      // Serialise before registering: args that are not JSON fail this call only.
      const text = JSON.stringify(message);
      pending.set(id, { resolve, reject });
      try {
        transport.send(text);
      } catch (error) {
        pending.delete(id);
        throw error;
      }
    }) as Promise<T>;
  }

  function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    // A fresh function per call, so listening twice with one handler needs two unlistens.
    const wrapped: EventHandler<unknown> = (e) => handler(e as BridgeEvent<T>);
    let handlers = listeners.get(event);
    if (!handlers) {
      handlers = new Set();
      listeners.set(event, handlers);
    }
    handlers.add(wrapped);
    const unlisten = () => {
      const current = listeners.get(event);
      if (!current) return;
      current.delete(wrapped);
      if (current.size === 0) listeners.delete(event);
    };
    return Promise.resolve(unlisten);
  }

  return { invoke, listen };
}
