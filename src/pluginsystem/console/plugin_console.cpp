/*
 * Gives a plug-in a global console whose methods are script code over one native function. The
 * script formats the message and keeps counters, timers and groups in its closure, so each
 * installed console has its own. It then calls the sink with a level and the finished text; the
 * sink converts both to strings and picks the logger method for the level, which adds the
 * plug-in's name and writes to the application log. For example, console.log('%d items', 3.7, 'x')
 * uses up 3.7 for the directive, truncates it, appends the rest and logs "3 items x".
 */
#include "pluginsystem/console/plugin_console.hpp"

#include "logger/log.hpp"

namespace tarvelin::plugins {
namespace {

constexpr const char* kTarget = "app_lib::pluginsystem::console";

// The methods in script, over one native sink (level, text). Formatting follows the usual console rules:
// directives in a first text argument, the other arguments appended after a blank.
constexpr const char* kConsoleFactory = R"JS((function (sink) {
  'use strict';
  const counters = new Map();
  const timers = new Map();
  let groups = [];
  const now = () => Date.now();
  const show = (v) => {
    if (typeof v === 'string') return v;
    if (typeof v === 'function') return 'function ' + (v.name || '');
    if (v !== null && typeof v === 'object') {
      if (v instanceof Error) return String(v);
      let j;
      try { j = JSON.stringify(v); } catch (e) { j = undefined; }
      if (j !== undefined) return j;
    }
    return String(v);
  };
  const format = (data) => {
    if (data.length === 0) return '';
    let rest = data;
    let head = '';
    if (typeof data[0] === 'string') {
      let i = 1;
      head = data[0].replace(/%([sdifoOc%])/g, (m, d) => {
        if (d === '%') return '%';
        if (i >= data.length) return m;
        const a = data[i++];
        switch (d) {
          case 's': return typeof a === 'string' ? a : show(a);
          case 'd': case 'i': { const n = Number(a); return String(Number.isFinite(n) ? Math.trunc(n) : n); }
          case 'f': return String(Number(a));
          case 'c': return '';
          default: return show(a);
        }
      });
      rest = data.slice(i);
      return [head, ...rest.map(show)].join(' ');
    }
    return rest.map(show).join(' ');
  };
  const label = (l) => (l === undefined ? 'default' : String(l));
  const c = {
    log(...d) { sink('log', format(d)); },
    info(...d) { sink('info', format(d)); },
    warn(...d) { sink('warn', format(d)); },
    error(...d) { sink('error', format(d)); },
    debug(...d) { sink('debug', format(d)); },
    trace(...d) {
      if (d.length > 0) sink('log', format(d));
      const frames = String(new Error().stack || '').split('\n').slice(1);
      sink('log', frames.map((f) => f.split('@')[0]).join('\n'));
    },
    assert(cond, ...d) {
      if (cond) return;
      if (d.length === 0) sink('error', 'Assertion failed');
      else if (typeof d[0] === 'string') sink('error', 'Assertion failed: ' + format(d));
      else sink('error', 'Assertion failed ' + format(d));
    },
    count(l) {
      const k = label(l);
      const n = (counters.get(k) || 0) + 1;
      counters.set(k, n);
      sink('info', 'count ' + k + ': ' + n);
    },
    countReset(l) {
      const k = label(l);
      counters.delete(k);
      sink('warn', 'countReset ' + k);
    },
    group(...d) { const t = 'group: ' + format(d); groups.push(t); sink('info', t); },
    groupCollapsed(...d) { const t = 'group: ' + format(d); groups.push(t); sink('info', t); },
    groupEnd() { groups.pop(); },
    time(l) {
      const k = label(l);
      if (timers.has(k)) sink('warn', "Timer '" + k + "' already exist");
      else timers.set(k, now());
    },
    timeLog(l, ...d) {
      const k = label(l);
      if (!timers.has(k)) { sink('warn', "Timer '" + k + "' doesn't exist"); return; }
      sink('log', [k + ': ' + (now() - timers.get(k)) + ' ms', ...d.map(show)].join(' '));
    },
    timeEnd(l) {
      const k = label(l);
      if (!timers.has(k)) { sink('warn', "Timer '" + k + "' doesn't exist"); return; }
      const ms = now() - timers.get(k);
      timers.delete(k);
      sink('info', k + ': ' + ms + ' ms - timer removed');
    },
    dir(v) { sink('info', show(v)); },
    dirxml(v) { sink('info', show(v)); },
    clear() { groups = []; },
  };
  for (const k of Object.keys(c)) Object.defineProperty(c, k, { enumerable: false });
  return c;
}))JS";

}  // namespace

// Shares the info log level with info(), so only the [LOG] tag tells the two apart in the log.
void PluginConsoleLogger::log(std::string_view m) const {
  TLOG_INFO(kTarget, "[JS Plugin: {}][LOG]: {}", plugin_, m);
}
void PluginConsoleLogger::info(std::string_view m) const {
  TLOG_INFO(kTarget, "[JS Plugin: {}][INFO]: {}", plugin_, m);
}
void PluginConsoleLogger::warn(std::string_view m) const {
  TLOG_WARN(kTarget, "[JS Plugin: {}][WARN]: {}", plugin_, m);
}
void PluginConsoleLogger::error(std::string_view m) const {
  TLOG_ERROR(kTarget, "[JS Plugin: {}][ERROR]: {}", plugin_, m);
}
void PluginConsoleLogger::debug(std::string_view m) const {
  TLOG_ERROR(kTarget, "[JS Plugin: {}][DEBUG]: {}", plugin_, m);
}

// Works in two steps: evaluating the factory source yields a function, and calling that function
// with the sink yields the console object. The global is defined last, so a failure in an earlier
// step returns with the global object untouched.
Result<void> install_console(const JsKit& kit, const std::string& plugin) {
  auto factory = kit.evaluate(kConsoleFactory, "tarvelin:console");
  if (!factory.ok()) return factory.error();
  PluginConsoleLogger logger(plugin);
  // The lambda holds its own copy of the logger, since scripts can call the sink long after this
  // function has returned. The length 2 is only what script sees as the function's length and does
  // not enforce an argument count, hence the size check inside.
  auto sink = kit.native_function("sink", 2, NativeKind::kSync,
                                  [logger](JSCContext* ctx, std::span<JSCValue* const> args) -> NativeResult {
                                    JsValue undefined = JsValue::adopt(jsc_value_new_undefined(ctx));
                                    if (args.size() < 2) return undefined;
                                    auto level = js_to_string(ctx, args[0]);
                                    auto text = js_to_string(ctx, args[1]);
                                    // A failed conversion drops the message and answers undefined,
                                    // so the log call does not throw from here. js_to_string has
                                    // already cleared the exception, so none stays pending.
                                    if (!level.ok() || !text.ok()) return undefined;
                                    // The names must match the first argument the script passes to
                                    // the sink. A new level needs its own branch, since a name not
                                    // listed here ends up in debug.
                                    if (*level == "log")
                                      logger.log(*text);
                                    else if (*level == "info")
                                      logger.info(*text);
                                    else if (*level == "warn")
                                      logger.warn(*text);
                                    else if (*level == "error")
                                      logger.error(*text);
                                    else
                                      logger.debug(*text);
                                    return undefined;
                                  });
  if (!sink.ok()) return sink.error();
  // The call takes a span of pointers, so the single argument needs a named variable whose address
  // can be taken. The sink result keeps the value alive meanwhile.
  JSCValue* sink_arg = sink->get();
  auto console = kit.call(factory->get(), std::span<JSCValue* const>(&sink_arg, 1));
  if (!console.ok()) return console.error();
  // The engine hands over a reference to the global object, so it is adopted here and released
  // when the function ends.
  JsValue global = JsValue::adopt(jsc_context_get_global_object(kit.context()));
  kit.define(global.get(), "console", console->get(), true, false, true);
  return {};
}

}  // namespace tarvelin::plugins
