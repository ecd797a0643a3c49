// CUPS behind the spooler interface. Each call opens its own connection: the library's
// per-thread default connection would outlive the request on the server's worker thread, and
// an http_t must not be shared between threads.
#include "platform/cups_spooler.h"

#include <cups/cups.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/best_effort.h"
#include "base/text.h"

namespace zelmor::platform {

namespace {

// A connect to a scheduler that does not answer gives up after this long; a request that
// stalls on an open connection, after the I/O timeout.
constexpr int kConnectTimeoutMs = 5000;
constexpr double kIoTimeoutSeconds = 30.0;

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct DestsFree {
  int count = 0;
  void operator()(cups_dest_t* dests) const { cupsFreeDests(count, dests); }
};

// The connection, or the system's error of the attempt (errno value). Made unconnected first
// so that the attempt's own error can be read back.
std::expected<Connection, int> connect() {
  Connection http(
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr));
  if (!http) return std::unexpected(errno != 0 ? errno : ENOMEM);
  if (httpReconnect2(http.get(), kConnectTimeoutMs, nullptr) != 0) {
    return std::unexpected(httpError(http.get()));
  }
  httpSetTimeout(http.get(), kIoTimeoutSeconds, nullptr, nullptr);
  return http;
}

std::string system_text(const char* message, uint32_t code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  if (message == nullptr || *message == '\0') return hex;
  return std::string(message) + " (" + hex + ")";
}

// The cashier's words for the CUPS statuses a shop meets: a queue name that is not there,
// a scheduler that cannot be reached, a queue stopped or refusing jobs.
std::string cause_of(ipp_status_t status) {
  switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
      return std::string(kNoSuchPrinterCause);
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
      return std::string(kSpoolerDownCause);
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED:
      return std::string(kPrinterRefusesCause);
    default:
      return {};
  }
}

// The last failure of this thread's CUPS calls, in the library's text and in the cashier's.
SpoolFailure last_cups_failure(SpoolStep step) {
  const ipp_status_t status = cupsLastError();
  return {step, system_text(cupsLastErrorString(), static_cast<uint32_t>(status)),
          cause_of(status)};
}

// Withdraws a job whose document never completed, so that it does not wait at the scheduler
// for data that will not come. On a connection of its own: the job's connection may be in the
// middle of a request that failed.
void cancel_job(const std::string& printer, int job_id) {
  std::expected<Connection, int> http = connect();
  if (!http) return;  // no scheduler to withdraw it from: nothing more can be done
  base::best_effort(cupsCancelJob2(http->get(), printer.c_str(), job_id, 0),
                    "the job's own failure is what the caller hears of");
}

}  // namespace

std::vector<std::string> CupsSpooler::printer_names() {
  std::vector<std::string> names;
  std::expected<Connection, int> http = connect();
  if (!http) return names;
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(http->get(), &dests);
  std::unique_ptr<cups_dest_t, DestsFree> owned(dests, DestsFree{count});
  for (int i = 0; i < count; ++i) {
    const cups_dest_t& d = dests[i];
    if (d.instance != nullptr || d.name == nullptr) continue;
    std::string_view name = d.name;
    if (name.empty() || !base::is_valid_utf8(name)) continue;
    names.emplace_back(name);
  }
  return names;
}

std::expected<void, SpoolFailure> CupsSpooler::print_raw(std::string_view printer_name,
                                                         std::string_view document,
                                                         std::string_view bytes) {
  // The C calls need terminated strings; an embedded NUL would cut the name short and name
  // another queue, so such a name is no queue at all.
  if (printer_name.find('\0') != std::string_view::npos) {
    return std::unexpected(SpoolFailure{
        SpoolStep::kOpenPrinter,
        system_text("The printer or class does not exist.", IPP_STATUS_ERROR_NOT_FOUND),
        std::string(kNoSuchPrinterCause)});
  }
  const std::string printer(printer_name);
  const std::string title(document);

  std::expected<Connection, int> connected = connect();
  if (!connected) {
    const int e = connected.error();
    return std::unexpected(SpoolFailure{SpoolStep::kOpenPrinter,
                                        system_text(std::strerror(e), static_cast<uint32_t>(e)),
                                        std::string(kSpoolerDownCause)});
  }
  http_t* http = connected->get();
  cups_dest_t* dest = cupsGetNamedDest(http, printer.c_str(), nullptr);
  if (dest == nullptr) return std::unexpected(last_cups_failure(SpoolStep::kOpenPrinter));
  cupsFreeDests(1, dest);

  int job_id = cupsCreateJob(http, printer.c_str(), title.c_str(), 0, nullptr);
  if (job_id == 0) return std::unexpected(last_cups_failure(SpoolStep::kStartDocument));

  std::expected<void, SpoolFailure> result;
  if (cupsStartDocument(http, printer.c_str(), job_id, title.c_str(), CUPS_FORMAT_RAW, 1) !=
      HTTP_STATUS_CONTINUE) {
    result = std::unexpected(last_cups_failure(SpoolStep::kStartPage));
  } else if (cupsWriteRequestData(http, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
    result = std::unexpected(last_cups_failure(SpoolStep::kWrite));
  } else if (cupsFinishDocument(http, printer.c_str()) > IPP_STATUS_OK_CONFLICTING) {
    result = std::unexpected(last_cups_failure(SpoolStep::kEndPage));
  }
  if (!result) cancel_job(printer, job_id);
  return result;
}

}  // namespace zelmor::platform
