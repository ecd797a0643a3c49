// Inventory view (inventario): the side tabs by role and feature, the product list with its
// figures, search and filters, discontinuing, the stock adjustment and assembly dialogs, and
// the recent movements. The entry, count and transfer tabs are drawn by stock.js, the
// promotions tab by promos.js.

const REASON_LBL = Object.freeze({
  restock: '📥 Entrada', sale: '🛒 Venta', transfer: '🔄 Traspaso', adjustment: '✏️ Ajuste',
  return: '↩️ Devolución', void: '✖️ Cancelación',
});
const reasonLbl = (reason) => (Object.hasOwn(REASON_LBL, reason) ? REASON_LBL[reason] : String(reason ?? ''));

const MOV_GREEN = '#2e9e6b';
const MOV_RED = '#d83a4a';

// The big unit of a unit of sale as the sheet and the package contents show it.
function uBigLbl(soldBy) {
  if (soldBy === 'weight') return 'kg';
  if (soldBy === 'volume') return 'L';
  if (soldBy === 'box') return 'caja';
  return 'pza';
}

// The name of a unit of sale (the product editor uses it too).
function npSbLbl(soldBy) {
  if (soldBy === 'weight') return 'Peso (kg)';
  if (soldBy === 'volume') return 'Volumen (L)';
  if (soldBy === 'box') return 'Caja';
  return 'Pieza';
}

const amountUnit = (soldBy) => soldBy === 'weight' || soldBy === 'volume';

function expTxt(ms) {
  return new Date(ms).toLocaleDateString('es-MX', { day: '2-digit', month: 'short', year: 'numeric' });
}

// A movement's local date and time; "—" when it has none.
function movTxt(ms) {
  if (ms === null || ms === undefined) return '—';
  return new Date(ms).toLocaleString('es-MX', {
    day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit',
  });
}

const kgTxt = (milli) => (milli / 1000).toLocaleString('es-MX', { maximumFractionDigits: 3 });

// Thousandths of a unit of sale as the sheet shows them: 1.25 kg, 500 ml as 0.5 L, 3 pz.
function fmtQty(milli, soldBy) {
  const m = Number(milli) || 0;
  if (soldBy === 'weight') return `${kgTxt(m)} kg`;
  if (soldBy === 'volume') return `${kgTxt(m)} L`;
  return `${Math.round(m / 1000)} pz`;
}

const stateBox = (icon, text) => html`<div class="state"><div class="icon">${icon}</div>${text}</div>`;
const prodEmoji = (p) => p?.emoji || CATS[p?.sku]?.emoji || '🍬';
const invItem = (vid) => invList.find((p) => p.variant_id === vid);
const tracked = (p) => featOn('inventory') && p?.track_stock !== false;
// A kit sold from its parts shows their stock and is never adjusted itself: its parts are.
const adjustable = (p) => tracked(p) && !p.stock_from_parts;
const KIT_STOCK_HINT = 'Su stock es el de sus componentes';
const marginPct = (margin, price) => (Number(price) ? Math.round((margin / price) * 100) : 0);
const idPath = (vid) => encodeURIComponent(String(vid ?? ''));

// The JSON answer of a read; null when the call fails, is refused or answers no JSON.
async function apiJson(path) {
  try {
    const res = await api(path);
    return res.ok ? await jsonOf(res) : null;
  } catch {
    return null;
  }
}

// Scrolls the highlighted row of a drop-down list into view.
function hlIntoView(box) {
  try {
    box?.querySelector('.hl')?.scrollIntoView({ block: 'nearest' });
  } catch {}
}

// ---- Shell and tabs ----

let invTab = 'productos';

const INV_TABS = [
  { key: 'productos', icon: '📦', label: 'Productos', when: () => true, draw: (el) => renderProductos(el) },
  { key: 'entrada', icon: '📥', label: 'Entrada de mercancía',
    when: () => canManageInv() && featOn('inventory'), draw: (el) => renderEntrada(el), fit: true },
  { key: 'conteo', icon: '🔢', label: 'Conteo físico',
    when: () => canManageInv() && featOn('inventory'), draw: (el) => renderConteo(el), fit: true },
  { key: 'promos', icon: '🏷️', label: 'Promociones',
    when: () => isAdmin() && featOn('promos'), draw: (el) => renderPromos(el) },
  { key: 'traspasos', icon: '🔄', label: 'Traspasos',
    when: () => isAdmin() && featOn('inventory'), draw: (el) => renderTraspasos(el) },
  { key: 'movimientos', icon: '📊', label: 'Movimientos',
    when: () => featOn('inventory'), draw: (el) => loadMovs(el) },
];

function showInventario() {
  showView('inventario');
  if (!$('inventario').classList.contains('active')) return;
  invTab = 'productos';
  renderInvShell();
  loadInventario();
}

function renderInvShell() {
  const tabs = INV_TABS.filter((t) => t.when());
  if (!tabs.some((t) => t.key === invTab)) invTab = 'productos';
  const side = tabs.map((t) => html`<button class="inv-tab${t.key === invTab ? ' active' : ''}"
    data-act="inv-tab" data-tab="${t.key}"><span>${t.icon}</span> ${t.label}</button>`);
  // The entry and the count scroll their product area alone: the tabs, the title and the
  // search stay where they are.
  const body = $('inventarioBody');
  body.classList.toggle('fit', Boolean(INV_TABS.find((t) => t.key === invTab)?.fit));
  setHtml(body, html`<div class="inv-shell"><nav class="inv-side">${side}</nav>
    <div class="inv-panel" id="invPanel"></div></div>`);
  renderInvPanel();
}

function setInvTab(tab) {
  invTab = tab;
  renderInvShell();
}

function renderInvPanel() {
  const el = $('invPanel');
  if (!el) return;
  INV_TABS.find((t) => t.key === invTab).draw(el);
}

ACTIONS['inv-tab'] = (el) => setInvTab(el.dataset.tab);

// The products panel, when it is the one on screen.
function productsPanel() {
  return $('inventario').classList.contains('active') && invTab === 'productos' ? $('invPanel') : null;
}

// Reads the product list into invList and redraws the products panel when it is on screen;
// true once the list was read.
async function loadInventario() {
  const loading = productsPanel();
  if (loading) setHtml(loading, stateBox('📦', 'Cargando inventario…'));
  const list = await apiJson('/products');
  const el = productsPanel();
  if (!Array.isArray(list)) {
    if (el) setHtml(el, stateBox('😕', 'No se pudo cargar'));
    return false;
  }
  invList = list;
  if (el) renderInvPanel();
  return true;
}

// ---- Movements ----

async function loadMovs(el) {
  setHtml(el, stateBox('⏳', 'Cargando…'));
  const list = await apiJson('/inventory/movements');
  if (!el.isConnected) return;
  if (!Array.isArray(list)) {
    setHtml(el, stateBox('😕', 'No se pudo cargar'));
    return;
  }
  const rows = list.map((m) => html`<div class="invrow mov">
    <div><div>${reasonLbl(m.reason)} · ${m.name}</div><div class="desc">${movTxt(m.created_ms)}</div></div>
    ${signedQty(m.delta_milli, '')}</div>`);
  setHtml(el, html`<div class="acard"><h3>Movimientos recientes 📊</h3>
    <p class="desc">Últimos 100 movimientos de esta sucursal (entradas, ventas, traspasos, ajustes).</p>
    ${rows.length ? rows : html`<div class="empty">Sin movimientos todavía.</div>`}</div>`);
}

// "+2.5 kg" in green or "−3 pza" in red: the size of a change with its sign.
function signedQty(milli, unit) {
  const m = Number(milli) || 0;
  const up = m >= 0;
  return html`<b class="qty" style="color:${up ? MOV_GREEN : MOV_RED}">${up ? '+' : '−'}${Math.abs(m) / 1000}${unit}</b>`;
}

// ---- Products panel: figures, toolbar, filters and list ----

const invF = { q: '', cats: [], low: false, exp: false, disc: false, pkg: false, supply: false, sold: [] };
let invFOpen = false;
let fcIdx = -1;      // highlighted category row, -1 for none
let fcText = '';     // the category search text, kept across redraws of the panel

const INV_FLAGS = ['low', 'exp', 'disc', 'pkg', 'supply'];
const SOLD_UNITS = [
  ['piece', 'Por pieza'], ['weight', 'Por peso (kg)'], ['volume', 'Por volumen (L)'], ['box', 'Por caja'],
];

const activeFilters = () => invF.cats.length + INV_FLAGS.filter((f) => invF[f]).length + invF.sold.length;

function renderProductos(el) {
  const add = canManageInv() ? html`<button class="ibtn brand" data-act="inv-new">➕ Nuevo producto</button>` : '';
  setHtml(el, html`<div class="inv-kpis" id="invKpis"></div>
    <div class="inv-toolbar"><input id="invQ" class="inv-q" autocomplete="off" value="${invF.q}"
      placeholder="Buscar por nombre, código o referencia..." data-input="inv-q">
      <button class="ibtn" id="invFBtn" data-act="inv-filters"></button>${add}</div>
    <div id="invFilters"></div><div id="invCards"></div>`);
  renderInvKpis();
  refreshInvToolbar();
  renderInvFilters();
  renderInv();
}

ACTIONS['inv-q'] = (el) => {
  invF.q = el.value;
  renderInv();
};
ACTIONS['inv-new'] = () => openNewProduct();
ACTIONS['inv-filters'] = () => toggleInvFilters();

// What a product adds to the value of the stock: its quantity at its cost, or at its price
// when it has no cost. A kit sold from its parts adds nothing: its units are its parts',
// which count on their own.
function invValueMinor(p) {
  if (p.stock_from_parts) return 0;
  const qty = byAmount(p) ? (Number(p.stock_milli) || 0) / 1000 : Number(p.stock_units) || 0;
  const unit = Number(p.cost_minor) > 0 ? Number(p.cost_minor) : Number(p.price_minor) || 0;
  return qty * unit;
}

function renderInvKpis() {
  const el = $('invKpis');
  if (!el) return;
  const live = invList.filter((p) => !p.discontinued);
  const kpi = (icon, label, value, alert = false) => html`<div class="kpi">
    <div class="label">${icon} ${label}</div><div class="value${alert ? ' danger' : ''}">${value}</div></div>`;
  const out = [kpi('📦', 'Productos', invList.length)];
  if (featOn('inventory')) {
    out.push(kpi('💰', 'Valor del inventario', fmt(Math.round(live.reduce((s, p) => s + invValueMinor(p), 0)))));
    const low = live.filter(invLow).length;
    out.push(kpi('⚠️', 'Stock bajo', low, low > 0));
  }
  if (featOn('expiry')) {
    const exp = live.filter((p) => expState(p)).length;
    out.push(kpi('⏰', 'Por caducar / vencidos', exp, exp > 0));
  }
  out.push(kpi('🏷️', 'Categorías', new Set(invList.map(prodCat)).size));
  setHtml(el, html`${out}`);
}

function refreshInvToolbar() {
  const button = $('invFBtn');
  if (!button) return;
  const n = activeFilters();
  setHtml(button, html`🎚️ Filtros${n ? html` <span class="badge">${n}</span>` : ''}`);
}

function toggleInvFilters() {
  invFOpen = !invFOpen;
  renderInvFilters();
  if (invFOpen) setTimeout(() => $('filCatQ')?.focus(), 60);
}

// Every category of the list, in Spanish order, that contains the typed text.
function filCats() {
  const text = fcText.trim().toLowerCase();
  const all = [...new Set(invList.map(prodCat))].sort((a, b) => a.localeCompare(b, 'es'));
  return text ? all.filter((c) => c.toLowerCase().includes(text)) : all;
}

function renderInvFilters() {
  const el = $('invFilters');
  if (!el) return;
  if (!invFOpen) {
    setHtml(el, '');
    return;
  }
  const flag = (key, label) => html`<button class="chip${invF[key] ? ' active' : ''}" data-act="fil-flag"
    data-flag="${key}">${label}</button>`;
  const chosen = invF.cats.map((c) => html`<button class="chip active" data-act="fil-cat" data-cat="${c}">${c} ✕</button>`);
  const sold = SOLD_UNITS.map(([unit, label]) => html`<button class="chip${invF.sold.includes(unit) ? ' active' : ''}"
    data-act="fil-sold" data-unit="${unit}">${label}</button>`);
  setHtml(el, html`<div class="acard inv-filters">
    <div class="fil-h">Categorías <small>(elige una o varias · flechas ↑↓ y Enter)</small></div>
    <div class="fil-chips">${chosen}</div>
    <input id="filCatQ" class="inv-q" autocomplete="off" value="${fcText}" placeholder="Escribe para buscar categoría…"
      data-input="fil-cat-q" data-keydown="fil-cat-key">
    <div class="fil-cats" id="filCats"></div>
    <div class="fil-h">Estado</div>
    <div class="fil-chips">${featOn('inventory') ? flag('low', '⚠️ Stock bajo') : ''}
      ${featOn('expiry') ? flag('exp', '⏰ Por caducar / vencidos') : ''}${flag('disc', '⛔ Descartados')}</div>
    <div class="fil-h">Tipo</div>
    <div class="fil-chips">${featOn('packages') ? flag('pkg', '🎁 Paquetes') : ''}
      ${featOn('supplies') ? flag('supply', '🛍️ Insumos') : ''}${sold}</div>
    ${activeFilters() ? html`<button class="cancel" data-act="fil-clear">🧹 Limpiar filtros</button>` : ''}</div>`);
  renderFilCats();
}

function renderFilCats() {
  const box = $('filCats');
  if (!box) return;
  const cats = filCats();
  fcIdx = Math.min(fcIdx, cats.length - 1);
  const rows = cats.map((c, i) => html`<div class="fil-cat${i === fcIdx ? ' hl' : ''}" data-act="fil-cat"
    data-cat="${c}">${invF.cats.includes(c) ? '☑️' : '⬜'} ${c}</div>`);
  setHtml(box, rows.length ? html`${rows}` : html`<div class="desc">Sin categorías</div>`);
  hlIntoView(box);
}

function filCatKey(event) {
  const cats = filCats();
  const step = listKey(event, fcIdx, cats.length);
  if (!step) return;
  if (step.pick === undefined) fcIdx = step.idx;
  else if (cats[fcIdx] !== undefined) return filToggleCat(cats[fcIdx]);
  renderFilCats();
}

// Each change of a filter redraws the panel, the badge and the list.
function filChanged() {
  renderInvFilters();
  refreshInvToolbar();
  renderInv();
}

// Adds the value to the list, or takes it out when it is there.
function toggleIn(list, value) {
  const at = list.indexOf(value);
  if (at >= 0) list.splice(at, 1);
  else list.push(value);
}

function filToggleCat(cat) {
  toggleIn(invF.cats, cat);
  filChanged();
  setTimeout(() => $('filCatQ')?.focus(), 30);
}

function filFlag(flag) {
  invF[flag] = !invF[flag];
  filChanged();
}

function filSold(unit) {
  toggleIn(invF.sold, unit);
  filChanged();
}

// Clears every filter; the search text stays.
function filClear() {
  invF.cats = [];
  invF.sold = [];
  for (const f of INV_FLAGS) invF[f] = false;
  filChanged();
}

ACTIONS['fil-cat-q'] = (el) => {
  fcText = el.value;
  fcIdx = 0;
  renderFilCats();
};
ACTIONS['fil-cat-key'] = (el, event) => filCatKey(event);
ACTIONS['fil-cat'] = (el) => filToggleCat(el.dataset.cat);
ACTIONS['fil-flag'] = (el) => filFlag(el.dataset.flag);
ACTIONS['fil-sold'] = (el) => filSold(el.dataset.unit);
ACTIONS['fil-clear'] = () => filClear();

// Whether the product's name, SKU or reference (case ignored) or its barcode (case kept)
// contains the text; the entry and count searches use it too.
function prodMatches(p, text) {
  const lower = text.toLowerCase();
  return String(p.name ?? '').toLowerCase().includes(lower) ||
    String(p.sku ?? '').toLowerCase().includes(lower) ||
    String(p.barcode ?? '').includes(text) ||
    String(p.reference ?? '').toLowerCase().includes(lower);
}

const soldUnit = (p) => (!p.sold_by || p.sold_by === 'unit' ? 'piece' : p.sold_by);
const isPackage = (p) => Number(p.components) > 0 || ('is_package' in p && Boolean(p.is_package));

function invListed(p) {
  if (invF.cats.length && !invF.cats.includes(prodCat(p))) return false;
  if (invF.q && !prodMatches(p, invF.q)) return false;
  if (invF.low && !invLow(p)) return false;
  if (invF.exp && !expState(p)) return false;
  if (invF.disc && !p.discontinued) return false;
  if (invF.pkg && !isPackage(p)) return false;
  if (invF.supply && !p.is_supply) return false;
  return !invF.sold.length || invF.sold.includes(soldUnit(p));
}

// The stock chip's colour: red and amber under the low marks (200 and 500 thousandths for
// amounts, 10 and 25 units otherwise).
function stockLevel(p) {
  const [n, red, amber] = byAmount(p) ? [Number(p.stock_milli) || 0, 200, 500] : [Number(p.stock_units) || 0, 10, 25];
  if (n < red) return 'red';
  if (n < amber) return 'amber';
  return 'ok';
}

function invCard(p) {
  const parts = [p.sku];
  if (p.reference) parts.push(html`<b>${p.reference}</b>`);
  if (p.category) parts.push(p.category);
  const comps = Number(p.components) > 0;
  if (comps) parts.push('paquete');
  if (p.is_supply) parts.push('🛍️ insumo');
  if (p.track_stock === false) parts.push('sin control de stock');
  if (featOn('expiry')) {
    const exp = expState(p);
    if (exp === 'expired') parts.push(html`<span class="danger">❌ vencido</span>`);
    if (exp === 'soon') parts.push(html`<span class="warn">⏰ caduca ${expTxt(p.expires_ms)}</span>`);
  }
  if (featOn('costs') && Number(p.cost_minor) > 0) {
    parts.push(`margen ${fmt(p.margin_minor)} (${marginPct(p.margin_minor, p.price_minor)}%)`);
  }
  if (p.discontinued) parts.push(html`<span class="danger">descontinuado</span>`);
  const detail = parts.map((part, i) => html`${i ? ' · ' : ''}${part}`);
  const chip = tracked(p) ? html`<span class="stk ${stockLevel(p)}"${p.stock_from_parts ? html` title="${KIT_STOCK_HINT}"` : ''}>${stkTxt(p)}</span>` : '';
  const manage = canManageInv();
  const vid = p.variant_id;
  return html`<div class="invcard${p.discontinued ? ' off' : ''}" data-vid="${vid}">
    <div class="ic-top"><span class="ic-emoji">${prodEmoji(p)}</span>${chip}</div>
    <div class="ic-body" data-act="inv-open" data-vid="${vid}">
      <div class="ic-name">${p.name}${comps ? ' 🎁' : ''}${p.seq_no ? ` #${p.seq_no}` : ''}</div>
      <div class="ic-detail">${detail}</div>
      <div class="ic-price">${p.price}${byAmount(p) ? ` ${perU(p)}` : ''}</div></div>
    <div class="ic-actions">
      ${manage ? html`<button class="ibtn" data-act="inv-open" data-vid="${vid}">Ficha</button>` : ''}
      ${adjustable(p) ? html`<button class="ibtn brand" data-act="inv-adjust" data-vid="${vid}" data-name="${p.name}">Ajustar</button>` : ''}
      ${manage ? (p.discontinued
    ? html`<button class="ibtn" title="Reactivar" data-act="inv-disc" data-vid="${vid}" data-value="0">♻️</button>`
    : html`<button class="ibtn danger" title="Descartar (no lo manejo)" data-act="inv-disc" data-vid="${vid}" data-value="1">⛔</button>`) : ''}
    </div></div>`;
}

// The list is drawn a page of cards at a time, as the till's grid is capped: a search over
// thousands of products redraws one page per keystroke, not thousands of cards. The pages
// drawn stay while the search and the filters do (a save or an adjustment redraws in place);
// any change of them starts again at one page.
const INV_PAGE = 30;
let invPages = 1;
let invPagesFor = '';

function renderInv() {
  const el = $('invCards');
  if (!el) return;
  const filters = JSON.stringify(invF);
  if (filters !== invPagesFor) {
    invPages = 1;
    invPagesFor = filters;
  }
  const shown = invList.filter(invListed);
  const drawn = shown.slice(0, invPages * INV_PAGE);
  const filtered = invF.q || activeFilters() ? ' · filtrado' : '';
  const more = shown.length > drawn.length ? html`<div class="inv-more">Mostrando ${drawn.length} de
    ${shown.length}. Afina con la búsqueda 🔎 o <button class="ibtn" data-act="inv-more">Ver ${
      Math.min(INV_PAGE, shown.length - drawn.length)} más</button></div>` : '';
  setHtml(el, html`<div class="inv-caption">${shown.length} producto(s)${filtered}</div>
    ${shown.length ? html`<div class="inv-grid">${drawn.map(invCard)}</div>${more}` : html`<div class="empty">Sin resultados 🔎</div>`}`);
}

ACTIONS['inv-more'] = () => {
  invPages += 1;
  renderInv();
};
ACTIONS['inv-open'] = (el) => showFicha(el.dataset.vid);
ACTIONS['inv-adjust'] = (el) => openAdjust(el.dataset.vid, el.dataset.name);
ACTIONS['inv-disc'] = (el) => toggleDiscontinue(el.dataset.vid, el.dataset.value === '1', el.dataset.stay === '1');

async function toggleDiscontinue(vid, value, stay = false) {
  try {
    const res = await api(`/products/${idPath(vid)}/discontinue`, jsonReq('POST', { discontinued: value }));
    if (!res.ok) return await toastError(res);
    toast(value ? 'Producto descartado ⛔' : 'Producto reactivado ♻️');
  } catch {
    return toast('No se pudo actualizar');
  }
  await loadInventario();
  if (stay) showFicha(vid);
}

// ---- Stock adjustment and assembly dialogs ----

const PAD_CAP = 999_999;
let adjVid = null;
let adjUnits = 0;
let adjWeight = false;
let adjUnit = '';
let asmVid = null;
let asmQty = 0;

// A keypad value after one key, by the amount pad's rules: ⌫ drops the last digit, "00" adds
// two, a digit adds one; never above the cap.
function padNext(value, key) {
  let next = value;
  if (key === 'del') next = Math.floor(value / 10);
  else if (key === '00') next = value * 100;
  else if (/^[0-9]$/.test(key)) next = value * 10 + Number(key);
  return Math.min(next, PAD_CAP);
}

function padKeys(act) {
  const keys = ['7', '8', '9', '4', '5', '6', '1', '2', '3', '00', '0', 'del'];
  return html`<div class="numpad">${keys.map((k) => html`<button data-act="${act}" data-key="${k}">${k === 'del' ? '⌫' : k}</button>`)}</div>`;
}

// A pad dialog takes digits, Backspace and Delete from the keyboard, and Enter presses its
// green button; the dialog holds the focus so that its keys reach it.
function openPadDialog(markup) {
  openModal(html`<div class="pad-dlg" tabindex="-1" data-keydown="pad-key">${markup}</div>`);
  $('modal').querySelector('.pad-dlg').focus();
}

ACTIONS['pad-key'] = (el, event) => {
  if (!kbMode() || event.target instanceof HTMLInputElement) return;
  let key = null;
  if (/^[0-9]$/.test(event.key)) key = event.key;
  else if (event.key === 'Backspace' || event.key === 'Delete') key = 'del';
  if (event.key === 'Enter') {
    event.preventDefault();
    el.querySelector('.btn-ok')?.click();
  } else if (key) {
    event.preventDefault();
    el.querySelector(`.numpad [data-key="${key}"]`)?.click();
  }
};

function openAdjust(vid, name) {
  const p = invItem(vid);
  adjVid = vid;
  adjUnits = 0;
  adjWeight = byAmount(p);
  adjUnit = uSmall(p);
  openPadDialog(html`<h3>Ajustar stock</h3>
    <p class="desc">${name} · Actual: <b>${p ? stkTxt(p) : 0}</b>${adjWeight ? ` · captura ${adjUnit.toUpperCase()}` : ''}</p>
    <div class="display" id="adjDisp"></div>${padKeys('adj-key')}
    <div class="row"><button class="btn-out" data-act="adj-do" data-sign="-1">Salida (−)</button>
      <button class="btn-ok" data-act="adj-do" data-sign="1">Entrada (+)</button></div>
    <button class="cancel" data-act="close-modal">Cancelar</button>`);
  adjDraw();
}

function adjDraw() {
  const el = $('adjDisp');
  if (el) el.textContent = adjWeight ? `${adjUnits} ${adjUnit}` : String(adjUnits);
}

function adjPress(key) {
  adjUnits = padNext(adjUnits, key);
  adjDraw();
}

async function doAdjust(sign) {
  if (adjUnits === 0) return toast('Captura la cantidad');
  const body = { variant_id: adjVid, reason: sign > 0 ? 'restock' : 'adjustment' };
  if (adjWeight) body.delta_milli = sign * adjUnits;
  else body.delta_units = sign * adjUnits;
  try {
    const res = await api('/inventory/adjust', jsonReq('POST', body));
    if (!res.ok) return await toastError(res);
  } catch {
    return toast('No se pudo registrar');
  }
  closeModal();
  toast(sign > 0 ? 'Entrada registrada' : 'Salida registrada');
  await loadInventario();
}

ACTIONS['adj-key'] = (el) => adjPress(el.dataset.key);
ACTIONS['adj-do'] = (el) => doAdjust(Number(el.dataset.sign));

function openAssemble(vid, name) {
  asmVid = vid;
  asmQty = 0;
  openPadDialog(html`<h3>Armar / Desarmar</h3><p class="desc">${name} · ¿cuántos paquetes?</p>
    <div class="display" id="asmDisp">0</div>${padKeys('asm-key')}
    <div class="row"><button class="btn-unpack" data-act="asm-do" data-undo="1">Desarmar (−)</button>
      <button class="btn-ok" data-act="asm-do" data-undo="0">Armar (+)</button></div>
    <button class="cancel" data-act="close-modal">Cerrar</button>`);
}

function asmPress(key) {
  asmQty = padNext(asmQty, key);
  $('asmDisp').textContent = String(asmQty);
}

async function doAssemble(disassemble) {
  if (asmQty === 0) return toast('Captura la cantidad');
  const vid = asmVid;
  try {
    const res = await api(`/products/${idPath(vid)}/assemble`, jsonReq('POST', { qty: asmQty, disassemble }));
    if (!res.ok) return await toastError(res);
  } catch {
    return toast('No se pudo');
  }
  closeModal();
  toast(disassemble ? 'Paquetes desarmados ✅' : 'Paquetes armados ✅');
  await loadInventario();
  showFicha(vid);
}

ACTIONS['asm-key'] = (el) => asmPress(el.dataset.key);
ACTIONS['asm-do'] = (el) => doAssemble(el.dataset.undo === '1');
