// The spooler on CUPS: the queues of the CUPS server this user's programs print to (the
// CUPS_SERVER environment variable, client.conf, or the local scheduler), and raw jobs that
// reach the printer byte for byte, with no filter in between.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spooler.h"

namespace zelmor::platform {

class CupsSpooler final : public Spooler {
 public:
  // Destinations without their instances (an instance is a set of options for a queue, not a
  // printer of its own).
  std::vector<std::string> printer_names() override;

  // The steps on one connection of its own: the queue looked up (kOpenPrinter), a job created
  // (kStartDocument), its one document started as raw data (kStartPage), written in one go
  // (kWrite) and finished (kEndPage). A job whose document did not finish is cancelled.
  std::expected<void, SpoolFailure> print_raw(std::string_view printer, std::string_view document,
                                              std::string_view bytes) override;
};

}  // namespace zelmor::platform
