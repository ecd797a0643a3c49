// The start-up failure page: one small document with its own style and script, no network.
#include "shell/start_page.h"

namespace zelmor::shell {

namespace {

// Replaces in a single pass, so the "&" of an inserted entity is never escaped again: "a<b & c"
// gives "a&lt;b &amp; c". The bytes of a multi-byte UTF-8 character match no case and pass through
// unchanged. With both quote signs covered, the result also fits inside a quoted attribute.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string advice(const StartFailure& failure, uint16_t port) {
  using Kind = StartFailure::Kind;
  // There is no default label, so a compiler that checks enum switches can point out a kind added
  // without its advice. kOther leaves the switch for the general text below.
  switch (failure.kind) {
    case Kind::kReadOnly:
      return "La base de datos o su carpeta no se pueden escribir. Revisa los permisos de la "
             "carpeta de datos (y que el disco no esté protegido contra escritura) y presiona "
             "«Reintentar».";
    case Kind::kInUse:
      return "Otro Zelmor POS ya tiene abierta esta base de datos. Ciérralo (o usa su ventana) y "
             "presiona «Reintentar».";
    case Kind::kPortTaken:
      return "Otro programa ya usa el puerto local " + std::to_string(port) +
             ". Ciérralo y presiona «Reintentar», o abre Zelmor POS con otro puerto (--port).";
    case Kind::kCannotOpen:
      return "No se pudo abrir la base de datos. Revisa que la carpeta de datos exista, que se "
             "pueda escribir y que el disco tenga espacio; luego presiona «Reintentar».";
    case Kind::kOther:
      break;
  }
  return "El servidor de la caja no pudo iniciar. Presiona «Reintentar»; si vuelve a pasar, "
         "cierra Zelmor POS y ábrelo de nuevo.";
}

// The document around a heading, the advice and (when there is one) the detail.
std::string page(std::string_view heading, const std::string& advice_text,
                 const std::string& detail) {
  // The document is cut into raw literals wherever a value goes in, so a piece may end inside an
  // attribute or a script string. A literal ends at the first closing parenthesis followed
  // directly by a double quote; style or script text added here must not contain that pair.
  std::string out = R"(<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Zelmor POS</title>
<style>
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;
background:#fcf9f8;color:#1f2937;font:16px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif}
main{max-width:640px;margin:24px;padding:32px 36px;background:#fff;border-radius:16px;
border-top:6px solid #d83a63;box-shadow:0 12px 32px rgba(15,23,42,.12)}
h1{margin:0 0 12px;font-size:24px;color:#b4234b}
p{margin:0 0 16px}
pre{margin:0 0 24px;padding:12px 14px;background:#f3f4f6;border-radius:8px;white-space:pre-wrap;
word-break:break-word;font:13px/1.45 ui-monospace,"DejaVu Sans Mono",monospace}
.acciones{display:flex;gap:12px;align-items:center}
button{font:inherit;font-weight:600;padding:10px 22px;border-radius:10px;border:1px solid #d1d5db;
background:#fff;color:#1f2937;cursor:pointer}
button.principal{background:#d83a63;border-color:#d83a63;color:#fff}
button:disabled{opacity:.6;cursor:default}
#estado{color:#6b7280}
</style></head><body><main>
<h1>)";
  // Escaping happens here, once, so callers pass plain text; text escaped beforehand would show
  // its entities.
  out += escaped(heading);
  out += "</h1>\n<p>" + escaped(advice_text) + "</p>\n";
  if (!detail.empty()) out += "<p>Detalle:</p>\n<pre>" + escaped(detail) + "</pre>\n";
  out += R"(<div class="acciones"><button class="principal" data-act=")";
  // The handler names go in unescaped, here and in the script's comparison, so they must stay free
  // of quotes and markup. run_shell registers the same constants with the window.
  out += kRetryHandler;
  out += R"(" autofocus>Reintentar</button><button data-act=")";
  out += kCloseHandler;
  // The first click disables both buttons before posting, so one page sends one message. Nothing
  // here enables them again: after a failed retry, StartPages::changed shows a fresh page.
  out += R"(">Cerrar</button><span id="estado"></span></div>
</main>
<script>
document.addEventListener('click', (event) => {
  const button = event.target.closest('button[data-act]');
  if (!button) return;
  for (const b of document.querySelectorAll('button')) b.disabled = true;
  if (button.dataset.act === ')";
  out += kRetryHandler;
  out += R"(') document.getElementById('estado').textContent = 'Reintentando…';
  window.webkit.messageHandlers[button.dataset.act].postMessage('');
});
</script>
</body></html>
)";
  return out;
}

}  // namespace

std::string start_failure_page(const StartFailure& failure, uint16_t port) {
  return page("Zelmor POS no pudo iniciar la caja", advice(failure, port), failure.message);
}

// Used while the server is serving, so "Reintentar" only loads the page again. The empty detail
// leaves out the "Detalle" block.
std::string page_load_failure_page() {
  return page("Zelmor POS no pudo mostrar la caja",
              "La ventana no pudo cargar la caja. Presiona «Reintentar».", "");
}

}  // namespace zelmor::shell
