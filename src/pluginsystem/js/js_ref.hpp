#pragma once
// Owning references to the engine's objects. A JsValue keeps its script value alive (and its context) for as
// long as it lives; both may only be used and dropped on the plug-in thread.

#include <glib-object.h>
#include <jsc/jsc.h>

#include <utility>

namespace tarvelin::plugins {

template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns (a "transfer full" result of the engine).
  static GRef adopt(T* p) { return GRef(p); }
  // Adds a reference of its own to `p`.
  static GRef share(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }

  GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }

  T* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  explicit GRef(T* p) : p_(p) {}
  T* p_ = nullptr;
};

using JsContext = GRef<JSCContext>;
using JsValue = GRef<JSCValue>;

}  // namespace tarvelin::plugins
