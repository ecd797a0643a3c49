// Checkout: the pay and split dialogs, the sale call, the receipt and its printing, the sale note.
//
// The amount due is always the till's own total (`discInfo().total`), read again at every
// redraw. Card and transfer only record where the money came from: change is given in cash.
// One checkout records one sale: while the sale call runs, "Cobrar" (and Enter, which presses
// it) is disabled and a second confirmation is ignored, so a double click or a held key never
// sends the same cart twice. Every charge carries a key the server keeps with the sale: the
// cart gets it when "Cobrar" is first pressed and keeps it while it stays the same, so a charge
// sent again (after a lost answer, a timeout, a reload) is the same sale, never a second one.
// A charge whose answer did not come is pending: it is kept in the session storage with its
// cart, and nothing else is sold until it is confirmed.

const PM_NAME = Object.freeze({ cash: 'Efectivo', card: 'Tarjeta', transfer: 'Transferencia', other: 'Otro' });
const PAY_ROWS = Object.freeze([
  { key: 'cash', icon: '💵', label: 'Efectivo' },
  { key: 'card', icon: '💳', label: 'Tarjeta' },
  { key: 'transfer', icon: '🏦', label: 'Transferencia' },
]);
const PAY_KEYS = PAY_ROWS.map((r) => r.key);
const PAY_MAX = 99_999_999;
const CASH_QUICK = Object.freeze([
  { label: '$50', cents: 5000 }, { label: '$100', cents: 10000 }, { label: '$200', cents: 20000 },
  { label: '$500', cents: 50000 },
]);
const REF_HINT = Object.freeze({ card: 'últimos 4 / autorización', transfer: 'clave de rastreo / banco' });

let payMode = 'simple';
let payMethod = 'cash';
let payAmt = { cash: 0, card: 0, transfer: 0 };
let payRow = 'cash';
let payRefs = { card: '', transfer: '' };
let saleBusy = false;  // the sale call is in flight
// The cart's key and the request it was made for ({ key, sig }); a request that differs gets a
// new key. Dropped with the cart.
let saleKey = null;
// A charge sent whose answer has not come ({ key, body, lines, disc, cliente, user }: user is
// who sent it, { id, name }), mirrored in the session storage so a reload keeps it; null when
// none. Sent again by another cashier, the server names the sale it already made.
let pendingSale = null;
const PENDING_KEY = 'pendingSale';
const SALE_WAIT_MS = 15000;
const CHARGE_BUSY = 'Procesando cobro…';
const CHARGE_FAILED = 'No se pudo confirmar el cobro. Reintenta: no se cobrará dos veces.';
// How the server begins its answer to a charge another user's sale already recorded.
const CHARGED_BY_OTHER = 'Esta venta ya se registró';
let lastTicket = [];
let notaHtml = '';
// The sale recorded from the cart on screen, until "Nueva venta" (or a new session) clears the
// cart: that cart is charged, and paying it again only shows its receipt.
let soldSale = null;

const payDue = () => discInfo().total;
const payRowOf = (key) => PAY_ROWS.find((r) => r.key === key) || PAY_ROWS[0];
const kbHint = (text) => (kbMode() ? html` <span class="kbd">${text}</span>` : '');

// The till's pay button and F2. A charge in flight or pending shows its own dialog instead, so
// closing the dialog and opening it again cannot send the same cart a second time.
async function openPay() {
  if (pendingSale) return renderCharge();
  if (saleBusy || !cart.length) return;
  if (soldSale) return showTicket(soldSale);
  if (await shiftGateAsks()) return;
  payAmt = { cash: 0, card: 0, transfer: 0 };
  payRow = 'cash';
  payRefs = { card: '', transfer: '' };
  payMode = 'simple';
  payMethod = 'cash';
  renderPay();
}

function renderPay() {
  if (payMode === 'split') renderPaySplit();
  else renderPaySimple();
}

// The green confirm: disabled while the sale call runs.
function payOkHtml(label) {
  return html`<div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar${kbHint('Esc')}</button>
    <button class="btn-ok" data-act="pay-confirm" ${saleBusy ? raw('disabled') : ''}>${label}${kbHint('⏎')}</button></div>`;
}

function renderPaySimple() {
  const due = payDue();
  const seg = html`<div class="pay-seg" data-arrows="pay-move">${PAY_ROWS.map((r) =>
    html`<button class="${r.key === payMethod ? 'active' : ''}" data-act="pay-pick"
      data-method="${r.key}">${r.icon} ${r.label}</button>`)}</div>`;
  const status = html`<div class="pay-status" id="payStatus"></div>`;
  const cash = payMethod === 'cash';
  const body = cash
    ? padColumns(html`${seg}<div class="pay-label">Efectivo recibido</div>
      <div class="display pay-cash" id="payCash">${fmt(payAmt.cash)}</div>
      <div class="quick"><button data-act="pay-set" data-row="cash" data-cents="${due}">Exacto</button>${
        CASH_QUICK.map((q) => html`<button data-act="pay-set" data-row="cash" data-cents="${q.cents}">${q.label}</button>`)}</div>
      ${status}`, keypadHtml('pay-key', 'pay'))
    : html`${seg}<p class="pay-note">Se cobra el total <b>${fmt(due)}</b> con ${payMethod === 'card' ? 'tarjeta' : 'transferencia'}.</p>
      <label class="field"><span>Referencia (opcional)</span><input id="payRef" autocomplete="off"
        data-input="pay-ref" data-enter="pay-confirm" data-row="${payMethod}" value="${payRefs[payMethod]}"></label>
      ${status}`;
  openModal(html`<h3>Cobrar ${fmt(due)}</h3>${body}
    ${payOkHtml(`Cobrar ${fmt(due)}`)}
    <button class="pay-link" data-act="pay-split">Dividir pago entre varias formas ›</button>`, { keypad: cash });
  payChange();
}

// The distinct amounts among the due, the due rounded up to $50 and to $100, $100, $200 and
// $500 that cover the due, lowest first, at most four.
function splitQuick(due) {
  const up = (step) => Math.ceil(due / step) * step;
  const all = [due, up(5000), up(10000), 10000, 20000, 50000].filter((v) => v >= due);
  return [...new Set(all)].sort((a, b) => a - b).slice(0, 4);
}

function renderPaySplit() {
  const due = payDue();
  const keys = kbMode() ? html`<span class="pay-keys"> · <span class="kbd">↑</span><span class="kbd">↓</span>
    forma de pago · <span class="kbd">Enter</span> cobrar</span>` : '';
  const rows = PAY_ROWS.map((r) => {
    const row = html`<div class="pay-row${r.key === payRow ? ' active' : ''}" data-act="pay-row" data-row="${r.key}">
      <span class="pr-icon">${r.icon}</span><span class="pr-label">${r.label}</span>
      <button class="pr-fill" data-act="pay-fill" data-row="${r.key}" title="Poner lo que falta">resto</button>
      <b class="pr-amt">${fmt(payAmt[r.key])}</b></div>`;
    if (r.key === 'cash' || payAmt[r.key] <= 0) return row;
    return html`${row}<input class="pr-ref" autocomplete="off" data-input="pay-ref" data-enter="pay-confirm"
      data-row="${r.key}" value="${payRefs[r.key]}"
      placeholder="Referencia ${r.label.toLowerCase()} (opcional: ${REF_HINT[r.key]})">`;
  });
  const quick = payRow === 'cash' ? html`<div class="quick">${splitQuick(due).map((c) =>
    html`<button data-act="pay-set" data-row="cash" data-cents="${c}">${fmt(c)}</button>`)}</div>` : '';
  openModal(html`<h3>Dividir pago</h3>
    <p class="pay-due">Total a cobrar: <b>${fmt(due)}</b>${keys}</p>
    ${padColumns(html`<div class="pay-rows" data-arrows="pay-move">${rows}</div>
      <div class="pay-status" id="payStatus"></div>${quick}`, keypadHtml('pay-key', 'pay'))}
    ${payOkHtml('Cobrar')}
    <button class="pay-link" data-act="pay-simple">‹ Volver a pago simple</button>`, { keypad: true });
  payChange();
}

function payPick(method) {
  payMethod = PAY_KEYS.includes(method) ? method : 'cash';
  payRow = payMethod;
  renderPay();
}

function paySplit() {
  payMode = 'split';
  renderPay();
}

function paySimpleBack() {
  payMode = 'simple';
  payPick(payRow);
}

function paySelRow(row) {
  if (PAY_KEYS.includes(row)) payRow = row;
  renderPay();
}

// The arrows: along the methods in simple mode, along the rows in split mode; both stop at the
// ends.
function payMoveRow(step) {
  const from = PAY_KEYS.indexOf(payMode === 'split' ? payRow : payMethod);
  const to = PAY_KEYS[Math.max(0, Math.min(PAY_KEYS.length - 1, from + step))];
  if (payMode === 'split') paySelRow(to);
  else payPick(to);
}

function paySet(row, cents) {
  if (!PAY_KEYS.includes(row)) return;
  payAmt[row] = Math.max(0, Math.min(Math.trunc(cents) || 0, PAY_MAX));
  payRow = row;
  renderPay();
}

// The row takes what the other rows leave to pay.
function payFill(row) {
  const others = PAY_KEYS.filter((k) => k !== row).reduce((s, k) => s + payAmt[k], 0);
  paySet(row, Math.max(0, payDue() - others));
}

function press(key) {
  payAmt[payRow] = keyed(payAmt[payRow], key, PAY_MAX);
  renderPay();
}

// The live status line under the amounts.
function payChange() {
  const el = $('payStatus');
  if (!el) return;
  const due = payDue();
  const other = payAmt.card + payAmt.transfer;
  const paid = payAmt.cash + other;
  const label = payRowOf(payMode === 'split' ? payRow : payMethod).label;
  const kb = kbMode();
  let cls = 'ok';
  let text;
  if (other > due) {
    cls = 'bad';
    text = 'Tarjeta/transferencia exceden el total (el cambio se da en efectivo)';
  } else if (paid === 0) {
    cls = 'muted';
    text = kb ? html`<span class="kbd">Enter</span> = pago exacto en ${label}` : '';
  } else if (paid < due) {
    cls = 'warn';
    text = html`Faltan ${fmt(due - paid)}${kb ? ` — Enter lo completa con ${label.toLowerCase()}` : ''}`;
  } else {
    text = paid === due ? 'Pago exacto ✓' : `Cambio: ${fmt(paid - due)}`;
  }
  el.className = `pay-status ${cls}`;
  setHtml(el, html`${text}`);
}

const payRef = (method) => String(payRefs[method] ?? '').trim() || null;

// A payment of 0 is never sent (the API refuses it): a sale whose total is 0 goes with no
// payment at all, which the API records as cash 0.
const sendable = (payments) => payments.filter((p) => p.amount_minor > 0);

// One method: cash as received (the due when nothing was typed), card or transfer for exactly
// the due. None (a toast says why) when it cannot be sent.
function buildSimplePayments(due) {
  if (payMethod === 'cash') {
    const received = payAmt.cash || due;
    if (received < due) {
      toast('El efectivo no cubre el total');
      return null;
    }
    return sendable([{ method: 'cash', amount_minor: received }]);
  }
  return sendable([{ method: payMethod, amount_minor: due, reference: payRef(payMethod) }]);
}

// The rows: what is missing goes to the selected row first (Enter means "the rest in this
// method"); then cash, card and transfer as typed, card and transfer never above the due.
function buildPayments(due) {
  const sum = () => PAY_KEYS.reduce((s, k) => s + payAmt[k], 0);
  if (sum() < due) {
    payAmt[payRow] += due - sum();
    renderPay();
  }
  if (payAmt.card + payAmt.transfer > due) {
    toast('Tarjeta/transferencia no pueden exceder el total (el cambio se da en efectivo)');
    return null;
  }
  if (sum() < due) {
    toast('Los pagos no cubren el total');
    return null;
  }
  const payments = PAY_KEYS.filter((k) => payAmt[k] > 0).map((k) => (k === 'cash'
    ? { method: k, amount_minor: payAmt[k] } : { method: k, amount_minor: payAmt[k], reference: payRef(k) }));
  if (!payments.length) {
    toast('Captura al menos un pago');
    return null;
  }
  return payments;
}

// Enables or disables every "Cobrar" of the dialog shown; while the call runs it says so.
function markSaleBusy(busy) {
  saleBusy = busy;
  for (const b of $('modal').querySelectorAll('[data-act="pay-confirm"], [data-act="pay-retry"]')) {
    b.disabled = busy;
    if (busy) b.textContent = CHARGE_BUSY;
  }
}

// A new charge key: 128 random bits as hex.
function newSaleKey() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return `v-${Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

function savePending() {
  try {
    if (pendingSale) sessionStorage.setItem(PENDING_KEY, JSON.stringify(pendingSale));
    else sessionStorage.removeItem(PENDING_KEY);
  } catch {}
}

function dropPending() {
  pendingSale = null;
  savePending();
}

// A charge kept by a page that was reloaded (or by the session before this one) comes back
// with its cart; the till then offers to confirm it before anything else.
function restorePending() {
  if (pendingSale || saleBusy) return Boolean(pendingSale);
  let kept = null;
  try {
    kept = JSON.parse(sessionStorage.getItem(PENDING_KEY) || 'null');
  } catch {}
  const ok = kept && typeof kept === 'object' && typeof kept.key === 'string' &&
    kept.body && typeof kept.body === 'object' && Array.isArray(kept.lines);
  if (!ok) return false;
  pendingSale = kept;
  cart = kept.lines;
  descuentoActual = Number(kept.disc) || 0;
  clienteSel = kept.cliente ?? null;
  soldSale = null;
  renderCart();
  renderCharge();
  return true;
}

// The pending charge's dialog: "Procesando cobro…" while its call runs, else the retry.
function renderCharge() {
  const busy = saleBusy;
  const total = Number(pendingSale?.due) || discInfo().total;
  const sender = pendingSale?.user;
  const other = sender && sender.id !== currentUser?.id
    ? html`<p class="pay-note" id="chargeBy">Cobro enviado por ${String(sender.name ?? '')}</p>` : '';
  openModal(html`<h3>Cobrar ${fmt(total)}</h3>
    <p class="pay-note charge-msg" id="chargeMsg">${busy ? CHARGE_BUSY : CHARGE_FAILED}</p>${other}
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cerrar${kbHint('Esc')}</button>
      <button class="btn-ok" data-act="pay-retry" ${busy ? raw('disabled') : ''}>${
        busy ? CHARGE_BUSY : 'Reintentar'}${busy ? '' : kbHint('⏎')}</button></div>`);
}

// The sale: the cart lines in order, the payments, the capped discount, the customer and the
// cart's key. The promotions are the API's to apply.
async function confirmPay() {
  if (saleBusy) return;
  if (pendingSale) return sendSale();
  const due = payDue();
  const payments = payMode === 'split' ? buildPayments(due) : buildSimplePayments(due);
  if (!payments) return;
  const body = {
    items: cart.map((l) => ({ variant_id: l.item.variant_id, qty_milli: l.qtyMilli })),
    payments,
    discount_minor: discInfo().disc,
    customer_id: clienteSel?.id ?? null,
  };
  const sig = JSON.stringify(body);
  if (!saleKey || saleKey.sig !== sig) saleKey = { key: newSaleKey(), sig };
  body.idempotency_key = saleKey.key;
  // Unless "Vender sin turno" was chosen, the sale goes into the open shift or not at all: the
  // other till may have closed it since this dialog asked.
  if (gateValue() !== 'skip') body.require_shift = true;
  pendingSale = {
    key: saleKey.key, body, due, lines: cart, disc: descuentoActual, cliente: clienteSel,
    user: currentUser ? { id: currentUser.id, name: currentUser.name } : null,
  };
  savePending();
  return sendSale();
}

ACTIONS['pay-retry'] = (el, event) => {
  event?.preventDefault?.();
  if (pendingSale) sendSale();
};

// Sends the pending charge and waits SALE_WAIT_MS at most. An answer settles it: the receipt,
// or the refusal (nothing was recorded: the same key would have found the sale). No answer
// leaves it pending, to be sent again with its key.
async function sendSale() {
  if (saleBusy || !pendingSale) return;
  const charge = pendingSale;
  markSaleBusy(true);
  if ($('chargeMsg')) renderCharge();
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), SALE_WAIT_MS);
  let res;
  try {
    res = await api('/sales', { ...jsonReq('POST', charge.body), signal: abort.signal });
  } catch {
    res = null;
  } finally {
    clearTimeout(timer);
  }
  saleBusy = false;
  if (pendingSale !== charge) return;  // the session ended meanwhile
  if (!res) return renderCharge();
  dropPending();
  if (!res.ok) {
    let text = '';
    try {
      text = await res.text();
    } catch {}
    if (res.status === 409 && text.startsWith(CHARGED_BY_OTHER)) return chargedByOther(text, charge);
    renderPay();
    return saleRefused(res.status, text);
  }
  const sale = await jsonOf(res);
  soldSale = sale && typeof sale === 'object' ? sale : {};
  renderCart();
  showTicket(soldSale);
}

// A refused sale: its text, and the shift question when the refusal is that no shift is open.
function saleRefused(status, text) {
  toast(`Error: ${text}`);
  if (status === 409 && text === 'no hay turno abierto') shiftClosed(true);
}

// The kept charge was recorded already, by the cashier who sent it: its cart is that sale, so
// it is cleared and nothing is charged again. The customer may still be waiting for the change
// of the cash the first cashier took, worked out from the charge as it was sent, and for the
// ticket, which the sale's key brings back to print.
let chargedKey = '';

function chargeChange(charge) {
  const paid = (charge?.body?.payments ?? []).reduce((sum, p) => sum + (Number(p.amount_minor) || 0), 0);
  return Math.max(0, paid - (Number(charge?.due) || 0));
}

function chargedByOther(text, charge) {
  clearCart();
  chargedKey = charge.key;
  openModal(html`<h3>Cobro ya registrado</h3>
    <p class="pay-note" id="chargeMsg">${text}</p>
    <div class="tk-change"><span>Cambio a entregar</span><b id="tkChange">${fmt(chargeChange(charge))}</b></div>
    <div class="row"><button class="btn-cancel" data-act="charge-reprint">🖨️ Reimprimir ticket</button>
      <button class="btn-ok" data-act="close-modal">Entendido${kbHint('Esc')}</button></div>`);
}

async function reprintCharged() {
  try {
    const res = await api('/sales/receipt', jsonReq('POST', { idempotency_key: chargedKey }));
    if (!res.ok) return await toastError(res);
    const receipt = await jsonOf(res);
    if (!Array.isArray(receipt?.ticket)) throw new Error('sin ticket');
    lastTicket = receipt.ticket.map((l) => String(l ?? ''));
  } catch {
    return toast('No se pudo cargar el ticket');
  }
  await printTicket();
}

ACTIONS['charge-reprint'] = () => reprintCharged();

ACTIONS['pay-pick'] = (el) => payPick(el.dataset.method);
ACTIONS['pay-split'] = () => paySplit();
ACTIONS['pay-simple'] = () => paySimpleBack();
ACTIONS['pay-row'] = (el) => paySelRow(el.dataset.row);
ACTIONS['pay-move'] = (el, event) => payMoveRow(event.key === 'ArrowUp' ? -1 : 1);
ACTIONS['pay-set'] = (el) => paySet(el.dataset.row, Number(el.dataset.cents));
ACTIONS['pay-fill'] = (el) => payFill(el.dataset.row);
ACTIONS['pay-key'] = (el) => press(el.dataset.key);
ACTIONS['pay-ref'] = (el) => {
  if (Object.hasOwn(payRefs, el.dataset.row)) payRefs[el.dataset.row] = el.value;
};
ACTIONS['pay-confirm'] = (el, event) => {
  event?.preventDefault?.();
  confirmPay();
};

// ---- Receipt ----

// The recorded sale: its folio, the change to hand over and the receipt. The cart stays until
// "Nueva venta"; the sale note's "Cerrar" comes back here.
function showTicket(sale) {
  lastTicket = Array.isArray(sale.ticket) ? sale.ticket.map((l) => String(l ?? '')) : [];
  const note = sale.sale_id ? html`<button class="btn-cancel" data-act="sale-note" data-id="${sale.sale_id}">📄 Nota</button>` : '';
  openModal(html`<h3>✅ Venta ${sale.folio ?? ''}</h3>
    <div class="tk-change"><span>Cambio a entregar</span><b id="tkChange">${sale.change ?? fmt(0)}</b></div>
    <div class="tk-box" id="tkPreview">${ticketHtml(lastTicket)}</div>
    <div class="row"><button class="btn-cancel" data-act="print-ticket">🖨️ Imprimir</button>${note}</div>
    <div class="row"><button class="btn-ok" data-act="new-sale">Nueva venta</button></div>`);
  autoPrint(sale);
}

// The sales whose receipt was shown: only its first showing, right after the sale was
// confirmed, may print it on its own; shown again (back from the sale note) or answered again,
// it prints nothing more.
const receiptsShown = new Set();

// "Imprimir el ticket automáticamente al cobrar": with this terminal's printer on and named,
// a confirmed sale's receipt goes to it once, through the desktop program. A failure is told;
// the browser's dialog is left to "Imprimir", and outside the desktop program nothing is done.
async function autoPrint(sale) {
  const key = sale.sale_id || sale.folio;
  if (!key || receiptsShown.has(key)) return;
  receiptsShown.add(key);
  const p = prnCfg();
  if (!p.enabled || !p.name) return;
  const lines = lastTicket;
  try {
    const res = await api('/print/ticket', jsonReq('POST', prnReq({ lines })));
    const answer = await jsonOf(res);
    if (!answer || typeof answer !== 'object' || typeof answer.ok !== 'boolean') return;
    toast(answer.ok ? 'Ticket impreso ✓' : `Impresora: ${answer.error || 'falló'}`);
  } catch {}
}

ACTIONS['print-ticket'] = () => printTicket();
ACTIONS['sale-note'] = (el) => openNote(el.dataset.id);
ACTIONS['new-sale'] = () => newSale();

// The receipt's own print: the thermal printer through the desktop program when this
// terminal has one on; otherwise (or when it fails) the browser's print dialog.
async function printTicket() {
  const p = prnCfg();
  if (p.enabled && p.name) {
    try {
      const res = await api('/print/ticket', jsonReq('POST', prnReq({ lines: lastTicket })));
      const answer = await jsonOf(res);
      if (answer && typeof answer === 'object' && typeof answer.ok === 'boolean') {
        if (answer.ok) return toast('Ticket impreso ✓');
        toast(`Impresora: ${answer.error || 'falló'} — abriendo diálogo`);
      }
    } catch {}
  }
  printViaIframe(ticketDoc(lastTicket));
}

const TICKET_PRINT_CSS = 'body{margin:0}.tkp{margin:6px;padding:0 12px;font:12px/1.35 ui-monospace,"Courier New",monospace;white-space:pre}';

function ticketDoc(lines) {
  return markupOf(html`<!doctype html><html lang="es"><head><meta charset="utf-8"><title>Ticket</title>
    <style>${raw(TICKET_PRINT_CSS)}</style></head><body>${ticketHtml(lines)}</body></html>`);
}

// ---- Sale note ----

const NOTA_CSS = [
  'body{font:14px system-ui,-apple-system,"Segoe UI",Roboto,Arial,sans-serif;color:#0f172a;max-width:700px;margin:0 auto;padding:34px}',
  '.nh{display:flex;justify-content:space-between;gap:24px}.nh h1{margin:0 0 4px;font-size:22px}',
  '.nh img{display:block;max-width:150px;max-height:70px;margin-bottom:6px}.nh p{margin:2px 0}',
  '.nr{text-align:right}.nt{font-size:18px;font-weight:800;letter-spacing:1px}',
  'table{width:100%;border-collapse:collapse;margin:24px 0 12px}th,td{padding:6px 4px;border-bottom:1px solid #e2e8f0;text-align:left}',
  'th:not(:first-child),td:not(:first-child){text-align:right}',
  '.ns{margin-left:auto;width:260px}.ns div{display:flex;justify-content:space-between;padding:3px 0}',
  '.ns .total{font-size:18px;font-weight:800}.np{margin-top:16px}',
  '.nf{margin-top:28px;color:#64748b;font-size:12px}@media print{body{padding:10mm}}',
].join('');

const notaQty = (milli) => (milli % 1000 === 0 ? String(milli / 1000) : (milli / 1000).toFixed(3));

function notaPayments(payments) {
  const parts = (Array.isArray(payments) ? payments : []).map((p) =>
    `${PM_NAME[p.method] || p.method}${p.reference ? ` (${p.reference})` : ''}: ${fmt(p.amount_minor)}`);
  return parts.length ? parts.join(' · ') : '—';
}

// Every discount of the sale, line and order: the note's lines are at their quantity times
// their unit price, so the lines less it are the total, as on the receipt.
const noteDiscount = (n) => Number(n.discount_minor) || 0;

// The note as a standalone document; every text of the answer is escaped.
function notaDoc(n) {
  const b = n.business && typeof n.business === 'object' ? n.business : {};
  const logo = tkLogoImg('');
  const when = new Date(Number(n.created_ms) || 0).toLocaleString('es-MX', { dateStyle: 'long', timeStyle: 'short' });
  const lines = Array.isArray(n.lines) ? n.lines : [];
  return markupOf(html`<!doctype html><html lang="es"><head><meta charset="utf-8">
    <title>Nota de venta ${n.folio}</title><style>${raw(NOTA_CSS)}</style></head><body>
    <div class="nh"><div>${logo}<h1>${b.name}</h1>${b.branch ? html`<p>${b.branch}</p>` : ''}${
      b.address ? html`<p>${b.address}</p>` : ''}${b.phone ? html`<p>Tel: ${b.phone}</p>` : ''}${
      b.rfc ? html`<p>RFC: ${b.rfc}</p>` : ''}</div>
      <div class="nr"><div class="nt">NOTA DE VENTA</div><p>Folio: <b>${n.folio}</b></p><p>${when}</p>${
        n.customer ? html`<p>Cliente: <b>${n.customer}</b></p>` : ''}</div></div>
    <table><thead><tr><th>Producto</th><th>Cant.</th><th>P. unitario</th><th>Importe</th></tr></thead>
      <tbody>${lines.map((l) => html`<tr><td>${l.name}</td><td>${notaQty(Number(l.qty_milli) || 0)}</td>
        <td>${fmt(l.unit_price_minor)}</td><td>${fmt(l.line_total_minor)}</td></tr>`)}</tbody></table>
    <div class="ns">${noteDiscount(n) > 0
      ? html`<div><span>Descuento</span><span>−${fmt(noteDiscount(n))}</span></div>` : ''}
      <div><span>Subtotal</span><span>${fmt(n.subtotal_minor)}</span></div>
      <div><span>IVA (16% incluido)</span><span>${fmt(n.tax_minor)}</span></div>
      <div class="total"><span>TOTAL</span><span>${fmt(n.total_minor)}</span></div></div>
    <p class="np">Forma de pago: ${notaPayments(n.payments)}</p>
    <p class="nf">Esta nota de venta NO es un comprobante fiscal (CFDI). Documento informativo ligado al ticket ${n.folio}. Imprime o usa "Guardar como PDF".</p>
    </body></html>`);
}

async function openNote(saleId) {
  let note = null;
  try {
    const res = await api(`/sales/${encodeURIComponent(saleId)}/note`);
    note = res.ok ? await jsonOf(res) : null;
  } catch {}
  if (!note || typeof note !== 'object') return toast('No se pudo cargar la nota');
  notaHtml = notaDoc(note);
  const fromReceipt = Boolean(soldSale) && soldSale.sale_id === saleId;
  // The frame runs no script: the document is data shown, not a page.
  openModal(html`<h3>📄 Nota de venta ${note.folio}</h3>
    ${typeof note.return_notice === 'string' ? html`<p class="nota-aviso">${note.return_notice}</p>` : ''}
    <iframe class="nota-frame" id="notaFrame" sandbox="allow-same-origin" srcdoc="${notaHtml}"></iframe>
    <div class="row"><button class="btn-cancel" data-act="${fromReceipt ? 'note-close' : 'close-modal'}">Cerrar</button>
      <button class="btn-brand" data-act="print-note">🖨️ Imprimir / Guardar PDF</button></div>`, { wide: true });
}

// The note of the sale just made closes back to its receipt.
function closeNote() {
  if (soldSale) showTicket(soldSale);
  else closeModal();
}

ACTIONS['note-close'] = () => closeNote();

function printNota() {
  if (notaHtml) printViaIframe(notaHtml);
}

ACTIONS['print-note'] = () => printNota();

// ---- Next sale ----

function newSale() {
  clearCart();
  closeModal();
  closeCartSheet();
  cajaLoading = loadProducts();
  refreshNotifs(true);
  if (kbMode()) setTimeout(() => $('cajaSearch')?.focus(), 80);
}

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
