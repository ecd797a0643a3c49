// The spooler on CUPS: the queues of the CUPS server this user's programs print to (the
// CUPS_SERVER environment variable, client.conf, or the local scheduler), and raw jobs that
// reach the printer byte for byte, with no filter in between.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/spooler.h"

namespace zelmor::platform {

// How long one call of the spooler may take in all, every request to the scheduler included:
// a scheduler that stopped answering is said to be down once it has passed.
inline constexpr std::chrono::seconds kCupsCallBudget{10};

class CupsSpooler final : public Spooler {
 public:
  // The scheduler's queues (printers and classes) by name, as it lists them; empty when it
  // does not answer within kCupsCallBudget.
  std::vector<std::string> printer_names() override;

  // On one connection of its own, within kCupsCallBudget: the queue looked up (kOpenPrinter),
  // found ready (not stopped, accepting jobs, its printer not offline) and given a job
  // (kStartDocument), the job's one document started as raw data (kStartPage), written in one
  // go (kWrite) and finished, then followed until the printer has it (kEndPage: the job
  // completed). A job the printer does not take in that time (the queue stopped meanwhile, the
  // printer went offline, the job is held) is cancelled, as is one whose document did not
  // finish. A scheduler that does not answer in time is kSpoolerDownCause, never "no such
  // printer".
  std::expected<void, SpoolFailure> print_raw(std::string_view printer, std::string_view document,
                                              std::string_view bytes) override;
};

}  // namespace zelmor::platform
