#pragma once
// The functions of Boxed<T> that need the whole T; only the file that instantiates Boxed<T> for a
// message (`template class Boxed<M>;`) includes this.

#include <utility>

#include "pb/boxed.hpp"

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

}  // namespace tarvelin::pb
