// The print routes served the way the desktop program serves them (the API's service with the
// shell's routes merged, on a free port) over a fake spooler: what reaches the spooler, the
// answers, the refused bodies and origins.
#include "shell/print_routes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/api_router.h"
#include "http/http_client.h"
#include "shell/embedded_server.h"
#include "support/fake_spooler.h"
#include "support/printer_bytes.h"

namespace zelmor::shell {
namespace {

using zelmor::testing::ClientResponse;
using zelmor::testing::FakeSpooler;
using zelmor::testing::spaced_hex;
using Headers = std::vector<std::pair<std::string, std::string>>;

// What post sends unless a test gives its own headers; without this content type the routes answer
// 415.
const Headers kJson = {{"Content-Type", "application/json"}};

// The API's service (its table's routes, layers and guard; no database behind it: the print
// routes touch no API state) with the print routes over a fake spooler merged the way the
// desktop program merges them, on a free port.
class PrintServer {
 public:
  // Port 0 lets the system choose a free port, which the requests then read from server_.port. A
  // failed open throws, because a constructor has no result in which to return the error.
  explicit PrintServer(std::vector<std::string> printers = {"Ticketera", "Caja 2"})
      : spooler_(std::make_shared<FakeSpooler>(std::move(printers))) {
    auto opened = open_embedded_server(
        []() -> std::expected<ServedApi, StartFailure> {
          return ServedApi{.service = api::build_service(api::ApiRouter(), {}), .state = nullptr};
        },
        [this](http::Router& router) { build_print_routes(router, spooler_); }, 0);
    if (!opened) throw std::runtime_error(opened.error().message);
    server_ = std::move(*opened);
    server_.server->start();
  }

  ClientResponse post(const std::string& path, std::string_view body,
                      const Headers& headers = kJson) {
    return zelmor::testing::fetch(server_.port, "POST", path, headers, body);
  }
  ClientResponse get(const std::string& path, const Headers& headers = {}) {
    return zelmor::testing::fetch(server_.port, "GET", path, headers);
  }

  // The same object the routes print to, so a test can set a failure or read the jobs while the
  // server is running.
  FakeSpooler& spooler() { return *spooler_; }
  uint16_t port() const { return server_.port; }

 private:
  // Declared before server_ and therefore destroyed after it, so this reference to the spooler
  // lasts until the server is gone.
  std::shared_ptr<FakeSpooler> spooler_;
  EmbeddedServer server_;
};

constexpr const char* kPrinters = "/api/print/printers";
constexpr const char* kTicket = "/api/print/ticket";
constexpr const char* kTest = "/api/print/test";
constexpr const char* kDrawer = "/api/print/drawer";
// The whole body of a successful print. Tests compare it as exact text, so spacing counts too.
constexpr const char* kOk = R"({"ok":true})";

// The health request comes first to show that this server does put the CORS and cache headers on
// the API's own routes. Only then does their absence from the print answers mean that those routes
// stand outside the layers.
TEST(PrintRoutes, AnswerWithoutTheApiLayers) {
  PrintServer s;
  ClientResponse health = s.get("/api/health");
  ASSERT_EQ(health.status, 200);
  EXPECT_EQ(health.header("access-control-allow-origin"), "*");
  EXPECT_EQ(health.header("cache-control"), "no-cache");

  ClientResponse listed = s.get(kPrinters);
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body, R"({"printers":["Ticketera","Caja 2"]})");
  ClientResponse printed = s.post(kTicket, R"({"printer":"Ticketera"})");
  EXPECT_EQ(printed.body, kOk);
  for (const ClientResponse& r : {listed, printed}) {
    EXPECT_EQ(r.header("content-type"), "application/json");
    EXPECT_FALSE(r.header("access-control-allow-origin"));
    EXPECT_FALSE(r.header("cache-control"));
  }
  // With no printers the key is still there and holds an empty array, so a page can loop over it
  // without a special case.
  EXPECT_EQ(PrintServer(std::vector<std::string>{}).get(kPrinters).body, R"({"printers":[]})");
}

// In the first case 1B 40, 1B 74 02 and 1B 4D 00 open the stream, 48 6F 6C 61 0A is "Hola" with
// its line feed, three more 0A follow, then 1B 70 00 19 FA for the drawer and 1D 56 42 00 for the
// cut. Narrow turns 1B 4D 00 into 1B 4D 01, and "ascii" leaves out 1B 74 02. The drawer route
// ignores the lines and both flags: it sends the drawer command and no cut, but still follows
// narrow and the code page.
TEST(PrintRoutes, EachRouteSendsItsStreamAsOneRawJob) {
  struct Case {
    const char* name;
    const char* path;
    const char* body;
    const char* bytes;  // "" when only the size is checked
    // Used only when bytes is empty. The full test page has 271 bytes; ASCII saves the 3 of 1B 74
    // 02, giving 268, and leaving out drawer and cut saves 5 + 4 = 9.
    size_t size;
  };
  const Case kCases[] = {
      {"ticket", kTicket, R"({"printer":"Q","lines":["Hola"]})",
       "1B 40 1B 74 02 1B 4D 00 48 6F 6C 61 0A 0A 0A 0A 1B 70 00 19 FA 1D 56 42 00", 0},
      {"ticket, array form", kTicket, R"(["Q",["Hola"]])",
       "1B 40 1B 74 02 1B 4D 00 48 6F 6C 61 0A 0A 0A 0A 1B 70 00 19 FA 1D 56 42 00", 0},
      {"ticket, narrow, no drawer or cut", kTicket,
       R"({"printer":"Q","lines":[" [[LOGO]] ","Año 5€"],"narrow":true,"cut":false,)"
       R"("drawer":false})",
       "1B 40 1B 74 02 1B 4D 01 41 A4 6F 20 35 45 0A 0A 0A 0A", 0},
      {"ticket, ASCII", kTicket,
       R"({"printer":"Q","lines":[" [[LOGO]] ","Año 5€"],"narrow":true,"cut":false,)"
       R"("drawer":false,"codepage":"ascii"})",
       "1B 40 1B 4D 01 41 6E 6F 20 35 3F 0A 0A 0A 0A", 0},
      {"ticket, other code page", kTicket,
       R"({"printer":"Q","lines":["ñ"],"drawer":false,"cut":false,"codepage":"ASCII"})",
       "1B 40 1B 74 02 1B 4D 00 A4 0A 0A 0A 0A", 0},
      {"ticket, a name holding commands", kTicket,
       R"({"printer":"Q","lines":["Pan\u001bp\u0000\u0019\u00fa \u001dVB\u0000"],)"
       R"("drawer":false,"cut":false})",
       "1B 40 1B 74 02 1B 4D 00 50 61 6E 70 A3 20 56 42 0A 0A 0A 0A", 0},
      {"drawer", kDrawer, R"({"printer":"Q","lines":["ignorada"]})",
       "1B 40 1B 74 02 1B 4D 00 0A 0A 0A 1B 70 00 19 FA", 0},
      {"drawer, asked without drawer and with cut", kDrawer,
       R"({"printer":"Q","drawer":false,"cut":true,"narrow":true,"codepage":"ascii"})",
       "1B 40 1B 4D 01 0A 0A 0A 1B 70 00 19 FA", 0},
      {"test page", kTest, R"({"printer":"Q","lines":["ignorada"]})", "", 271},
      {"test page, ASCII", kTest, R"({"printer":"Q","codepage":"ascii"})", "", 268},
      {"test page, no drawer or cut", kTest, R"({"printer":"Q","drawer":false,"cut":false})", "",
       271 - 9},
  };
  PrintServer s;
  for (const Case& c : kCases) {
    // One server runs the whole table, so the job of the case before must go first, or the count
    // below would be two from the second case on.
    s.spooler().forget();
    ClientResponse r = s.post(c.path, c.body);
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.body, kOk) << c.name;
    std::vector<testing::SpooledJob> jobs = s.spooler().jobs();
    // Stops here unless there is exactly one job, because the checks below index jobs[0].
    ASSERT_EQ(jobs.size(), 1u) << c.name;
    EXPECT_EQ(jobs[0].printer, "Q") << c.name;
    EXPECT_EQ(jobs[0].document, "Ticket Zelmor POS") << c.name;
    if (*c.bytes != '\0') {
      EXPECT_EQ(spaced_hex(jobs[0].bytes), c.bytes) << c.name;
    } else {
      EXPECT_EQ(jobs[0].bytes.size(), c.size) << c.name;
    }
  }
}

// The name is not trimmed on its way to the spooler. Neither this name nor the "Q" of other tests
// is in the list the server was built with, yet both are accepted, so the route leaves it to the
// spooler to find the printer.
TEST(PrintRoutes, PrinterNameGoesToTheSpoolerAsSent) {
  PrintServer s;
  EXPECT_EQ(s.post(kTicket, R"({"printer":"  Caja 2 "})").body, kOk);
  ASSERT_EQ(s.spooler().jobs().size(), 1u);
  EXPECT_EQ(s.spooler().jobs()[0].printer, "  Caja 2 ");
}

// A name made only of white space counts as no printer, and U+3000 shows that this covers Unicode
// white space as well as ASCII. The status is still 200, so a caller has to read "ok" in the body
// to learn that nothing was printed.
TEST(PrintRoutes, WithoutAPrinterNothingReachesTheSpooler) {
  PrintServer s;
  for (const char* path : {kTicket, kTest, kDrawer}) {
    for (const char* body : {"{}", R"({"printer":""})", R"({"printer":"   "})",
                             R"({"printer":"\t\u3000\n"})", R"(["",["Hola"]])"}) {
      ClientResponse r = s.post(path, body);
      EXPECT_EQ(r.status, 200) << path << " " << body;
      EXPECT_EQ(r.body, R"({"error":"elige una impresora primero","ok":false})")
          << path << " " << body;
    }
  }
  EXPECT_TRUE(s.spooler().jobs().empty());
}

// Without a named cause the text follows the step, and for kStartDocument it leaves out the
// spooler's own message. With a cause, a readable explanation comes first and the spooler's
// message moves behind "detalle:"; a stopped printer therefore reads the same whether
// kStartDocument or kEndPage reported it. The quotes in the message must come back escaped, as the
// answer is JSON.
TEST(PrintRoutes, SpoolerFailuresAnswerTheirTexts) {
  using platform::SpoolStep;
  struct Case {
    SpoolStep step;
    const char* answer;
    std::string_view cause = {};  // a failure the spooler knows by name
  };
  const Case kCases[] = {
      {SpoolStep::kOpenPrinter,
       R"j({"error":"no se pudo abrir la impresora: No existe \"Q\" (0x00000406)","ok":false})j"},
      {SpoolStep::kOpenPrinter,
       R"j({"error":"no se pudo abrir la impresora: no existe una impresora con ese nombre — detalle: No existe \"Q\" (0x00000406)","ok":false})j",
       platform::kNoSuchPrinterCause},
      {SpoolStep::kStartDocument,
       R"j({"error":"no se pudo imprimir: la impresora está detenida o desconectada — detalle: No existe \"Q\" (0x00000406)","ok":false})j",
       platform::kPrinterStoppedCause},
      {SpoolStep::kEndPage,
       R"j({"error":"no se pudo imprimir: la impresora está detenida o desconectada — detalle: No existe \"Q\" (0x00000406)","ok":false})j",
       platform::kPrinterStoppedCause},
      {SpoolStep::kStartDocument,
       R"j({"error":"StartDocPrinter falló (¿impresora offline?)","ok":false})j"},
      {SpoolStep::kStartPage,
       R"j({"error":"StartPage: No existe \"Q\" (0x00000406)","ok":false})j"},
      {SpoolStep::kWrite, R"j({"error":"WritePrinter: No existe \"Q\" (0x00000406)","ok":false})j"},
      {SpoolStep::kEndPage, R"j({"error":"EndPage: No existe \"Q\" (0x00000406)","ok":false})j"},
  };
  PrintServer s;
  for (const Case& c : kCases) {
    // The failure stays in force for the three posts below, until the next case replaces it.
    s.spooler().fail_with(
        platform::SpoolFailure{c.step, "No existe \"Q\" (0x00000406)", std::string(c.cause)});
    for (const char* path : {kTicket, kTest, kDrawer}) {
      ClientResponse r = s.post(path, R"({"printer":"Q"})");
      EXPECT_EQ(r.status, 200) << path;
      EXPECT_EQ(r.body, c.answer) << path;
    }
  }
}

// The status tells the kinds of refusal apart: 415 for the content type, 400 for text that does
// not parse, 422 for JSON that parses but does not fit the fields, 413 for size. The array form
// takes six values, so a seventh counts as trailing characters and gives 400, while a repeated key
// gives 422 even when both values are equal.
TEST(PrintRoutes, RefuseBodiesAsTheApiDoes) {
  // The run of x alone is 2 MiB (2 * 1024 * 1024 bytes); the JSON around it adds 28 bytes and
  // takes the body past that size.
  const std::string big = R"({"printer":"Q","lines":[")" + std::string(2'097'152, 'x') + "\"]}";
  struct Case {
    const char* name;
    Headers headers;
    std::string body;
    int status;
    std::string text;  // a prefix of the answer
  };
  const std::string kData = "Failed to deserialize the JSON body into the target type: ";
  const Case kCases[] = {
      {"no content type",
       {},
       R"({"printer":"Q"})",
       415,
       "Expected request with `Content-Type: application/json`"},
      {"plain text",
       {{"Content-Type", "text/plain"}},
       R"({"printer":"Q"})",
       415,
       "Expected request with `Content-Type: application/json`"},
      {"broken JSON", kJson, R"({"printer":)", 400, "Failed to parse the request body as JSON: "},
      {"wrong type", kJson, R"({"printer":"Q","drawer":"si"})", 422, kData + "drawer: "},
      {"too many values", kJson, R"(["Q",[],true,true,false,null,1])", 400,
       "Failed to parse the request body as JSON: trailing characters"},
      {"repeated key", kJson, R"({"printer":"Q","printer":"Q"})", 422,
       kData + "duplicate field `printer`"},
      {"too large", kJson, big, 413, "Failed to buffer the request body: length limit exceeded"},
  };
  PrintServer s;
  for (const Case& c : kCases) {
    for (const char* path : {kTicket, kTest, kDrawer}) {
      ClientResponse r = s.post(path, c.body, c.headers);
      EXPECT_EQ(r.status, c.status) << c.name << " " << path;
      EXPECT_TRUE(r.body.starts_with(c.text)) << c.name << " " << path << ": " << r.body;
    }
  }
  EXPECT_TRUE(s.spooler().jobs().empty());
}

TEST(PrintRoutes, RefuseAPageOfAnotherOrigin) {
  PrintServer s;
  const std::string port = std::to_string(s.port());
  for (const char* origin : {"http://tienda-falsa.example", "null", "http://127.0.0.1:1"}) {
    Headers headers = kJson;
    headers.emplace_back("Origin", origin);
    ClientResponse listed = s.get(kPrinters, {{"Origin", origin}});
    EXPECT_EQ(listed.status, 403) << origin;
    EXPECT_EQ(listed.body, "origen no permitido") << origin;
    for (const char* path : {kTicket, kTest, kDrawer}) {
      ClientResponse r = s.post(path, R"({"printer":"Ticketera","lines":["x"]})", headers);
      EXPECT_EQ(r.status, 403) << path << " " << origin;
      EXPECT_EQ(r.body, "origen no permitido") << path << " " << origin;
    }
  }
  EXPECT_TRUE(s.spooler().jobs().empty());
  // Not even the list of printers was asked for, so the refusal comes before the handler does its
  // work.
  EXPECT_EQ(s.spooler().list_calls(), 0);

  // The till page itself is unaffected.
  Headers own = kJson;
  // The port was picked at start, so the page's own origin has to be put together here.
  own.emplace_back("Origin", "http://127.0.0.1:" + port);
  EXPECT_EQ(s.post(kDrawer, R"({"printer":"Ticketera"})", own).body, kOk);
  // Counts the whole test: the one job is the accepted drawer request, and the refused posts added
  // none.
  EXPECT_EQ(s.spooler().jobs().size(), 1u);
}

// Eight clients share one server and each prints its own digit. The order in which the jobs arrive
// is not fixed, so the test marks the digits it finds instead of comparing a sequence.
TEST(PrintRoutes, RequestsAtOnceBecomeSeparateJobs) {
  PrintServer s;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Takes i by value, because the loop goes on changing it while the threads run.
    threads.emplace_back([&s, i] {
      EXPECT_EQ(
          s.post(kTicket, "{\"printer\":\"Q\",\"lines\":[\"" + std::to_string(i) + "\"]}").body,
          kOk);
    });
  }
  // After the joins each post has had its answer, so the list of jobs read next is complete.
  for (std::thread& t : threads) t.join();
  std::vector<testing::SpooledJob> jobs = s.spooler().jobs();
  ASSERT_EQ(jobs.size(), 8u);
  std::vector<bool> seen(8, false);
  for (const auto& job : jobs) {
    // 8 opening bytes, the digit and its line feed, 3 feeds, 5 for the drawer and 4 for the cut:
    // 22. Two jobs run together would not have this length.
    ASSERT_EQ(job.bytes.size(), 8u + 2 + 3 + 5 + 4);
    // Index 8 is the first byte after the opening commands, which is the digit: '3' - '0' marks
    // seen[3].
    seen[job.bytes[8] - '0'] = true;
  }
  // Eight jobs with eight different digits mean that none was lost and none printed twice.
  EXPECT_EQ(seen, std::vector<bool>(8, true));
}

}  // namespace
}  // namespace zelmor::shell
