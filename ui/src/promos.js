// Promotions admin: the "Promociones" tab of the inventory (the rule cards) and the rule form,
// which the product sheet opens too. The till's preview of the rules valid now is reloaded
// after every save or delete, so the cart prices what the next sale will charge.

// The rules as last loaded by this screen or by the product sheet.
let promoList = [];
let prEditId = null;  // the rule being edited; null for a new one
let prKind = 'tier';
let prTiers = [];     // the tier rows being edited: { qty, price } as typed
let prCatIdx = -1;    // highlighted row of the category list
let prCatTimer = 0;

const PROMO_KINDS = [
  ['tier', 'Mayoreo', 'el precio baja al comprar más'],
  ['gift', 'Regalo', 'en la compra de X, llévate Y gratis'],
  ['bundle', 'Paquete', 'llévate N por $X (se pueden revolver)'],
];

// A quantity in thousandths as text: 3000 is "3", 250 is "0.250".
function qtyTxt(milli) {
  const m = Number(milli) || 0;
  return m % 1000 === 0 ? String(m / 1000) : (m / 1000).toFixed(3);
}

function prodName(vid) {
  return invItem(vid)?.name ?? catalog.find((p) => p.variant_id === vid)?.name ?? '(producto)';
}

// A number typed in a field; an empty or bad one counts 0.
function fieldNum(text) {
  const s = String(text ?? '').trim();
  const n = Number(s);
  return s !== '' && Number.isFinite(n) ? n : 0;
}

// Pesos typed as cents: the text itself when it is plain money, else the number rounded to the
// cent (a number field may hand over more decimals or an exponent).
function pesosMinor(text) {
  return parseMoney(text) ?? Math.round(fieldNum(text) * 100);
}

const milliOf = (text) => Math.round(fieldNum(text) * 1000);
const prVal = (id) => $(id)?.value ?? '';

// ---- List ----

// The screen that shows the rules, drawn anew after a change: the promotions tab, or the
// product sheet the form was opened from.
function prRedraw() {
  if ($('inventario').classList.contains('active') && invTab === 'promos') return renderInvPanel();
  const sheetVid = $('fichaBody').querySelector('[data-act="ficha-new-promo"]')?.dataset.vid;
  if ($('ficha').classList.contains('active') && sheetVid) showFicha(sheetVid);
}

async function renderPromos(el) {
  setHtml(el, stateBox('⏳', 'Cargando…'));
  const list = await apiJson('/promos');
  if (!el.isConnected) return;
  if (!Array.isArray(list)) return setHtml(el, stateBox('😕', 'No se pudo cargar'));
  promoList = list;
  setHtml(el, html`<div class="acard"><h3>Promociones y mayoreo 🏷️</h3>
    <p class="desc">Reglas de <b>mayoreo escalonado</b> (a partir de X piezas el precio baja) y
      <b>regalos por compra</b>. Se aplican solas al cobrar (la mejor gana) y puedes darles vigencia por fechas.</p>
    <button class="btn-brand" data-act="pr-new">➕ Nueva promoción</button></div>
    ${list.length ? list.map(promoCard) : html`<div class="empty">Sin promociones todavía. Crea la primera 👇</div>`}`);
}

function promoTarget(r) {
  if (r.target_variant_id) {
    return html`<a class="pr-link" data-act="inv-open" data-vid="${r.target_variant_id}">${prodName(r.target_variant_id)} ›</a>`;
  }
  return html`🗂️ Categoría <b>${r.target_category ?? ''}</b>`;
}

function promoDetail(r) {
  const cfg = r.config || {};
  if (r.kind === 'bundle') return `📦 llévate ${cfg.qty} × ${fmt(cfg.bundle_price_minor)} (surtidos)`;
  if (r.kind === 'gift') {
    return html`compra ${qtyTxt(cfg.buy_qty_milli)} → 🎁 ${qtyTxt(cfg.gift_qty_milli)} ×
      <a class="pr-link" data-act="inv-open" data-vid="${cfg.gift_variant_id}">${prodName(cfg.gift_variant_id)}</a> gratis`;
  }
  const tiers = Array.isArray(cfg.tiers) ? cfg.tiers : [];
  return tiers.map((t) => html`<span class="chip">de ${qtyTxt(t.min_qty_milli)} → <b>${fmt(t.unit_price_minor)}</b> c/u</span> `);
}

function promoCard(r) {
  const [icon, label] = PROMO_KIND[r.kind] || PROMO_KIND.tier;
  return html`<div class="acard pr-card${r.active ? '' : ' off'}" data-id="${r.id}">
    <div class="pr-icon">${icon}</div>
    <div class="pr-main"><div class="pr-name">${r.name} <span class="chip">${label}</span>${r.active ? '' : html` <span class="chip">⏸ Inactiva</span>`}</div>
      <div class="desc">Aplica a: ${promoTarget(r)}</div>
      <div class="pr-detail">${promoDetail(r)}</div>${fichaPromoDates(r)}</div>
    <div class="pr-acts"><button class="ibtn" data-act="pr-edit" data-id="${r.id}">Editar</button>
      <button class="ibtn danger" data-act="pr-del" data-id="${r.id}">Borrar</button></div></div>`;
}

ACTIONS['pr-new'] = () => openPromoForm();
ACTIONS['pr-edit'] = (el) => openPromoForm(el.dataset.id);
ACTIONS['pr-del'] = (el) => delPromo(el.dataset.id);

// ---- Form ----

// The local calendar date of a moment as a date field holds it ("2026-03-10").
function localDay(ms) {
  const d = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

// Local midnight at the start of a date field's day; null when empty.
function dayStartMs(text) {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(text ?? ''));
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime() : null;
}

const hasMs = (v) => v !== null && v !== undefined;

async function openPromoForm(id = null, vid = null) {
  if (!invList.length) await loadInventario();
  const rule = id ? promoList.find((r) => r.id === id) : null;
  if (id && !rule) return toast('No se pudo cargar');
  prEditId = rule ? rule.id : null;
  prKind = rule?.kind === 'gift' || rule?.kind === 'bundle' ? rule.kind : 'tier';
  const tiers = rule?.kind === 'tier' && Array.isArray(rule.config?.tiers) ? rule.config.tiers : [];
  prTiers = tiers.length ? tiers.map((t) => ({ qty: String((Number(t.min_qty_milli) || 0) / 1000),
    price: String((Number(t.unit_price_minor) || 0) / 100) })) : [{ qty: '', price: '' }];
  const byCat = Boolean(rule?.target_category);
  const target = rule ? rule.target_variant_id : vid;
  prCatIdx = -1;
  openModal(html`<div class="pr-form"><h3>${rule ? 'Editar promoción' : 'Nueva promoción'}</h3>
    <label class="field"><span>Nombre</span><input id="prName" autocomplete="off" value="${rule?.name ?? ''}"
      placeholder="Mayoreo paletas / Regalo de temporada"></label>
    <div class="field"><span>Tipo</span><div class="pr-kinds" id="prKinds">${PROMO_KINDS.map(([kind, label, hint]) =>
    html`<button class="mode-card" data-act="pr-kind" data-kind="${kind}"><b>${label}</b><span class="desc">${hint}</span></button>`)}</div></div>
    <div class="field"><span>Aplica a</span><div class="pr-target">
      <div class="fil-chips"><button class="chip" data-act="pr-target" data-type="product">Producto</button>
        <button class="chip" data-act="pr-target" data-type="category">Categoría</button></div>
      <div class="st-search" id="prProdWrap"><input id="prProd" autocomplete="off" placeholder="Buscar producto…"
        value="${target ? prodName(target) : ''}" data-vid="${target ?? ''}"><div class="st-box" id="prProdBox"></div></div>
      <div class="st-search" id="prCatWrap"><input id="prCat" autocomplete="off" placeholder="Escribe para buscar categoría…"
        value="${rule?.target_category ?? ''}" data-input="pr-cat-q" data-focus="pr-cat-q" data-keydown="pr-cat-key"
        data-blur="pr-cat-blur"><div class="st-box" id="prCatBox"></div></div></div></div>
    <div id="prBody" data-input="pr-preview"></div>
    <div class="pr-prev" id="prPrev"></div>
    <div class="field"><span>Vigencia (opcional)</span><div class="pr-dates">
      <label>Desde <input type="date" id="prFrom" value="${hasMs(rule?.starts_ms) ? localDay(rule.starts_ms) : ''}"></label>
      <label>Hasta (inclusive) <input type="date" id="prTo" value="${hasMs(rule?.ends_ms) ? localDay(rule.ends_ms - 1) : ''}"></label></div></div>
    <label class="cfg-check"><input type="checkbox" id="prActive"${raw(!rule || rule.active ? ' checked' : '')}> Activa</label>
    <button class="btn-brand" data-act="pr-save">${rule ? 'Guardar' : 'Crear promoción'}</button>
    <button class="cancel" data-act="close-modal">Cancelar</button></div>`, { wide: true });
  taWire($('prProd'), $('prProdBox'), () => {});
  prTargetType(byCat ? 'category' : 'product');
  prSetKind(prKind, rule);
  setTimeout(() => $('prName')?.focus(), 60);
}

// Highlights the kind and draws its body; the stored rule's values fill it only for its own
// kind, while the tier rows stay as typed.
function prSetKind(kind, rule = null) {
  prKind = kind;
  for (const card of $('prKinds').querySelectorAll('[data-kind]')) card.classList.toggle('on', card.dataset.kind === kind);
  prRenderBody(rule?.kind === kind ? rule : null);
}

function prTierRows() {
  return prTiers.map((t, i) => html`<div class="pr-tier">A partir de
    <input class="pr-num" type="number" step="any" min="0" placeholder="10" value="${t.qty}" data-input="pr-tier" data-row="${i}" data-field="qty">
    el precio baja a $ <input class="pr-num" type="number" step="0.01" min="0" placeholder="8.50" value="${t.price}"
      data-input="pr-tier" data-row="${i}" data-field="price"> c/u
    <button class="ibtn danger" data-act="pr-tier-del" data-row="${i}">✕</button></div>`);
}

function prRenderBody(rule) {
  const body = $('prBody');
  if (!body) return;
  const cfg = rule?.config || {};
  if (prKind === 'bundle') {
    setHtml(body, html`<div class="pr-sub">Regla del paquete</div><div class="pr-line">Llévate
      <input class="pr-num" id="prBQty" type="number" min="2" step="1" placeholder="3" value="${rule ? cfg.qty : ''}">
      piezas (surtidas) por $ <input class="pr-num" id="prBPrice" type="number" step="0.01" min="0" placeholder="25.00"
        value="${rule ? (Number(cfg.bundle_price_minor) || 0) / 100 : ''}"></div>
      <p class="desc">Aplica a productos <b>por pieza</b> del objetivo (si es una categoría, se pueden revolver:
        1 bombones + 1 cacahuates + 1 gomitas). Lo que sobre del grupo va a precio normal.</p>`);
  } else if (prKind === 'gift') {
    const gift = rule ? cfg.gift_variant_id : null;
    setHtml(body, html`<div class="pr-sub">Regla del regalo</div><div class="pr-line">Por cada
      <input class="pr-num" id="prGBuy" type="number" step="any" min="0" placeholder="2" value="${rule ? (Number(cfg.buy_qty_milli) || 0) / 1000 : ''}">
      comprados, regala <input class="pr-num" id="prGQty" type="number" step="any" min="0" placeholder="1"
        value="${rule ? (Number(cfg.gift_qty_milli) || 0) / 1000 : ''}"> de:</div>
      <div class="st-search"><input id="prGift" autocomplete="off" placeholder="Buscar el producto de regalo…"
        value="${gift ? prodName(gift) : ''}" data-vid="${gift ?? ''}"><div class="st-box" id="prGiftBox"></div></div>`);
    taWire($('prGift'), $('prGiftBox'), prPreview);
  } else {
    setHtml(body, html`<div class="pr-sub">Escalones de precio</div>
      <p class="desc">Ej.: de 10 piezas a $8.50, de 50 a $7.00. En productos por peso la cantidad va en <b>kg</b>;
        por volumen, en <b>litros</b>.</p>
      <div id="prTiers">${prTierRows()}</div>
      <button class="cancel" data-act="pr-tier-add">+ Agregar escalón</button>`);
  }
  prPreview();
}

function prTiersRedraw() {
  const box = $('prTiers');
  if (box) setHtml(box, html`${prTierRows()}`);
  prPreview();
}

function prPreview() {
  const el = $('prPrev');
  if (!el) return;
  let lines = [];
  if (prKind === 'tier') {
    lines = prTiers.map((t) => ({ q: fieldNum(t.qty), p: pesosMinor(t.price) })).filter((t) => t.q > 0 && t.p > 0)
      .sort((a, b) => a.q - b.q).map((t) => html`<div>de ${t.q} → ${fmt(t.p)} c/u</div>`);
  } else if (prKind === 'bundle') {
    const n = fieldNum(prVal('prBQty'));
    const price = pesosMinor(prVal('prBPrice'));
    if (n > 1 && price > 0) lines = [html`<div>📦 llévate ${n} × ${fmt(price)} (surtidos)</div>`];
  } else {
    const x = fieldNum(prVal('prGBuy'));
    const y = fieldNum(prVal('prGQty'));
    const gift = prVal('prGift').trim();
    if (x > 0 && y > 0 && gift) lines = [html`<div>compra ${x} → 🎁 ${y} × ${gift} gratis</div>`];
  }
  setHtml(el, lines.length ? html`<div class="pr-sub">Así quedará:</div>${lines}` : '');
  if (lines.length) el.scrollIntoView({ block: 'nearest' });
}

function prTargetType(type) {
  $('prProdWrap').hidden = type !== 'product';
  $('prCatWrap').hidden = type !== 'category';
  for (const chip of $('modal').querySelectorAll('[data-act="pr-target"]')) chip.classList.toggle('active', chip.dataset.type === type);
}

const prByCategory = () => $('prCatWrap')?.hidden === false;

ACTIONS['pr-kind'] = (el) => prSetKind(el.dataset.kind);
ACTIONS['pr-target'] = (el) => prTargetType(el.dataset.type);
ACTIONS['pr-preview'] = () => prPreview();
ACTIONS['pr-tier'] = (el) => {
  const row = prTiers[Number(el.dataset.row)];
  if (row) row[el.dataset.field] = el.value;
  prPreview();
};
ACTIONS['pr-tier-add'] = () => {
  prTiers.push({ qty: '', price: '' });
  prTiersRedraw();
};
ACTIONS['pr-tier-del'] = (el) => {
  prTiers.splice(Number(el.dataset.row), 1);
  prTiersRedraw();
};
ACTIONS['pr-save'] = () => savePromo();

// ---- Category field ----

// The categories of the product list, in Spanish order, that contain the typed text.
function prCatOpts() {
  const text = prVal('prCat').trim().toLowerCase();
  const all = [...new Set(invList.map(prodCat))].sort((a, b) => a.localeCompare(b, 'es'));
  return all.filter((c) => c.toLowerCase().includes(text));
}

function prCatRender() {
  const box = $('prCatBox');
  if (!box) return;
  clearTimeout(prCatTimer);
  const cats = prCatOpts();
  prCatIdx = Math.min(prCatIdx, cats.length - 1);
  const rows = cats.map((c, i) => html`<div class="st-hit${i === prCatIdx ? ' hl' : ''}" data-down="pr-cat-pick"
    data-cat="${c}">🏷️ ${c}</div>`);
  setHtml(box, rows.length ? html`${rows}` : html`<div class="st-none desc">Sin categorías</div>`);
  box.classList.add('open');
  hlIntoView(box);
}

function prCatKey(event) {
  const cats = prCatOpts();
  const step = listKey(event, prCatIdx, cats.length);
  if (!step) return;
  if (step.pick === undefined) prCatIdx = step.idx;
  else if (cats[prCatIdx] !== undefined) return prCatPick(cats[prCatIdx]);
  prCatRender();
}

function prCatPick(cat) {
  $('prCat').value = cat;
  $('prCatBox').classList.remove('open');
}

ACTIONS['pr-cat-q'] = (el, event) => {
  if (event.type === 'input') prCatIdx = 0;
  prCatRender();
};
ACTIONS['pr-cat-key'] = (el, event) => prCatKey(event);
ACTIONS['pr-cat-pick'] = (el, event) => {
  event.preventDefault();
  prCatPick(el.dataset.cat);
};
ACTIONS['pr-cat-blur'] = () => {
  clearTimeout(prCatTimer);
  prCatTimer = setTimeout(() => $('prCatBox')?.classList.remove('open'), 180);
};

// ---- Product type-ahead ----

// Per field id: { box, onPick, hits, hl }. A field holds the picked variant id in data-vid,
// cleared as soon as it is typed in, so only a product picked from the list is ever sent.
const TA_FIELDS = Object.create(null);
const TA_HITS = 8;

function taWire(input, box, onPick) {
  if (!input || !box) return;
  TA_FIELDS[input.id] = { box, onPick, hits: [], hl: -1 };
  input.dataset.input = 'ta-input';
  input.dataset.keydown = 'ta-key';
  input.dataset.blur = 'ta-blur';
}

function taHits(text) {
  const lower = text.toLowerCase();
  return invList.filter((p) => !p.discontinued && (String(p.name ?? '').toLowerCase().includes(lower) ||
    String(p.sku ?? '').toLowerCase().includes(lower) || String(p.barcode ?? '').includes(text) ||
    String(p.reference ?? '').toLowerCase().includes(lower))).slice(0, TA_HITS);
}

function taRender(ta) {
  const rows = ta.hits.map((p, i) => html`<div class="st-hit${i === ta.hl ? ' hl' : ''}" data-down="ta-pick" data-row="${i}">
    <span>${p.emoji || '📦'}</span><div><b>${p.name}</b></div><span class="desc">${p.sku}</span></div>`);
  setHtml(ta.box, rows.length ? html`${rows}` : html`<div class="st-none desc">Sin resultados</div>`);
  ta.box.classList.add('open');
  hlIntoView(ta.box);
}

function taPick(input, ta, p) {
  input.value = p.name;
  input.dataset.vid = p.variant_id;
  ta.box.classList.remove('open');
  ta.onPick(p);
}

ACTIONS['ta-input'] = (el) => {
  const ta = TA_FIELDS[el.id];
  if (!ta) return;
  el.dataset.vid = '';
  const text = el.value.trim();
  ta.hits = text ? taHits(text) : [];
  ta.hl = ta.hits.length ? 0 : -1;
  if (text) taRender(ta);
  else ta.box.classList.remove('open');
  prPreview();
};
ACTIONS['ta-key'] = (el, event) => {
  const ta = TA_FIELDS[el.id];
  if (!ta || !ta.box.classList.contains('open')) return;
  const step = listKey(event, ta.hl, ta.hits.length);
  if (!step) return;
  if (step.pick !== undefined) {
    if (ta.hits[ta.hl]) taPick(el, ta, ta.hits[ta.hl]);
    return;
  }
  ta.hl = step.idx;
  taRender(ta);
};
ACTIONS['ta-pick'] = (el, event) => {
  event.preventDefault();
  const input = el.closest('.st-search')?.querySelector('input');
  const ta = input && TA_FIELDS[input.id];
  const p = ta?.hits[Number(el.dataset.row)];
  if (p) taPick(input, ta, p);
};
ACTIONS['ta-blur'] = (el) => {
  const ta = TA_FIELDS[el.id];
  if (ta) setTimeout(() => ta.box.classList.remove('open'), 180);
};

// ---- Saving and deleting ----

// The rule as the form holds it, or the first check it fails as its message.
function promoBody() {
  const name = prVal('prName').trim();
  if (!name) return { error: 'El nombre es obligatorio' };
  let target_variant_id = null;
  let target_category = null;
  if (prByCategory()) {
    target_category = prVal('prCat').trim();
    if (!target_category) return { error: 'Elige la categoría' };
  } else {
    target_variant_id = $('prProd').dataset.vid || null;
    if (!target_variant_id) return { error: 'Elige el producto (de la lista)' };
  }
  // The end is inclusive on screen and exclusive when stored: the start of the next day.
  const starts_ms = dayStartMs(prVal('prFrom'));
  const toDay = dayStartMs(prVal('prTo'));
  const ends_ms = toDay === null ? null : toDay + DAY_MS;
  if (starts_ms !== null && ends_ms !== null && ends_ms <= starts_ms) return { error: 'La vigencia termina antes de empezar' };
  let config;
  if (prKind === 'tier') {
    const tiers = prTiers.map((t) => ({ min_qty_milli: milliOf(t.qty), unit_price_minor: pesosMinor(t.price) }))
      .filter((t) => t.min_qty_milli > 0 && t.unit_price_minor > 0);
    if (!tiers.length) return { error: 'Agrega al menos un escalón válido' };
    config = { tiers };
  } else if (prKind === 'bundle') {
    const typed = Number.parseInt(prVal('prBQty'), 10);
    config = { qty: Number.isFinite(typed) ? typed : 0, bundle_price_minor: pesosMinor(prVal('prBPrice')) };
    if (config.qty < 2 || config.bundle_price_minor <= 0) return { error: 'El paquete necesita al menos 2 piezas y un precio' };
  } else {
    config = { buy_qty_milli: milliOf(prVal('prGBuy')), gift_variant_id: $('prGift').dataset.vid || '',
      gift_qty_milli: milliOf(prVal('prGQty')) };
    if (config.buy_qty_milli <= 0 || config.gift_qty_milli <= 0 || !config.gift_variant_id) {
      return { error: 'Completa cantidad, regalo y producto (de la lista)' };
    }
  }
  const active = $('prActive').checked;
  return { body: { name, kind: prKind, active, target_variant_id, target_category, starts_ms, ends_ms, config } };
}

// The till's rules valid now, read again, and its cart priced with them.
async function promosChanged() {
  prRedraw();
  await loadActivePromos();
  renderCart();
}

let prSaving = false;

async function savePromo() {
  const { body, error } = promoBody();
  if (error) return toast(error);
  if (prSaving) return;
  prSaving = true;
  try {
    const path = prEditId ? `/promos/${encodeURIComponent(prEditId)}` : '/promos';
    const res = await api(path, jsonReq(prEditId ? 'PUT' : 'POST', body));
    if (!res.ok) return await toastError(res);
  } catch {
    return toast('No se pudo guardar');
  } finally {
    prSaving = false;
  }
  closeModal();
  toast('Promoción guardada ✓');
  await promosChanged();
}

async function delPromo(id) {
  if (!confirm('¿Borrar esta promoción?')) return;
  try {
    const res = await api(`/promos/${encodeURIComponent(id)}`, { method: 'DELETE' });
    if (!res.ok) return await toastError(res);
  } catch {
    return toast('No se pudo borrar');
  }
  toast('Promoción borrada');
  await promosChanged();
}

// The form over the product sheet: closing it leaves the sheet on screen.
function promoFromFicha(id) {
  openPromoForm(id);
}
