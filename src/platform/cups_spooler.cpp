// CUPS behind the spooler interface. Each call opens its own connection: the library's
// per-thread default connection would outlive the request on the server's worker thread, and
// an http_t must not be shared between threads.
//
// Every call has one deadline for all it asks the scheduler. The library's own waits are cut
// into short slices, and at the end of each the connection's timeout callback says whether
// time is left; without that callback a stalled scheduler kept a print waiting for minutes
// and the library's own lookups came back as "no such printer". The queue's state is read
// with plain IPP requests for the same reason.
#include "platform/cups_spooler.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <thread>

#include "base/best_effort.h"
#include "base/text.h"

namespace zelmor::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Kept from the budget for withdrawing a job the printer did not take.
constexpr milliseconds kCancelReserve{1500};
// A connection attempt gives up after this long at most.
constexpr milliseconds kConnectLimit{5000};
// The library's waits on a connection, in seconds: the deadline is looked at after each.
constexpr double kWaitSlice = 0.2;
// How often a job is looked at while the printer takes it.
constexpr milliseconds kJobPoll{100};

// The moment a call's requests to the scheduler must be over.
struct Deadline {
  Clock::time_point at;

  bool passed() const { return Clock::now() >= at; }
  // What is left, at least 1 ms (the library reads 0 as "no limit").
  int remaining_ms() const {
    const auto left = std::chrono::duration_cast<milliseconds>(at - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 1, 24 * 3600 * 1000));
  }
};

// The connection's timeout callback: 1 to wait another slice, 0 to give up.
int keep_waiting(http_t*, void* deadline) {
  return static_cast<const Deadline*>(deadline)->passed() ? 0 : 1;
}

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct IppDelete {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Answer = std::unique_ptr<ipp_t, IppDelete>;

// The connection, or the system's error of the attempt (errno value). Made unconnected first
// so that the attempt's own error can be read back. `deadline` must outlive the connection.
std::expected<Connection, int> connect(const Deadline& deadline) {
  Connection http(
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr));
  if (!http) return std::unexpected(errno != 0 ? errno : ENOMEM);
  httpSetTimeout(http.get(), kWaitSlice, keep_waiting, const_cast<Deadline*>(&deadline));
  const int limit = std::min(deadline.remaining_ms(), static_cast<int>(kConnectLimit.count()));
  if (httpReconnect2(http.get(), limit, nullptr) != 0) {
    const int e = httpError(http.get());
    return std::unexpected(e != 0 ? e : ETIMEDOUT);
  }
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
      return std::string(kPrinterStoppedCause);
    default:
      return {};
  }
}

// The last failure of this thread's CUPS calls, in the library's text and in the cashier's. A
// request that got no answer in time is the scheduler not answering, whatever status the
// library made up for it.
SpoolFailure last_cups_failure(SpoolStep step, const Deadline& deadline) {
  const ipp_status_t status = cupsLastError();
  std::string cause = cause_of(status);
  std::string detail = system_text(cupsLastErrorString(), static_cast<uint32_t>(status));
  if (deadline.passed() && cause != kNoSuchPrinterCause) {
    cause = std::string(kSpoolerDownCause);
    // The library's own text for a request it gave up on is often "Success".
    detail = "sin respuesta en " + std::to_string(kCupsCallBudget.count()) + " s; " + detail;
  }
  return {step, std::move(detail), std::move(cause)};
}

// The failure of a request whose answer is `answer` (none when the scheduler gave none): its
// status, or the library's when there was no answer; a missing answer the library has no name
// for is the scheduler not answering.
SpoolFailure request_failure(SpoolStep step, const Answer& answer, const Deadline& deadline) {
  SpoolFailure failure = last_cups_failure(step, deadline);
  if (!answer && failure.cause.empty()) failure.cause = std::string(kSpoolerDownCause);
  return failure;
}

std::string printer_uri(const std::string& printer) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                   "/printers/%s", printer.c_str());
  return uri;
}

// A request about `uri` in this user's name, asking for the attributes `wanted`.
ipp_t* new_request(ipp_op_t op, const std::string& uri, const char* const* wanted, int count) {
  ipp_t* request = ippNewRequest(op);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", count, nullptr,
                wanted);
  return request;
}

bool answered_ok(const Answer& answer) {
  return answer && ippGetStatusCode(answer.get()) <= IPP_STATUS_OK_CONFLICTING;
}

std::vector<std::string> keywords(ipp_t* answer, const char* name) {
  std::vector<std::string> out;
  if (ipp_attribute_t* a = ippFindAttribute(answer, name, IPP_TAG_KEYWORD)) {
    for (int i = 0; i < ippGetCount(a); ++i) {
      if (const char* k = ippGetString(a, i, nullptr)) out.emplace_back(k);
    }
  }
  return out;
}

// What the scheduler says of a queue: whether it would print a job now.
struct QueueState {
  int state = IPP_PSTATE_IDLE;
  bool accepting = true;
  std::vector<std::string> reasons;
  std::string message;

  bool offline() const {
    return std::any_of(reasons.begin(), reasons.end(),
                       [](const std::string& r) { return r.starts_with("offline"); });
  }
  bool ready() const { return state != IPP_PSTATE_STOPPED && accepting && !offline(); }

  // The detail of a failure: the attributes as the scheduler gave them.
  std::string describe() const {
    std::string out = "printer-state ";
    const char* name = ippEnumString("printer-state", state);
    out += name != nullptr ? name : std::to_string(state);
    out += accepting ? ", acepta trabajos" : ", no acepta trabajos";
    if (!reasons.empty()) {
      out += ", printer-state-reasons";
      for (size_t i = 0; i < reasons.size(); ++i) out += (i == 0 ? " " : ",") + reasons[i];
    }
    if (!message.empty()) out += ", \"" + message + "\"";
    return out;
  }
};

std::expected<QueueState, SpoolFailure> queue_state(http_t* http, const std::string& uri,
                                                    SpoolStep step, const Deadline& deadline) {
  static const char* const kWanted[] = {"printer-state", "printer-is-accepting-jobs",
                                        "printer-state-reasons", "printer-state-message"};
  Answer answer(cupsDoRequest(http,
                              new_request(IPP_OP_GET_PRINTER_ATTRIBUTES, uri, kWanted,
                                          static_cast<int>(std::size(kWanted))),
                              "/"));
  if (!answered_ok(answer)) return std::unexpected(request_failure(step, answer, deadline));
  QueueState q;
  if (ipp_attribute_t* a = ippFindAttribute(answer.get(), "printer-state", IPP_TAG_ENUM)) {
    q.state = ippGetInteger(a, 0);
  }
  if (ipp_attribute_t* a =
          ippFindAttribute(answer.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)) {
    q.accepting = ippGetBoolean(a, 0) != 0;
  }
  q.reasons = keywords(answer.get(), "printer-state-reasons");
  q.reasons.erase(std::remove(q.reasons.begin(), q.reasons.end(), "none"), q.reasons.end());
  if (ipp_attribute_t* a = ippFindAttribute(answer.get(), "printer-state-message", IPP_TAG_TEXT)) {
    if (const char* m = ippGetString(a, 0, nullptr)) q.message = m;
  }
  return q;
}

// The job's state (IPP_JSTATE_*), or none when the scheduler did not answer.
std::expected<int, SpoolFailure> job_state(http_t* http, const std::string& uri, int job_id,
                                           const Deadline& deadline) {
  static const char* const kWanted[] = {"job-state"};
  ipp_t* request =
      new_request(IPP_OP_GET_JOB_ATTRIBUTES, uri, kWanted, static_cast<int>(std::size(kWanted)));
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  Answer answer(cupsDoRequest(http, request, "/"));
  if (!answered_ok(answer)) {
    return std::unexpected(request_failure(SpoolStep::kEndPage, answer, deadline));
  }
  ipp_attribute_t* a = ippFindAttribute(answer.get(), "job-state", IPP_TAG_ENUM);
  return a != nullptr ? ippGetInteger(a, 0) : IPP_JSTATE_PENDING;
}

SpoolFailure stopped_failure(SpoolStep step, std::string detail) {
  return {step, std::move(detail), std::string(kPrinterStoppedCause)};
}

std::string job_detail(int state, const std::string& more) {
  const char* name = ippEnumString("job-state", state);
  std::string out = "job-state ";
  out += name != nullptr ? name : std::to_string(state);
  if (!more.empty()) out += "; " + more;
  return out;
}

// Follows a job whose document is complete until the printer has it all (the job completed),
// or until it is clear the printer will not print it now: the job held, stopped, aborted or
// cancelled, or the queue stopped, refusing or its printer offline. A job still waiting when
// the time for it runs out counts as not printed.
std::expected<void, SpoolFailure> await_job(http_t* http, const std::string& uri, int job_id,
                                            const Deadline& deadline) {
  const Deadline wait{deadline.at - kCancelReserve};
  for (;;) {
    std::expected<int, SpoolFailure> state = job_state(http, uri, job_id, deadline);
    if (!state) return std::unexpected(std::move(state.error()));
    switch (*state) {
      case IPP_JSTATE_COMPLETED:
        return {};
      case IPP_JSTATE_HELD:
      case IPP_JSTATE_STOPPED:
      case IPP_JSTATE_CANCELED:
      case IPP_JSTATE_ABORTED:
        return std::unexpected(stopped_failure(SpoolStep::kEndPage, job_detail(*state, "")));
      default:
        break;
    }
    std::expected<QueueState, SpoolFailure> queue =
        queue_state(http, uri, SpoolStep::kEndPage, deadline);
    if (!queue) return std::unexpected(std::move(queue.error()));
    if (!queue->ready()) {
      return std::unexpected(
          stopped_failure(SpoolStep::kEndPage, job_detail(*state, queue->describe())));
    }
    if (wait.passed()) {
      return std::unexpected(stopped_failure(
          SpoolStep::kEndPage, job_detail(*state, "la impresora no lo tomó a tiempo")));
    }
    std::this_thread::sleep_for(std::min(kJobPoll, milliseconds(wait.remaining_ms())));
  }
}

// Withdraws a job the printer did not take, so that it does not wait at the scheduler and
// print later. On a connection of its own: the job's connection may be in the middle of a
// request that failed.
void cancel_job(const std::string& printer, int job_id, const Deadline& deadline) {
  std::expected<Connection, int> http = connect(deadline);
  if (!http) return;  // no scheduler to withdraw it from: nothing more can be done
  base::best_effort(cupsCancelJob2(http->get(), printer.c_str(), job_id, 0),
                    "the job's own failure is what the caller hears of");
}

}  // namespace

std::vector<std::string> CupsSpooler::printer_names() {
  std::vector<std::string> names;
  const Deadline deadline{Clock::now() + kCupsCallBudget};
  std::expected<Connection, int> http = connect(deadline);
  if (!http) return names;
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-name");
  // Without any queue the scheduler answers "not found".
  Answer answer(cupsDoRequest(http->get(), request, "/"));
  if (!answered_ok(answer)) return names;
  for (ipp_attribute_t* a = ippFindAttribute(answer.get(), "printer-name", IPP_TAG_NAME);
       a != nullptr; a = ippFindNextAttribute(answer.get(), "printer-name", IPP_TAG_NAME)) {
    const char* name = ippGetString(a, 0, nullptr);
    if (name == nullptr || *name == '\0' || !base::is_valid_utf8(name)) continue;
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
  const std::string uri = printer_uri(printer);
  const Deadline deadline{Clock::now() + kCupsCallBudget};

  std::expected<Connection, int> connected = connect(deadline);
  if (!connected) {
    const int e = connected.error();
    return std::unexpected(SpoolFailure{SpoolStep::kOpenPrinter,
                                        system_text(std::strerror(e), static_cast<uint32_t>(e)),
                                        std::string(kSpoolerDownCause)});
  }
  http_t* http = connected->get();

  // A job given to a queue that would not print it now waits there and prints once the queue
  // runs again, receipt and drawer pulse long after the sale: such a queue gets no job.
  std::expected<QueueState, SpoolFailure> queue =
      queue_state(http, uri, SpoolStep::kOpenPrinter, deadline);
  if (!queue) return std::unexpected(std::move(queue.error()));
  if (!queue->ready()) {
    return std::unexpected(stopped_failure(SpoolStep::kStartDocument, queue->describe()));
  }

  int job_id = cupsCreateJob(http, printer.c_str(), title.c_str(), 0, nullptr);
  if (job_id == 0) return std::unexpected(last_cups_failure(SpoolStep::kStartDocument, deadline));

  std::expected<void, SpoolFailure> result;
  if (cupsStartDocument(http, printer.c_str(), job_id, title.c_str(), CUPS_FORMAT_RAW, 1) !=
      HTTP_STATUS_CONTINUE) {
    result = std::unexpected(last_cups_failure(SpoolStep::kStartPage, deadline));
  } else if (cupsWriteRequestData(http, bytes.data(), bytes.size()) != HTTP_STATUS_CONTINUE) {
    result = std::unexpected(last_cups_failure(SpoolStep::kWrite, deadline));
  } else if (cupsFinishDocument(http, printer.c_str()) > IPP_STATUS_OK_CONFLICTING) {
    result = std::unexpected(last_cups_failure(SpoolStep::kEndPage, deadline));
  } else {
    result = await_job(http, uri, job_id, deadline);
  }
  if (!result) cancel_job(printer, job_id, deadline);
  return result;
}

}  // namespace zelmor::platform
