/*
 * Stands in for a real shell by storing each request in memory and letting the caller read it back
 * or act as the user. Jobs posted from other threads wait in jobs_ until run or drain works
 * through them on its own thread. The fail_ methods make later calls return an error, while
 * choose_menu_item and invoke call the handlers the core installed. Handlers and jobs run with m_
 * released, so they may call the shell again.
 */
#pragma once
// A shell without a window: records what the core asks of it. Used by tests and headless runs.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell.hpp"

namespace tarvelin {

class FakeShell : public Shell {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
  };
  struct ChannelMessage {
    std::uint32_t id;
    std::string message_json;
  };
  struct Dialog {
    std::string title;
    std::string message;
    DialogKind kind;
  };

  // The constructing thread counts as the main thread until run is called, so drain can be used
  // without run.
  explicit FakeShell(AppPaths paths) : paths_(std::move(paths)), main_(std::this_thread::get_id()) {}

  Result<AppPaths> paths() const override {
    if (paths_error_) return CoreError::message(*paths_error_);
    return paths_;
  }
  void fail_paths(std::string why) { paths_error_ = std::move(why); }

  // Runs `setup`, then the queued main-thread jobs until none are left or quit() was called.
  int run(std::function<Result<void>()> setup) override {
    // Set before setup, which may already ask is_main_thread.
    main_ = std::this_thread::get_id();
    auto r = setup();
    // A failed setup runs none of the queued jobs; the error text is kept for setup_error().
    if (!r.ok()) {
      setup_error_ = "Failed to setup app: " + r.error().plain_text();
      return 1;
    }
    drain();
    return 0;
  }
  // Sets a flag that nothing clears: a job already running finishes, the others stay queued, and
  // later drains return at once.
  void quit() override {
    std::lock_guard lock(m_);
    quit_ = true;
  }

  void post_to_main(std::function<void()> job) override {
    std::lock_guard lock(m_);
    jobs_.push_back(std::move(job));
  }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_; }

  // Runs queued main-thread jobs (including ones they queue) on the calling thread.
  void drain() {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(m_);
        // An empty queue ends the loop instead of waiting, so a job posted afterwards needs
        // another drain.
        if (quit_ || jobs_.empty()) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Called after the lock is released: the job may post another job or quit, and both take m_,
      // which cannot be locked twice by one thread.
      job();
    }
  }

  Result<void> deliver_event(const std::string& name, const std::string& payload_json) override {
    std::lock_guard lock(m_);
    // A refused event is not recorded, so events() lists accepted ones alone.
    if (deliver_error_) return CoreError::message(*deliver_error_);
    events_.push_back({name, payload_json});
    return {};
  }
  // Applies to events and channel messages alike, and stays in force for all later deliveries.
  void fail_delivery(std::string why) {
    std::lock_guard lock(m_);
    deliver_error_ = std::move(why);
  }

  Result<void> deliver_channel(std::uint32_t id, const std::string& message_json) override {
    std::lock_guard lock(m_);
    if (deliver_error_) return CoreError::message(*deliver_error_);
    channel_messages_.push_back({id, message_json});
    return {};
  }
  // Returns a copy made under the lock, as the other list getters do, so the result stays valid
  // while other threads go on adding.
  std::vector<ChannelMessage> channel_messages() const {
    std::lock_guard lock(m_);
    return channel_messages_;
  }

  Result<void> set_menu(const std::vector<Submenu>& menu, std::function<void(std::string)> on_item) override {
    std::lock_guard lock(m_);
    menu_ = menu;
    on_menu_ = std::move(on_item);
    return {};
  }
  // Acts as if the user chose a custom menu item.
  void choose_menu_item(const std::string& id) {
    std::function<void(std::string)> cb;
    {
      std::lock_guard lock(m_);
      cb = on_menu_;
    }
    // The callback was copied out so that it can replace the menu or use the shell. The id is
    // passed on without being looked up in menu_.
    if (cb) cb(id);
  }

  void show_message_dialog(const std::string& title, const std::string& message, DialogKind kind) override {
    std::lock_guard lock(m_);
    dialogs_.push_back({title, message, kind});
  }

  // Answers at once with what answer_open_dialogs() set (cancelled by default).
  void show_open_dialog(const OpenDialogOptions& options, OpenDialogDone done) override {
    std::optional<std::vector<std::string>> answer;
    {
      std::lock_guard lock(m_);
      open_dialogs_.push_back(options);
      answer = open_dialog_answer_;
    }
    // Runs on the calling thread before this method returns, so the caller must be ready for the
    // answer by the time it asks.
    done(std::move(answer));
  }
  // The answer is copied for each dialog and not used up, so it serves all later ones until set
  // again; nullopt means cancelled.
  void answer_open_dialogs(std::optional<std::vector<std::string>> paths) {
    std::lock_guard lock(m_);
    open_dialog_answer_ = std::move(paths);
  }
  std::vector<OpenDialogOptions> open_dialogs() const {
    std::lock_guard lock(m_);
    return open_dialogs_;
  }

  Result<void> open_url(const std::string& url) override {
    std::lock_guard lock(m_);
    // Recorded before the error check, so opened() also lists links whose opening was made to
    // fail.
    opened_.push_back(url);
    if (open_error_) return CoreError::message(*open_error_);
    return {};
  }
  void fail_open(std::string why) {
    std::lock_guard lock(m_);
    open_error_ = std::move(why);
  }

  void focus_window(const std::string& label) override {
    std::lock_guard lock(m_);
    focused_.push_back(label);
  }

  std::vector<Event> events() const {
    std::lock_guard lock(m_);
    return events_;
  }
  std::vector<Dialog> dialogs() const {
    std::lock_guard lock(m_);
    return dialogs_;
  }
  std::vector<Submenu> menu() const {
    std::lock_guard lock(m_);
    return menu_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(m_);
    return opened_;
  }
  std::vector<std::string> focused() const {
    std::lock_guard lock(m_);
    return focused_;
  }
  // Gives a reference to the member itself, unlike the getters that copy; it holds a value once
  // run has seen setup fail.
  const std::optional<std::string>& setup_error() const { return setup_error_; }

  void set_context(ShellContext context) override {
    std::lock_guard lock(m_);
    context_ = std::move(context);
  }
  std::optional<ShellContext> context() const {
    std::lock_guard lock(m_);
    return context_;
  }

  void set_invoke_handler(InvokeHandler handler) override {
    std::lock_guard lock(m_);
    invoke_handler_ = std::move(handler);
  }
  // Acts as if the front end invoked a command; false when no dispatcher is installed.
  bool invoke(const std::string& command, const std::string& args_json, InvokeResponder respond) {
    InvokeHandler h;
    {
      std::lock_guard lock(m_);
      h = invoke_handler_;
    }
    // Without a handler the responder is not called, so the caller has to look at the returned
    // value.
    if (!h) return false;
    h(command, args_json, std::move(respond));
    return true;
  }

  // Just notes the path; no file is read or written.
  Result<void> keep_window_state(const std::filesystem::path& file) override {
    std::lock_guard lock(m_);
    window_state_file_ = file;
    return {};
  }
  std::optional<std::filesystem::path> window_state_file() const {
    std::lock_guard lock(m_);
    return window_state_file_;
  }

 private:
  AppPaths paths_;
  std::optional<std::string> paths_error_;
  std::thread::id main_;
  // Mutable so that const getters can lock it. setup_error_ and the members above are used without
  // it, so they must not be read on one thread while another changes them.
  mutable std::mutex m_;
  std::deque<std::function<void()>> jobs_;
  bool quit_ = false;
  std::vector<Event> events_;
  std::optional<std::string> deliver_error_;
  std::vector<ChannelMessage> channel_messages_;
  std::vector<OpenDialogOptions> open_dialogs_;
  std::optional<std::vector<std::string>> open_dialog_answer_;
  std::vector<Submenu> menu_;
  std::function<void(std::string)> on_menu_;
  std::vector<Dialog> dialogs_;
  std::vector<std::string> opened_;
  std::optional<std::string> open_error_;
  std::vector<std::string> focused_;
  std::optional<std::string> setup_error_;
  std::optional<ShellContext> context_;
  InvokeHandler invoke_handler_;
  std::optional<std::filesystem::path> window_state_file_;
};

}  // namespace tarvelin
