#pragma once
// The one answer of one call. Whatever happens to the command, the front end gets exactly one answer: a
// second answer is dropped, and a responder that ends unused answers "<command> ended without an answer".

#include <string>

#include "app/shell.hpp"
#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

class OnceResponder {
 public:
  OnceResponder(std::string command, InvokeResponder respond);
  OnceResponder(OnceResponder&& other) noexcept;
  OnceResponder& operator=(OnceResponder&&) = delete;
  OnceResponder(const OnceResponder&) = delete;
  OnceResponder& operator=(const OnceResponder&) = delete;
  ~OnceResponder();

  // Hands the answer over as JSON text (or its error); an answer that cannot be written as JSON becomes an
  // error. Only the first call answers.
  void answer(Answer answer);

 private:
  void deliver(Result<std::string> result) noexcept;

  std::string command_;
  InvokeResponder respond_;  // empty once used or moved from
};

}  // namespace tarvelin::frontapi
