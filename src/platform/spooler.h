// The printer spooler as the print routes see it: the printers it knows, and raw documents
// handed to it unchanged. The routes run on the server's worker threads and call a spooler
// synchronously from several of them at once; an implementation keeps no connection shared
// between calls.
//
//   std::expected<void, SpoolFailure> sent = spooler.print_raw("Ticketera", "Ticket", bytes);
//   if (!sent) report(sent.error().step, sent.error().system_text);
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zelmor::platform {

// The steps of one raw job, in the order they are taken; the first that fails ends the job.
enum class SpoolStep {
  kOpenPrinter,    // reach the spooler and find the printer by its name
  kStartDocument,  // the printer takes a new job
  kStartPage,      // the job's document starts, its data given as raw bytes
  kWrite,          // the bytes, in one write
  kEndPage,        // the document is complete and the printer took it
};

struct SpoolFailure {
  SpoolStep step = SpoolStep::kOpenPrinter;
  // The system's message for the failure, a blank and its code in parentheses as "0x" and
  // eight upper-case hex digits; the code alone when the system has no message.
  std::string system_text;
  // What went wrong in the cashier's words, for the failures a spooler knows by name (one of
  // the k...Cause texts below); empty when the system's text is all there is.
  std::string cause;

  friend bool operator==(const SpoolFailure&, const SpoolFailure&) = default;
};

inline constexpr std::string_view kNoSuchPrinterCause = "no existe una impresora con ese nombre";
inline constexpr std::string_view kSpoolerDownCause =
    "el servicio de impresión (CUPS) no responde";
// A queue that is stopped (disabled, or stopped by a failing printer), refuses jobs, or whose
// printer is offline: a job given to it would wait and print later, drawer pulse and all.
inline constexpr std::string_view kPrinterStoppedCause =
    "la impresora está detenida o desconectada";

class Spooler {
 public:
  virtual ~Spooler() = default;

  // The names of the printers the spooler knows, in its order, without empty names or names
  // that are not UTF-8. Empty when the spooler cannot be reached.
  virtual std::vector<std::string> printer_names() = 0;

  // Sends `bytes` as one raw document called `document` to the printer named exactly
  // `printer` (never a command line: the name only ever reaches the spooler's own calls).
  // Succeeds once the printer has taken the whole document, not once it is on paper. On
  // failure, whatever the step, nothing is left behind: a job the spooler took and did not
  // hand to the printer is withdrawn, so it never prints (nor opens the drawer) later, and the
  // printer is let go.
  virtual std::expected<void, SpoolFailure> print_raw(std::string_view printer,
                                                      std::string_view document,
                                                      std::string_view bytes) = 0;
};

}  // namespace zelmor::platform
