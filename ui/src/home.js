// Home screen (view menu), the top bar with its tabs and account menu, the notifications bell,
// the clock and the store chip.

// The page's version; the offline script's cache name (sw.js) moves with it.
const UI_VERSION = 'v18';

// ---- Top bar ----

// The tabs in their order; `views` are the views that highlight the tab (any view no tab
// names highlights Inicio).
const TOP_TABS = Object.freeze([
  { view: 'menu', label: '🏠 Inicio', views: [] },
  { view: 'caja', label: '🛒 Venta', views: ['caja'] },
  { view: 'inventario', label: '📦 Inventario', views: ['inventario', 'ficha', 'nuevoprod'] },
  { view: 'reportes', label: '📊 Reportes', views: ['reportes'] },
  { view: 'arqueo', label: '🧾 Corte', views: ['arqueo'] },
]);

function tabOf(id) {
  return TOP_TABS.find((t) => t.views.includes(id))?.view ?? 'menu';
}

function renderTopbar(id) {
  const lit = tabOf(id);
  const tabs = TOP_TABS.filter((t) => canView(t.view)).map((t) => html`<button
    class="tb-tab${t.view === lit ? ' active' : ''}" data-act="go" data-view="${t.view}">${t.label}</button>`);
  const entries = [
    canView('config') && html`<button data-act="go" data-view="config">⚙️ Configuración</button>`,
    canView('clientes') && html`<button data-act="go" data-view="clientes">👥 Clientes</button>`,
    html`<button class="danger" data-act="logout">🚪 Cerrar sesión</button>`,
  ];
  setHtml($('topbar'), html`<span class="tb-mark">🛒 POS</span>
    <div class="tb-tabs">${tabs}</div>
    <div class="tb-pop tb-bell">
      <button class="tb-btn" id="bellBtn" title="Notificaciones" data-act="bell">🔔<span
        class="tb-dot" id="bellDot" hidden></span></button>
      <div class="tb-panel" id="notifPanel" hidden></div>
    </div>
    <div class="tb-pop tb-acct">
      <button class="tb-btn tb-user" data-act="acct">👤 ${currentUser?.name ?? ''} ▾</button>
      <div class="tb-panel tb-menu" id="acctMenu" hidden>${entries}
        <div class="tb-foot">Caja UI ${UI_VERSION}</div></div>
    </div>`);
  paintBell();
  refreshNotifs(false);
}

function toggleAcct() {
  const menu = $('acctMenu');
  if (!menu) return;
  const open = menu.hidden;
  closeNotifs();
  menu.hidden = !open;
}

function closeAcct() {
  const menu = $('acctMenu');
  if (menu) menu.hidden = true;
}

ACTIONS.acct = () => toggleAcct();
ACTIONS.bell = () => toggleNotifs();

// The clicks that open the bell or the account menu, and those inside the bell's panel, stay
// there; any other click closes both (an entry of the account menu too, once it has run).
document.addEventListener('click', (event) => {
  if (event.target instanceof Element && event.target.closest('#bellBtn, .tb-user, #notifPanel')) return;
  closeAcct();
  closeNotifs();
});

// ---- Notifications ----

const NOTIF_TTL_MS = 30_000;
let notifProducts = null;  // the bell's product list, null until one was read
let notifFetchedMs = 0;
let notifReads = 0;        // reads started; only the latest one's answer is kept

// The page functions an entry may open, by the name the entry carries.
const NOTIF_TARGETS = Object.freeze({
  openHeld: () => openHeld(),
  showInventario: () => gotoView('inventario'),
});

const countText = (n, one, many) => `${n} ${n === 1 ? one : many}`;

function buildNotifs() {
  const list = [];
  const heldEntry = heldNotif();
  if (heldEntry) list.push(heldEntry);
  if (canView('inventario') && notifProducts) {
    const active = notifProducts.filter((p) => !p?.discontinued);
    const low = active.filter(invLow).length;
    if (low) {
      list.push({
        icon: '⚠️', title: countText(low, 'producto con stock bajo', 'productos con stock bajo'),
        sub: 'Revisa el inventario', go: 'showInventario',
      });
    }
    const expiring = featOn('expiry') ? active.filter((p) => expState(p) !== null).length : 0;
    if (expiring) {
      list.push({
        icon: '⏰',
        title: countText(expiring, 'producto por caducar o vencido', 'productos por caducar o vencidos'),
        sub: 'Revisa las caducidades', go: 'showInventario',
      });
    }
  }
  notifs = list;
}

// A failed read keeps the list read before; an answer overtaken by a later read is dropped.
async function readNotifProducts() {
  const read = ++notifReads;
  const list = await listOf(api('/products'));
  if (!list || read !== notifReads) return;
  notifProducts = list;
  notifFetchedMs = Date.now();
}

// The product list is read again when forced, when older than NOTIF_TTL_MS or when there is
// none; then the entries are rebuilt and the bell repainted.
async function refreshNotifs(force) {
  if (!currentUser) return;
  const stale = !notifProducts || Date.now() - notifFetchedMs > NOTIF_TTL_MS;
  if (canView('inventario') && (force || stale)) await readNotifProducts();
  if (!currentUser) return;
  buildNotifs();
  paintBell();
  if (notifsOpen()) renderNotifsPanel();
}

function paintBell() {
  const dot = $('bellDot');
  if (!dot) return;
  dot.hidden = !notifs.length;
  dot.textContent = String(notifs.length);
}

const notifsOpen = () => $('notifPanel')?.hidden === false;

function renderNotifsPanel() {
  const panel = $('notifPanel');
  if (!panel) return;
  const rows = notifs.length
    ? notifs.map((n, i) => html`<button class="tb-notif" data-act="notif-go" data-i="${i}">
        <span class="tb-nicon">${n.icon}</span><span><b>${n.title}</b><small>${n.sub}</small></span></button>`)
    : html`<div class="tb-none">✓ Sin novedades por ahora</div>`;
  setHtml(panel, html`<div class="tb-phead">🔔 Notificaciones</div>${rows}`);
}

function toggleNotifs() {
  const panel = $('notifPanel');
  if (!panel) return;
  if (!panel.hidden) return closeNotifs();
  closeAcct();
  panel.hidden = false;
  renderNotifsPanel();
  refreshNotifs(true);
}

function closeNotifs() {
  const panel = $('notifPanel');
  if (panel) panel.hidden = true;
}

function notifGo(i) {
  const entry = notifs[i];
  closeNotifs();
  if (entry && Object.hasOwn(NOTIF_TARGETS, entry.go)) NOTIF_TARGETS[entry.go]();
}

ACTIONS['notif-go'] = (el) => notifGo(Number(el.dataset.i));

// ---- Clock ----

const clockText = (date) => date.toLocaleTimeString('es-MX', { hour: '2-digit', minute: '2-digit' });

function tick() {
  const now = new Date();
  const time = clockText(now);
  $('cajaClock').textContent = time;
  const day = now.toLocaleDateString('es-MX', { weekday: 'long', day: 'numeric', month: 'long' });
  $('homeDate').textContent = `${day.toUpperCase()} · ${time}`;
}

// ---- Home screen ----

// The tiles: `admin` ones are shown to the administrator only.
const HOME_TILES = Object.freeze([
  { view: 'inventario', icon: '📦', title: 'Inventario', sub: 'Productos y stock', admin: true },
  { view: 'reportes', icon: '📊', title: 'Reportes', sub: 'Ventas del día', admin: true },
  { view: 'finanzas', icon: '💰', title: 'Finanzas', sub: 'Gastos, ingresos y cuentas' },
  { view: 'clientes', icon: '👥', title: 'Clientes', sub: 'Directorio' },
  { view: 'arqueo', icon: '🧾', title: 'Cerrar caja', sub: 'Corte del turno', admin: true },
  { view: 'config', icon: '⚙️', title: 'Configuración', sub: 'Ajustes', admin: true },
]);

function kpiHtml(id, label, caption, { act = '', admin = false } = {}) {
  return html`<div class="kpi home-kpi${admin ? ' admin-only' : ''}" id="${id}"${act ? html` data-act="${act}"` : ''}>
    <div class="label">${label}</div><div class="value">—</div><div class="caption">${caption}</div></div>`;
}

// Drawn once; the figures are written into it afterwards.
function ensureHomeBody() {
  if ($('homeKpis')) return;
  const tiles = HOME_TILES.map((t) => html`<button class="tile${t.admin ? ' admin-only' : ''}"
    data-act="go" data-view="${t.view}" data-tile="${t.view}"><span class="tile-icon">${t.icon}</span>
    <b>${t.title}</b><small${t.view === 'inventario' ? html` id="homeInvSub"` : ''}>${t.sub}</small></button>`);
  setHtml($('menuBody'), html`<h3 class="home-sec">Resumen de hoy</h3>
    <div class="home-kpis" id="homeKpis">
      ${kpiHtml('kpiVentas', 'Ventas de hoy', '')}
      ${kpiHtml('kpiCaja', 'Caja', '')}
      ${kpiHtml('kpiEsperado', 'Efectivo esperado', 'fondo + ventas ± movimientos en efectivo')}
      ${kpiHtml('kpiLow', 'Por revisar', 'productos con stock bajo', { act: 'home-low', admin: true })}
    </div>
    <h3 class="home-sec">¿Qué quieres hacer?</h3>
    <p class="home-hint">Elige una acción para continuar.</p>
    <div class="home-tiles">
      <button class="tile tile-big" data-act="go" data-view="caja" data-tile="caja">
        <span class="tile-icon">🛒</span><b>Vender</b><small>Escanea, cobra y entrega el ticket.</small>
        <span class="tile-chip">Comenzar venta →</span></button>
      ${tiles}
    </div>`);
}

ACTIONS['home-low'] = () => gotoView('inventario');

// What the home and the bell showed of the session that ended: drawn afresh for the next one,
// so no user sees another's figures while their own load.
function forgetHome() {
  setHtml($('menuBody'), '');
  setHtml($('storeChip'), '🏪 —');
  notifProducts = null;
  notifs = [];
}

function setKpi(id, value, caption) {
  const card = $(id);
  card.querySelector('.value').textContent = value;
  if (caption !== undefined) card.querySelector('.caption').textContent = caption;
  return card;
}

function showMenu() {
  closeCartSheet();
  ensureHomeBody();
  for (const el of $('menu').querySelectorAll('.admin-only')) el.hidden = !isAdmin();
  showView('menu');
  if (!$('menu').classList.contains('active')) return;
  loadStoreChip();
  loadHomeSummary();
  if (isAdmin()) updateLowBadge();
}

// The two reads are apart: a failure of one leaves only its own cards as they were.
async function loadHomeSummary() {
  await Promise.all([loadDayFigures(), loadShiftCards()]);
}

// The day's sales as the sales report counts them: one ticket per sale, however many methods
// paid it. Only the administrator may read it; anyone else's card stays empty, unasked.
async function loadDayFigures() {
  if (!isAdmin()) return;
  try {
    const res = await api('/reports/today');
    const day = res.ok ? await jsonOf(res) : null;
    if (!day || typeof day !== 'object' || !Number.isSafeInteger(day.tickets)) return;
    const tickets = day.tickets;
    const sold = tickets ? countText(tickets, 'ticket', 'tickets') : 'Aún sin ventas';
    // With returns the figure is what the day kept, the returns apart under it.
    const returns = Number.isSafeInteger(day.devoluciones) ? day.devoluciones : 0;
    if (returns > 0) {
      setKpi('kpiVentas', fmt(day.neto_minor),
        `${sold} · Devoluciones: ${returns} · ${fmt(day.devoluciones_minor)}`);
    } else {
      setKpi('kpiVentas', fmt(day.total_minor), sold);
    }
  } catch {}
}

async function loadShiftCards() {
  try {
    const res = await api('/shift/status');
    const st = res.ok ? await jsonOf(res) : null;
    if (!st || typeof st !== 'object') return;
    shiftSeen(st);
    const open = st.abierto === true;
    const card = open
      ? setKpi('kpiCaja', 'Abierta', `desde ${clockText(new Date(Number(st.abierto_desde_ms) || 0))}`)
      : setKpi('kpiCaja', 'Cerrada', 'ábrela para vender');
    card.classList.toggle('ok', open);
    card.classList.toggle('warn', !open);
    setKpi('kpiEsperado', open ? fmt(st.esperado_minor ?? 0) : '—');
  } catch {}
}

// Counts every product low on stock, discontinued ones too (the bell leaves those out).
async function updateLowBadge() {
  const list = await listOf(api('/products'));
  if (!list || !$('kpiLow')) return;
  const n = list.filter(invLow).length;
  const sub = $('homeInvSub');
  sub.textContent = n ? `⚠️ ${n} con stock bajo` : 'Productos y stock';
  sub.classList.toggle('low', n > 0);
  setKpi('kpiLow', n ? `⚠️ ${n}` : '✓ 0').classList.toggle('warn', n > 0);
}

// ---- Store chip ----

async function loadStoreChip() {
  const list = await listOf(api('/stores'));
  if (!list) return;
  storesCache = list;
  const current = list.find((s) => s?.is_current === true);
  const chip = $('storeChip');
  const admin = isAdmin();
  chip.classList.toggle('ro', !admin);
  setHtml(chip, html`🏪 <span id="storeName">${current?.name ?? '—'}</span>${admin ? ' ▾' : ''}`);
}

const ADMIN_STORES = 'Solo el administrador puede cambiar de sucursal';

function openStores() {
  if (!isAdmin()) return toast(ADMIN_STORES);
  const rows = storesCache.map((s) => html`<div class="cfgrow store-row" data-id="${s.id}">
    <span class="store-icon">🏪</span>
    <div><b>${s.name}</b>${s.is_default ? html`<small>Sucursal principal</small>` : ''}</div>
    ${s.is_current
      ? html`<span class="chip active">✓ Actual</span>`
      : html`<button class="ibtn" data-act="store-switch" data-id="${s.id}">Cambiar</button>`}</div>`);
  openModal(html`<h3>Sucursales</h3>
    <p class="desc">La sucursal actual determina el stock, las ventas y los ajustes de esta caja.</p>
    <div class="store-list">${rows}</div>
    <label class="field"><span>Nombre de nueva sucursal</span><input id="storeNewName"
      data-enter="store-create"></label>
    <label class="field"><span>Dirección (opcional)</span><input id="storeNewAddr"
      data-enter="store-create"></label>
    <button class="btn-brand store-add" data-act="store-create">+ Agregar sucursal</button>
    <button class="cancel" data-act="close-modal">Cerrar</button>`);
}

async function switchStore(id) {
  if (!isAdmin()) return toast(ADMIN_STORES);
  try {
    const res = await api('/stores/current', jsonReq('PUT', { id }));
    if (!res.ok) return await toastError(res);
    await loadStoreChip();
    closeModal();
    toast('Sucursal cambiada ✓');
    updateLowBadge();
  } catch {
    toast('No se pudo cambiar');
  }
}

async function createStore() {
  const name = $('storeNewName').value.trim();
  if (!name) return toast('Escribe el nombre');
  const address = $('storeNewAddr').value.trim() || null;
  try {
    const res = await api('/stores', jsonReq('POST', { name, address }));
    if (!res.ok) return await toastError(res);
    await loadStoreChip();
    toast('Sucursal creada');
    openStores();
  } catch {
    toast('No se pudo crear');
  }
}

ACTIONS['store-chip'] = () => openStores();
ACTIONS['store-switch'] = (el) => switchStore(el.dataset.id);
ACTIONS['store-create'] = () => createStore();
