// Till screen (view caja): product grid and chips, search, cart, weights, totals and
// discount, held sales, keyboard and scanner.
//
// The cart holds one line per variant, in the order products were first added: { item (the
// product record as the list gave it when added), qtyMilli }. Quantities are thousandths of
// the unit of sale: pieces x 1000, or grams / millilitres for goods sold by weight or volume.
// The page only previews prices: the API prices the sale itself, so the preview mirrors the
// API's promotion engine rule for rule and the shown total is what the sale charges.

const GRID_CAP = 200;
// Most pieces one line gives a bundle (the API's own limit).
const BUNDLE_PIECES_PER_LINE = 10_000;
const WEIGHT_MAX = 999_999;  // grams or millilitres typed
const WEIGHT_CENTS_MAX = 9_999_999;
const PIECES_MAX = 999_999;
const TAX_LABEL = 'IVA (16%)';
const spanish = new Intl.Collator('es');

let activePromos = [];
let gridShown = [];  // products of the cards drawn, in order
let gridSel = -1;    // keyboard-selected card, -1 for none
// Weight capture: the product, grams, whether an existing line is edited, money mode, cents.
let weightItem = null;
let weightGrams = 0;
let weightEdit = false;
let weightByMoney = false;
let weightCents = 0;
let weightConverted = false;  // the grams shown were converted from money, not typed
let pieceEdit = { id: '', pieces: 0 };
let qaText = '';
let clientList = [];
// Settles once the catalogue and promotions read when the till last opened are drawn, the grid
// as far as its window shows (tests wait on it; gridSettled() tells when every card is in).
let cajaLoading = Promise.resolve();

const lineOf = (id) => cart.find((l) => l.item.variant_id === id);
const tillOpen = () => $('caja').classList.contains('active');
const dialogOpen = () => $('overlay').classList.contains('show');

// Money or quantity keys: a digit appends, "00" multiplies by 100, "del" drops the last digit.
function keyed(value, key, max) {
  if (key === 'del') return Math.floor(value / 10);
  if (key === '00') return Math.min(value * 100, max);
  if (/^[0-9]$/.test(key)) return Math.min(value * 10 + Number(key), max);
  return value;
}

// A keypad of 7 8 9 / 4 5 6 / 1 2 3 / 00 0 ⌫ whose keys run `act`. `pad` names it for the
// keyboard (digits typed on a keyboard reach the pad shown, see onTillKey).
function keypadHtml(act, pad) {
  const keys = ['7', '8', '9', '4', '5', '6', '1', '2', '3', '00', '0', 'del'];
  return html`<div class="numpad" data-pad="${pad}">${keys.map((k) =>
    html`<button data-act="${act}" data-key="${k}">${k === 'del' ? '⌫' : k}</button>`)}</div>`;
}

// ---- Screen ----

// The screen's parts, drawn once: the search, chips and grid beside the cart column, the
// floating bar that opens the cart as a bottom sheet on a narrow screen.
function ensureTill() {
  if ($('cajaGrid')) return;
  setHtml($('cajaBody'), html`<div class="till">
    <div class="till-main">
      <input class="till-search" id="cajaSearch" type="text" autocomplete="off"
        placeholder="Buscar o escanear código..." data-input="caja-search"
        data-keydown="caja-search-key">
      <div class="till-chips" id="cajaChips"></div>
      <div class="pgrid" id="cajaGrid"></div>
    </div>
    <aside class="cart" id="cartPane">
      <button class="cart-handle" data-act="toggle-cart" aria-label="Cerrar carrito"></button>
      <div class="cart-head"><b>Venta actual</b><span class="cart-count" id="cartCount"></span>
        <button class="tlink" data-act="cart-clear">Vaciar</button></div>
      <div class="cart-lines" id="cartLines"></div>
      <div id="cartCliente"></div>
      <div class="cart-sum" id="cartSum"></div>
      <button class="pay" id="payBtn" data-act="cart-pay"></button>
      <div class="cart-acts">
        <button data-act="cart-client">👤 Cliente</button>
        <button data-act="cart-discount">🏷️ Descuento</button>
        <button data-act="cart-hold">⏸️ En espera</button>
      </div>
    </aside>
    <button class="cart-bar" id="cartBar" data-act="toggle-cart"><span id="cartBarCount"></span>
      <b id="cartBarTotal"></b><span>Ver carrito ›</span></button>
  </div>`);
  // How many cards fill the grid's window follows its size (see renderGrid).
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(([entry]) => sizeGrid(entry.contentRect.width, entry.contentRect.height))
      .observe($('cajaGrid'));
    new ResizeObserver(() => keepNewestShown()).observe($('cartLines'));
  }
  $('cartLines').addEventListener('scroll', noteNewest, { passive: true });
}

function showCaja() {
  showView('caja');
  if (!tillOpen()) return;
  ensureTill();
  trimGrid();
  renderHeldBadge();
  cajaLoading = loadProducts();
  // A charge left unconfirmed (a reload, a timeout) is offered before anything else is sold.
  if (!restorePending()) checkShiftGate();
  const kb = kbMode();
  $('cajaSearch').placeholder = kb ? 'Buscar o escanear código…  (F1)' : 'Buscar o escanear código...';
  if (kb) setTimeout(() => $('cajaSearch').focus(), 80);
}

async function loadProducts() {
  const promos = loadActivePromos();
  const list = await listOf(api('/products'));
  if (list) {
    catalog = list;
    indexCatalog();
    renderChips();
    renderGrid();
  } else {
    toast('No se pudo cargar el catálogo');
    fillGrid();  // the cards trimmed on showing the till, of the catalogue read before
  }
  await promos;
  renderCart();
}

// The rules valid now; none when they cannot be read (the till works without the preview).
async function loadActivePromos() {
  activePromos = (await listOf(api('/promos?active=1'))) ?? [];
}

// ---- Search index: built once per catalogue read, so that a keystroke only compares ----

// Text as the search compares it: accents and case folded ("Azúcar" and "azucar" meet), the
// ñ kept apart from the n, as Spanish spells it.
const fold = (text) => String(text ?? '').toLowerCase().normalize('NFD').replace(/n\u0303/g, 'ñ')
  .replace(/[\u0300-\u036f]/g, '');

// Per product in catalogue order: its folded name and SKU, its barcode as stored, its chip; the
// products by id; and every barcode and SKU as an exact code (the first product in the
// catalogue that has it, barcode or SKU, as a scan finds it).
let catIndex = { text: [], codes: [], cats: [], byId: new Map(), byCode: new Map() };

function indexCatalog() {
  const n = catalog.length;
  const index = { text: new Array(n), codes: new Array(n), cats: new Array(n), byId: new Map(), byCode: new Map() };
  for (let i = 0; i < n; i++) {
    const p = catalog[i];
    index.text[i] = `${fold(p.name)}\n${fold(p.sku)}`;
    index.codes[i] = String(p.barcode ?? '');
    index.cats[i] = prodCat(p);
    index.byId.set(p.variant_id, p);
    for (const code of [p.barcode, p.sku]) {
      if (typeof code === 'string' && code && !index.byCode.has(code)) index.byCode.set(code, p);
    }
  }
  catIndex = index;
}

function renderChips() {
  ensureTill();
  const cats = [...new Set(catIndex.cats)].sort(spanish.compare);
  if (filter !== 'Todos' && !cats.includes(filter)) filter = 'Todos';
  setHtml($('cajaChips'), html`${['Todos', ...cats].map((c) =>
    html`<button class="chip${c === filter ? ' active' : ''}" data-act="caja-chip"
      data-cat="${c}">${c}</button>`)}`);
}

function setFilter(c) {
  filter = c;
  gridSel = kbMode() ? 0 : -1;
  renderChips();
  renderGrid();
}

// Stock as the card weighs it: thousandths for weight and volume, whole units otherwise.
const stockOf = (p) => (byAmount(p) ? Number(p.stock_milli) || 0 : Number(p.stock_units) || 0);

// The products the chip and the search text list, in catalogue order: the first GRID_CAP of
// them and how many there are. The name and SKU match folded, the barcode as stored.
function gridMatches(typed) {
  const q = fold(typed);
  const code = typed.toLowerCase();
  const { text, codes, cats } = catIndex;
  const all = filter === 'Todos';
  const shown = [];
  let count = 0;
  for (let i = 0; i < catalog.length; i++) {
    if (!all && cats[i] !== filter) continue;
    if (q && !text[i].includes(q) && !codes[i].includes(code)) continue;
    count += 1;
    if (shown.length < GRID_CAP) shown.push(catalog[i]);
  }
  return { shown, count };
}

function cardHtml(p, i, stockShown) {
  const tracked = stockShown && p.track_stock !== false;
  const out = tracked && stockOf(p) <= 0;
  const stock = !tracked ? '' : out ? html`<span class="pc-stock danger">Agotado</span>`
    : html`<span class="pc-stock">Stock: ${stkTxt(p)}</span>`;
  const cls = `pcard${out ? ' out' : ''}${i === gridSel ? ' sel' : ''}`;
  return html`<button class="${cls}" data-act="${out ? '' : 'caja-add'}" data-id="${p.variant_id}"
    ${out ? raw('disabled') : ''}><span class="pc-cat">${prodCat(p) || '—'}</span>
    <span class="pc-name">${p.name}</span>
    <span class="pc-price">${p.price}${byAmount(p) ? ` ${perU(p)}` : ''}</span>${stock}</button>`;
}

// Drawing: the cards that fill the grid's window go in at once, the rest of the GRID_CAP just
// after the frame that shows the first ones (or at once when the keyboard selection reaches
// them), so a keystroke waits only for what is seen.
let gridFirst = 24;      // cards that fill the grid's window, from its size
let gridDrawnCount = 0;  // cards of gridShown in the grid now
let gridGen = 0;         // drawings started; a later one drops the rest of an earlier one
let gridMore = '';       // the "Mostrando 200 de n" note of the drawing, after its last card
let gridFor = null;      // the search text and chip the grid was drawn for

const afterFrame = (fn) => requestAnimationFrame(() => setTimeout(fn, 0));

// The cards of the drawing not yet in stay out (until a drawing or the keyboard needs them).
function stopFill() {
  gridGen += 1;
}

// A hidden grid (another screen shown) keeps the size it had.
function sizeGrid(width, height) {
  if (!width || !height) return;
  const cols = Math.max(2, Math.floor((width + 10) / 160));
  gridFirst = Math.max(12, cols * (Math.ceil(height / 114) + 1));
}

function renderGrid() {
  ensureTill();
  cancelGridTimer();
  const typed = $('cajaSearch').value;
  const { shown, count } = gridMatches(typed);
  gridShown = shown;
  gridSel = Math.min(gridSel, gridShown.length - 1);
  gridFor = { typed, filter };
  const grid = $('cajaGrid');
  const gen = ++gridGen;
  if (!gridShown.length) {
    gridDrawnCount = 0;
    gridMore = '';
    const quick = isAdmin() && typed.trim()
      ? html`<button class="ibtn brand" data-act="qa-open" data-text="${typed}">⚡ Registro rápido de
          "${typed.replace(/"/g, '')}"</button>` : '';
    setHtml(grid, html`<div class="empty"><div class="icon">🔎</div>
      <div class="title">Sin resultados</div>${quick}</div>`);
    return;
  }
  gridMore = count > GRID_CAP
    ? html`<div class="grid-more">Mostrando ${GRID_CAP} de ${count}. Afina con la búsqueda 🔎 o escanea el código.</div>`
    : '';
  const first = Math.min(gridShown.length, Math.max(gridFirst, gridSel + 1));
  const stockShown = featOn('inventory');
  gridDrawnCount = first;
  setHtml(grid, html`${gridShown.slice(0, first).map((p, i) => cardHtml(p, i, stockShown))}${
    first === gridShown.length ? gridMore : ''}`);
  if (first < gridShown.length) afterFrame(() => fillStep(gen));
}

// The rest goes in a window's worth of cards per task, so that a key typed meanwhile waits for
// one such step at most (and its drawing drops the others).
function fillStep(gen) {
  if (gen !== gridGen) return;
  fillGrid(gridFirst);
  if (gridDrawnCount < gridShown.length) setTimeout(() => fillStep(gen), 0);
}

// Puts in up to `most` more cards of the drawing, and its note after the last one.
function fillGrid(most = Infinity) {
  if (gridDrawnCount >= gridShown.length) return;
  const stockShown = featOn('inventory');
  const end = Math.min(gridShown.length, gridDrawnCount + most);
  const cards = gridShown.slice(gridDrawnCount, end).map((p, k) => cardHtml(p, gridDrawnCount + k, stockShown));
  gridDrawnCount = end;
  const last = end === gridShown.length;
  $('cajaGrid').insertAdjacentHTML('beforeend', markupOf(html`${cards}${last ? gridMore : ''}`));
}

// The till shown again keeps the cards of its grid's window only, until the catalogue read
// draws it anew: the frame that shows the screen lays out what is seen, not every card.
function trimGrid() {
  const cards = $('cajaGrid').querySelectorAll('.pcard');
  if (cards.length <= gridFirst) return;
  stopFill();
  const rest = document.createRange();
  rest.setStartBefore(cards[gridFirst]);
  rest.setEndAfter($('cajaGrid').lastChild);
  rest.deleteContents();
  gridDrawnCount = gridFirst;
}

// True once the grid shows every card of the search text and chip now on screen (tests wait
// on it after typing).
function gridSettled() {
  const box = $('cajaSearch');
  return Boolean(box && gridFor && gridFor.typed === box.value && gridFor.filter === filter &&
    !gridTimer && gridDrawnCount === gridShown.length);
}

// Typing redraws the grid at once; a key that lands within GRID_BURST_MS of the one before and
// adds one character to the text (a scanner, a fast typist) waits until the burst pauses, so
// a code read by a scanner draws the grid once, not once per digit, and the cards still to
// come of its first digit stay out. Enter never waits for it.
const GRID_BURST_MS = 40;
let gridTimer = 0;   // the redraw waiting (for a burst's pause, for a frame), 0 when none
let gridTimers = 0;
let lastKey = { at: -Infinity, text: '' };

function cancelGridTimer() {
  gridTimer = 0;
}

// Redraws the grid when `wait` calls back, unless a drawing or another wait came first.
function redrawGridAfter(wait) {
  const mine = ++gridTimers;
  gridTimer = mine;
  wait(() => {
    if (gridTimer !== mine) return;
    gridTimer = 0;
    renderGrid();
  });
}

function searchTyped() {
  gridSel = kbMode() ? 0 : -1;
  const now = performance.now();
  const text = $('cajaSearch').value;
  const burst = now - lastKey.at < GRID_BURST_MS && text.length === lastKey.text.length + 1 &&
    text.startsWith(lastKey.text);
  lastKey = { at: now, text };
  if (!burst) return renderGrid();
  stopFill();
  redrawGridAfter((go) => setTimeout(go, GRID_BURST_MS));
}

ACTIONS['caja-chip'] = (el) => setFilter(el.dataset.cat);
ACTIONS['caja-add'] = (el) => add(el.dataset.id);
ACTIONS['caja-search'] = () => searchTyped();
ACTIONS['caja-search-key'] = (el, event) => searchKey(event);

// ---- Cart operations ----

function add(id) {
  const item = catIndex.byId.get(id);
  if (item) addItem(item);
}

// While a charge waits to be confirmed its cart stays as it was sent: any change shows the
// charge instead. True when it did.
function chargePending() {
  if (!pendingSale) return false;
  renderCharge();
  return true;
}

// Adds a product record as the product list gives it (the product sheet sells through it too).
function addItem(item) {
  if (chargePending()) return;
  // A product scanned once the cart was charged begins the next sale.
  if (soldSale) clearCart();
  const id = item.variant_id;
  if (byAmount(item)) return openWeight(item);
  const line = lineOf(id);
  if (line) line.qtyMilli += 1000;
  else cart.push({ item, qtyMilli: 1000 });
  renderCart();
  revealLine(id);
}

const cartLineEl = (id) => [...$('cartLines').querySelectorAll('.cline')].find((l) => l.dataset.id === id);

// Scrolls the cart's list (only the list) until the line of that product is wholly in it.
function revealLine(id) {
  const list = $('cartLines');
  const line = cartLineEl(id);
  if (!line) return;
  const box = list.getBoundingClientRect();
  const r = line.getBoundingClientRect();
  if (r.top < box.top) list.scrollTop -= box.top - r.top;
  else if (r.bottom > box.bottom) list.scrollTop += r.bottom - box.bottom;
  noteNewest();
}

// Whether the newest line (the last added) was wholly in the list when last looked at: while it
// was, the list keeps it there as the frame around it grows (the customer row, the discount, a
// shorter window); a cashier who scrolled up to another line keeps that one.
let newestShown = true;

// Whether the newest line is wholly in the list now (true while it is not drawn yet).
function newestInView() {
  const line = cart.length ? cartLineEl(cart[cart.length - 1].item.variant_id) : null;
  if (!line) return true;
  const box = $('cartLines').getBoundingClientRect();
  const r = line.getBoundingClientRect();
  return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
}

function noteNewest() {
  newestShown = newestInView();
}

function keepNewestShown() {
  if (newestShown && cart.length) revealLine(cart[cart.length - 1].item.variant_id);
}

function setQty(id, d) {
  if (chargePending()) return;
  const line = lineOf(id);
  if (!line) return;
  line.qtyMilli += d * (byAmount(line.item) ? 50 : 1000);
  if (line.qtyMilli <= 0) cart = cart.filter((l) => l !== line);
  renderCart();
}

function editLine(id) {
  if (chargePending()) return;
  const line = lineOf(id);
  if (!line) return;
  if (byAmount(line.item)) return openWeight(line.item, line.qtyMilli);
  // The line's own figure is shown until a key is pressed: the first digit starts a new figure
  // (on a line of 1, "3" means 3, not 13), while ⌫ edits the one shown.
  pieceEdit = { id, pieces: Math.round(line.qtyMilli / 1000), fresh: true };
  renderPieceEditor();
}

function renderPieceEditor() {
  openModal(html`<h3>Cantidad exacta (piezas)</h3>
    <div class="display" id="pieceDisp">${pieceEdit.pieces}</div>
    ${keypadHtml('piece-key', 'pieces')}
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button>
      <button class="btn-ok" data-act="piece-save">Guardar</button></div>`);
}

ACTIONS['piece-key'] = (el) => {
  const key = el.dataset.key;
  const from = pieceEdit.fresh && key !== 'del' ? 0 : pieceEdit.pieces;
  pieceEdit.fresh = false;
  pieceEdit.pieces = keyed(from, key, PIECES_MAX);
  $('pieceDisp').textContent = String(pieceEdit.pieces);
};
ACTIONS['piece-save'] = () => {
  const line = lineOf(pieceEdit.id);
  closeModal();
  if (!line) return;
  if (pieceEdit.pieces > 0) line.qtyMilli = pieceEdit.pieces * 1000;
  else cart = cart.filter((l) => l !== line);
  renderCart();
};

function removeLine(id) {
  if (chargePending()) return;
  cart = cart.filter((l) => l.item.variant_id !== id);
  renderCart();
  toast('Línea quitada');
}

function clearCart() {
  cart = [];
  descuentoActual = 0;
  clienteSel = null;
  soldSale = null;
  saleKey = null;
  renderCart();
}

ACTIONS['line-minus'] = (el) => setQty(el.dataset.id, -1);
ACTIONS['line-plus'] = (el) => setQty(el.dataset.id, 1);
ACTIONS['line-edit'] = (el) => editLine(el.dataset.id);
ACTIONS['line-remove'] = (el) => removeLine(el.dataset.id);
ACTIONS['cart-clear'] = () => {
  if (!chargePending()) clearCart();
};

// ---- Weight and volume capture ----

const weightMoney = (grams) => Math.round((Number(weightItem?.price_minor) || 0) * grams / 1000);

function openWeight(item, grams) {
  weightItem = item;
  weightEdit = grams !== undefined;
  weightGrams = weightEdit ? grams : 0;
  weightByMoney = false;
  weightCents = 0;
  weightConverted = false;
  renderWeight();
}

function renderWeight() {
  const p = weightItem;
  const small = uSmall(p);
  const priceLabel = weightEdit ? `Corrige los ${small === 'ml' ? 'ml' : 'gramos'}` : 'Precio';
  const quick = weightByMoney
    ? [1000, 2000, 5000, 10000].map((c) => html`<button data-act="w-setc" data-cents="${c}">${fmt(c)}</button>`)
    : [100, 250, 500, 1000].map((g) => html`<button data-act="w-set" data-grams="${g}">${g} ${small}</button>`);
  openModal(html`<h3>${p.name} · por ${p.sold_by === 'volume' ? 'volumen' : 'peso'}</h3>
    <p class="wprice">${priceLabel}: <b>${p.price}</b> ${perU(p)}</p>
    <div class="wtabs">
      <button class="chip${weightByMoney ? '' : ' active'}" data-act="w-mode" data-money="">${small === 'ml' ? 'Mililitros' : 'Gramos'}</button>
      <button class="chip${weightByMoney ? ' active' : ''}" data-act="w-mode" data-money="1">$ Importe</button>
    </div>
    ${padColumns(html`<div class="display" id="wDisp">${weightText()}</div>
      <div class="quick">${quick}</div>`, keypadHtml('w-key', 'weight'))}
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button>
      <button class="btn-ok" data-act="w-add">${weightEdit ? 'Guardar' : 'Agregar'}</button></div>`, { keypad: true });
}

function weightText() {
  const small = uSmall(weightItem);
  if (weightByMoney) {
    return fmt(weightCents) + (weightGrams > 0 ? `  ·  ${weightGrams} ${small}` : '');
  }
  return `${weightGrams} ${small}` + (weightGrams > 0 ? `  ·  ${fmt(weightMoney(weightGrams))}` : '');
}

// Grams bought for the money typed; none for an item without a price.
function gramsForCents(cents) {
  const price = Number(weightItem?.price_minor) || 0;
  return price > 0 ? Math.round(cents * 1000 / price) : 0;
}

// The money tab starts at $0; the grams tab shows the grams the money bought, and the first
// digit typed there starts a new figure instead of being appended to that converted one.
function wMode(money) {
  weightByMoney = money;
  weightCents = 0;
  if (money) weightGrams = 0;
  weightConverted = !money && weightGrams > 0;
  renderWeight();
}

function wpress(key) {
  if (weightByMoney) {
    weightCents = keyed(weightCents, key, WEIGHT_CENTS_MAX);
    weightGrams = gramsForCents(weightCents);
  } else {
    const from = weightConverted && key !== 'del' ? 0 : weightGrams;
    weightGrams = keyed(from, key, WEIGHT_MAX);
  }
  weightConverted = false;
  $('wDisp').textContent = weightText();
}

function wset(grams) {
  weightConverted = false;
  weightGrams = grams;
  $('wDisp').textContent = weightText();
}

function wsetC(cents) {
  weightCents = cents;
  weightGrams = gramsForCents(cents);
  $('wDisp').textContent = weightText();
}

function wadd() {
  const id = weightItem.variant_id;
  const line = lineOf(id);
  if (weightGrams <= 0) {
    if (!weightEdit) return toast('Captura la cantidad');
    cart = cart.filter((l) => l !== line);
  } else if (weightEdit && line) {
    line.qtyMilli = weightGrams;
  } else if (line) {
    line.qtyMilli += weightGrams;
  } else {
    cart.push({ item: weightItem, qtyMilli: weightGrams });
  }
  closeModal();
  renderCart();
  revealLine(id);
}

ACTIONS['w-mode'] = (el) => wMode(Boolean(el.dataset.money));
ACTIONS['w-key'] = (el) => wpress(el.dataset.key);
ACTIONS['w-set'] = (el) => wset(Number(el.dataset.grams));
ACTIONS['w-setc'] = (el) => wsetC(Number(el.dataset.cents));
ACTIONS['w-add'] = () => wadd();

// ---- Promotion preview: the API's engine, applied to the cart ----

const isCount = (v) => Number.isSafeInteger(v);

// A rule's configuration as the API reads it: the object form with every key, or the array
// form in declared order; null when the API would not read it (the rule then has no effect).
function promoCfg(rule) {
  const c = rule?.config;
  const fields = { tier: ['tiers'], bundle: ['qty', 'bundle_price_minor'],
    gift: ['buy_qty_milli', 'gift_variant_id', 'gift_qty_milli'] }[rule?.kind];
  if (!fields || c === null || typeof c !== 'object') return null;
  const cfg = Array.isArray(c)
    ? (c.length === fields.length ? Object.fromEntries(fields.map((f, i) => [f, c[i]])) : null)
    : (fields.every((f) => Object.hasOwn(c, f)) ? c : null);
  if (!cfg) return null;
  if (rule.kind === 'tier') {
    if (!Array.isArray(cfg.tiers)) return null;
    const tiers = [];
    for (const s of cfg.tiers) {
      const step = Array.isArray(s) ? (s.length === 2 ? { min_qty_milli: s[0], unit_price_minor: s[1] } : null)
        : s && typeof s === 'object' ? s : null;
      if (!step || !isCount(step.min_qty_milli) || !isCount(step.unit_price_minor)) return null;
      tiers.push(step);
    }
    return { tiers };
  }
  if (rule.kind === 'bundle') {
    if (!isCount(cfg.qty) || !isCount(cfg.bundle_price_minor)) return null;
    return cfg.qty >= 2 && cfg.bundle_price_minor >= 1 ? cfg : null;
  }
  if (!isCount(cfg.buy_qty_milli) || !isCount(cfg.gift_qty_milli) ||
      typeof cfg.gift_variant_id !== 'string') return null;
  return cfg.buy_qty_milli >= 1 && cfg.gift_qty_milli >= 1 ? cfg : null;
}

// A named variant wins even when it matches nothing; otherwise the category as stored (a
// product without one matches no category).
function promoHits(rule, p) {
  if (rule.target_variant_id) return rule.target_variant_id === p.variant_id;
  if (rule.target_category) return typeof p.category === 'string' && rule.target_category === p.category;
  return false;
}

function promosOf(kind) {
  return activePromos.filter((r) => r?.kind === kind).map((rule) => ({ rule, cfg: promoCfg(rule) }))
    .filter((r) => r.cfg);
}

// Unit price of a product at a line quantity: the lowest reached tier step of the matching
// rules when below the list price.
function promoUnit(p, qtyMilli) {
  const list = Number(p.price_minor) || 0;
  let best = null;
  for (const { rule, cfg } of promosOf('tier')) {
    if (!promoHits(rule, p)) continue;
    for (const s of cfg.tiers) {
      if (s.min_qty_milli <= qtyMilli && s.unit_price_minor >= 1 &&
          (best === null || s.unit_price_minor < best)) best = s.unit_price_minor;
    }
  }
  return best !== null && best < list ? best : list;
}

const entryMinor = (line) => Math.round(promoUnit(line.item, line.qtyMilli) * line.qtyMilli / 1000);

// A bundle's price spread over its chosen runs as the sale spreads it: every piece but the
// dearest gets floor(price x total / regular), the dearest what is left up to its own price,
// any excess raising the cheaper pieces' shares. Answers each run's discount.
function spreadBundle(chosen, total, regular) {
  const last = chosen.length - 1;
  const pieces = (r) => chosen[r].count - (r === last ? 1 : 0);
  const share = chosen.map((c) => Math.floor(c.price * total / regular));
  let given = 0;
  chosen.forEach((c, r) => { given += share[r] * pieces(r); });
  let lastShare = total - given;
  let excess = 0;
  if (lastShare > chosen[last].price) {
    excess = lastShare - chosen[last].price;
    lastShare = chosen[last].price;
  }
  const discount = chosen.map((c, r) => {
    const room = c.price - share[r];
    if (room < 1 || !pieces(r)) return 0;
    const d = room * pieces(r);
    const taken = Math.min(d, excess);
    excess -= taken;
    return d - taken;
  });
  if (chosen[last].price - lastShare >= 1) discount[last] += chosen[last].price - lastShare;
  return discount;
}

// The most steps the bundle search takes, as the sale's.
const BUNDLE_SEARCH_NODES = 4096;

// The pieces of the matching piece and box lines that no earlier rule took, as runs.
function bundlePieces(rule, taken) {
  const runs = [];
  let pieces = 0;
  cart.forEach((line, i) => {
    const p = line.item;
    if (p.sold_by !== 'piece' && p.sold_by !== 'box') return;
    if (line.qtyMilli < 1000 || !promoHits(rule, p)) return;
    const count = Math.min(Math.floor(line.qtyMilli / 1000), BUNDLE_PIECES_PER_LINE) - taken[i];
    if (count < 1) return;
    runs.push({ line: i, price: promoUnit(p, line.qtyMilli), count });
    pieces += count;
  });
  return { runs, pieces };
}

// One bundle rule making at most `most` groups of the pieces left, as the sale makes them: the
// dearest pieces first and only groups that save (each group's pieces dearer together than
// the bundle price), each group costing the bundle price: adds its discounts into `lineDisc`
// and its pieces into `taken`. Answers the bundle, or null when it has no effect.
function applyBundle({ rule, cfg }, most, taken, lineDisc) {
  const { runs, pieces } = bundlePieces(rule, taken);
  let groups = Math.min(Math.floor(pieces / cfg.qty), most);
  if (groups < 1) return null;
  // Dearest first, equal prices in line order.
  runs.sort((a, b) => b.price - a.price || a.line - b.line);
  let made = 0;
  for (let r = 0, left = runs[0].count; made < groups; made += 1) {
    let regular = 0;
    for (let p = 0; p < cfg.qty; p += 1) {
      while (left === 0) left = runs[++r].count;
      regular += runs[r].price;
      left -= 1;
    }
    if (!(regular > cfg.bundle_price_minor)) break;
  }
  groups = made;
  if (groups < 1) return null;
  let left = groups * cfg.qty;
  let regular = 0;
  const chosen = [];
  for (const run of runs) {
    if (!left) break;
    const count = Math.min(run.count, left);
    chosen.push({ ...run, count });
    regular += run.price * count;
    left -= count;
  }
  const charge = cfg.bundle_price_minor * groups;
  if (charge >= regular) return null;
  // The spread takes the pieces cheapest first, equal prices in line order.
  chosen.sort((a, b) => a.price - b.price || a.line - b.line);
  spreadBundle(chosen, charge, regular).forEach((d, r) => {
    lineDisc[chosen[r].line] += d;
    taken[chosen[r].line] += chosen[r].count;
  });
  return { name: rule.name, discount: regular - charge, groups, n: cfg.qty };
}

// Bundles as the sale applies them: each piece joins one bundle at most, the rules taking
// their pieces in the sale's order (rules naming an item before rules naming a category, then
// by price per piece, lowest first), and as many groups each as give the customer the lowest
// total: every count of every rule but the last up to the groups that save (the most, then
// none, then the counts below the most), the last making every group that saves; first tried
// are all each can, then each rule alone and each left out, and the first of equal totals is
// kept.
// Answers the bundles and each line's discount.
function cartBundles() {
  const narrow = (r) => (r.rule.target_variant_id ? 0 : 1);
  const rules = promosOf('bundle').filter(({ cfg }) => cfg.qty >= 2 && cfg.bundle_price_minor >= 1)
    .sort((a, b) => narrow(a) - narrow(b)
      || a.cfg.bundle_price_minor * b.cfg.qty - b.cfg.bundle_price_minor * a.cfg.qty);
  const saved = (lineDisc) => lineDisc.reduce((s, d) => s + d, 0);
  const taken = cart.map(() => 0);
  const lineDisc = cart.map(() => 0);
  const bundles = [];
  for (const r of rules) {
    const b = applyBundle(r, Infinity, taken, lineDisc);
    if (b) bundles.push(b);
  }
  let best = { bundles, lineDisc, saved: saved(lineDisc) };
  // What a person tries first, before the search and outside its steps, as the sale does: each
  // rule alone making all it can, and each rule left out while the others make all they can.
  const tryOnly = (keeps) => {
    const t = cart.map(() => 0);
    const d = cart.map(() => 0);
    const list = [];
    rules.forEach((r, k) => {
      const b = keeps(k) ? applyBundle(r, Infinity, t, d) : null;
      if (b) list.push(b);
    });
    if (saved(d) > best.saved) best = { bundles: list, lineDisc: d, saved: saved(d) };
  };
  if (rules.length > 1) {
    rules.forEach((r, k) => {
      tryOnly((i) => i === k);
      tryOnly((i) => i !== k);
    });
  }
  let nodes = 0;
  const walk = (k, took, disc, chosen) => {
    if (k === rules.length) {
      if (saved(disc) > best.saved) best = { bundles: chosen, lineDisc: disc, saved: saved(disc) };
      return;
    }
    if (nodes >= BUNDLE_SEARCH_NODES) return;
    nodes += 1;
    if (k === rules.length - 1) {
      const t = [...took];
      const d = [...disc];
      const b = applyBundle(rules[k], Infinity, t, d);
      walk(k + 1, t, d, b ? [...chosen, b] : chosen);
      return;
    }
    const most = Math.floor(bundlePieces(rules[k].rule, took).pieces / rules[k].cfg.qty);
    // The most groups first, then none, then each count below the most that save.
    const mostMade = most > 0 ? tryGroups(k, most, took, disc, chosen) : 0;
    if (nodes < BUNDLE_SEARCH_NODES) walk(k + 1, took, disc, chosen);
    for (let groups = mostMade - 1; groups >= 1 && nodes < BUNDLE_SEARCH_NODES; groups -= 1) {
      tryGroups(k, groups, took, disc, chosen);
    }
  };
  // Rule k making at most `groups` groups, then the rules after it: answers how many it made
  // (only groups that save are made); a count without effect is the same as none.
  const tryGroups = (k, groups, took, disc, chosen) => {
    const t = [...took];
    const d = [...disc];
    const b = applyBundle(rules[k], groups, t, d);
    if (!b) return 0;
    walk(k + 1, t, d, [...chosen, b]);
    return b.groups;
  };
  if (rules.length > 1) walk(0, cart.map(() => 0), cart.map(() => 0), []);
  return { bundles: best.bundles, lineDisc: best.lineDisc };
}

function giftName(id) {
  const found = (invList.length ? invList : catalog).find((p) => p.variant_id === id);
  return found ? found.name : 'regalo';
}

// Gifts earned by the cart; shown only, they change no amount.
function cartGifts() {
  const out = [];
  for (const { rule, cfg } of promosOf('gift')) {
    const sum = cart.reduce((s, l) => s + (promoHits(rule, l.item) ? l.qtyMilli : 0), 0);
    const times = Math.floor(sum / cfg.buy_qty_milli);
    if (times > 0) {
      out.push({ name: giftName(cfg.gift_variant_id), rule: rule.name, qtyMilli: cfg.gift_qty_milli * times });
    }
  }
  return out;
}

// The gross: the sum of the line amounts at their promotional prices, before any discount.
const totalMinor = () => cart.reduce((s, l) => s + entryMinor(l), 0);

// What the sale charges: the gross less the bundle discounts and the manual discount, which
// is capped at what is left (the API caps it the same way).
function discInfo() {
  const gross = totalMinor();
  const { bundles, lineDisc } = cartBundles();
  const bundle = bundles.reduce((s, b) => s + b.discount, 0);
  const disc = Math.min(descuentoActual, Math.max(0, gross - bundle));
  // The sale's own tax split, line by line on what each line charges (16 % included), the
  // manual discount spread over the lines first, as the sale spreads it.
  const amounts = cart.map((l, i) => entryMinor(l) - lineDisc[i]);
  const shares = spreadDiscount(amounts, disc);
  let subtotal = 0;
  let charged = 0;
  amounts.forEach((amount, i) => {
    subtotal += Math.round((amount - shares[i]) * 10000 / 11600);
    charged += amount - shares[i];
  });
  return { gross, bundles, bundle, disc, total: gross - disc - bundle, subtotal, tax: charged - subtotal };
}

// The order discount over lines of these amounts, as the sale spreads it: each line with a
// positive amount its part in proportion (rounded down), the cents left one each to the
// largest lines, the earlier of equal ones first.
function spreadDiscount(amounts, disc) {
  const shares = amounts.map(() => 0);
  const weight = amounts.reduce((s, a) => s + (a > 0 ? a : 0), 0);
  if (disc <= 0 || weight <= 0) return shares;
  const whole = Math.min(disc, weight);
  let given = 0;
  amounts.forEach((a, i) => {
    if (a <= 0) return;
    shares[i] = Number((BigInt(whole) * BigInt(a)) / BigInt(weight));
    given += shares[i];
  });
  const order = amounts.map((a, i) => i).filter((i) => amounts[i] > 0)
    .sort((x, y) => amounts[y] - amounts[x] || x - y);
  for (let k = 0; given < whole && k < order.length; k += 1, given += 1) shares[order[k]] += 1;
  return shares;
}

// ---- Cart drawing ----

const qtyText = (l) => (byAmount(l.item) ? `${l.qtyMilli} ${uSmall(l.item)}` : String(l.qtyMilli / 1000));
const giftQty = (milli) => (milli % 1000 === 0 ? String(milli / 1000) : (milli / 1000).toFixed(3));

function lineHtml(l) {
  const p = l.item;
  const unit = promoUnit(p, l.qtyMilli);
  const promo = unit < (Number(p.price_minor) || 0);
  const id = p.variant_id;
  // The name has the whole height of the line (two lines at most, the full name in its title);
  // the amount and the unit price share the column on its right.
  return html`<div class="cline" data-id="${id}">
    <div class="cl-name" title="${p.name}">${p.name}</div>
    <div class="stepper"><button data-act="line-minus" data-id="${id}">−</button>
      <button class="cl-qty" data-act="line-edit" data-id="${id}">${qtyText(l)}</button>
      <button data-act="line-plus" data-id="${id}">+</button></div>
    <div class="cl-fig"><div class="cl-amt">${fmt(entryMinor(l))}</div>
      <div class="cl-unit">${promo ? fmt(unit) : p.price}${byAmount(p) ? perU(p) : ' c/u'}${promo
        ? html` <span class="cl-promo">🏷️ mayoreo</span>` : ''}</div></div>
    <button class="cl-del danger" data-act="line-remove" data-id="${id}" aria-label="Quitar">✕</button>
  </div>`;
}

function renderCart() {
  ensureTill();
  // Read before the redraw: a scroll the redraw causes would be seen after it.
  newestShown = newestShown || newestInView();
  const info = discInfo();
  const n = cart.length;
  const lines = $('cartLines');
  if (!n) {
    setHtml(lines, html`<div class="empty"><div class="icon">🛍️</div>
      <div class="title">Toca un producto</div><div>para agregarlo</div></div>`);
  } else {
    setHtml(lines, html`${cart.map(lineHtml)}
      ${info.bundles.map((b) => html`<div class="cinfo bundle"><div><b>📦 ${b.name}</b>
        <div class="muted">${b.groups} paquete(s) de ${b.n}</div></div>
        <div class="cl-save">−${fmt(b.discount)}</div></div>`)}
      ${cartGifts().map((g) => html`<div class="cinfo gift"><div><b>🎁 ${g.name}</b>
        <div class="muted">Regalo · ${g.rule}</div></div>
        <div class="cl-save">${giftQty(g.qtyMilli)} GRATIS</div></div>`)}`);
  }
  // The base the tax is taken from is named for what it is: "Subtotal" is the receipt's word
  // for the lines before any discount.
  setHtml($('cartSum'), html`<div class="cs-tax"><span>Base sin IVA <b id="sumBase">${fmt(info.subtotal)}</b></span>
      <span>${TAX_LABEL} <b id="sumTax">${fmt(info.tax)}</b></span></div>
    ${info.disc > 0 ? html`<div class="cs-row"><span>Descuento</span><b id="sumDisc">−${fmt(info.disc)}</b></div>` : ''}
    <div class="cs-total"><span>Total</span><b id="sumTotal">${fmt(info.total)}</b></div>`);
  const count = `${n} items`;
  $('cartCount').textContent = count;
  $('cartBarCount').textContent = count;
  $('cartBarTotal').textContent = fmt(info.total);
  const pay = $('payBtn');
  pay.disabled = !n;
  const payText = soldSale ? '🧾 Ver ticket' : n ? `💳 COBRAR ${fmt(info.total)}` : '💳 COBRAR';
  setHtml(pay, html`<span id="payLbl">${payText}</span>${
    kbMode() ? html` <span class="kbd">F2</span>` : ''}`);
  setHtml($('cartCliente'), clienteSel ? html`<div class="ccli"><span>👤 ${clienteSel.name}</span>
    <button class="tlink" data-act="client-clear">✕ Quitar</button></div>` : '');
  keepNewestShown();
}

function toggleCart() {
  $('cartPane')?.classList.toggle('open');
}

function closeCartSheet() {
  $('cartPane')?.classList.remove('open');
}

ACTIONS['toggle-cart'] = () => toggleCart();
ACTIONS['cart-pay'] = () => openPay();

// ---- Discount ----

function openDiscount() {
  if (chargePending()) return;
  if (!cart.length) return toast('Agrega productos primero');
  askAmount('Descuento', 'Monto a descontar del total', (cents) => {
    descuentoActual = cents;
    renderCart();
    if (cents > 0) toast('Descuento aplicado');
  });
}

ACTIONS['cart-discount'] = () => openDiscount();

// ---- Customer ----

async function openClientPicker() {
  if (chargePending()) return;
  clientList = (await listOf(api('/customers'))) ?? [];
  openModal(html`<h3>Asignar cliente 👤</h3>
    <div class="field"><input id="cliSearch" placeholder="Buscar por nombre o teléfono..."
      autocomplete="off" data-input="client-filter"></div>
    <div class="cli-list" id="cliList"></div>
    <button class="cancel" data-act="close-modal">Cerrar</button>`);
  renderClientList();
}

function renderClientList() {
  const q = $('cliSearch').value;
  const low = q.toLowerCase();
  const shown = clientList.filter((c) => String(c.name ?? '').toLowerCase().includes(low) ||
    String(c.phone ?? '').includes(q));
  setHtml($('cliList'), shown.length ? html`${shown.map((c) => html`<div class="cfgrow">
      <div>${c.name}${c.phone ? ` · ${c.phone}` : ''}</div>
      <button class="ibtn brand" data-act="client-pick" data-id="${c.id}">Elegir</button></div>`)}`
    : html`<div class="empty">Sin clientes. Agrégalos en el menú Clientes 👥</div>`);
}

function selectCliente(c) {
  clienteSel = { id: c.id, name: c.name };
  closeModal();
  renderCart();
  toast(`Cliente: ${c.name}`);
}

function clearCliente() {
  if (chargePending()) return;
  clienteSel = null;
  renderCart();
}

ACTIONS['cart-client'] = () => openClientPicker();
ACTIONS['client-filter'] = () => renderClientList();
ACTIONS['client-pick'] = (el) => {
  const c = clientList.find((x) => x.id === el.dataset.id);
  if (c) selectCliente(c);
};
ACTIONS['client-clear'] = () => clearCliente();

// ---- Held sales ----

function park() {
  held.push({
    id: ++heldSeq, items: cart, descuento: descuentoActual, cliente: clienteSel, n: cart.length,
    total: totalMinor(),
  });
  cart = [];
  descuentoActual = 0;
  clienteSel = null;
}

function heldChanged() {
  renderCart();
  renderHeldBadge();
  refreshNotifs(false);
}

function holdSale() {
  if (chargePending()) return;
  if (!cart.length) return toast('Nada que guardar');
  if (soldSale) return toast('Esta venta ya está cobrada: toca "Nueva venta"');
  park();
  heldChanged();
  toast('Cuenta guardada en espera');
}

function openHeld() {
  if (!held.length) return toast('No hay cuentas en espera');
  openModal(html`<h3>Cuentas en espera ⏸️</h3>
    ${held.map((h) => html`<div class="cfgrow"><div>#${h.id} · ${h.n} art. · ${fmt(h.total)}</div>
      <button class="ibtn brand" data-act="held-resume" data-id="${h.id}">Reanudar</button></div>`)}
    <button class="cancel" data-act="close-modal">Cerrar</button>`);
}

// The cart in progress is parked first, silently (a charged one is done with). An id no
// longer held only redraws.
function resumeHeld(id) {
  if (chargePending()) return;
  const chosen = held.find((h) => h.id === id);
  if (!chosen) return heldChanged();
  closeModal();
  if (soldSale) soldSale = null;
  else if (cart.length) park();
  held = held.filter((h) => h !== chosen);
  cart = chosen.items;
  descuentoActual = chosen.descuento;
  clienteSel = chosen.cliente;
  heldChanged();
  toast('Cuenta reanudada');
}

function renderHeldBadge() {
  const btn = $('heldBtn');
  btn.hidden = !held.length;
  btn.textContent = `⏸️ En espera (${held.length})`;
}

// The bell's entry for the held sales (none without any).
function heldNotif() {
  const n = held.length;
  if (!n) return null;
  return {
    icon: '⏸️', title: `${n} ${n === 1 ? 'cuenta en espera' : 'cuentas en espera'}`,
    sub: 'Toca para retomarlas', go: 'openHeld',
  };
}

ACTIONS['cart-hold'] = () => holdSale();
ACTIONS['held-open'] = () => openHeld();
ACTIONS['held-resume'] = (el) => resumeHeld(Number(el.dataset.id));

// ---- Quick add ----

function openQuickAdd(text) {
  if (!isAdmin()) return toast('Producto no registrado — pide al administrador darlo de alta');
  qaText = String(text ?? '').trim();
  const isCode = /^[0-9]{6,}$/.test(qaText);
  openModal(html`<h3>Registro rápido ⚡</h3>
    <p class="desc">Alta mínima para poder venderlo YA. Los detalles (costo, categoría, contenido…) los completas después en Inventario.</p>
    <label class="field"><span>Nombre *</span><input id="qaName" placeholder="Ej. Paleta grande"
      value="${isCode ? '' : qaText}" data-enter="qa-save"></label>
    <label class="field"><span>Precio *</span><input id="qaPrice" inputmode="decimal"
      placeholder="0.00" data-enter="qa-save"></label>
    <label class="field"><span>Se vende por</span><select id="qaSold" data-enter="qa-save">
      <option value="piece">Pieza</option><option value="weight">Peso — granel (precio por kg)</option>
      <option value="volume">Volumen (precio por litro)</option></select></label>
    <label class="field"><span>Código de barras</span><input id="qaCode"
      placeholder="opcional — escanéalo aquí" value="${isCode ? qaText : ''}" data-enter="qa-save"></label>
    <button class="btn-brand qa-save" data-act="qa-save">⚡ Guardar y agregar a la venta</button>
    <button class="cancel" data-act="close-modal">Cancelar</button>`);
  setTimeout(() => $(isCode ? 'qaPrice' : 'qaName')?.focus(), 60);
}

async function qaSave() {
  const name = $('qaName').value.trim();
  if (!name) {
    toast('El nombre es obligatorio');
    return $('qaName').focus();
  }
  const cents = parseMoney($('qaPrice').value);
  if (cents === null || cents <= 0) return toast('Captura el precio');
  const barcode = $('qaCode').value.trim();
  const body = { name, price_minor: cents, sold_by: $('qaSold').value, barcode: barcode || null, track_stock: true };
  try {
    const res = await api('/products', jsonReq('POST', body));
    if (!res.ok) return await toastError(res);
    const made = await jsonOf(res);
    closeModal();
    toast(`⚡ ${name} registrado`);
    await loadProducts();
    $('cajaSearch').value = '';
    renderGrid();
    if (made?.variant_id) add(made.variant_id);
    if (kbMode()) setTimeout(() => { if (!dialogOpen()) $('cajaSearch').focus(); }, 100);
  } catch {
    toast('No se pudo registrar');
  }
}

ACTIONS['qa-open'] = (el) => openQuickAdd(el.dataset.text);
ACTIONS['qa-save'] = () => qaSave();

// ---- Search box, scanner and keyboard ----

function gridColumns() {
  try {
    const cols = getComputedStyle($('cajaGrid')).gridTemplateColumns;
    const n = cols && cols !== 'none' ? cols.trim().split(/\s+/).length : 0;
    return n >= 1 ? n : 4;
  } catch {
    return 4;
  }
}

function selectCard(i) {
  if (i >= gridDrawnCount) fillGrid(i + 1 - gridDrawnCount);
  gridSel = i;
  const cards = $('cajaGrid').querySelectorAll('.pcard');
  cards.forEach((c, k) => c.classList.toggle('sel', k === i));
  cards[i]?.scrollIntoView({ block: 'nearest' });
}

const ARROW_STEP = { ArrowRight: 1, ArrowLeft: -1 };

function searchKey(event) {
  if (dialogOpen() || event.isComposing) return;
  const box = $('cajaSearch');
  if (event.key === 'Enter') {
    event.preventDefault();
    const text = box.value.trim();
    // An exact code goes to the cart before anything else is drawn: the grid follows the
    // frame that shows its line.
    const hit = text ? catIndex.byCode.get(text) : undefined;
    if (hit) {
      stopFill();
      box.value = '';
      lastKey = { at: -Infinity, text: '' };
      gridSel = kbMode() ? 0 : -1;
      add(hit.variant_id);
      return redrawGridAfter(afterFrame);
    }
    // The rest reads the cards of the text typed: a burst still waiting is drawn first.
    if (gridTimer) renderGrid();
    if (kbMode() && gridSel >= 0 && gridShown[gridSel]) return add(gridShown[gridSel].variant_id);
    if (!text) return;
    if (!gridShown.length) return openQuickAdd(text);
    return toast('Sin coincidencia exacta');
  }
  const vertical = event.key === 'ArrowDown' || event.key === 'ArrowUp';
  if (!kbMode() || !gridShown.length || !(vertical || event.key in ARROW_STEP)) return;
  event.preventDefault();
  if (gridSel < 0) return selectCard(0);
  const step = vertical ? gridColumns() * (event.key === 'ArrowDown' ? 1 : -1) : ARROW_STEP[event.key];
  selectCard(Math.max(0, Math.min(gridShown.length - 1, gridSel + step)));
}

// Keypads a typed digit may reach, first shown first: the payment's, the weight capture, the
// amount pad, the stock adjustment and assembly pads, the piece editor. A pad marks itself
// with data-pad and its keys with data-key (digits, "00", "del").
const PAD_ORDER = ['pay', 'weight', 'amount', 'adjust', 'assembly', 'pieces'];

function shownPad() {
  for (const name of PAD_ORDER) {
    const pad = [...$('modal').querySelectorAll(`[data-pad="${name}"]`)].find((el) => el.offsetParent);
    if (pad) return pad;
  }
  return null;
}

// Focus in a field that takes typing (the search box does not count).
function typingIn(el) {
  if (!(el instanceof HTMLElement) || el.id === 'cajaSearch') return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT') return true;
  if (el.tagName !== 'INPUT') return false;
  return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file'].includes(el.type);
}

function clickKey(button, event) {
  if (!button) return;
  event.preventDefault();
  button.click();
}

// In a dialog: Escape closes it; when not typing, digits and Backspace/Delete go to the pad
// shown, Enter presses the green confirm, and the arrows go to the dialog's data-arrows action
// (the payment dialog moves between methods or rows with them).
function dialogKey(event) {
  const key = event.key;
  if (key === 'Escape') {
    event.preventDefault();
    return closeModal();
  }
  if (typingIn(document.activeElement)) return;
  const modal = $('modal');
  if (/^[0-9]$/.test(key) || key === 'Backspace' || key === 'Delete') {
    const pad = shownPad();
    const k = /^[0-9]$/.test(key) ? key : 'del';
    return clickKey(pad?.querySelector(`[data-key="${k}"]`), event);
  }
  if (key === 'Enter') {
    // A held key repeats: only its first press confirms, so holding Enter on the payment does
    // not also sweep the receipt away with "Nueva venta".
    if (event.repeat) return event.preventDefault();
    return clickKey([...modal.querySelectorAll('.btn-ok')].find((b) => b.offsetParent && !b.disabled), event);
  }
  if (key === 'ArrowUp' || key === 'ArrowDown') {
    const holder = modal.querySelector('[data-arrows]');
    const action = holder && ACTIONS[holder.dataset.arrows];
    if (action) {
      event.preventDefault();
      action(holder, event);
    }
  }
}

function onTillKey(event) {
  // A key a dialog's own handler already took (its keypad) is not typed twice.
  if (!kbMode() || event.isComposing || event.defaultPrevented) return;
  if (dialogOpen()) return dialogKey(event);
  if (!tillOpen()) return;
  const key = event.key;
  const box = $('cajaSearch');
  if (key === 'Escape') {
    if (!box.value) return;
    box.value = '';
    gridSel = 0;
    return renderGrid();
  }
  if (typingIn(document.activeElement)) return;
  if (key === 'F1') {
    event.preventDefault();
    box.focus();
    box.select();
  } else if (key === 'F2') {
    event.preventDefault();
    if ($('payBtn').disabled) toast('El carrito está vacío');
    else openPay();
  } else if (key === 'F3') {
    event.preventDefault();
    holdSale();
  }
}

document.addEventListener('keydown', onTillKey);
