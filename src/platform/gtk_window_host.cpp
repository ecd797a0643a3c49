// GTK and WebKitGTK stay inside this file. GTK may only be used from the thread running its
// main loop, so a command from a server thread becomes an idle task on the default main
// context (g_idle_add is safe from any thread), and the fullscreen question waits on a
// future that the task fulfils.
#include "platform/gtk_window_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <utility>

namespace zelmor::platform {

// What the posted tasks share with the host: the window, set on the main thread once it is
// shown and cleared when it is destroyed.
struct GtkWindowHost::Shared {
  std::atomic<GtkWindow*> window{nullptr};
  std::string title;              // the page's dialogs carry it too; set before the loop runs
  GtkDialog* dialog = nullptr;    // the page's dialog while one is open (main thread only)
};

namespace {

using Shared = GtkWindowHost::Shared;

struct Task {
  std::shared_ptr<Shared> shared;
  std::function<void(GtkWindow*)> run;
};

gboolean run_task(gpointer data) {
  auto* task = static_cast<Task*>(data);
  if (GtkWindow* window = task->shared->window.load()) task->run(window);
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

// Hands `run` to the main loop; false when there is no window to run it on.
bool post(const std::shared_ptr<Shared>& shared, std::function<void(GtkWindow*)> run) {
  if (shared->window.load() == nullptr) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task{shared, std::move(run)}, delete_task);
  return true;
}

void on_destroy(GtkWidget*, gpointer data) {
  static_cast<Shared*>(data)->window.store(nullptr);
  gtk_main_quit();
}

void set_icon(GtkWindow* window, std::string_view png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                         png.size(), nullptr);
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  if (written && closed) {
    if (GdkPixbuf* full = gdk_pixbuf_loader_get_pixbuf(loader)) {
      GdkPixbuf* icon = gdk_pixbuf_scale_simple(full, 32, 32, GDK_INTERP_BILINEAR);
      if (icon != nullptr) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
      }
    }
  }
  g_object_unref(loader);
}

gboolean quit_loop(gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  if (shared->dialog != nullptr) gtk_dialog_response(shared->dialog, GTK_RESPONSE_CANCEL);
  // Asked before the loop runs: tried again once it does.
  if (gtk_main_level() == 0) return G_SOURCE_CONTINUE;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// The page's alert() and confirm() in the program's own words, in place of the web view's
// box titled with the page's address and labelled in English. Prompts and the leave-page
// question keep the web view's box.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* request, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(request);
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  if (!confirm && type != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* box = gtk_message_dialog_new(
      GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
      webkit_script_dialog_get_message(request));
  GtkDialog* dialog = GTK_DIALOG(box);
  gtk_window_set_title(GTK_WINDOW(box), shared->title.c_str());
  if (confirm) gtk_dialog_add_button(dialog, "_Cancelar", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(dialog, "_Aceptar", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(dialog, GTK_RESPONSE_OK);
  shared->dialog = dialog;
  const int response = gtk_dialog_run(dialog);
  shared->dialog = nullptr;
  if (confirm) webkit_script_dialog_confirm_set_confirmed(request, response == GTK_RESPONSE_OK);
  gtk_widget_destroy(box);
  return TRUE;
}

// A web view whose storage lives under `dir` instead of the toolkit's default folders, so
// the page's local storage stays with the program's data.
GtkWidget* make_web_view(const std::filesystem::path& dir) {
  const std::string data = dir.string();
  const std::string cache = (dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  return view;
}

}  // namespace

GtkWindowHost::GtkWindowHost() : shared_(std::make_shared<Shared>()) {}

GtkWindowHost::~GtkWindowHost() = default;

std::expected<void, std::string> GtkWindowHost::run(const WindowOptions& options) {
  g_set_prgname(options.app_id.c_str());
  g_set_application_name(options.title.c_str());
  gdk_set_program_class(options.title.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("no se pudo abrir la pantalla (DISPLAY/WAYLAND_DISPLAY)");
  }

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.min_width;
  hints.min_height = options.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_icon(window, options.icon_png);

  shared_->title = options.title;
  GtkWidget* view = make_web_view(options.web_data_dir);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), shared_.get());
  gtk_container_add(GTK_CONTAINER(widget), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), options.url.c_str());

  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), shared_.get());
  gtk_widget_show_all(widget);
  shared_->window.store(window);
  gtk_main();
  return {};
}

void GtkWindowHost::quit() {
  // The host outlives the loop, and with it every task posted here.
  g_idle_add(quit_loop, shared_.get());
}

bool GtkWindowHost::has_window() const { return shared_->window.load() != nullptr; }

bool GtkWindowHost::minimize() {
  return post(shared_, [](GtkWindow* window) { gtk_window_iconify(window); });
}

std::optional<bool> GtkWindowHost::is_fullscreen(std::chrono::milliseconds timeout) {
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> reply = answer->get_future();
  bool posted = post(shared_, [answer](GtkWindow* window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    answer->set_value(surface != nullptr &&
                      (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  });
  if (!posted || reply.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  try {
    return reply.get();
  } catch (const std::future_error&) {  // the window went away before the task ran
    return std::nullopt;
  }
}

bool GtkWindowHost::set_fullscreen(bool on) {
  return post(shared_, [on](GtkWindow* window) {
    if (on) {
      gtk_window_fullscreen(window);
    } else {
      gtk_window_unfullscreen(window);
    }
  });
}

}  // namespace zelmor::platform
