// GTK and WebKitGTK stay inside this file. GTK may only be used from the thread running its
// main loop, so a command from a server thread becomes an idle task on the default main
// context (g_idle_add is safe from any thread), and the fullscreen question waits on a
// future that the task fulfils.
//
// The loop is a GtkApplication's: registered under the program's id on the session bus, it is
// the one instance of that id, and a later start with the same id only activates it (with
// the launcher's start-up id, which lets the window manager give the window the focus).
#include "platform/gtk_window_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <utility>

#include "platform/display_loss.h"
#include "platform/gtk_application.h"

namespace zelmor::platform {

// What the posted tasks share with the host: the window, set on the main thread once it is
// shown and cleared when it is destroyed.
struct GtkWindowHost::Shared {
  std::atomic<GtkWindow*> window{nullptr};
  WindowOptions options;          // set by open(), before the loop runs
  GtkApplication* app = nullptr;  // main thread only, as the rest below
  bool running = false;           // the application's loop runs
  WebKitWebView* view = nullptr;
  GtkDialog* dialog = nullptr;  // the page's dialog while one is open
  bool own_document = false;    // the view shows a document of show_html()

  // What the view is to show: a document of the program's own, or (none) the page. With the
  // window pointer's store under the same lock, a change made while the window is being built
  // is either read by the building or posted after it.
  std::mutex wanted_mutex;
  std::optional<std::string> wanted;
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

// The application ends its loop once its last window is gone.
void on_destroy(GtkWidget*, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  shared->window.store(nullptr);
  shared->view = nullptr;
}

// Loads what the view is to show (main thread).
void show_wanted(Shared* shared, const std::optional<std::string>& html) {
  if (shared->view == nullptr) return;
  shared->own_document = html.has_value();
  if (html) {
    webkit_web_view_load_html(shared->view, html->c_str(), nullptr);
  } else {
    webkit_web_view_load_uri(shared->view, shared->options.url.c_str());
  }
}

// Hands the latest wanted content to the main loop, once there is a window to show it in.
void want(const std::shared_ptr<Shared>& shared, std::optional<std::string> html) {
  bool built = false;
  {
    std::scoped_lock lock(shared->wanted_mutex);
    shared->wanted = std::move(html);
    built = shared->window.load() != nullptr;
  }
  if (!built) return;  // the window, once built, shows it
  post(shared, [shared](GtkWindow*) {
    std::optional<std::string> now;
    {
      std::scoped_lock lock(shared->wanted_mutex);
      now = shared->wanted;
    }
    show_wanted(shared.get(), now);
  });
}

// The web view's error page (in English, naming the address) is never shown: the program says
// in its own words what is wrong. A load that gave way to another is no failure.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  if (!shared->own_document && shared->options.on_page_failed) shared->options.on_page_failed();
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  if (event == WEBKIT_LOAD_FINISHED && !shared->own_document && shared->options.on_page_loaded) {
    shared->options.on_page_loaded();
  }
}

// The page's process ended on its own (a crash, or the system's memory limit): the view keeps
// its last picture and answers nothing until whoever runs the window shows something again.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || shared->view == nullptr) return;
  std::fprintf(stderr, "aviso: el proceso de la página terminó (%s)\n",
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "sin memoria" : "falla");
  if (shared->options.on_page_ended) shared->options.on_page_ended();
}

// The buttons of a document of the program's own; the page served by the program posts
// nothing that is heard.
void on_retry_message(WebKitUserContentManager*, gpointer, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  if (shared->own_document && shared->options.on_retry) shared->options.on_retry();
}

void on_close_message(WebKitUserContentManager*, gpointer, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  if (shared->own_document && shared->options.on_close) shared->options.on_close();
}

void listen_to(WebKitWebView* view, const std::string& handler, GCallback callback,
               Shared* shared) {
  if (handler.empty()) return;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  const std::string signal = "script-message-received::" + handler;
  g_signal_connect(manager, signal.c_str(), callback, shared);
  webkit_user_content_manager_register_script_message_handler(manager, handler.c_str());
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
  if (!shared->running) return G_SOURCE_CONTINUE;
  g_application_quit(G_APPLICATION(shared->app));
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
  gtk_window_set_title(GTK_WINDOW(box), shared->options.title.c_str());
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

// The window, on the first activation (main thread).
void build_window(Shared* shared) {
  const WindowOptions& options = shared->options;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_application(window, shared->app);
  gtk_window_set_title(window, options.title.c_str());
  gtk_window_set_default_size(window, options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.min_width;
  hints.min_height = options.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  set_icon(window, options.icon_png);
  if (!options.startup_id.empty()) gtk_window_set_startup_id(window, options.startup_id.c_str());
  if (options.fullscreen) gtk_window_fullscreen(window);

  GtkWidget* view = make_web_view(options.web_data_dir);
  shared->view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), shared);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), shared);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), shared);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), shared);
  listen_to(shared->view, options.retry_handler, G_CALLBACK(on_retry_message), shared);
  listen_to(shared->view, options.close_handler, G_CALLBACK(on_close_message), shared);
  gtk_container_add(GTK_CONTAINER(widget), view);

  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), shared);
  gtk_widget_show_all(widget);
  std::optional<std::string> html;
  {
    std::scoped_lock lock(shared->wanted_mutex);
    html = shared->wanted;
    shared->window.store(window);
  }
  show_wanted(shared, html);
  if (options.on_shown) options.on_shown();
}

// The first activation builds the window; a later one (a second start of the program) raises
// and focuses it.
void on_activate(GApplication*, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  if (GtkWindow* window = shared->window.load()) {
    gtk_window_present(window);
    return;
  }
  build_window(shared);
}

}  // namespace

GtkWindowHost::GtkWindowHost() : shared_(std::make_shared<Shared>()) {}

GtkWindowHost::~GtkWindowHost() {
  if (shared_->app != nullptr) g_object_unref(shared_->app);
}

std::expected<GtkApplication*, std::string> claim_application(const WindowOptions& options) {
  g_set_prgname(options.program_name.c_str());
  g_set_application_name(options.title.c_str());
  // The class is given as the toolkit's own option: set any other way before the display is
  // open, it is replaced by one made from the program's name, and set after, it misses the
  // hidden window that leads the program's windows.
  std::string name = options.program_name;
  std::string class_option = "--class=" + options.program_class;
  char* args[] = {name.data(), class_option.data(), nullptr};
  int arg_count = 2;
  char** argv = args;
  if (!gtk_init_check(&arg_count, &argv)) {
    return std::unexpected("no se pudo abrir la pantalla (DISPLAY/WAYLAND_DISPLAY)");
  }
  watch_display_loss();

  GtkApplication* app =
      gtk_application_new(options.app_id.c_str(),
                          options.unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
  if (app == nullptr) {
    return std::unexpected("identificador de programa inválido: " + options.app_id);
  }
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
    std::string why = error != nullptr ? error->message : "sin motivo";
    g_clear_error(&error);
    g_object_unref(app);
    return std::unexpected("no se pudo registrar el programa en la sesión: " + why);
  }
  if (g_application_get_is_remote(G_APPLICATION(app))) {
    // Run as the first one's remote: it activates that one, sees the message leave and leaves
    // the bus again, which a bare activation leaves undone (GLib warns of it).
    g_application_run(G_APPLICATION(app), 0, nullptr);
    g_object_unref(app);
    return nullptr;
  }
  return app;
}

std::expected<bool, std::string> GtkWindowHost::open(const WindowOptions& options) {
  shared_->options = options;
  std::expected<GtkApplication*, std::string> app = claim_application(options);
  if (!app) return std::unexpected(app.error());
  if (*app == nullptr) return false;
  g_signal_connect(*app, "activate", G_CALLBACK(on_activate), shared_.get());
  shared_->app = *app;
  return true;
}

void GtkWindowHost::run() {
  if (shared_->app == nullptr) return;
  shared_->running = true;
  g_application_run(G_APPLICATION(shared_->app), 0, nullptr);
  shared_->running = false;
}

void GtkWindowHost::quit() {
  // The host outlives the loop, and with it every task posted here.
  g_idle_add(quit_loop, shared_.get());
}

void GtkWindowHost::show_html(std::string html) { want(shared_, std::move(html)); }

void GtkWindowHost::show_page() { want(shared_, std::nullopt); }

void GtkWindowHost::present(std::string startup_id) {
  post(shared_, [id = std::move(startup_id)](GtkWindow* window) {
    if (!id.empty()) gtk_window_set_startup_id(window, id.c_str());
    gtk_window_present(window);
  });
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
