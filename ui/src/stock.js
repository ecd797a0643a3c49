// Stock entry, physical counts, catalogue import and transfers between stores.

// ---- Starter catalogue: a business type's typical products, loaded once ----

const CATALOG_INTRO = html`Para arrancar <b>la primera vez</b>: carga de un jalón los productos
  típicos de tu giro (con categoría, emoji y precio sugerido — ajústalos a los tuyos). Luego ve a
  <b>Inventario</b> y descarta lo que no manejas con el botón ⛔ de cada producto: tu inventario
  queda solo con lo que trabajas. Cargar dos veces no duplica.`;

// Draws the starter-catalogue panel into the element with id `targetId` (the configuration
// panel unless another screen gives its own).
async function renderCargarCatalogo(targetId = 'configPanel') {
  const el = $(targetId);
  if (!el) return;
  setHtml(el, stateBox('📚', 'Cargando catálogos…'));
  const list = await apiJson('/catalogs');
  if (!el.isConnected) return;
  if (!Array.isArray(list)) {
    setHtml(el, stateBox('😕', 'No se pudo cargar'));
    return;
  }
  const rows = list.map((c) => html`<div class="cfgrow">
      <div><div><span class="cat-emoji">${c.emoji}</span> <b>${c.label}</b></div>
        <div class="desc">${c.desc} · <b>${c.count} productos</b></div></div>
      <button class="ibtn brand" data-act="catalog-import" data-catalog="${c.key}">⬇️ Cargar</button>
    </div>`);
  setHtml(el, html`<div class="acard"><h3>Catálogo inicial 📚</h3>
    <p class="desc">${CATALOG_INTRO}</p>
    ${rows.length ? rows : html`<div class="empty">No hay catálogos disponibles.</div>`}</div>`);
}

ACTIONS['catalog-import'] = (el) => importCatalogo(el.dataset.catalog, el);

async function importCatalogo(key, button) {
  button.disabled = true;
  button.textContent = 'Cargando…';
  const again = () => {
    button.disabled = false;
    button.textContent = '⬇️ Cargar';
  };
  try {
    const res = await api('/catalogs/import', jsonReq('POST', { key }));
    if (!res.ok) {
      again();
      return await toastError(res);
    }
    const done = await jsonOf(res);
    if (!done) throw new Error('sin respuesta');
    const skipped = Number(done.skipped) || 0;
    toast(`✅ ${done.label}: ${done.imported} producto(s) cargados` +
      (skipped > 0 ? ` (${skipped} ya existían)` : '') +
      ' — ve a Inventario para descartar lo que no manejes');
    button.textContent = '✅ Cargado';
    await Promise.all([loadCats(), loadInventario()]);
  } catch {
    again();
    toast('No se pudo cargar el catálogo');
  }
}

// ---- Product search of the entry and count tabs ----

const STOCK_HITS = 8;

// At most eight products still sold whose name, SKU, barcode or reference contains the text.
// A kit sold from its parts is left out: its stock is its parts', so nothing is received into
// or counted on its own.
function stockSearch(text) {
  const q = text.trim();
  if (!q) return [];
  return invList.filter((p) => !p.discontinued && !p.stock_from_parts && prodMatches(p, q))
    .slice(0, STOCK_HITS);
}

function stockResults(box, results, idx, pick) {
  if (!box) return;
  if (!results) {
    setHtml(box, '');
    box.classList.remove('open');
    return;
  }
  const rows = results.map((p, i) => html`<div class="st-hit${i === idx ? ' hl' : ''}" data-down="${pick}"
    data-vid="${p.variant_id}"><span>${p.emoji || '📦'}</span><div><b>${p.name}</b>${p.reference ? ` · ${p.reference}` : ''}</div>
    <span class="desc">${stkTxt(p)}</span></div>`);
  setHtml(box, rows.length ? html`${rows}` : html`<div class="desc st-none">Sin resultados</div>`);
  box.classList.add('open');
  hlIntoView(box);
}

// The entry and count panels: the card with its text, the search with its results, the
// product area and the session line; the search gets the focus.
function stockPanel(el, prefix, title, text, session) {
  setHtml(el, html`<div class="acard"><h3>${title}</h3><p class="desc">${text}</p>
    <div class="st-search"><input id="${prefix}Q" class="inv-q" autocomplete="off" placeholder="Buscar por nombre, código o referencia…"
      data-input="${prefix}-search" data-keydown="${prefix}-key"><div class="st-box" id="${prefix}Res"></div></div>
    <div class="st-area" id="${prefix}Card"></div>${session}</div>`);
  focusLater(`${prefix}Q`, 60);
}

// Searches as typed: the hits of the text with the first highlighted; empty text hides them.
function stockFind(prefix, find) {
  const text = $(`${prefix}Q`)?.value ?? '';
  find.results = stockSearch(text);
  find.idx = 0;
  stockResults($(`${prefix}Res`), text.trim() ? find.results : null, find.idx, `${prefix}-pick`);
}

// ↓ and ↑ move the highlight within the results; Enter picks the highlighted product.
function stockNav(prefix, find, event, pick) {
  if (!find.results.length) return;
  const step = listKey(event, find.idx, find.results.length);
  if (!step) return;
  if (step.pick !== undefined) return find.results[find.idx] && pick(find.results[find.idx].variant_id);
  find.idx = step.idx;
  stockResults($(`${prefix}Res`), find.results, find.idx, `${prefix}-pick`);
}

// A product was picked: the search is cleared and its results hidden.
function stockClear(prefix, find) {
  const q = $(`${prefix}Q`);
  if (q) q.value = '';
  find.results = [];
  stockResults($(`${prefix}Res`), null);
}

// A field the user went to before the timer fired keeps the focus: on a slow machine the timer
// may fire after the user started typing elsewhere, and what they typed would land in the
// field taken from them.
const focusLater = (id, ms, select = false) => {
  const before = document.activeElement;
  setTimeout(() => {
    const now = document.activeElement;
    if (now !== before && now?.matches?.('input, select, textarea')) return;
    const el = $(id);
    el?.focus();
    if (select) el?.select();
  }, ms);
};

const sessionLine = (n, text) => (n > 0 ? html`<div class="st-session">✅ ${n} ${text}</div>` : '');

// ---- Stock entry: goods received in any unit of purchase ----

// Units whose size in the product's base quantity (pieces, grams or millilitres) is fixed;
// any other unit is sized by the content typed per unit.
const BASE_FACTOR = Object.freeze({
  piece: Object.freeze({ pieza: 1, docena: 12 }),
  weight: Object.freeze({ kg: 1000, g: 1 }),
  volume: Object.freeze({ litro: 1000, ml: 1 }),
});

const baseType = (p) => (p?.sold_by === 'weight' || p?.sold_by === 'volume' ? p.sold_by : 'piece');
const baseUnitKey = (p) => ({ weight: 'kg', volume: 'litro' })[baseType(p)] || 'pieza';
const baseSmall = (p) => ({ weight: 'g', volume: 'ml' })[baseType(p)] || 'pz';

// The fixed factor of a unit for this product, or null when the unit needs its content.
function unitFactor(p, unit) {
  const row = BASE_FACTOR[baseType(p)];
  return Object.hasOwn(row, unit) ? row[unit] : null;
}

function unitLabel(key) {
  const units = Array.isArray(bizCfg?.units_catalog) ? bizCfg.units_catalog : [];
  const hit = units.find((u) => u && u.key === key);
  return hit && hit.label ? String(hit.label) : key;
}

// The remembered entry choices of every product, by variant id.
const entryMemAll = () => storedObject('entryMem');

function entryMem(vid) {
  const mem = entryMemAll()[vid];
  const m = mem && typeof mem === 'object' ? mem : {};
  return {
    units: Array.isArray(m.units) ? m.units.filter((u) => typeof u === 'string' && u) : [],
    lastUnit: typeof m.lastUnit === 'string' ? m.lastUnit : null,
    content: m.content && typeof m.content === 'object' && !Array.isArray(m.content) ? m.content : {},
  };
}

function saveEntryMem(vid, mem) {
  const all = entryMemAll();
  all[vid] = mem;
  store.set('entryMem', JSON.stringify(all));
}

let enVid = null;
const enFind = { idx: 0, results: [] };  // the search's highlighted row and its hits
let enUnits = [];
let enUnitIdx = -1;
let enSession = 0;
let enUnitTimer = 0;

function renderEntrada(el) {
  enVid = null;
  stockPanel(el, 'en', 'Entrada de mercancía 📥', html`Busca el producto, elige la unidad y la cantidad. Pensado para recibir muchos productos rápido: registras y sigue el siguiente.`,
    sessionLine(enSession, 'entrada(s) registradas en esta sesión'));
}

function enSearch() {
  stockFind('en', enFind);
}

function enKey(event) {
  stockNav('en', enFind, event, enPick);
}

ACTIONS['en-search'] = () => enSearch();
ACTIONS['en-key'] = (el, event) => enKey(event);
ACTIONS['en-pick'] = (el, event) => {
  event.preventDefault();
  enPick(el.dataset.vid);
};

function enPick(vid) {
  const p = invItem(vid);
  if (!p) return;
  enVid = vid;
  stockClear('en', enFind);
  const mem = entryMem(vid);
  enUnits = [...new Set([baseUnitKey(p), p.compra_unidad, ...mem.units, ...enabledUnits()]
    .filter((u) => typeof u === 'string' && u))];
  const unit = mem.lastUnit && enUnits.includes(mem.lastUnit) ? mem.lastUnit : p.compra_unidad || baseUnitKey(p);
  const used = mem.units.length ? html`<div class="st-used">Usadas: ${mem.units.map((u) => html`<button class="chip"
    data-act="en-set-unit" data-unit="${u}">${unitLabel(u)}</button>`)}</div>` : '';
  setHtml($('enCard'), html`<div class="st-card">
    <div class="st-name"><span>${p.emoji || '📦'}</span> <b>${p.name}</b></div>
    <div class="desc">Stock actual: ${stkTxt(p)}${p.reference ? ` · Ref: ${p.reference}` : ''}</div>
    <label class="field"><span>Unidad de medida</span><div class="st-search"><input id="enUnit" autocomplete="off"
      value="${unit}" data-focus="en-unit-list" data-input="en-unit-input" data-keydown="en-unit-key"
      data-blur="en-unit-blur"><div class="st-box" id="enUnitBox"></div></div></label>${used}
    <label class="field"><span>Cantidad</span><input id="enQty" type="number" step="any" value="1" data-input="en-upd"></label>
    <label class="field" id="enContentRow"><span id="enContentLbl"></span><input id="enContent" type="number"
      step="any" data-input="en-upd"></label>
    ${featOn('expiry') ? html`<label class="field"><span>Caducidad del lote ⏰ <small>(opcional)</small></span>
      <input id="enExp" type="date"></label>` : ''}
    <div class="st-total" id="enTotal">Total: —</div>
    <div class="row"><button class="btn-cancel" data-act="en-cancel">Cancelar</button>
      <button class="btn-ok" data-act="en-submit">✅ Registrar entrada</button></div></div>`);
  $('enContent').value = String(enContentFor(vid, unit));
  enUpd2();
  focusLater('enQty', 50, true);
}

// The content of one unit, in pieces or grams or millilitres: what was typed for it last time,
// else the product's purchase content for its purchase unit, else 1.
function enContentFor(vid, unit) {
  const remembered = entryMem(vid).content[unit];
  if (remembered !== undefined && remembered !== null && remembered !== '') return remembered;
  const p = invItem(vid);
  const content = Number(p?.compra_contenido_milli) || 0;
  if (p && unit === p.compra_unidad && content > 0) return baseType(p) === 'piece' ? content / 1000 : content;
  return 1;
}

const numOr0 = (text) => {
  const n = Number(String(text ?? '').trim() || 'x');
  return Number.isFinite(n) ? n : 0;
};
const enUnitText = () => ($('enUnit')?.value ?? '').trim();

// The base quantity an entry adds: pieces, grams or millilitres.
function enBaseAmount(p, unit) {
  const qty = numOr0($('enQty')?.value);
  const factor = unitFactor(p, unit) ?? numOr0($('enContent')?.value);
  return Math.round(qty * factor);
}

function enTotalTxt(p, amount) {
  const type = baseType(p);
  if (type === 'piece') return `${amount} pz`;
  const [big, small] = type === 'weight' ? ['kg', 'g'] : ['L', 'ml'];
  return amount >= 1000 ? `${(amount / 1000).toFixed(2)} ${big}` : `${amount} ${small}`;
}

function enUpd2() {
  const p = invItem(enVid);
  const total = $('enTotal');
  if (!p || !total) {
    if (total) total.textContent = 'Total: —';
    return;
  }
  const unit = enUnitText();
  const needs = unitFactor(p, unit) === null;
  $('enContentRow').style.display = needs ? '' : 'none';
  $('enContentLbl').textContent = `Contenido por ${unitLabel(unit).toLowerCase()} (${baseSmall(p)})`;
  total.textContent = `Total a ingresar: ${enTotalTxt(p, enBaseAmount(p, unit))}`;
  // A unit that asks for its content makes the card taller: its total must not end up under
  // the sticky buttons.
  revealInArea(total);
}

// Scrolls the product area of the entry or count, and nothing around it (scrollIntoView would
// move the view too, sliding the side tabs and the title under the header), so that `el` shows
// above the sticky buttons (the area's scroll padding leaves their room).
function revealInArea(el) {
  const area = el.closest('.st-area');
  if (!area) return;
  const room = area.getBoundingClientRect();
  const box = el.getBoundingClientRect();
  const bottom = room.bottom - (parseFloat(getComputedStyle(area).scrollPaddingBottom) || 0);
  if (box.bottom > bottom) area.scrollTop += box.bottom - bottom;
  else if (box.top < room.top) area.scrollTop -= room.top - box.top;
}

function enUnitMatches() {
  const text = enUnitText().toLowerCase();
  return enUnits.filter((u) => u.toLowerCase().includes(text) || unitLabel(u).toLowerCase().includes(text));
}

function enUnitList() {
  const box = $('enUnitBox');
  if (!box) return;
  clearTimeout(enUnitTimer);
  const units = enUnitMatches();
  enUnitIdx = Math.min(enUnitIdx, units.length - 1);
  enUnitRender(box, units);
}

function enUnitRender(box, units) {
  const rows = units.map((u, i) => html`<div class="st-hit${i === enUnitIdx ? ' hl' : ''}" data-down="en-unit-pick"
    data-unit="${u}"><b>${unitLabel(u)}</b><span class="desc">${u}</span></div>`);
  setHtml(box, rows.length ? html`${rows}` : html`<div class="desc st-none">Unidad nueva: se usará tal cual (captura el contenido)</div>`);
  box.classList.add('open');
  hlIntoView(box);
}

function enUnitClose() {
  enUnitIdx = -1;
  const box = $('enUnitBox');
  if (box) {
    setHtml(box, '');
    box.classList.remove('open');
  }
}

function enUnitKey(event) {
  const units = enUnitMatches();
  const step = listKey(event, enUnitIdx, units.length);
  if (!step) return;
  if (step.pick !== undefined) return units[enUnitIdx] ? enUnitPick(units[enUnitIdx]) : enUnitPick(enUnitText());
  enUnitIdx = step.idx;
  enUnitList();
}

function enUnitPick(unit) {
  const field = $('enUnit');
  if (!field) return;
  field.value = unit;
  enUnitClose();
  $('enContent').value = String(enContentFor(enVid, unit));
  enUpd2();
  focusLater('enQty', 0, true);
}

function enSetUnit(unit) {
  const field = $('enUnit');
  if (!field) return;
  field.value = unit;
  $('enContent').value = String(enContentFor(enVid, unit));
  enUpd2();
}

ACTIONS['en-unit-list'] = () => enUnitList();
ACTIONS['en-unit-input'] = () => {
  enUnitIdx = 0;
  enUnitList();
  enUpd2();
};
ACTIONS['en-unit-key'] = (el, event) => enUnitKey(event);
ACTIONS['en-unit-blur'] = () => {
  clearTimeout(enUnitTimer);
  enUnitTimer = setTimeout(enUnitClose, 180);
};
ACTIONS['en-unit-pick'] = (el, event) => {
  event.preventDefault();
  enUnitPick(el.dataset.unit);
};
ACTIONS['en-set-unit'] = (el) => enSetUnit(el.dataset.unit);
ACTIONS['en-upd'] = () => enUpd2();
ACTIONS['en-cancel'] = () => renderEntrada($('invPanel'));
ACTIONS['en-submit'] = () => enSubmit();

// The end of a chosen day in local time: the batch is good through that whole day.
function endOfLocalDay(dateText) {
  const [y, m, d] = dateText.split('-').map(Number);
  return new Date(y, m - 1, d, 23, 59, 59).getTime();
}

async function enSubmit() {
  const p = invItem(enVid);
  if (!p) return;
  const unit = enUnitText();
  const amount = enBaseAmount(p, unit);
  if (!(amount > 0)) return toast('Captura una cantidad válida');
  const body = { variant_id: p.variant_id, reason: 'restock' };
  if (baseType(p) === 'piece') body.delta_units = amount;
  else body.delta_milli = amount;
  const date = $('enExp')?.value;
  if (date) body.expires_ms = endOfLocalDay(date);
  try {
    const res = await api('/inventory/adjust', jsonReq('POST', body));
    if (!res.ok) return await toastError(res);
  } catch {
    return toast('No se pudo registrar');
  }
  const mem = entryMem(p.variant_id);
  mem.lastUnit = unit;
  mem.units = [unit, ...mem.units.filter((u) => u !== unit)].slice(0, 4);
  if (unitFactor(p, unit) === null) {
    const typed = Number($('enContent')?.value);
    mem.content[unit] = Number.isFinite(typed) ? typed : 1;
  }
  saveEntryMem(p.variant_id, mem);
  enSession++;
  toast('Entrada registrada 📥');
  await loadInventario();
  const panel = $('invPanel');
  if (panel && invTab === 'entrada') renderEntrada(panel);
}

// ---- Physical count: the stock set to what was counted ----

let cnVid = null;
const cnFind = { idx: 0, results: [] };
let cnSession = 0;

function renderConteo(el) {
  cnVid = null;
  stockPanel(el, 'cn', 'Conteo físico 🔢', html`Busca el producto por <b>código o nombre</b>, captura lo que contaste y el sistema ajusta la diferencia. Pensado para recorrer la tienda producto por producto.`,
    sessionLine(cnSession, 'producto(s) contados en esta sesión'));
}

function cnSearch() {
  stockFind('cn', cnFind);
}

function cnKey(event) {
  stockNav('cn', cnFind, event, cnPick);
}

function cnPick(vid) {
  const p = invItem(vid);
  if (!p) return;
  cnVid = vid;
  stockClear('cn', cnFind);
  setHtml($('cnCard'), html`<div class="st-card">
    <div class="st-name"><span>${p.emoji || '📦'}</span> <b>${p.name}</b></div>
    <div class="desc">En sistema: <b>${stkTxt(p)}</b>${p.reference ? ` · Ref: ${p.reference}` : ''}</div>
    <label class="field"><span>Cantidad contada (${byAmount(p) ? uBig(p) : 'pz'})</span>
      <input id="cnQty" type="number" step="${byAmount(p) ? 'any' : '1'}" data-input="cn-upd"></label>
    <div class="st-total" id="cnDiff">Diferencia: —</div>
    <div class="row"><button class="btn-cancel" data-act="cn-cancel">Cancelar</button>
      <button class="btn-ok" data-act="cn-submit">✅ Registrar conteo</button></div></div>`);
  focusLater('cnQty', 50);
}

// The counted figure in thousandths (pieces counted whole), or null for no usable count.
function cnCounted(p) {
  const text = String($('cnQty')?.value ?? '').trim();
  const v = Number(text);
  if (!text || !Number.isFinite(v) || v < 0) return null;
  return byAmount(p) ? Math.round(v * 1000) : Math.round(v) * 1000;
}

// The difference between the count and the stock the list read; null without a count.
function cnDeltaMilli(p) {
  const counted = cnCounted(p);
  return counted === null ? null : counted - (Number(p.stock_milli) || 0);
}

function cnDiffTxt(p, delta) {
  const abs = Math.abs(delta);
  if (!byAmount(p)) return `${abs / 1000} pz`;
  return abs >= 1000 ? `${kgTxt(abs)} ${uBig(p)}` : `${abs} ${uSmall(p)}`;
}

function cnUpd() {
  const p = invItem(cnVid);
  const el = $('cnDiff');
  if (!p || !el) return;
  const delta = cnDeltaMilli(p);
  if (delta === null) setHtml(el, 'Diferencia: —');
  else if (delta === 0) setHtml(el, html`<span style="color:${MOV_GREEN}">Sin diferencia ✓ (coincide con el sistema)</span>`);
  else {
    setHtml(el, html`Diferencia: <b style="color:${delta > 0 ? MOV_GREEN : MOV_RED}">${delta > 0 ? '+' : '−'}${cnDiffTxt(p, delta)}</b>`);
  }
}

// The product's stock as the API has it now; null when it cannot be read.
async function stockNow(vid) {
  const milli = (await apiJson(`/products/${idPath(vid)}/detail`))?.stock_milli;
  return Number.isSafeInteger(milli) ? milli : null;
}

function cnDone() {
  cnSession++;
  const panel = $('invPanel');
  if (panel && invTab === 'conteo') renderConteo(panel);
}

// A count sets the stock to the counted figure: the difference is taken against the stock read
// right before the adjustment, so sales made since the list was loaded do not skew it.
async function cnSubmit() {
  const p = invItem(cnVid);
  if (!p) return;
  if (cnDeltaMilli(p) === null) return toast('Captura la cantidad contada');
  const counted = cnCounted(p);
  const now = await stockNow(p.variant_id);
  if (now === null) return toast('No se pudo registrar');
  const delta = counted - now;
  if (delta === 0) {
    toast('Sin diferencia ✓');
    return cnDone();
  }
  try {
    const res = await api('/inventory/adjust', jsonReq('POST', { variant_id: p.variant_id, delta_milli: delta, reason: 'adjustment' }));
    if (!res.ok) return await toastError(res);
  } catch {
    return toast('No se pudo registrar');
  }
  toast('Conteo registrado ✏️');
  await loadInventario();
  cnDone();
}

ACTIONS['cn-search'] = () => cnSearch();
ACTIONS['cn-key'] = (el, event) => cnKey(event);
ACTIONS['cn-pick'] = (el, event) => {
  event.preventDefault();
  cnPick(el.dataset.vid);
};
ACTIONS['cn-upd'] = () => cnUpd();
ACTIONS['cn-cancel'] = () => renderConteo($('invPanel'));
ACTIONS['cn-submit'] = () => cnSubmit();

// ---- Transfers: stock sent from the current store to another ----

function renderTraspasos(el) {
  setHtml(el, html`<div class="acard"><h3>Traspasos 🔄</h3>
    <p class="desc">Mueve producto de esta sucursal a otra (salida aquí, entrada allá).</p>
    <button class="btn-brand" data-act="tr-open">Nuevo traspaso</button></div>`);
}

let trFrom = null;

async function openTransfer() {
  if (!isAdmin()) return toast('Solo administrador');
  // A kit sold from its parts moves as its parts: the server refuses the kit itself.
  const items = invList.filter((p) => !p.stock_from_parts);
  if (!items.length) return toast('No hay productos');
  const list = await apiJson('/stores');
  const stores = Array.isArray(list) ? list : [];
  const from = stores.find((s) => s.is_current) || stores[0] || null;
  const dests = stores.filter((s) => s !== from);
  if (!dests.length) return toast('Crea otra sucursal primero (🏪 en el menú)');
  trFrom = from;
  const suffix = (p) => (p.sold_by === 'weight' ? ' (kg)' : p.sold_by === 'volume' ? ' (L)' : '');
  openModal(html`<h3>🔄 Traspaso de mercancía</h3>
    <p class="desc">Envía stock desde <b>${from?.name ?? '—'}</b> a otra sucursal.</p>
    <label class="field"><span>Destino</span><select id="trTo">${dests.map((s) => html`<option value="${s.id}">${s.name}</option>`)}</select></label>
    <label class="field"><span>Producto</span><select id="trProd" data-change="tr-upd">${items.map((p) => html`<option
      value="${p.variant_id}">${p.name}${suffix(p)}</option>`)}</select></label>
    <div class="desc" id="trAvail"></div>
    <label class="field"><span id="trQtyLbl"></span><input id="trQty" type="number" step="any" value="1"></label>
    <div class="row"><button class="btn-cancel" data-act="close-modal">Cancelar</button>
      <button class="btn-ok" data-act="tr-do">🔄 Traspasar</button></div>`);
  trUpd();
}

function trUpd() {
  const p = invItem($('trProd')?.value);
  if (!p) return;
  $('trAvail').textContent = `Disponible en esta sucursal: ${stkTxt(p)}`;
  $('trQtyLbl').textContent = `Cantidad (${byAmount(p) ? uSmall(p) : 'piezas'})`;
}

async function doTransfer() {
  const p = invItem($('trProd')?.value);
  if (!p) return;
  const n = numOr0($('trQty')?.value);
  const qty = byAmount(p) ? Math.round(n) : Math.round(n * 1000);
  if (!(qty > 0)) return toast('Captura una cantidad válida');
  const body = { from_id: trFrom?.id ?? '', to_id: $('trTo').value, items: [{ variant_id: p.variant_id, qty_milli: qty }] };
  try {
    const res = await api('/transfers', jsonReq('POST', body));
    if (!res.ok) return await toastError(res);
  } catch {
    return toast('No se pudo traspasar');
  }
  closeModal();
  toast('Traspaso realizado 🔄');
  await loadInventario();
}

ACTIONS['tr-open'] = () => openTransfer();
ACTIONS['tr-upd'] = () => trUpd();
ACTIONS['tr-do'] = () => doTransfer();
