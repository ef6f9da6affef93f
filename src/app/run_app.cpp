/*
 * Takes the program from its bindings to the event loop. The context is built on a separate thread
 * that is joined before anything else goes on; the shell then receives it, the plug-ins are
 * installed, and the loop starts and calls the set-up lambda. A context or plug-in failure before
 * the loop becomes an exit status.
 */
#include "app/run_app.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/startup_output.hpp"

namespace tarvelin {
namespace {

// In bytes: 8 * 1024 * 1024.
constexpr std::size_t kContextStackSize = 8388608;

struct ContextJob {
  const std::function<ShellContext()>* make;
  ContextBuild out;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception leaving a thread's start function would terminate the process, so its text is
  // carried back instead; an empty context is what tells run_app that building failed.
  try {
    job->out.context = (*job->make)();
  } catch (const std::exception& e) {
    job->out.panic = e.what();
  } catch (...) {
    job->out.panic = "unknown exception";
  }
  return nullptr;
}

}  // namespace

ContextBuild build_context_on_big_stack(const std::function<ShellContext()>& make) {
  // Lives in this frame while the other thread writes to it, so the function must not return
  // before the join.
  ContextJob job{&make, {}};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0;
  started = started && pthread_attr_setstacksize(&attr, kContextStackSize) == 0 &&
            pthread_create(&thread, &attr, &context_thread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_setname_np(thread, "context-builder");
  pthread_join(thread, nullptr);
  return std::move(job.out);
}

int run_app(Shell& shell, const AppBindings& b) {
  print_line("Welcome to Tarvelin");
  print_line("Setting up shell plugins...");
  print_line("Setting up app...");

  shell.set_invoke_handler(b.invoke_handler);
  // Capturing by reference works because shell.run blocks in this frame until the loop ends.
  auto setup = [&shell, &b]() -> Result<void> {
    auto r = setup_app(shell, b.steps, b.on_menu_event);
    if (!r.ok()) return r.error().prefixed("error encountered during setup hook: ");
    for (const auto& plugin : b.plugins) {
      // The hook is optional, and calling an empty std::function would throw.
      if (plugin.after_setup) plugin.after_setup(shell);
    }
    return {};
  };

  ContextBuild built = build_context_on_big_stack(b.generate_context);
  if (!built.context) {
    std::fprintf(stderr, "the generated context panicked during creation: %s\n", built.panic.c_str());
    return 101;
  }
  shell.set_context(std::move(*built.context));

  for (const auto& plugin : b.plugins) {
    if (auto r = plugin.install(shell); !r.ok()) {
      std::fprintf(stderr, "error while running tarvelin application: plugin %s: %s\n", plugin.name.c_str(),
                   r.error().full_text().c_str());
      return 1;
    }
  }
  return shell.run(setup);
}

}  // namespace tarvelin
