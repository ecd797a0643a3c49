// Shift gate and cash count (view arqueo), and the day cut.

// ---- Amount pad: cents typed on a keypad, handed to a receiver (the till's discount too) ----

const AMOUNT_MAX = 99_999_999;  // $999,999.99
let amtCents = 0;
let amtCb = null;

function askAmount(title, label, receiver) {
  amtCents = 0;
  amtCb = receiver;
  openModal(html`<h3>${title}</h3><p class="desc">${label}</p>
    <div class="display" id="amtDisp">${fmt(0)}</div>
    ${keypadHtml('amt-key', 'amount')}
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button>
      <button class="btn-ok" data-act="amt-ok">Aceptar</button></div>`);
}

function apress(key) {
  amtCents = keyed(amtCents, key, AMOUNT_MAX);
  $('amtDisp').textContent = fmt(amtCents);
}

function amtConfirm() {
  closeModal();
  amtCb?.(amtCents);
}

ACTIONS['amt-key'] = (el) => apress(el.dataset.key);
ACTIONS['amt-ok'] = () => amtConfirm();

// ---- Money text shared by the count, the day cut and the reports ----

// A difference with its sign always written: +$12.50, -$3.00, +$0.00.
function signedMoney(cents) {
  const n = Number(cents) || 0;
  return `${n >= 0 ? '+' : '-'}${fmt(Math.abs(n))}`;
}

// Local two-digit hour and minute of a time, "—" when there is none.
function hhmm(ms) {
  if (ms === null || ms === undefined) return '—';
  return new Date(ms).toLocaleTimeString('es-MX', { hour: '2-digit', minute: '2-digit' });
}

// The checkout's method label; a method it does not name shows as sent.
const methodLabel = (method) => (Object.hasOwn(PM_NAME, method) ? PM_NAME[method] : String(method ?? ''));

// ---- Shift question, asked when the till opens and before each sale ----

// The answer kept for the browser session: "open" (a shift was open when asked) or "skip"
// (selling without a shift). "open" holds only while the server says so: a close, here or in
// another session, clears it, and the next sale asks again as the day's first did.
const GATE_KEY = 'shiftGate';
// One shift call at a time: a second click on "Abrir turno" or "Confirmar corte" while the
// first is answered would only be refused, and its error would hide the first one's result.
let shiftBusy = false;

function gateValue() {
  try {
    return sessionStorage.getItem(GATE_KEY);
  } catch {
    return null;
  }
}

function gateAnswered() {
  return gateValue() !== null;
}

function setGate(value) {
  try {
    sessionStorage.setItem(GATE_KEY, value);
  } catch {}
  showShiftNotice();
}

// Selling without a shift stays on the till's header, with the way to open one, so sales that
// no close will count are never made unawares.
function showShiftNotice() {
  const notice = $('noShiftBtn');
  if (notice) notice.hidden = gateValue() !== 'skip';
}

// The server says no shift is open: an "open" answer no longer holds. `ask` puts the question
// on the till at once.
function shiftClosed(ask) {
  if (gateValue() === 'open') store.delSession(GATE_KEY);
  if (ask && tillOpen() && !gateAnswered() && !pendingSale) openShiftGate();
}

// What a status answer tells the gate: an open shift is the gate's "open" (a close then asks
// again, even after "Vender sin turno"); none clears an "open" answer.
function shiftSeen(status) {
  if (status?.abierto === true) setGate('open');
  else if (status && typeof status === 'object') shiftClosed(false);
}

// Asked when the till opens: nothing while a charge waits to be confirmed, and no question
// when selling without a shift was chosen (a shift opened meanwhile, here or at another till,
// only ends that choice); otherwise the server's status decides.
async function checkShiftGate() {
  showShiftNotice();
  if (pendingSale) return;
  if (gateValue() === 'skip') {
    const status = await apiObject('/shift/status');
    if (status?.abierto === true) setGate('open');
    return;
  }
  const status = await apiObject('/shift/status');
  if (!status) return;
  shiftSeen(status);
  // Asked only over the till: the status may answer after the cashier has left it.
  if (status.abierto !== true && tillOpen() && !gateAnswered() && !pendingSale) openShiftGate();
}

// Before a sale: true when the question was put instead (no shift is open and none was
// skipped). A status that cannot be read lets the sale go: selling never waits on it.
async function shiftGateAsks() {
  if (gateValue() === 'skip') return false;
  const status = await apiObject('/shift/status');
  if (!status) return false;
  shiftSeen(status);
  if (status.abierto === true || gateAnswered()) return false;
  openShiftGate();
  return true;
}

function openShiftGate() {
  amtCents = 0;
  amtCb = null;
  openModal(html`<div class="gate"><h3>Abrir turno 🔓</h3>
    <p class="desc">Fondo de efectivo con el que abres la caja</p>
    <div class="display" id="amtDisp">${fmt(0)}</div>
    ${keypadHtml('amt-key', 'amount')}
    <button class="btn-ok gate-open" id="gateOpenBtn" data-act="gate-open">Abrir turno</button>
    <button class="gate-skip" data-act="gate-skip">Vender sin turno (venta rápida) →</button></div>`);
}

// Runs one shift call at a time, with `button` disabled while it runs.
async function shiftCall(button, call) {
  if (shiftBusy) return;
  shiftBusy = true;
  if (button) button.disabled = true;
  try {
    await call();
  } finally {
    shiftBusy = false;
    if (button) button.disabled = false;
  }
}

function gateOpen() {
  return shiftCall($('gateOpenBtn'), async () => {
    try {
      const res = await api('/shift/open', jsonReq('POST', { fondo_minor: amtCents }));
      if (!res.ok) return await toastError(res);
      setGate('open');
      closeModal();
      toast('Turno abierto 🟢');
    } catch {
      toast('No se pudo abrir el turno');
    }
  });
}

function gateSkip() {
  setGate('skip');
  closeModal();
  toast('Venta rápida — abre turno luego para el corte');
}

ACTIONS['gate-open'] = () => gateOpen();
ACTIONS['gate-skip'] = () => gateSkip();
ACTIONS['gate-ask'] = () => openShiftGate();

// ---- Cash count view ----

// $1,000 down to $0.50, in cents.
const DENOMS = Object.freeze([100000, 50000, 20000, 10000, 5000, 2000, 1000, 500, 200, 100, 50]);
let denomQty = {};

function showArqueo() {
  showView('arqueo');
  if (!$('arqueo').classList.contains('active')) return;
  loadShift();
}

async function loadShift() {
  const status = await apiObject('/shift/status');
  shiftSeen(status);
  if (status) renderShift(status);
  else toast('No se pudo cargar el turno');
}

const arqRow = (label, value, cls = '') =>
  html`<div class="arq-row ${cls}"><span>${label}</span><b>${value}</b></div>`;


// The cash a shift expects is its float, its cash sales and its cash movements (withdrawals,
// income and refunds, each with its sign): the card shows the three so that they add up.
function renderShift(status) {
  const day = isAdmin()
    ? html`<button class="ibtn arq-day" data-act="arq-day">📅 Corte de día</button>` : '';
  if (status?.abierto !== true) {
    setHtml($('arqueoBody'), html`<div class="acard arq-card"><h3>Abrir turno 🔓</h3>
      <p class="desc">Captura el fondo inicial de efectivo con el que abres la caja.</p>
      <button class="btn-brand arq-main" data-act="arq-open">Abrir turno</button>${day}</div>`);
    return;
  }
  setHtml($('arqueoBody'), html`<div class="acard arq-card"><h3>Turno abierto 🟢</h3>
    <p class="desc">Corte de este turno (desde que abrió).</p>
    ${arqRow('Fondo inicial', fmt(status.fondo_minor))}
    ${arqRow('Ventas en efectivo', fmt(status.ventas_efectivo_minor))}
    ${arqRow('Movimientos de efectivo', signedMoney(status.movimientos_efectivo_minor), 'moves')}
    ${arqRow('Efectivo esperado', fmt(status.esperado_minor), 'big')}
    ${payMethodRows(status.por_metodo)}
    <button class="btn-amber arq-main" data-act="arq-close">Cerrar turno y hacer corte (Z)</button>
    ${day}</div>`);
}

// Where the money came from, by method; informative only (only cash is counted).
function payMethodRows(list) {
  if (!Array.isArray(list) || !list.length) return '';
  return html`<div class="arq-methods"><div class="arq-caption">DE DÓNDE VINO EL DINERO</div>
    ${list.map((m) => html`<div class="arq-row small"><span>${methodLabel(m.method)} · ${m.count}
      venta(s)</span><b>${fmt(m.amount_minor)}</b></div>`)}</div>`;
}

function doOpen() {
  askAmount('Abrir turno', 'Fondo inicial de efectivo', (cents) => shiftCall(null, async () => {
    try {
      const res = await api('/shift/open', jsonReq('POST', { fondo_minor: cents }));
      if (!res.ok) return await toastError(res);
      setGate('open');
      toast('Turno abierto');
      await loadShift();
    } catch {
      toast('No se pudo abrir el turno');
    }
  }));
}

function doClose() {
  openDenom();
}

const denomTotal = () => DENOMS.reduce((sum, d) => sum + d * (denomQty[d] || 0), 0);

// Most pieces of one denomination a count takes.
const DENOM_MAX = 99_999;

// Each count is a field: typed (60 coins are typed as 60) or stepped with − and +. The total
// stays in the dialog's foot, beside the confirm button.
function openDenom() {
  denomQty = {};
  openModal(html`<h3>Contar efectivo 💵</h3>
    <div class="denoms">${DENOMS.map((d) => html`<div class="denom" data-d="${d}">
      <span class="denom-v">${fmt(d)}</span>
      <div class="stepper"><button data-act="denom-step" data-d="${d}" data-step="-1">−</button>
        <input class="denom-n" id="denomN${d}" value="0" inputmode="numeric" autocomplete="off"
          aria-label="Cantidad de ${fmt(d)}" data-d="${d}" data-input="denom-typed"
          data-focus="denom-focus" data-enter="denom-next">
        <button data-act="denom-step" data-d="${d}" data-step="1">+</button></div>
      <b class="denom-sub" id="denomSub${d}">${fmt(0)}</b></div>`)}</div>
    <div class="arq-row big" data-foot><span>Total contado</span><b id="denomTotal">${fmt(0)}</b></div>
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button>
      <button class="btn-ok" id="closeShiftBtn" data-act="arq-confirm">Confirmar corte</button></div>`,
  { wide: true });
}

// A count's subtotal and the total; `field` false leaves the field as typed (its caret too).
function denomSet(d, n, field = true) {
  denomQty[d] = n;
  if (field) $(`denomN${d}`).value = String(n);
  $(`denomSub${d}`).textContent = fmt(d * n);
  $('denomTotal').textContent = fmt(denomTotal());
}

function denomStep(d, step) {
  if (!DENOMS.includes(d)) return;
  denomSet(d, Math.min(DENOM_MAX, Math.max(0, (denomQty[d] || 0) + step)));
}

// Only digits count; anything else typed is dropped from the field.
function denomTyped(el) {
  const d = Number(el.dataset.d);
  if (!DENOMS.includes(d)) return;
  const digits = el.value.replace(/[^0-9]/g, '').slice(0, String(DENOM_MAX).length);
  if (digits !== el.value) el.value = digits;
  denomSet(d, Math.min(DENOM_MAX, Number(digits || '0')), false);
}

ACTIONS['denom-typed'] = (el) => denomTyped(el);
ACTIONS['denom-focus'] = (el) => el.select();
// Enter goes on to the next denomination, as on a paper count.
ACTIONS['denom-next'] = (el, event) => {
  event.preventDefault();
  const next = DENOMS[DENOMS.indexOf(Number(el.dataset.d)) + 1];
  if (next) $(`denomN${next}`)?.focus();
};

function confirmClose() {
  const counted = denomTotal();
  return shiftCall($('closeShiftBtn'), async () => {
    try {
      const res = await api('/shift/close', jsonReq('POST', { contado_minor: counted }));
      if (!res.ok) return await toastError(res);
      const result = await jsonOf(res);
      // The shift is over: the next sale asks for a new one.
      shiftClosed(false);
      closeModal();
      showResult(result ?? {});
    } catch {
      toast('No se pudo cerrar el corte');
    }
  });
}

const RESULT_BANNERS = Object.freeze({
  cuadrado: { cls: 'ok', title: '¡Caja cuadrada! ✅' },
  sobrante: { cls: 'over', title: 'Sobrante' },
});

function showResult(result) {
  const banner = RESULT_BANNERS[result.estado] ?? { cls: 'short', title: 'Faltante' };
  const amount = result.estado === 'cuadrado' ? fmt(0) : signedMoney(result.diferencia_minor);
  setHtml($('arqueoBody'), html`<div class="acard arq-card">
    <div class="arq-banner ${banner.cls}"><div class="arq-banner-t">${banner.title}</div>
      <div class="arq-banner-v">${amount}</div></div>
    ${arqRow('Efectivo esperado', fmt(result.esperado_minor))}
    ${arqRow('Efectivo contado', fmt(result.contado_minor))}
    ${arqRow('Diferencia', signedMoney(result.diferencia_minor), 'big')}
    ${payMethodRows(result.por_metodo)}
    <button class="btn-brand arq-main" data-act="home">Volver al menú</button></div>`);
}

ACTIONS['arq-open'] = () => doOpen();
ACTIONS['arq-close'] = () => doClose();
ACTIONS['arq-confirm'] = () => confirmClose();
ACTIONS['denom-step'] = (el) => denomStep(Number(el.dataset.d), Number(el.dataset.step));
ACTIONS['arq-day'] = () => showDay();
ACTIONS['arq-back'] = () => loadShift();

// ---- Day cut (administrator) ----

function shiftState(t) {
  if (t.status === 'open') return '🟢 abierto';
  const d = t.diferencia_minor;
  if (d === 0) return '✅ cuadrado';
  return d > 0 ? 'sobrante' : 'faltante';
}

const figure = (v) => (Number.isSafeInteger(v) ? v : null);

// A shift row's parts as the summary gives them apart: its float, its cash sales, its cash
// movements (withdrawals, income and refunds), the cash it expects (float + sales + movements;
// so far, for a shift still open) and, once closed, the count and its difference.
function shiftParts(t) {
  return {
    fondo: figure(t.fondo_minor) ?? 0,
    sales: figure(t.efectivo_ventas_minor) ?? 0,
    moves: figure(t.movimientos_efectivo_minor) ?? 0,
    expected: figure(t.efectivo_esperado_minor) ?? figure(t.esperado_minor) ?? 0,
    counted: figure(t.contado_minor),
    diff: figure(t.diferencia_minor),
  };
}

const DAY_COLUMNS = Object.freeze([
  ['fondo', 'Fondo'], ['sales', 'Ventas en efectivo'], ['moves', 'Movimientos'],
  ['expected', 'Esperado'], ['counted', 'Contado'], ['diff', 'Diferencia'],
]);

// A cell of the day cut: movements and differences with their sign; none as "—".
function dayCell(key, value) {
  if (value === null) return '—';
  return key === 'moves' || key === 'diff' ? signedMoney(value) : fmt(value);
}

// The shifts of the day from the first opened ("Turno 1") to the last, one row each with its
// parts, and under them the day's figures, each the sum of its column.
async function showDay() {
  const day = await apiObject('/day/summary');
  if (!day) return toast('No se pudo cargar el corte de día');
  const date = new Date(Number(day.fecha_ms) || 0).toLocaleDateString('es-MX',
    { weekday: 'long', day: 'numeric', month: 'long' });
  const shifts = (Array.isArray(day.turnos) ? day.turnos : [])
    .filter((t) => t && typeof t === 'object')
    .sort((a, b) => (Number(a.opened_ms) || 0) - (Number(b.opened_ms) || 0));
  const totals = day.totales && typeof day.totales === 'object' ? day.totales : {};
  const parts = shifts.map(shiftParts);
  const sum = (key) => parts.reduce((s, p) => s + (p[key] ?? 0), 0);
  const table = shifts.length ? html`<div class="day-scroll"><table class="day-table">
    <thead><tr><th>Turno</th>${DAY_COLUMNS.map(([, label]) => html`<th>${label}</th>`)}</tr></thead>
    <tbody>${shifts.map((t, i) => html`<tr class="day-shift"><td><b>Turno ${i + 1}</b>
      <div class="desc">${hhmm(t.opened_ms)}–${hhmm(t.closed_ms)} · ${shiftState(t)}</div></td>
      ${DAY_COLUMNS.map(([key]) => html`<td class="day-${key}">${dayCell(key, parts[i][key])}</td>`)}</tr>`)}</tbody>
    <tfoot><tr class="day-total"><td>Total del día</td>${DAY_COLUMNS.map(([key]) =>
      html`<td class="day-${key}">${dayCell(key, sum(key))}</td>`)}</tr></tfoot></table></div>`
    : html`<p class="desc">Sin turnos hoy.</p>`;
  // The store's cash sales of the day count sales made outside these shifts too.
  const outside = (figure(totals.ventas_efectivo_dia_minor) ?? 0) - sum('sales');
  setHtml($('arqueoBody'), html`<div class="acard arq-card day-card"><h3>Corte de día 📅</h3>
    <p class="desc day-date">${date}${day.turno_abierto === true ? ' · ⚠️ hay un turno abierto' : ''}</p>
    ${table}
    ${arqRow('Turnos', String(totals.turnos ?? shifts.length))}
    ${arqRow('Fondos del día', fmt(totals.fondo_total_minor))}
    ${arqRow('Ventas en efectivo (día)', fmt(totals.ventas_efectivo_dia_minor))}
    ${shifts.length && outside !== 0 ? arqRow('De ellas, fuera de estos turnos', fmt(outside), 'small') : ''}
    ${arqRow('Diferencia acumulada', signedMoney(totals.diferencia_total_minor), 'big')}
    ${payMethodRows(totals.por_metodo)}
    <button class="btn-cancel arq-main" data-act="arq-back">Volver</button></div>`);
}
