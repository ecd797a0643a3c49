// The receipt printing routes the till page calls: the printer list, a receipt, the test page
// and the cash drawer alone. They sit among the shell's routes: outside the API's layers (no
// CORS, no cache-control) and without a session, but behind the service's Origin/Host guard,
// so a page of another site can neither print nor open the drawer.
//
//   GET  /api/print/printers  {"printers":[names]}; [] when the spooler cannot be reached
//   POST /api/print/ticket    PrintReq: its lines, with its drawer and cut
//   POST /api/print/test      PrintReq: the test page instead of its lines
//   POST /api/print/drawer    PrintReq: no lines, the drawer pulse, no cut
//
// The POST routes read their body as the API's JSON routes do (415, 413, 400, 422 with the
// same texts) and then answer 200 with {"ok":true} or {"error":<text>,"ok":false}, whatever
// happened at the printer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"
#include "http/router.h"
#include "platform/spooler.h"
#include "wire/print_records.h"

namespace zelmor::shell {

// The spooler's name for every job.
inline constexpr std::string_view kPrintDocumentName = "Ticket Zelmor POS";
inline constexpr std::string_view kNoPrinterText = "elige una impresora primero";

// Prints `lines` on the request's printer in the request's mode and font, with the given
// drawer and cut. A printer name that is empty once trimmed is refused without asking the
// spooler; otherwise the name goes to the spooler exactly as sent.
http::Response print_raw(platform::Spooler& spooler, const wire::PrintReq& req,
                         const std::vector<std::string>& lines, bool drawer, bool cut);

http::Response handle_list_printers(platform::Spooler& spooler);
http::Response handle_print_ticket(platform::Spooler& spooler, const wire::PrintReq& req);
http::Response handle_print_test_page(platform::Spooler& spooler, const wire::PrintReq& req);
http::Response handle_open_drawer(platform::Spooler& spooler, const wire::PrintReq& req);

// Adds the four routes to `router`, in the order above.
void build_print_routes(http::Router& router, std::shared_ptr<platform::Spooler> spooler);

}  // namespace zelmor::shell
