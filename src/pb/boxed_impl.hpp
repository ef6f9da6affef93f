#pragma once
// The functions of Boxed<M> and codec::BoxedMessage<M> that need the whole M; only the file that
// instantiates them for a message (`template class Boxed<M>;`) includes this.

#include <utility>

#include "pb/boxed.hpp"
#include "pb/codec.hpp"

namespace tarvelin::pb {

template <class T>
Boxed<T>::Boxed() : p_(new T()) {}

template <class T>
Boxed<T>::Boxed(T value) : p_(new T(std::move(value))) {}

template <class T>
Boxed<T>::Boxed(const Boxed& other) : p_(other.p_ != nullptr ? new T(*other.p_) : nullptr) {}

template <class T>
Boxed<T>& Boxed<T>::operator=(const Boxed& other) {
  if (this != &other) *this = Boxed(other);
  return *this;
}

template <class T>
Boxed<T>::~Boxed() {
  delete p_;
}

template <class T>
bool Boxed<T>::operator==(const Boxed& other) const {
  if (p_ == nullptr || other.p_ == nullptr) return p_ == other.p_;
  return *p_ == *other.p_;
}

namespace codec {

template <class M>
std::size_t BoxedMessage<M>::len(const Value& v, SizeCache* cache) noexcept {
  return Message<M>::len(*v, cache);
}

template <class M>
std::uint8_t* BoxedMessage<M>::put(std::uint8_t* p, const Value& v, SizeCache* cache) noexcept {
  return Message<M>::put(p, *v, cache);
}

template <class M>
bool BoxedMessage<M>::get(Reader& r, Value& v, int budget) {
  return Message<M>::get(r, *v, budget);
}

}  // namespace codec
}  // namespace tarvelin::pb
