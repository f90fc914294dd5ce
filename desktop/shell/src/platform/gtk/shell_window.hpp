#pragma once

#include "app.hpp"
#include "context.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quornvale_desktop_lib::platform {

// Draws with WebKit's own policy, or on the CPU where GL is software here or QUORNVALE_DRAWING asks
// for it (drawing_policy.hpp); decided, and logged, once per process.
void apply_drawing_policy(WebKitSettings* settings);

// One window of the shell: a GTK window holding a web view that shows a page of the embedded assets,
// with the page's side of the event bus (which events its page listens to).
//
// Thread safety: main thread only, like every GTK call.
class ShellWindow final : public Window {
 public:
  // Called with every bridge message of the window's page: the message text and the function that
  // answers it (callable once, on the main thread).
  using MessageHandler = std::function<void(ShellWindow&, std::string message, std::function<void(std::string)> answer)>;

  // Creates the window and its web view from `config` and starts loading its page. `related` (the
  // first window's view) shares its web process, or null for the first window.
  ShellWindow(const WindowConfig& config, WebKitWebContext* web_context, WebKitWebView* related,
              std::span<const IconImage> icons, MessageHandler handler);
  ~ShellWindow() override;
  ShellWindow(const ShellWindow&) = delete;
  ShellWindow& operator=(const ShellWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return view_; }
  // Whether the web view shows a page of the embedded assets (and not, say, one from the network).
  bool shows_embedded_page() const;

  quornvale_core::Result<void> set_size(double width, double height) override;
  quornvale_core::Result<void> hide() override;
  quornvale_core::Result<void> show() override;
  quornvale_core::Result<void> set_focus() override;
  quornvale_core::Result<bool> is_visible() override;
  quornvale_core::Result<PhysicalSize> outer_size() override;
  quornvale_core::Result<void> set_position(std::int32_t x, std::int32_t y) override;
  quornvale_core::Result<void> set_always_on_top(bool on) override;
  quornvale_core::Result<void> set_content_protected(bool on) override;
  quornvale_core::Result<void> start_dragging();
  quornvale_core::Result<void> close();
  int scale_factor() const;

  // The page's listeners, as it reports them through the bridge; a new page load starts with none.
  void listen(const std::string& event);
  void unlisten(const std::string& event);
  bool listens(std::string_view event) const { return listening_.contains(event); }

  // Calls the page's event dispatcher when the page listens to `event`. A trigger event ("connect-url",
  // "selftest") that arrives before the page has listened to it at all is held until it does, so a
  // link that started the program is not lost while the page loads.
  void deliver(const std::string& event, const std::string& payload_json);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self);
  static void on_scale_factor(GObject*, GParamSpec*, gpointer self);

  // Cuts the window to its panel's rounded shape at its present size and scale.
  void cut_to_panel();

  void dispatch(const std::string& event, const std::string& payload_json);

  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  MessageHandler on_message_;
  std::map<std::string, int, std::less<>> listening_;
  std::map<std::string, bool, std::less<>> ever_listened_;
  std::deque<std::pair<std::string, std::string>> held_;

  // The size and scale that the window was last cut for; windows that draw over black alone are cut.
  struct Cut {
    int width;
    int height;
    int scale;
    bool operator==(const Cut&) const = default;
  };
  int corner_radius_ = 0;
  std::optional<Cut> cut_;
};

// Whether a URI is one of the embedded pages.
bool is_embedded_page_uri(std::string_view uri);

}  // namespace quornvale_desktop_lib::platform
