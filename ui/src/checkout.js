// Checkout: the pay and split dialogs, the sale call, the receipt and its printing, the sale note.

// Entry point of the till's pay button and F2; until the checkout is built it does nothing.
function openPay() {}

// ---- This terminal's printer and the receipt as markup (the configuration screen uses them) ----

// The printer settings of posTerminal with their defaults: no printer chosen, print, cut and
// open the drawer, 80 mm paper, code page 850.
function prnCfg() {
  const stored = termCfg().printer;
  const p = stored && typeof stored === 'object' && !Array.isArray(stored) ? stored : {};
  return {
    name: typeof p.name === 'string' ? p.name : '',
    enabled: p.enabled !== false,
    cut: p.cut !== false,
    drawer: p.drawer !== false,
    narrow: p.narrow === true,
    codepage: typeof p.codepage === 'string' && p.codepage ? p.codepage : 'cp850',
  };
}

// Stores the printer settings with `patch` applied, keeping every other terminal setting.
function savePrn(patch) {
  const cfg = termCfg();
  cfg.printer = { ...prnCfg(), ...patch };
  saveTermCfg(cfg);
}

// The body of a call to the shell's print routes, from the stored settings.
function prnReq(extra = {}) {
  const p = prnCfg();
  return {
    printer: p.name, cut: p.cut, drawer: p.drawer, narrow: p.narrow, codepage: p.codepage, ...extra,
  };
}

const TK_LOGO_STYLE = 'display:block;margin:0 auto 6px;max-width:200px;filter:grayscale(1)';
const TK_LOGO_MARK = '[[LOGO]]';

// The business logo as an image, or nothing; only an image data URL is ever used.
function tkLogoImg(style) {
  const logo = bizCfg?.logo;
  if (typeof logo !== 'string' || !logo.startsWith('data:image/')) return '';
  return html`<img class="tklogo" src="${logo}" style="${style}" alt="">`;
}

// Receipt lines as markup: the runs of text between "[[LOGO]]" lines in preformatted blocks
// and the logo in place of each mark (marks vanish without a logo); with no mark at all the
// logo goes above the text.
function ticketHtml(lines, style = TK_LOGO_STYLE) {
  const img = tkLogoImg(style);
  const runs = [[]];
  for (const line of Array.isArray(lines) ? lines : []) {
    if (String(line ?? '').trim() === TK_LOGO_MARK) runs.push([]);
    else runs[runs.length - 1].push(String(line ?? ''));
  }
  const block = (run) => (run.length ? html`<pre class="tkp">${run.join('\n')}</pre>` : '');
  if (runs.length === 1) return html`${img}${block(runs[0])}`;
  return html`${runs.map((run, i) => html`${i > 0 ? img : ''}${block(run)}`)}`;
}

// Prints a whole document through a hidden frame (the desktop window opens no pop-ups): the
// print dialog opens `delay` ms after the document is in, and the frame goes 1.5 s later.
function printViaIframe(doc, delay = 300) {
  const frame = document.createElement('iframe');
  frame.className = 'print-frame';
  frame.setAttribute('aria-hidden', 'true');
  document.body.appendChild(frame);
  const target = frame.contentDocument;
  target.open();
  target.write(doc);
  target.close();
  setTimeout(() => {
    try {
      frame.contentWindow.focus();
      frame.contentWindow.print();
    } catch {
      toast('No se pudo imprimir');
    }
    setTimeout(() => frame.remove(), 1500);
  }, delay);
}
