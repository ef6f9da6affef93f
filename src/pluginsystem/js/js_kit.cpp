/*
 * Bridges native code and one JavaScriptCore context. create evaluates a helper script and keeps
 * its three functions; call and native_function go through them, so create must succeed before
 * either is used. A native handler sits in a heap box behind native_trampoline, which packs the
 * outcome into a two-element array, and a script wrapper turns that into a return, a throw or a
 * promise. Script evaluations and function calls are followed by take_js_exception, which clears a
 * pending exception so that it is not mistaken for a failure of the next call.
 */
#include "pluginsystem/js/js_kit.hpp"

#include <memory>
#include <vector>

namespace tarvelin::plugins {
namespace {

// Native functions answer [failed, value]; the wrappers turn a failure into a thrown (or rejected) plain
// string, which the engine's own API cannot throw.
constexpr const char* kHelpers = R"JS((function () {
  'use strict';
  const apply = Reflect.apply;
  const defineProperty = Object.defineProperty;
  const PromiseCtor = Promise;
  const shape = (f, name, len) => {
    defineProperty(f, 'length', { value: len });
    defineProperty(f, 'name', { value: name });
    return f;
  };
  return [
    function call(f, args) { return apply(f, undefined, args); },
    function wrapSync(nat, name, len) {
      return shape(function (...a) {
        const r = apply(nat, undefined, a);
        if (r[0]) throw r[1];
        return r[1];
      }, name, len);
    },
    function wrapPromise(nat, name, len) {
      return shape(function (...a) {
        const r = apply(nat, undefined, a);
        return new PromiseCtor((resolve, reject) => (r[0] ? reject : resolve)(r[1]));
      }, name, len);
    },
  ];
})())JS";

// Heap home of a handler, passed to the engine as user data. The native function owns it, and the
// engine's destroy callback deletes it.
struct HandlerBox {
  NativeHandler handler;
};

// A handler that fails with "no url" gives [true, "no url"], and the sync wrapper throws the
// second element; success with 5 gives [false, 5]. The argument view borrows the engine's array,
// so a handler must not keep it after returning.
JSCValue* native_trampoline(GPtrArray* args, gpointer user_data) {
  auto* box = static_cast<HandlerBox*>(user_data);
  JSCContext* ctx = jsc_context_get_current();
  std::span<JSCValue* const> view;
  if (args && args->len > 0) view = {reinterpret_cast<JSCValue* const*>(args->pdata), args->len};
  NativeResult r = box->handler(ctx, view);
  if (r.ok()) {
    // The array takes its own reference to the value, which therefore survives r dropping its one
    // on return.
    JSCValue* value = r->get();
    return jsc_value_new_array(ctx, G_TYPE_BOOLEAN, FALSE, JSC_TYPE_VALUE, value, G_TYPE_NONE);
  }
  JsValue text = JsValue::adopt(jsc_value_new_string(ctx, r.error().plain_text().c_str()));
  return jsc_value_new_array(ctx, G_TYPE_BOOLEAN, TRUE, JSC_TYPE_VALUE, text.get(), G_TYPE_NONE);
}

JsValue make_array(JSCContext* ctx, std::span<JSCValue* const> items) {
  GPtrArray* list = g_ptr_array_new();
  // The list has no free function, so the unref below releases only the list and leaves the
  // caller's references to the items alone.
  for (JSCValue* a : items) g_ptr_array_add(list, a);
  JsValue array = JsValue::adopt(jsc_value_new_array_from_garray(ctx, list));
  g_ptr_array_unref(list);
  return array;
}

}  // namespace

std::optional<std::string> take_js_exception(JSCContext* ctx) {
  JSCException* e = jsc_context_get_exception(ctx);
  if (!e) return std::nullopt;
  char* text = jsc_exception_to_string(e);
  // The engine's termination at the time limit carries no value of its own.
  std::string out = text && *text ? text : "JavaScript execution terminated: time limit exceeded";
  g_free(text);
  // Cleared only after the text is taken, since e is borrowed from the context.
  jsc_context_clear_exception(ctx);
  return out;
}

// Converting an object can run its toString in script and so throw. The exception is checked
// before the text is used, and the text is freed on both paths.
Result<std::string> js_to_string(JSCContext* ctx, JSCValue* value) {
  char* text = jsc_value_to_string(value);
  if (auto e = take_js_exception(ctx)) {
    g_free(text);
    return CoreError::message(*e);
  }
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

Result<JsKit> JsKit::create(JsContext ctx) {
  JsKit kit;
  kit.ctx_ = std::move(ctx);
  JSCContext* c = kit.ctx_.get();
  JsValue helpers = JsValue::adopt(jsc_context_evaluate(c, kHelpers, -1));
  if (auto e = take_js_exception(c)) return CoreError::message(*e);
  // The indexes follow the order of the array the helper script returns: call, wrapSync,
  // wrapPromise.
  kit.call_ = JsValue::adopt(jsc_value_object_get_property_at_index(helpers.get(), 0));
  kit.wrap_sync_ = JsValue::adopt(jsc_value_object_get_property_at_index(helpers.get(), 1));
  kit.wrap_promise_ = JsValue::adopt(jsc_value_object_get_property_at_index(helpers.get(), 2));
  return kit;
}

// The arguments travel as one script array, so fn with {a, b} ends up as Reflect.apply(fn,
// undefined, [a, b]).
Result<JsValue> JsKit::call(JSCValue* fn, std::span<JSCValue* const> args) const {
  JSCContext* c = ctx_.get();
  JsValue array = make_array(c, args);
  JsValue result = JsValue::adopt(
      jsc_value_function_call(call_.get(), JSC_TYPE_VALUE, fn, JSC_TYPE_VALUE, array.get(), G_TYPE_NONE));
  if (auto e = take_js_exception(c)) return CoreError::message(*e);
  return result;
}

Result<JsValue> JsKit::evaluate(std::string_view source, const std::string& uri) const {
  JSCContext* c = ctx_.get();
  // The explicit size means the source needs no terminating null; 1 is the number given to its
  // first line.
  JsValue result = JsValue::adopt(jsc_context_evaluate_with_source_uri(
      c, source.data(), static_cast<gssize>(source.size()), uri.c_str(), 1));
  if (auto e = take_js_exception(c)) return CoreError::message(*e);
  return result;
}

// Both kinds run the handler at once, during the script's call; kPromise changes only how the
// outcome is delivered.
Result<JsValue> JsKit::native_function(const std::string& name, unsigned length, NativeKind kind,
                                       NativeHandler handler) const {
  JSCContext* c = ctx_.get();
  auto* box = new HandlerBox{std::move(handler)};
  JsValue native = JsValue::adopt(jsc_value_new_function_variadic(
      c, nullptr, G_CALLBACK(native_trampoline), box, [](gpointer p) { delete static_cast<HandlerBox*>(p); },
      JSC_TYPE_VALUE));
  JsValue js_name = string(name);
  JsValue js_length = number(length);
  JSCValue* wrapper = kind == NativeKind::kSync ? wrap_sync_.get() : wrap_promise_.get();
  JsValue f =
      JsValue::adopt(jsc_value_function_call(wrapper, JSC_TYPE_VALUE, native.get(), JSC_TYPE_VALUE,
                                             js_name.get(), JSC_TYPE_VALUE, js_length.get(), G_TYPE_NONE));
  if (auto e = take_js_exception(c)) return CoreError::message(*e);
  return f;
}

void JsKit::define(JSCValue* object, const std::string& key, JSCValue* value, bool writable, bool enumerable,
                   bool configurable) const {
  int flags = 0;
  if (writable) flags |= JSC_VALUE_PROPERTY_WRITABLE;
  if (enumerable) flags |= JSC_VALUE_PROPERTY_ENUMERABLE;
  if (configurable) flags |= JSC_VALUE_PROPERTY_CONFIGURABLE;
  jsc_value_object_define_property_data(object, key.c_str(), static_cast<JSCValuePropertyFlags>(flags),
                                        value);
}

JsValue JsKit::undefined() const { return JsValue::adopt(jsc_value_new_undefined(ctx_.get())); }
JsValue JsKit::string(std::string_view text) const {
  // g_bytes_new copies the text, so the view need not be null-terminated.
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JsValue v = JsValue::adopt(jsc_value_new_string_from_bytes(ctx_.get(), bytes));
  g_bytes_unref(bytes);
  return v;
}
JsValue JsKit::number(double n) const { return JsValue::adopt(jsc_value_new_number(ctx_.get(), n)); }
JsValue JsKit::boolean(bool b) const { return JsValue::adopt(jsc_value_new_boolean(ctx_.get(), b)); }
JsValue JsKit::new_object() const {
  return JsValue::adopt(jsc_value_new_object(ctx_.get(), nullptr, nullptr));
}

}  // namespace tarvelin::plugins
