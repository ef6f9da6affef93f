#include "app/cleanup.hpp"
#include "app/run_app.hpp"
#include "app/setup_bindings.hpp"
#include "shell/gtk_shell.hpp"

int main(int argc, char** argv) {
  tarvelin::GtkShell shell(argc, argv);
  const int status = tarvelin::run_app(shell, tarvelin::app_bindings());
  // Nothing is released at the end: detached threads may still be running.
  tarvelin::end_process(status);
}
