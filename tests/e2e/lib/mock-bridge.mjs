// The mock bridge that pages see as window.__TARVELIN_MOCK_BRIDGE__, and the test's handles on it.

// Runs inside the page before its scripts; `config` crosses as JSON.
function mockBridgeScript(config) {
  const calls = [];
  const early = [];
  let deliver = null;
  const push = (message) => (deliver ? deliver(message) : early.push(message));
  const has = (table, key) => Object.prototype.hasOwnProperty.call(table, key);
  const channelId = (ref) => Number(String(ref).slice("__CHANNEL__:".length));

  window.__TARVELIN_MOCK_BRIDGE__ = {
    invoke(cmd, args) {
      calls.push({ cmd, args });
      if (has(config.channelMessages, cmd)) {
        const { arg, messages } = config.channelMessages[cmd];
        for (const message of messages) push({ kind: "channel", channel: channelId(args[arg]), message });
      }
      if (has(config.errors, cmd)) return Promise.reject(config.errors[cmd]);
      if (has(config.answers, cmd)) return config.answers[cmd];
      return Promise.reject(`mock bridge: no answer for ${cmd}`);
    },
    connect(d) {
      deliver = d;
      for (const message of early.splice(0)) d(message);
    },
  };
  window.__tarvelinMock = {
    calls,
    emit: (name, payload) => push({ kind: "event", name, payload }),
    send: (channel, message) => push({ kind: "channel", channel, message }),
  };
}

/**
 * Installs the mock bridge on every document `page` loads from now on.
 * answers: {cmd: JSON result}; errors: {cmd: error text};
 * channelMessages: {cmd: {arg, messages}} sends `messages` on the channel passed as args[arg] before answering.
 * A command in none of them is answered with an error naming it.
 */
export async function installMockBridge(page, { answers = {}, errors = {}, channelMessages = {} } = {}) {
  await page.addInitScript(mockBridgeScript, { answers, errors, channelMessages });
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
