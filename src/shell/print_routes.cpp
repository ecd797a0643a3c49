// Receipt printing. The handlers take no lock and touch no API state: a print waits only on
// the spooler, and two requests at once become two separate jobs.
#include "shell/print_routes.h"

#include <utility>

#include "api/error.h"
#include "base/text.h"
#include "json/body.h"
#include "json/writer.h"
#include "shell/print_stream.h"

namespace zelmor::shell {

namespace {

http::Response ok_answer() { return http::Response::json(200, R"({"ok":true})"); }

// Keys in byte order: "error" before "ok".
http::Response failure_answer(std::string_view text) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("error", text);
  w.member("ok", false);
  w.end_object();
  return http::Response::json(200, std::move(out));
}

using PrintHandler = http::Response (*)(platform::Spooler&, const wire::PrintReq&);

// A POST route over a PrintReq body, refused the way the API's JSON routes refuse a body: the
// content type before the body is read, then its size, its reading and its decoding.
http::Endpoint print_route(std::shared_ptr<platform::Spooler> spooler, PrintHandler handler) {
  return [spooler = std::move(spooler), handler](http::Request& req) -> http::Step {
    if (!json::is_json_content_type(req.headers.get("content-type"))) {
      return api::rejection_error({json::RejectionKind::kNotJson, std::string(json::kNotJsonText)})
          .response();
    }
    return http::ReadBody{[spooler, handler](http::Request& r) -> http::Response {
                            if (r.body_state == http::BodyState::kTooLarge) {
                              return http::Response::text(
                                  413, "Failed to buffer the request body: length limit exceeded");
                            }
                            if (r.body_state != http::BodyState::kRead) {
                              return http::Response::text(
                                  400, "Failed to buffer the request body: " + r.body_error);
                            }
                            auto decoded = json::read_json_body<wire::PrintReq>(r.body);
                            if (!decoded)
                              return api::rejection_error(std::move(decoded.error())).response();
                            return handler(*spooler, *decoded);
                          },
                          http::kBodyLimit};
  };
}

// The answer's text for a failed job: the step's own words, with the system's text after them;
// for a failure the spooler knows by name, its cause in the cashier's words first and the
// system's text as the detail.
std::string print_failure_text(const platform::SpoolFailure& failure) {
  using platform::SpoolStep;
  if (!failure.cause.empty()) {
    const char* opening = failure.step == SpoolStep::kOpenPrinter
                              ? "no se pudo abrir la impresora: "
                              : "no se pudo imprimir: ";
    return opening + failure.cause + " — detalle: " + failure.system_text;
  }
  switch (failure.step) {
    case SpoolStep::kOpenPrinter:
      return "no se pudo abrir la impresora: " + failure.system_text;
    case SpoolStep::kStartDocument:
      return "StartDocPrinter falló (¿impresora offline?)";
    case SpoolStep::kStartPage:
      return "StartPage: " + failure.system_text;
    case SpoolStep::kWrite:
      return "WritePrinter: " + failure.system_text;
    case SpoolStep::kEndPage:
      return "EndPage: " + failure.system_text;
  }
  return failure.system_text;
}

}  // namespace

http::Response print_raw(platform::Spooler& spooler, const wire::PrintReq& req,
                         const std::vector<std::string>& lines, bool drawer, bool cut) {
  if (base::trim(req.printer).empty()) return failure_answer(kNoPrinterText);
  const std::string stream = build_print_stream(
      lines,
      {.mode = printer_mode(req.codepage), .narrow = req.narrow, .drawer = drawer, .cut = cut});
  std::expected<void, platform::SpoolFailure> sent =
      spooler.print_raw(req.printer, kPrintDocumentName, stream);
  if (!sent) return failure_answer(print_failure_text(sent.error()));
  return ok_answer();
}

http::Response handle_list_printers(platform::Spooler& spooler) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.member("printers", spooler.printer_names());
  w.end_object();
  return http::Response::json(200, std::move(out));
}

http::Response handle_print_ticket(platform::Spooler& spooler, const wire::PrintReq& req) {
  return print_raw(spooler, req, req.lines, req.drawer, req.cut);
}

http::Response handle_print_test_page(platform::Spooler& spooler, const wire::PrintReq& req) {
  return print_raw(spooler, req, test_page_lines(), req.drawer, req.cut);
}

http::Response handle_open_drawer(platform::Spooler& spooler, const wire::PrintReq& req) {
  return print_raw(spooler, req, {}, true, false);
}

// A spooler may take seconds to connect or to answer: each call on a thread of its own, never
// on a worker a sale needs.
void build_print_routes(http::Router& router, std::shared_ptr<platform::Spooler> spooler) {
  using http::Method;
  constexpr auto kOwn = http::Placement::kOwnThread;
  router.add(
      Method::kGet, "/api/print/printers",
      [spooler](http::Request&) -> http::Step { return handle_list_printers(*spooler); }, kOwn);
  router.add(Method::kPost, "/api/print/ticket", print_route(spooler, handle_print_ticket), kOwn);
  router.add(Method::kPost, "/api/print/test", print_route(spooler, handle_print_test_page), kOwn);
  router.add(Method::kPost, "/api/print/drawer", print_route(spooler, handle_open_drawer), kOwn);
}

}  // namespace zelmor::shell
