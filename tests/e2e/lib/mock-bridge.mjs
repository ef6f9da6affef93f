// The mock bridge that pages see as window.__TARVELIN_MOCK_BRIDGE__, and the test's handles on it.

// Runs inside the page before its scripts; `config` crosses as JSON.
function mockBridgeScript(config) {
  const calls = [];
  const times = [];
  const early = [];
  // Every bridge of the page that connected (the app's and a test's probe) hears events and channel messages.
  const sinks = [];
  const push = (message) => (sinks.length ? sinks.forEach((d) => d(message)) : early.push(message));
  const has = (table, key) => Object.prototype.hasOwnProperty.call(table, key);
  const channelId = (ref) => Number(String(ref).slice("__CHANNEL__:".length));
  const held = {};
  const hold = new Set(config.hold ?? []);
  const byArg = config.answersByArg ?? {};

  if (config.disclaimerAccepted && window.localStorage.getItem("disclaimerAccepted") === null) {
    window.localStorage.setItem("disclaimerAccepted", "true");
  }

  window.__TARVELIN_MOCK_BRIDGE__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      times.push(performance.now());
      if (has(config.channelMessages, cmd)) {
        const { arg, messages } = config.channelMessages[cmd];
        for (const message of messages) push({ kind: "channel", channel: channelId(args[arg]), message });
      }
      if (hold.has(cmd)) {
        return new Promise((resolve, reject) => (held[cmd] ??= []).push({ resolve, reject }));
      }
      if (has(config.errors, cmd)) return Promise.reject(config.errors[cmd]);
      if (has(byArg, cmd)) {
        const { arg, table } = byArg[cmd];
        const key = String(args?.[arg]);
        if (has(table, key)) return table[key];
      }
      if (has(config.answers, cmd)) return config.answers[cmd];
      return Promise.reject(`mock bridge: no answer for ${cmd}`);
    },
    connect(d) {
      sinks.push(d);
      for (const message of early.splice(0)) d(message);
    },
  };
  window.__tarvelinMock = {
    calls,
    times,
    emit: (name, payload) => push({ kind: "event", name, payload }),
    send: (channel, message) => push({ kind: "channel", channel, message }),
    // Held calls: answered when the test says so, oldest first.
    heldCount: (cmd) => (held[cmd] ?? []).length,
    release: (cmd, ok) => held[cmd]?.shift()?.resolve(ok),
    refuse: (cmd, error) => held[cmd]?.shift()?.reject(error),
    setHold: (cmd, on) => (on ? hold.add(cmd) : hold.delete(cmd)),
    setAnswer: (cmd, value) => {
      delete config.errors[cmd];
      config.answers[cmd] = value;
    },
    setError: (cmd, text) => {
      config.errors[cmd] = text;
    },
  };
}

/**
 * Installs the mock bridge on every document `page` loads from now on.
 * answers: {cmd: JSON result}; errors: {cmd: error text};
 * channelMessages: {cmd: {arg, messages}} sends `messages` on the channel passed as args[arg] before answering.
 * answersByArg: {cmd: {arg, table}} answers table[args[arg]] when the table has it (else as above).
 * hold: [cmd] leaves those calls waiting until mockRelease / mockRefuse.
 * A command in none of them is answered with an error naming it, but for the start-up permission check's
 * Bluetooth check, which answers as on Linux (allowed) unless the test says otherwise.
 * disclaimerAccepted (default true): the page starts with the disclaimer accepted, unless storage says else.
 */
export async function installMockBridge(
  page,
  { answers = {}, errors = {}, channelMessages = {}, answersByArg = {}, hold = [], disclaimerAccepted = true } = {},
) {
  const given = (cmd) => cmd in answers || cmd in errors || hold.includes(cmd);
  const startup = Object.entries(STARTUP_ANSWERS).filter(([cmd]) => !given(cmd));
  const config = { answers: { ...Object.fromEntries(startup), ...answers }, errors, channelMessages, answersByArg, hold };
  await page.addInitScript(mockBridgeScript, { ...config, disclaimerAccepted });
}

const STARTUP_ANSWERS = { "plugin:blec|check_permissions": true };

/** The calls so far with the page's clock at each: [{cmd, args, at}] (ms). */
export function mockTimedCalls(page) {
  return page.evaluate(() => window.__tarvelinMock.calls.map((c, i) => ({ ...c, at: window.__tarvelinMock.times[i] })));
}

/** Answers the oldest held call of `cmd` with `ok`. */
export function mockRelease(page, cmd, ok = null) {
  return page.evaluate(([c, v]) => window.__tarvelinMock.release(c, v), [cmd, ok]);
}

/** Fails the oldest held call of `cmd` with `error`. */
export function mockRefuse(page, cmd, error) {
  return page.evaluate(([c, e]) => window.__tarvelinMock.refuse(c, e), [cmd, error]);
}

/** How many calls of `cmd` wait for an answer. */
export function mockHeldCount(page, cmd) {
  return page.evaluate((c) => window.__tarvelinMock.heldCount(c), cmd);
}

/** From now on `cmd` answers `value` (and no longer fails). */
export function mockSetAnswer(page, cmd, value) {
  return page.evaluate(([c, v]) => window.__tarvelinMock.setAnswer(c, v), [cmd, value]);
}

/** From now on `cmd` fails with `text`. */
export function mockSetError(page, cmd, text) {
  return page.evaluate(([c, t]) => window.__tarvelinMock.setError(c, t), [cmd, text]);
}

/** The calls the page made so far: [{cmd, args}]. */
export function mockCalls(page) {
  return page.evaluate(() => window.__tarvelinMock.calls);
}

/** Pushes event `name` to the page as the core would. */
export function mockEmit(page, name, payload) {
  return page.evaluate(([n, p]) => window.__tarvelinMock.emit(n, p), [name, payload]);
}

/** Sends `message` on the page's channel `id` as the core would. */
export function mockSend(page, id, message) {
  return page.evaluate(([c, m]) => window.__tarvelinMock.send(c, m), [id, message]);
}
