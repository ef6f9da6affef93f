#pragma once
// What the native side needs to work with one plug-in context: calling script functions with `this`
// undefined, native functions that fail with a plain thrown string, constant properties, and the text of
// whatever a call threw. Made once per context, before any plug-in code runs, from a small script of our own
// that captures the built-ins it uses, so later changes a plug-in makes to its globals do not reach it.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "pluginsystem/js/js_ref.hpp"

namespace tarvelin::plugins {

// The outcome of a native function: its value, or the failure text the script receives as a plain string.
using NativeResult = Result<JsValue>;
using NativeHandler = std::function<NativeResult(JSCContext* ctx, std::span<JSCValue* const> args)>;

enum class NativeKind {
  kSync,     // returns the value or throws the text
  kPromise,  // returns a promise at once: resolved with the value or rejected with the text
};

class JsKit {
 public:
  // Fails with the engine's text when the helper script cannot be set up in `ctx`.
  static Result<JsKit> create(JsContext ctx);

  JSCContext* context() const noexcept { return ctx_.get(); }

  // Calls `fn` with `this` undefined. Failure: the display text of the thrown value, or of the time limit.
  Result<JsValue> call(JSCValue* fn, std::span<JSCValue* const> args) const;
  // Evaluates `source` as a classic script named `uri`; failure as for call.
  Result<JsValue> evaluate(std::string_view source, const std::string& uri) const;

  // A script function named `name` with declared length `length` whose body is `handler`.
  Result<JsValue> native_function(const std::string& name, unsigned length, NativeKind kind,
                                  NativeHandler handler) const;

  // Defines `key` on `object` with the given writable / enumerable / configurable attributes.
  void define(JSCValue* object, const std::string& key, JSCValue* value, bool writable, bool enumerable,
              bool configurable) const;

  JsValue undefined() const;
  JsValue string(std::string_view text) const;
  JsValue number(double n) const;
  JsValue boolean(bool b) const;
  JsValue new_object() const;

 private:
  JsContext ctx_;
  JsValue call_;
  JsValue wrap_sync_;
  JsValue wrap_promise_;
};

// ToString of `value`. Failure: the display text of what the conversion threw.
Result<std::string> js_to_string(JSCContext* ctx, JSCValue* value);

// The pending exception of `ctx` as display text (cleared), or empty when there is none.
std::optional<std::string> take_js_exception(JSCContext* ctx);

}  // namespace tarvelin::plugins
