// Reports (view reportes): period figures, CSV export, stock and rotation reports, and the
// return of a sale from its row.

const REP_LABELS = Object.freeze({
  today: 'Total del día', yesterday: 'Total de ayer', week: 'Total de la semana',
  month: 'Total del mes (30 días)',
});
const REP_NAMES = Object.freeze({ today: 'hoy', yesterday: 'ayer', week: 'semana', month: 'mes' });
const REP_TABS = Object.freeze([
  { key: 'ventas', icon: '💵', label: 'Ventas' },
  { key: 'inventario', icon: '📦', label: 'Inventario / Stock' },
  { key: 'producto', icon: '🏆', label: 'Por producto' },
]);
const REP_CHIPS = Object.freeze([
  ['today', 'Hoy'], ['yesterday', 'Ayer'], ['week', 'Semana'], ['month', 'Mes'],
]);
const ROT_CHIPS = Object.freeze([['today', 'Hoy'], ['week', 'Semana'], ['month', 'Mes']]);
const ROT_TOP = 8;
const DEAD_SHOWN = 6;
const MEDALS = Object.freeze(['🥇', '🥈', '🥉']);

let repTab = 'ventas';
let repPeriod = 'today';
let lastReport = null;
let rotPeriod = 'month';
let rotAllDead = false;
// Each load of the panel takes a number; an answer that arrives after a newer load is dropped,
// so a slow answer never draws over the tab or period chosen since.
let repSeq = 0;

const labelOf = (table, key) => (Object.hasOwn(table, key) ? table[key] : null);

function showReportes() {
  showView('reportes');
  if (!$('reportes').classList.contains('active')) return;
  repTab = 'ventas';
  renderRepShell();
}

function renderRepShell() {
  // The side menu looks as the inventory's does.
  setHtml($('reportesBody'), html`<div class="inv-shell">
    <nav class="inv-side">${REP_TABS.map((t) => html`<button class="inv-tab rep-tab${t.key === repTab
      ? ' active' : ''}" data-act="rep-tab" data-tab="${t.key}"><span>${t.icon}</span>
      <span>${t.label}</span></button>`)}</nav>
    <div class="inv-panel" id="repPanel"></div></div>`);
  loadRepTab();
}

function setRepTab(tab) {
  if (!REP_TABS.some((t) => t.key === tab)) return;
  repTab = tab;
  for (const el of document.querySelectorAll('#reportesBody .rep-tab')) {
    el.classList.toggle('active', el.dataset.tab === tab);
  }
  loadRepTab();
}

function loadRepTab() {
  if (repTab === 'inventario') return loadStockReport();
  if (repTab === 'producto') return loadRotation();
  return loadReport();
}

// Draws into the panel when the load numbered `seq` is still the newest; false otherwise.
function repDraw(seq, markup) {
  const panel = $('repPanel');
  if (seq !== repSeq || !panel) return false;
  setHtml(panel, markup);
  return true;
}

const repState = (icon, title, sub = '') => html`<div class="empty"><div class="icon">${icon}</div>
  <div class="title">${title}</div>${sub ? html`<div>${sub}</div>` : ''}</div>`;
const repFailed = () => repState('😕', 'No se pudo cargar', 'Revisa tu conexión e intenta de nuevo.');

// The JSON object a route answers; null when the call fails, is refused or answers anything else.
async function apiObject(path) {
  try {
    const res = await api(path);
    const body = res.ok ? await jsonOf(res) : null;
    return body && typeof body === 'object' && !Array.isArray(body) ? body : null;
  } catch {
    return null;
  }
}

const repKpi = (label, value, cls = '') => html`<div class="kpi"><div class="label">${label}</div>
  <div class="value ${cls}">${value}</div></div>`;

// ---- Sales by period ----

async function loadReport(period) {
  if (period) repPeriod = period;
  const seq = ++repSeq;
  repDraw(seq, repState('📊', 'Cargando reporte…'));
  const report = await apiObject(`/reports?period=${encodeURIComponent(repPeriod)}`);
  if (seq !== repSeq) return;
  if (!report) return repDraw(seq, repFailed());
  lastReport = report;
  renderReport(report);
}

// A sale the API says was returned, or that this page returned since the list was read.
const saleReturned = (s) => s?.devuelta === true || returnedSales.has(s?.id);
const RETURNED_MARK = 'Devuelta';

// The returns of the period apart, and what the period sold net of them, when the report
// counts them (an older server does not).
function returnsLine(report) {
  if (!Number.isSafeInteger(report?.devoluciones)) return '';
  return html`<div class="rep-net"><span>Devoluciones: ${report.devoluciones} ·
    ${fmt(report.devoluciones_minor)}</span><span>Ventas netas: <b>${fmt(report.neto_minor)}</b></span></div>`;
}

function renderReport(report) {
  const shown = report.period || repPeriod;
  const sales = Array.isArray(report.ventas) ? report.ventas : [];
  const list = sales.length ? sales.map((s) => {
    const time = hhmm(s.created_ms);
    const returned = saleReturned(s);
    return html`<div class="rep-sale${returned ? ' returned' : ''}" data-act="rep-sale" data-id="${s.id}"
      data-time="${time}" data-total="${s.total_minor}" data-returned="${returned ? '1' : ''}"><span>🕐
      ${time}${s.folio ? html` · <span class="rep-folio">${s.folio}</span>` : ''}${returned
        ? html` <span class="rep-ret">${RETURNED_MARK}</span>` : ''}</span>
      <button class="ibtn rep-note" data-act="rep-note" data-id="${s.id}" title="Nota de venta">📄</button>
      <b>${fmt(s.total_minor)} ›</b></div>`;
  }) : repState('🧁', 'Sin ventas en este periodo', 'Las ventas aparecerán aquí conforme cobres.');
  setHtml($('repPanel'), html`<div class="rep-chips">${REP_CHIPS.map(([key, label]) =>
    html`<button class="chip${key === shown ? ' active' : ''}" data-act="rep-period" data-p="${key}">${label}</button>`)}
    <button class="chip rep-csv" data-act="rep-csv">⬇️ Exportar CSV</button></div>
    <div class="rep-kpis">${repKpi(labelOf(REP_LABELS, shown) ?? 'Total', fmt(report.total_minor))}
      ${repKpi('Tickets', String(report.tickets ?? 0))}
      ${repKpi('Ticket promedio', fmt(report.ticket_promedio_minor))}</div>
    ${returnsLine(report)}
    <h3 class="rep-h">Ventas</h3><div class="rep-list">${list}</div>`);
}

// Cents as the export writes them: "1234.50", "-3.00"; no "$" and no thousands separator.
function csvAmount(cents) {
  const n = Math.round(Number(cents) || 0);
  const abs = Math.abs(n);
  return `${n < 0 ? '-' : ''}${Math.trunc(abs / 100)}.${String(abs % 100).padStart(2, '0')}`;
}

// A field of the export, quoted when it holds a comma, a quote or a line break.
function csvField(value) {
  const text = String(value ?? '');
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// A sale's local date as the page writes dates: dd/mm/aaaa.
function ddmmyyyy(ms) {
  return new Date(Number(ms) || 0).toLocaleDateString('es-MX', { day: '2-digit', month: '2-digit', year: 'numeric' });
}

// Every period exports the same columns: a week or a month of sales keeps its days apart.
function exportCSV() {
  const report = lastReport;
  if (!report) return toast('No hay datos para exportar');
  const key = String(report.period || repPeriod);
  const sales = Array.isArray(report.ventas) ? report.ventas : [];
  const returns = Number.isSafeInteger(report.devoluciones) ? [
    `Devoluciones,${report.devoluciones}`,
    `Monto devuelto,${csvAmount(report.devoluciones_minor)}`,
    `Ventas netas,${csvAmount(report.neto_minor)}`,
  ] : [];
  const lines = [
    `Periodo,${csvField(labelOf(REP_LABELS, key) ?? key)}`,
    `Total,${csvAmount(report.total_minor)}`,
    `Tickets,${Number(report.tickets) || 0}`,
    `Ticket promedio,${csvAmount(report.ticket_promedio_minor)}`,
    ...returns,
    '',
    'Fecha,Hora,Folio,Total,Devuelta',
    ...sales.map((s) => [ddmmyyyy(s.created_ms), hhmm(s.created_ms), s.folio ?? '', csvAmount(s.total_minor),
      saleReturned(s) ? 'Sí' : ''].map(csvField).join(',')),
  ];
  const blob = new Blob([`\uFEFF${lines.join('\n')}`], { type: 'text/csv;charset=utf-8' });
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = `tovanelle-reporte-${labelOf(REP_NAMES, key) ?? key}.csv`;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
  toast('CSV descargado');
}

ACTIONS['rep-tab'] = (el) => setRepTab(el.dataset.tab);
ACTIONS['rep-period'] = (el) => loadReport(el.dataset.p);
ACTIONS['rep-csv'] = () => exportCSV();
ACTIONS['rep-sale'] = (el) => openReturn(el.dataset.id, el.dataset.time, Number(el.dataset.total),
  el.dataset.returned === '1');
ACTIONS['rep-note'] = (el) => openNote(el.dataset.id);

// ---- Return of a sale ----

// Sales this page has returned: their button stays disabled if the dialog opens again.
const returnedSales = new Set();

// A returned sale says so, and its button says why it cannot be pressed.
function openReturn(id, timeText, total, returned = false) {
  const done = returned || returnedSales.has(id);
  openModal(html`<h3>Venta${done ? html` <span class="rep-ret">${RETURNED_MARK}</span>` : ''}</h3>
    <div class="arq-row"><span>Hora</span><b>${timeText}</b></div>
    <div class="arq-row"><span>Total</span><b>${fmt(total)}</b></div>
    <button class="btn-return" id="returnBtn" data-act="ret-do" data-id="${id}"
      ${done ? raw('disabled') : ''}>${done ? 'Esta venta ya fue devuelta' : '↩️ Devolver venta'}</button>
    <button class="cancel" data-act="close-modal">Cerrar</button>`);
}

// The button is disabled while the call runs and stays so once the sale is returned, so a
// double click sends one return; a refusal (409 for a sale already returned) is an error.
async function doReturn(id, button) {
  if (!button || button.disabled || returnedSales.has(id)) return;
  button.disabled = true;
  try {
    const res = await api('/returns', jsonReq('POST', { sale_id: id }));
    if (!res.ok) {
      button.disabled = false;
      return await toastError(res);
    }
    returnedSales.add(id);
    const answer = await jsonOf(res);
    closeModal();
    toast(`Devolución realizada · ${fmt(answer?.refund_minor)}`);
    if ($('reportes').classList.contains('active') && repTab === 'ventas') loadReport();
  } catch {
    if (!returnedSales.has(id)) button.disabled = false;
    toast('No se pudo devolver');
  }
}

ACTIONS['ret-do'] = (el) => doReturn(el.dataset.id, el);

// ---- Stock valuation ----

const perThousand = (cents, milli) => Math.round((Number(cents) || 0) * milli / 1000);

async function loadStockReport() {
  const seq = ++repSeq;
  repDraw(seq, repState('📦', 'Cargando inventario…'));
  const list = await listOf(api('/products'));
  if (seq !== repSeq) return;
  if (!list) return repDraw(seq, repState('😕', 'No se pudo cargar'));
  if (!list.length) return repDraw(seq, repState('📦', 'Sin productos'));
  const rows = list.map((p) => {
    // A kit sold from its parts is valued through its parts, which are listed too.
    const milli = p.stock_from_parts ? 0 : Number(p.stock_milli) || 0;
    return {
      p, low: invLow(p), value: perThousand(p.price_minor, milli),
      cost: perThousand(p.cost_minor, milli), profit: perThousand(p.margin_minor, milli),
    };
  });
  const sum = (key) => rows.reduce((s, r) => s + r[key], 0);
  const low = rows.filter((r) => r.low);
  const name = (p) => html`${p.emoji || '📦'} ${p.name}`;
  const lowStock = (p) => (byAmount(p) ? `${Number(p.stock_milli) || 0} ${uSmall(p)}`
    : `${Number(p.stock_units) || 0} pz`);
  const lowList = low.length ? html`<h3 class="rep-h">⚠️ Stock bajo (${low.length})</h3>
    <div class="rep-list">${low.map((r) => html`<div class="rep-row"><span>${name(r.p)}</span>
      <b class="danger">${lowStock(r.p)}</b></div>`)}</div>` : '';
  const valued = [...rows].sort((a, b) => b.value - a.value);
  repDraw(seq, html`<div class="rep-kpis">
      ${repKpi('Valor del inventario (a precio de venta)', fmt(sum('value')))}
      ${repKpi('Costo del inventario', fmt(sum('cost')))}
      ${repKpi('Ganancia potencial', fmt(sum('profit')))}
      ${repKpi('Productos', String(rows.length))}
      ${repKpi('Stock bajo', String(low.length), low.length ? 'danger' : '')}</div>
    ${lowList}
    <h3 class="rep-h">Inventario valorizado</h3>
    <div class="rep-list">${valued.map((r) => html`<div class="rep-row"><span>${name(r.p)}${r.low
      ? ' ⚠️' : ''}</span><b>${stkTxt(r.p)} · ${fmt(r.value)}</b></div>`)}</div>`);
}

// ---- Rotation ----

// A quantity in thousandths: kilograms or litres for weight and volume, whole pieces otherwise.
function rotQty(item, milli) {
  const n = Number(milli) || 0;
  if (byAmount(item)) return `${(n / 1000).toLocaleString('es-MX')} ${uBig(item)}`;
  return `${Math.round(n / 1000)} pz`;
}

async function loadRotation(period) {
  if (period && period !== rotPeriod) rotAllDead = false;
  if (period) rotPeriod = period;
  const seq = ++repSeq;
  repDraw(seq, repState('🏆', 'Cargando rotación…'));
  const report = await apiObject(`/reports/rotation?period=${encodeURIComponent(rotPeriod)}`);
  if (seq !== repSeq) return;
  if (!report) return repDraw(seq, repState('😕', 'No se pudo cargar'));
  const sold = (Array.isArray(report.sold) ? report.sold : []).slice(0, ROT_TOP);
  const dead = (Array.isArray(report.dead) ? report.dead : [])
    .map((d) => ({ d, value: Number(d.stock_value_minor) || 0 }))
    .sort((a, b) => b.value - a.value);
  const deadValue = dead.reduce((s, x) => s + x.value, 0);
  const deadShown = rotAllDead ? dead : dead.slice(0, DEAD_SHOWN);
  const top = sold.length ? html`${sold.map((s, i) => html`<div class="rep-row">
      <span><span class="rot-pos">${MEDALS[i] ?? `${i + 1}.`}</span> ${s.name}</span>
      <b>${rotQty(s, s.qty_milli)} · ${fmt(s.revenue_minor)}</b></div>`)}`
    : repState('🧁', 'Sin ventas en este periodo');
  const idle = dead.length ? html`${deadShown.map(({ d, value }) => html`<div class="rep-row">
      <span>${d.name}</span><b>${rotQty(d, d.stock_milli)} · ${fmt(value)}</b></div>`)}
      ${dead.length > DEAD_SHOWN ? html`<button class="rot-more" data-act="rot-all">${rotAllDead
        ? 'Ver menos ‹' : `Ver los ${dead.length} productos parados ›`}</button>` : ''}`
    : html`<p class="desc">🎉 Todo se vendió en este periodo.</p>`;
  repDraw(seq, html`<div class="rep-chips">${ROT_CHIPS.map(([key, label]) =>
    html`<button class="chip${key === rotPeriod ? ' active' : ''}" data-act="rot-period" data-p="${key}">${label}</button>`)}</div>
    <h3 class="rep-h">🏆 Lo que más se vende</h3><div class="rep-list">${top}</div>
    <h3 class="rep-h">💤 Inventario parado · ${fmt(deadValue)}</h3><div class="rep-list">${idle}</div>`);
}

ACTIONS['rot-period'] = (el) => loadRotation(el.dataset.p);
ACTIONS['rot-all'] = () => {
  rotAllDead = !rotAllDead;
  loadRotation(rotPeriod);
};
