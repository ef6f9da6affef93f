import type { Transport, TransportSink } from "../transport";

/** A transport for tests: records what the page sent and lets the test play the core. */
export class FakeTransport implements Transport {
  sent: string[] = [];
  private sink: TransportSink | null = null;

  start(sink: TransportSink): void {
    this.sink = sink;
  }

  send(text: string): void {
    this.sent.push(text);
  }

  /** The parsed invoke messages sent so far. */
  invokes(): Array<{ id: number; cmd: string; args: Record<string, unknown> }> {
    return this.sent.map((text) => JSON.parse(text));
  }

  deliver(message: unknown): void {
    this.deliverText(JSON.stringify(message));
  }

  deliverText(text: string): void {
    this.sink?.message(text);
  }

  close(reason = "bridge connection closed"): void {
    this.sink?.closed(reason);
  }
}

/** Resolves after pending promise reactions have run. */
export function flush(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** Whether `promise` has settled, without waiting for it. */
export async function isSettled(promise: Promise<unknown>): Promise<boolean> {
  const marker = Symbol();
  const winner = await Promise.race([promise.then(() => true, () => true), flush().then(() => marker)]);
  return winner !== marker;
}
