// Page frame: the constants, globals and helpers every screen uses, the API helper, the
// modal, toasts and navigation between views.
//
// Markup rule for every screen: text from the API, the user or a peer enters markup only
// through `html` (which escapes every value it is given; put in place with `setHtml`), `esc`
// or textContent. An action is named by a data-act attribute (its arguments in other data-
// attributes) and run by the one delegated listener below from the ACTIONS table, so no
// handler code is ever built from data. A name typed by a user or pushed by a peer would
// otherwise run as script beside the session token.
'use strict';

const API = '/api';
const TOKEN_KEY = 'pos_token';
// Every PIN the page accepts has exactly the length the pad enters: a longer PIN could be set
// but never typed on the pad.
const PIN_LEN = 4;
const pinOk = (pin) => new RegExp(`^[0-9]{${PIN_LEN}}$`).test(String(pin ?? ''));

// The views each role may see; the first is the role's home. An unknown role counts as cajero.
const ROLE_VIEWS = Object.freeze({
  admin: Object.freeze([
    'menu', 'caja', 'inventario', 'reportes', 'arqueo', 'config', 'clientes', 'ficha',
    'nuevoprod', 'finanzas',
  ]),
  cajero: Object.freeze(['menu', 'caja', 'clientes', 'arqueo', 'finanzas']),
  inventarista: Object.freeze(['inventario', 'ficha', 'nuevoprod']),
});

// Business types in display order, with the ticket footer each starts with.
const GIROS = Object.freeze([
  { key: 'dulceria', label: 'Dulcería 🍬', footer: '¡Gracias por su compra! 🍬' },
  { key: 'abarrotes', label: 'Abarrotes 🛒', footer: '¡Gracias por su preferencia!' },
  { key: 'papeleria', label: 'Papelería ✏️', footer: '¡Gracias por su compra!' },
  { key: 'cafeteria', label: 'Cafetería ☕', footer: '¡Vuelve pronto! ☕' },
  { key: 'otro', label: 'Otro', footer: '¡Gracias por su compra!' },
]);

const FEAT_DEFAULTS = Object.freeze({
  inventory: true, costs: true, expiry: false, packages: true, supplies: true, promos: true,
});

// The sample catalogue's SKUs; any other SKU gets the default entry of `meta`.
const CATS = Object.freeze({
  'DUL-001': { emoji: '🍭', cat: 'Dulces' },
  'DUL-002': { emoji: '🍬', cat: 'Dulces' },
  'DUL-003': { emoji: '🍫', cat: 'Chocolates' },
  'DUL-004': { emoji: '🍟', cat: 'Botanas' },
  'DUL-005': { emoji: '🥤', cat: 'Bebidas' },
  'DUL-006': { emoji: '🍪', cat: 'Botanas' },
  'DUL-007': { emoji: '🌶️', cat: 'Dulces' },
  'DUL-008': { emoji: '💧', cat: 'Bebidas' },
});
const CAT_DEFAULT = Object.freeze({ emoji: '🍬', cat: 'Dulces' });

const DAY_MS = 86_400_000;
const EXPIRY_SOON_MS = 7 * DAY_MS;

// ---- Page globals (one page, one set; the screen that owns each one gives it meaning). ----
let bizCfg = null;   // the business configuration as the API last answered it
let roster = [];     // the sign-in roster: { name, role, username }
let currentUser = null;  // { id, name, role } while signed in
let pinStr = '';     // digits typed on the PIN pad
let loginBusy = false;   // a PIN check is running
let catalog = [];    // till
let cart = [];
let filter = 'Todos';
let descuentoActual = 0;  // cents
let held = [];
let heldSeq = 0;
let clienteSel = null;
let invList = [];    // inventory
let notifs = [];     // notifications bell
let storesCache = [];

const $ = (id) => document.getElementById(id);

// The keys of a field's suggestion list: ↓ and ↑ move the highlight within its `count` rows,
// Enter asks for the highlighted one. Answers { idx } for a step, { pick } for Enter, and null
// for any other key, which stays the field's.
function listKey(event, idx, count) {
  if (!['ArrowDown', 'ArrowUp', 'Enter'].includes(event.key)) return null;
  event.preventDefault();
  if (event.key === 'Enter') return { pick: idx };
  return { idx: event.key === 'ArrowDown' ? Math.min(idx + 1, count - 1) : Math.max(idx - 1, 0) };
}

// ---- Markup ----

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

// Any value as text safe inside an element or a quoted attribute.
function esc(value) {
  return String(value ?? '').replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// Markup already built (by `html` or `raw`): `html` puts it in as it is.
class Markup {
  constructor(text) {
    this.text = text;
  }
  toString() {
    return this.text;
  }
}

// Trusted markup: only for constant text of the page itself, never for data.
const raw = (text) => new Markup(String(text));

function markupOf(value) {
  if (value instanceof Markup) return value.text;
  if (Array.isArray(value)) return value.map(markupOf).join('');
  if (value === null || value === undefined || value === false) return '';
  return esc(value);
}

// Template tag: html`<b data-id="${id}">${name}</b>` escapes every value; lists are joined and
// nested html`` results go in unescaped.
function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += markupOf(values[i]) + strings[i + 1];
  return new Markup(out);
}

// Fills an element with html`` markup; anything else (a plain string) goes in as text.
function setHtml(el, markup) {
  el.innerHTML = markupOf(markup);
}

// ---- Actions: one delegated listener per event kind ----

// Action name -> function (element, event); each screen adds its own. Clicks run the element's
// data-act, changes of a field its data-change; the other event kinds are listed below.
const ACTIONS = Object.create(null);

function dispatch(event, attribute) {
  const target = event.target instanceof Element ? event.target.closest(`[${attribute}]`) : null;
  if (!target) return;
  const action = ACTIONS[target.getAttribute(attribute)];
  if (action) action(target, event);
}
document.addEventListener('click', (event) => dispatch(event, 'data-act'));
document.addEventListener('change', (event) => dispatch(event, 'data-change'));
// Field edits as typed, keys, focus, and the mouse press that lands before the field it leaves
// is blurred (a drop-down row is picked on it). Enter in a field with data-enter runs that.
document.addEventListener('input', (event) => dispatch(event, 'data-input'));
document.addEventListener('keydown', (event) => dispatch(event, 'data-keydown'));
document.addEventListener('keydown', (event) => {
  if (event.key === 'Enter' && !event.isComposing) dispatch(event, 'data-enter');
});
document.addEventListener('focusin', (event) => dispatch(event, 'data-focus'));
document.addEventListener('focusout', (event) => dispatch(event, 'data-blur'));
document.addEventListener('mousedown', (event) => dispatch(event, 'data-down'));
// An image that fails to load sends an error that does not bubble: taken on the way down.
document.addEventListener('error', (event) => dispatch(event, 'data-error'), true);

ACTIONS.go = (el) => gotoView(el.dataset.view);
ACTIONS.home = () => goHome();
ACTIONS.logout = () => logout();
ACTIONS['close-modal'] = () => closeModal();

// ---- Money, units and products ----

// Money text of a cent amount: "$2,500.75"; a negative amount keeps its sign after the "$".
// Integer arithmetic, so no amount is ever shown a cent off.
function fmt(cents) {
  const n = Math.round(Number(cents) || 0);
  const abs = Math.abs(n);
  const whole = String(Math.trunc(abs / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
  const frac = String(abs % 100).padStart(2, '0');
  return `$${n < 0 ? '-' : ''}${whole}.${frac}`;
}

const MONEY_TEXT = /^\$?\s*(\d{1,3}(?:,\d{3})+|\d*)(?:\.(\d{0,2}))?$/;

// Money typed in pesos ("12", "12.5", "$1,234.56") as cents, read from the text itself so that
// no float rounding can move a cent; none (null) for anything else: empty, a sign, letters,
// more than two decimals, a misplaced thousands comma, or more than the page can count exactly.
function parseMoney(text) {
  const match = MONEY_TEXT.exec(String(text ?? '').trim());
  if (!match) return null;
  const whole = match[1].replace(/,/g, '');
  const frac = match[2] ?? '';
  if (whole === '' && frac === '') return null;
  const cents = Number(whole || '0') * 100 + Number(frac.padEnd(2, '0'));
  return Number.isSafeInteger(cents) ? cents : null;
}

const byAmount = (p) => p?.sold_by === 'weight' || p?.sold_by === 'volume';
const uSmall = (p) => (p?.sold_by === 'volume' ? 'ml' : 'g');
const uBig = (p) => (p?.sold_by === 'volume' ? 'L' : 'kg');
const perU = (p) => (p?.sold_by === 'volume' ? '/L' : '/kg');

// Stock as the till shows it: 1250 thousandths of a weight item is "1.25 kg", 850 is "850 g";
// pieces and boxes show whole units.
function stkTxt(p) {
  if (!byAmount(p)) return String(p?.stock_units ?? 0);
  const milli = Number(p.stock_milli) || 0;
  return milli >= 1000 ? `${(milli / 1000).toFixed(2)} ${uBig(p)}` : `${milli} ${uSmall(p)}`;
}

function invLow(p) {
  return byAmount(p) ? (Number(p.stock_milli) || 0) < 500 : (Number(p?.stock_units) || 0) < 10;
}

// "expired", "soon" (within 7 days) or null for a product without an expiry or far from it.
function expState(p, now = Date.now()) {
  if (p?.expires_ms === null || p?.expires_ms === undefined) return null;
  if (p.expires_ms <= now) return 'expired';
  if (p.expires_ms - now <= EXPIRY_SOON_MS) return 'soon';
  return null;
}

const meta = (p) => CATS[p?.sku] || CAT_DEFAULT;
const prodCat = (p) => String(p?.category ?? '').trim() || meta(p).cat;

function enabledUnits() {
  const units = bizCfg?.enabled_units;
  return Array.isArray(units) && units.length ? units : ['pieza', 'kg', 'caja', 'bulto', 'bolsa'];
}

function featOn(key) {
  const features = bizCfg?.features;
  if (features && typeof features === 'object' && key in features) return Boolean(features[key]);
  return FEAT_DEFAULTS[key] !== false;
}

// ---- Terminal settings and storage ----

// Local and session storage that never throws (a browser may refuse storage).
const store = {
  get(key) {
    try {
      return localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  set(key, value) {
    try {
      localStorage.setItem(key, value);
    } catch {}
  },
  del(key) {
    try {
      localStorage.removeItem(key);
    } catch {}
  },
  delSession(key) {
    try {
      sessionStorage.removeItem(key);
    } catch {}
  },
};

// The JSON object stored under a local storage key; an empty object when absent or unreadable.
function storedObject(key) {
  try {
    const value = JSON.parse(store.get(key) || '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

// This terminal's settings (posTerminal).
function termCfg() {
  return storedObject('posTerminal');
}

function saveTermCfg(cfg) {
  store.set('posTerminal', JSON.stringify(cfg));
}

// Keyboard mode: the terminal's choice when made, else whether the device has no touch.
function kbMode() {
  const mode = termCfg().input_mode;
  if (mode) return mode !== 'touch';
  try {
    return !('ontouchstart' in window || navigator.maxTouchPoints > 0);
  } catch {
    return true;
  }
}

// ---- Roles ----

function roleLabel(role) {
  if (role === 'admin') return 'Administrador';
  if (role === 'inventarista') return 'Inventarista';
  return 'Cajero';
}

const roleOf = (user) => (user && Object.hasOwn(ROLE_VIEWS, user.role) ? user.role : 'cajero');
const isAdmin = () => currentUser?.role === 'admin';
const canManageInv = () => currentUser?.role === 'admin' || currentUser?.role === 'inventarista';
const canView = (id) => ROLE_VIEWS[roleOf(currentUser)].includes(id);

function userInitials(name) {
  const words = String(name ?? '').trim().split(/\s+/).filter(Boolean).slice(0, 2);
  return words.map((w) => Array.from(w)[0]).join('').toUpperCase() || '?';
}

// ---- Brand ----

// A name typed all in capitals or all in small letters reads as a title ("LA ESQUINA" ->
// "La Esquina"); a name in mixed case stays as typed.
function displayBizName(name) {
  const text = String(name ?? '').trim();
  if (text !== text.toUpperCase() && text !== text.toLowerCase()) return text;
  return text.replace(/\S+/gu, (word) => {
    const [first, ...rest] = Array.from(word);
    return first.toUpperCase() + rest.join('').toLowerCase();
  });
}

// Moves each channel of a "#rrggbb" colour towards black (pct < 0) or white by |pct|.
function shadeHex(colour, pct) {
  const hex = String(colour).replace(/^#/, '');
  const target = pct < 0 ? 0 : 255;
  const amount = Math.abs(pct);
  let out = '#';
  for (let i = 0; i < 6; i += 2) {
    const c = parseInt(hex.slice(i, i + 2), 16);
    out += Math.round(c + (target - c) * amount).toString(16).padStart(2, '0');
  }
  return out;
}

function applyBrand(value) {
  const hex = String(value ?? '').trim();
  if (!/^#?[0-9a-fA-F]{6}$/.test(hex)) return;
  const colour = hex.startsWith('#') ? hex : `#${hex}`;
  const root = document.documentElement.style;
  root.setProperty('--brand', colour);
  root.setProperty('--primary', colour);
  root.setProperty('--primary-d', shadeHex(colour, -0.18));
  root.setProperty('--primary-soft', shadeHex(colour, 0.86));
  root.setProperty('--shadow-2', `0 12px 32px ${colour}29`);
}

function applyBizName(name) {
  const shown = displayBizName(name);
  if (!shown) return;
  const initial = Array.from(shown)[0].toUpperCase();
  $('homeBrand').textContent = shown;
  $('loginTitle').textContent = shown;
  $('loginMark').textContent = initial;
  $('homeLogo').textContent = initial;
  $('homeLogo').classList.add('lettered');
  document.title = `${shown} · Caja`;
}

// ---- Toast and modal ----

let toastTimer = 0;

function toast(text) {
  const el = $('toast');
  el.textContent = text;
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove('show'), 2400);
}

// Opens the one dialog with the given markup (an html`` result). A `keypad` dialog lays its
// keypad beside its figures (padColumns) when the window is too short to stack them.
function openModal(markup, { wide = false, keypad = false } = {}) {
  const modal = $('modal');
  setHtml(modal, markup);
  frameDialog(modal);
  modal.classList.toggle('wide', wide);
  modal.classList.toggle('with-pad', keypad);
  $('overlay').classList.add('show');
}

// What ends a dialog: its buttons and rows of buttons, and what it marks data-foot.
const isDialogFoot = (el) => el.matches('button, .row, [data-foot]');

// Every dialog, whatever its length, keeps its action row in view: the trailing run of its
// buttons and button rows becomes its foot, everything before them its body, which scrolls
// inside the dialog when the window is too short (frame.css). A dialog drawn inside one wrapper
// (a pad that takes keys, a form) is split inside that wrapper, so the wrapper keeps its keys.
function frameDialog(modal) {
  const only = modal.childElementCount === 1 ? modal.firstElementChild : null;
  const root = only && !isDialogFoot(only) ? only : modal;
  const kids = [...root.children];
  let cut = kids.length;
  while (cut > 0 && isDialogFoot(kids[cut - 1])) cut -= 1;
  const body = document.createElement('div');
  body.className = 'dlg-body';
  const foot = document.createElement('div');
  foot.className = 'dlg-foot';
  const first = kids[cut] ?? null;
  let node = root.firstChild;
  for (; node && node !== first; node = root.firstChild) body.appendChild(node);
  for (; node; node = root.firstChild) foot.appendChild(node);
  root.appendChild(body);
  if (first) root.appendChild(foot);
  root.classList.add('dlg');
}

function closeModal() {
  $('overlay').classList.remove('show');
  $('modal').classList.remove('wide', 'with-pad');
}

// A dialog's figures and its keypad: stacked, or side by side on a short window (frame.css).
function padColumns(side, keypad) {
  return html`<div class="pad-cols"><div class="pad-side">${side}</div>${keypad}</div>`;
}

$('overlay').addEventListener('click', (event) => {
  if (event.target === event.currentTarget) closeModal();
});

// A date field opens its picker at once, on a click or on Enter.
function openDatePicker(event) {
  const input = event.target;
  if (!(input instanceof HTMLInputElement) || input.type !== 'date') return;
  if (event.type === 'keydown') {
    if (event.key !== 'Enter') return;
    event.preventDefault();
  }
  try {
    input.showPicker();
  } catch {}
}
document.addEventListener('click', openDatePicker);
document.addEventListener('keydown', openDatePicker);

// ---- API ----

// Options of a call with a JSON body.
function jsonReq(method, body) {
  return { method, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
}

// The answer's JSON, or null when it is not JSON (a route this server does not have answers
// with the page itself) or does not parse.
async function jsonOf(res) {
  if (!(res.headers.get('content-type') || '').includes('application/json')) return null;
  try {
    return await res.json();
  } catch {
    return null;
  }
}

// The JSON list a call answers; null when the call fails, is refused or answers anything else.
async function listOf(call) {
  try {
    const res = await call;
    const list = res.ok ? await jsonOf(res) : null;
    return Array.isArray(list) ? list : null;
  } catch {
    return null;
  }
}

// The answer of a refused call as the toast "Error: " and the API's own text.
async function toastError(res) {
  let text = '';
  try {
    text = await res.text();
  } catch {}
  toast(`Error: ${text}`);
}

// A call to the local API with the session token. A 401 ends the session and fails the call;
// a 403 says so and hands the answer back; every other answer is the caller's to test.
async function api(path, options = {}) {
  const headers = { ...(options.headers || {}) };
  const token = store.get(TOKEN_KEY);
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await fetch(API + path, { ...options, headers });
  if (res.status === 401) {
    onSessionExpired();
    throw new Error('sesión vencida');
  }
  if (res.status === 403) toast('🔒 No tienes permiso para esta acción');
  return res;
}

// A call without the token (roster, PIN login, first-run setup).
function plain(path, options) {
  return fetch(API + path, options);
}

// ---- Navigation ----

const SIGNED_OUT_VIEWS = ['login', 'onboarding'];

function showView(id) {
  const open = !SIGNED_OUT_VIEWS.includes(id);
  if (currentUser && open && !canView(id)) {
    toast('No tienes permiso para esa sección');
    goHome();
    return;
  }
  for (const view of document.querySelectorAll('section.view')) {
    view.classList.toggle('active', view.id === id);
  }
  document.body.classList.toggle('has-nav', open);
  if (open) {
    renderTopbar(id);
    store.set('lastView', id);
  } else {
    closeAcct();
  }
}

// Each view that has a loader opens through it; any other id opens the home screen.
const VIEW_LOADERS = {
  caja: () => showCaja(),
  inventario: () => showInventario(),
  reportes: () => showReportes(),
  arqueo: () => showArqueo(),
  config: () => showConfig(),
  clientes: () => showClientes(),
  finanzas: () => showFinanzas(),
};

function gotoView(id) {
  const loader = Object.hasOwn(VIEW_LOADERS, id) ? VIEW_LOADERS[id] : showMenu;
  loader();
}

function goHome() {
  gotoView(ROLE_VIEWS[roleOf(currentUser)][0]);
}
