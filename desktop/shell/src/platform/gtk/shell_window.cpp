#include "platform/gtk/shell_window.hpp"

#include "drawing_policy.hpp"
#include "json.hpp"
#include "log.hpp"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace quornvale_desktop_lib::platform {
namespace {

using quornvale_core::Error;
using quornvale_core::Result;

constexpr const char* kHandlerName = "quornvale";
constexpr std::size_t kMaxHeld = 16;

bool is_trigger_event(std::string_view event) { return event == "connect-url" || event == "selftest"; }

auto logger() { return quornvale_core::log::logger("quornvale_desktop_lib"); }

// Every size of the application icon, for the window manager to pick from.
void set_icons(GtkWindow* window, std::span<const IconImage> icons) {
  GList* pixbufs = nullptr;
  for (const auto& image : icons) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(image.png.data(), static_cast<gssize>(image.png.size()), nullptr);
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr)) {
      pixbufs = g_list_append(pixbufs, pixbuf);
    }
    g_object_unref(stream);
  }
  gtk_window_set_icon_list(window, pixbufs);
  g_list_free_full(pixbufs, g_object_unref);
}

// The window's own settings: size limits, placement, frame, stacking and taskbar.
void apply_window_settings(GtkWindow* window, const WindowConfig& config, std::span<const IconImage> icons) {
  gtk_window_set_title(window, std::string(config.title).c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  if (config.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_keep_above(window, config.always_on_top);
  if (config.all_workspaces) gtk_window_stick(window);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  set_icons(window, icons);
  if (config.transparent) {
    // An RGBA visual lets a compositing window manager show what lies behind the panel.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)))) {
      gtk_widget_set_visual(GTK_WIDGET(window), visual);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }
}

// Whether the machine has a GPU's render device.
bool has_render_device() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// GL's renderer name, from a GL context of GDK's on a window that is never shown; none when GL
// cannot be used.
std::optional<std::string> gl_renderer() {
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.width = 1;
  attributes.height = 1;
  GdkWindow* window = gdk_window_new(nullptr, &attributes, 0);
  GError* error = nullptr;
  std::optional<std::string> name;
  GdkGLContext* context = gdk_window_create_gl_context(window, &error);
  if (context && gdk_gl_context_realize(context, &error)) {
    gdk_gl_context_make_current(context);
    if (const GLubyte* text = glGetString(GL_RENDERER)) name = reinterpret_cast<const char*>(text);
    gdk_gl_context_clear_current();
  }
  if (error) g_error_free(error);
  if (context) g_object_unref(context);
  gdk_window_destroy(window);
  return name;
}

// Chosen once for every web view of the process, and logged.
Drawing machine_drawing() {
  static const Drawing chosen = [] {
    const char* requested = std::getenv(kDrawingVariable);
    const auto choice = choose_drawing(requested ? std::optional<std::string_view>(requested) : std::nullopt,
                                       has_render_device(), gl_renderer);
    logger()->info("web views draw {} ({})", choice.drawing == Drawing::cpu ? "on the CPU" : "by WebKit's own policy",
                   choice.reason);
    return choice.drawing;
  }();
  return chosen;
}

WebKitWebView* create_web_view(WebKitWebContext* web_context, WebKitWebView* related,
                               WebKitUserContentManager* content) {
  WebKitSettings* settings = webkit_settings_new();
  apply_drawing_policy(settings);
  auto* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                                      "user-content-manager", content, nullptr)
                                       : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings",
                                                      settings, "user-content-manager", content, nullptr));
  g_object_unref(settings);
  return view;
}

// Drawn on the CPU, WebKit lays each update over the picture it drew before, replacing it only
// where the update is opaque: over a clear background the translucent panel would let every
// earlier picture show through. There a transparent window draws over black; see-through needs
// WebKit's own drawing, whose GL costs far more where GL is software.
bool draws_over_black(const WindowConfig& config) { return config.transparent && machine_drawing() == Drawing::cpu; }

void apply_view_settings(WebKitWebView* view, const WindowConfig& config) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (config.transparent) {
    const bool black = draws_over_black(config);
    const GdkRGBA backdrop{0, 0, 0, black ? 1.0 : 0.0};
    webkit_web_view_set_background_color(view, &backdrop);
    if (black) logger()->info("{} window: drawn on the CPU over black, cut to its panel's shape", config.label);
  }
}

// The panel's rounded rectangle as the pixels wholly inside it: a pixel that the panel's edge
// covers only in part would show the black that it is drawn over.
cairo_region_t* panel_region(int width, int height, int radius) {
  radius = std::min({radius, width / 2, height / 2});
  const cairo_rectangle_int_t middle{0, radius, width, height - 2 * radius};
  cairo_region_t* region = cairo_region_create_rectangle(&middle);
  for (int row = 0; row < radius; ++row) {
    // A pixel is inside when its corner farthest from the arc's centre is.
    const double rise = radius - row;
    const int inset = static_cast<int>(std::ceil(radius - std::sqrt(radius * radius - rise * rise)));
    for (const int y : {row, height - 1 - row}) {
      const cairo_rectangle_int_t line{inset, y, width - 2 * inset, 1};
      cairo_region_union_rectangle(region, &line);
    }
  }
  return region;
}

// The answer of one bridge message: a JSON text handed back to the page's promise.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const std::string& text) {
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

void apply_drawing_policy(WebKitSettings* settings) {
  if (machine_drawing() == Drawing::cpu) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

bool is_embedded_page_uri(std::string_view uri) {
  return uri.starts_with(std::string(kPageOrigin) + "/");
}

ShellWindow::ShellWindow(const WindowConfig& config, WebKitWebContext* web_context, WebKitWebView* related,
                         std::span<const IconImage> icons, MessageHandler handler)
    : label_(config.label), on_message_(std::move(handler)) {
  // Create.
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  apply_window_settings(GTK_WINDOW(window_), config, icons);

  // Attach the bridge: one content manager per view, so a message names its window.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::quornvale", G_CALLBACK(on_message), this);

  view_ = create_web_view(web_context, related, content);
  g_object_ref_sink(view_);
  g_object_unref(content);
  apply_view_settings(view_, config);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  if (draws_over_black(config) && config.corner_radius > 0) {
    // Cut before it maps, and anew with every size and scale, so that none of the black shows
    // outside the panel's rounded corners.
    corner_radius_ = config.corner_radius;
    g_signal_connect(window_, "size-allocate", G_CALLBACK(on_size_allocate), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  // A hidden window exists on the display too, so that it can be found and placed before it shows.
  gtk_widget_realize(window_);

  webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "/" + std::string(config.page)).c_str());
  if (config.visible) gtk_widget_show(window_);
}

ShellWindow::~ShellWindow() {
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(view_);
  g_object_unref(window_);
}

bool ShellWindow::shows_embedded_page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri && is_embedded_page_uri(uri);
}

gboolean ShellWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                 gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  std::string message;
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    message = text;
    g_free(text);
  }
  window->on_message_(*window, std::move(message), [pending](std::string answer) { pending->answer(answer); });
  return TRUE;
}

// Navigation stays on the embedded pages: anything else, and every new window, is refused.
gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && is_embedded_page_uri(uri)) return FALSE;
    logger()->warn("navigation away from the application's pages refused");
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void ShellWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_STARTED) return;
  auto* window = static_cast<ShellWindow*>(self);
  window->listening_.clear();
  window->ever_listened_.clear();
}

gboolean ShellWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                                gpointer self) {
  auto* window = static_cast<ShellWindow*>(self);
  logger()->error("{} window: web process ended ({}); reloading", window->label_, static_cast<int>(reason));
  webkit_web_view_reload(view);
  return TRUE;
}

void ShellWindow::on_size_allocate(GtkWidget*, GdkRectangle*, gpointer self) {
  static_cast<ShellWindow*>(self)->cut_to_panel();
}

void ShellWindow::on_scale_factor(GObject*, GParamSpec*, gpointer self) {
  static_cast<ShellWindow*>(self)->cut_to_panel();
}

// GDK scales the region, given in logical pixels, to the window's own: a new scale needs it again.
void ShellWindow::cut_to_panel() {
  const Cut cut{gtk_widget_get_allocated_width(window_), gtk_widget_get_allocated_height(window_), scale_factor()};
  // Every relayout allocates; only a new size or scale is worth a request to the X server.
  if (cut_ == cut) return;
  cut_ = cut;
  cairo_region_t* region = panel_region(cut.width, cut.height, corner_radius_);
  gtk_widget_shape_combine_region(window_, region);
  cairo_region_destroy(region);
}

void ShellWindow::listen(const std::string& event) {
  ++listening_[event];
  ever_listened_[event] = true;
  // Held trigger events go out in their order, now that the page listens.
  std::deque<std::pair<std::string, std::string>> keep;
  for (auto& [held_event, payload] : held_) {
    if (held_event == event) {
      dispatch(held_event, payload);
    } else {
      keep.emplace_back(std::move(held_event), std::move(payload));
    }
  }
  held_ = std::move(keep);
}

void ShellWindow::unlisten(const std::string& event) {
  if (auto it = listening_.find(event); it != listening_.end() && --it->second <= 0) listening_.erase(it);
}

void ShellWindow::deliver(const std::string& event, const std::string& payload_json) {
  if (listening_.count(event)) return dispatch(event, payload_json);
  if (is_trigger_event(event) && !ever_listened_.count(event) && held_.size() < kMaxHeld) {
    held_.emplace_back(event, payload_json);
  }
}

void ShellWindow::dispatch(const std::string& event, const std::string& payload_json) {
  std::string script = "window.__quornvaleShell&&window.__quornvaleShell.event(";
  quornvale_core::json::append_string(script, event);
  script += ",";
  script += payload_json;
  script += ")";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

int ShellWindow::scale_factor() const { return std::max(gtk_widget_get_scale_factor(window_), 1); }

Result<void> ShellWindow::set_size(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 || width > 1e5 || height > 1e5) {
    return Error("invalid window size");
  }
  gtk_window_resize(gtk_window(), static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
  return {};
}

Result<void> ShellWindow::hide() {
  gtk_widget_hide(window_);
  return {};
}

Result<void> ShellWindow::show() {
  gtk_widget_show(window_);
  return {};
}

Result<void> ShellWindow::set_focus() {
  gtk_window_present(gtk_window());
  return {};
}

Result<bool> ShellWindow::is_visible() { return static_cast<bool>(gtk_widget_get_visible(window_)); }

Result<PhysicalSize> ShellWindow::outer_size() {
  const int scale = scale_factor();
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  if (gdk_window && gtk_widget_get_mapped(window_)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_window, &frame);
    return PhysicalSize{frame.width * scale, frame.height * scale};
  }
  int width = 0;
  int height = 0;
  gtk_window_get_size(gtk_window(), &width, &height);
  return PhysicalSize{width * scale, height * scale};
}

Result<void> ShellWindow::set_position(std::int32_t x, std::int32_t y) {
  const int scale = scale_factor();
  gtk_window_move(gtk_window(), x / scale, y / scale);
  return {};
}

Result<void> ShellWindow::set_always_on_top(bool on) {
  gtk_window_set_keep_above(gtk_window(), on);
  return {};
}

// The X11 desktop has no way to keep a window out of screen captures.
Result<void> ShellWindow::set_content_protected(bool) { return {}; }

Result<void> ShellWindow::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (!pointer) return Error("no pointer to drag the window with");
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(gtk_window(), 1, x, y, GDK_CURRENT_TIME);
  return {};
}

Result<void> ShellWindow::close() {
  gtk_window_close(gtk_window());
  return {};
}

}  // namespace quornvale_desktop_lib::platform
