/** What a transport reports to the bridge: each core -> page JSON text, and its end. */
export interface TransportSink {
  message(text: string): void;
  closed(reason: string): void;
}

/** One way of carrying JSON texts between the page and the core. */
export interface Transport {
  /** Starts delivery to `sink`; called once, before the first send. */
  start(sink: TransportSink): void;
  /** Sends one page -> core JSON text; throws when the text cannot be sent. */
  send(text: string): void;
}
