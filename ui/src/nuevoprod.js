// Product editor (view nuevoprod): creates products in a chain (each save readies the form for
// the next one, keeping its unit of sale and category) and edits one product. The essentials
// come first; presentations, purchase unit, identification, expiry, package contents and
// supply are optional sections, each shown only with its feature.

let npMode = 'new';
let npEditVid = null;
let npAdded = [];      // created since the editor opened, newest first: { emoji, name, price }
let npDirty = false;
let npIsPkg = false;   // the product has contents
let npPkgMode = 'virtual';
let npPkg = [];        // components: { vid, name, emoji, sold_by, qty, per_line }
let npIsSupply = false;
let npPres = [];       // presentations: { name, content, price, emoji, vid } (vid only when they exist)
let npSec = {};        // open optional sections by key
let npSold = 'piece';
let npPre = {};        // the prefill the form was drawn from
let npSaving = false;
let pkgHl = -1;        // highlighted row of the component search
let pkgHits = [];
let pkgBlurTimer = 0;

const npPriceLbl = (s) => (s === 'weight' ? 'Precio por kg (pesos)' : s === 'volume' ? 'Precio por litro (pesos)' : 'Precio (pesos)');
const npPriceSuf = (s) => (s === 'weight' ? '/kg' : s === 'volume' ? '/L' : '');
const npBuyUnit = (s) => (s === 'weight' ? 'kg' : s === 'volume' ? 'L' : 'pz');
const npSellPhrase = (s) => ({ weight: 'por kilo', volume: 'por litro', box: 'por caja' })[s] ?? 'por pieza';
const npBulk = () => npSold === 'weight' || npSold === 'volume';
const npSmall = () => (npSold === 'volume' ? 'ml' : 'g');
// A number as es-MX money digits with two decimals: 1234.5 is "1,234.50".
const mx2 = (n) => Number(n).toLocaleString('es-MX', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const round3 = (n) => Math.round(n * 1000) / 1000;
const npVal = (id) => $(id)?.value ?? '';
// A field's number, or NaN when it is empty or not a number.
const npNum = (id) => (npVal(id).trim() === '' ? NaN : Number(npVal(id)));

function npHeader(title, back) {
  const head = $('nuevoprod').querySelector('.vhead');
  head.querySelector('h2').textContent = title;
  head.querySelector('.back').textContent = back;
}

function npReset(mode) {
  npMode = mode;
  npEditVid = null;
  npAdded = [];
  npDirty = false;
  npIsPkg = false;
  npPkgMode = 'virtual';
  npPkg = [];
  npPres = [];
  npIsSupply = false;
}

function openNewProduct() {
  if (!canManageInv()) return toast('Solo admin o inventarista');
  npReset('new');
  npHeader('Nuevo producto ➕', '← Inventario');
  showView('nuevoprod');
  if (!$('nuevoprod').classList.contains('active')) return;
  npRenderForm({ sold_by: 'piece', track: true });
  npRenderBar();
}

// The components and presentations come from the product's detail. Without it the form is not
// opened: a save would send the product as if it had no contents and so drop them.
async function openEditProduct(vid) {
  if (!canManageInv()) return toast('Solo admin o inventarista');
  const p = invItem(vid);
  if (!p) return toast('Producto no encontrado');
  const d = await apiJson(`/products/${idPath(vid)}/detail`);
  if (!d || typeof d !== 'object' || Array.isArray(d)) return toast('No se pudo cargar');
  npReset('edit');
  npEditVid = vid;
  npIsSupply = Boolean(p.is_supply);
  npHeader('Editar producto ✏️', '← Ficha');
  showView('nuevoprod');
  if (!$('nuevoprod').classList.contains('active')) return;
  const comps = Array.isArray(d.component_list) ? d.component_list : [];
  npIsPkg = d.is_package === true || comps.length > 0;
  npPkgMode = d.is_package === true ? 'fisico' : 'virtual';
  npPkg = comps.map((c) => ({ vid: c.variant_id, name: c.name, emoji: invItem(c.variant_id)?.emoji || '📦',
    sold_by: c.sold_by, qty: (Number(c.qty_milli) || 0) / 1000, per_line: Boolean(c.per_line) }));
  npPres = (Array.isArray(d.presentaciones) ? d.presentaciones : []).map((x) => ({ name: x.name,
    content: x.granel_por_unidad_milli, price: (Number(x.price_minor) || 0) / 100, emoji: x.emoji, vid: x.variant_id }));
  const money = (minor) => (Number(minor) > 0 ? (minor / 100).toFixed(2) : '');
  npRenderForm({ edit: true, vid, name: p.name, sold_by: soldUnit(p), category: p.category ?? '',
    emoji: p.emoji ?? '', price: money(p.price_minor), cost: money(p.cost_minor), reference: p.reference ?? '',
    barcode: p.barcode ?? '', track: p.track_stock !== false, compra_unidad: p.compra_unidad ?? '',
    compra_contenido: Number(p.compra_contenido_milli) > 0 ? String(p.compra_contenido_milli / 1000) : '',
    expires: hasMs(p.expires_ms) ? localDay(p.expires_ms) : '' });
  npRenderBar();
}

// Whether the editor may be left: no unsaved changes, or the user says so.
const npLeaveOk = () => !npDirty || confirm('Tienes cambios sin guardar. ¿Salir de todos modos?');

function npExit() {
  if (!npLeaveOk()) return;
  npDirty = false;
  if (npMode === 'edit') showFicha(npEditVid);
  else showInventario();
}

// ---- Form ----

function npSecCard(key, icon, title, sub, body, { hidden = false } = {}) {
  return html`<div class="acard np-sec${npSec[key] ? ' open' : ''}" id="npSec-${key}"${raw(hidden ? ' hidden' : '')}>
    <div class="np-sech" data-act="np-sec" data-sec="${key}"><span class="np-ico">${icon}</span>
      <div class="np-sect"><b>${title}</b><div class="desc" id="npSub-${key}">${sub}</div></div>
      <span class="np-switch"></span></div>
    <div class="np-secb">${body}</div></div>`;
}

const npField = (label, input) => html`<label class="field"><span>${label}</span>${input}</label>`;

function npSoldSeg(pre) {
  const units = [['piece', 'Por pieza'], ['weight', 'Por kilo'], ['volume', 'Por litro']];
  if (pre.sold_by === 'box') units.push(['box', 'Caja']);
  return html`<div class="np-seg" id="npSoldSeg">${units.map(([unit, label]) =>
    html`<button class="${unit === npSold ? 'on' : ''}" data-act="np-sold" data-sold="${unit}">${label}</button>`)}</div>`;
}

function npRenderForm(pre) {
  npPre = pre;
  npSold = pre.sold_by || 'piece';
  const isNew = npMode === 'new';
  npSec = { compra: Boolean(pre.compra_unidad), pres: npPres.length > 0, ident: false, exp: Boolean(pre.expires),
    pkg: npIsPkg, supply: npIsSupply };
  const costs = featOn('costs');
  const inv = featOn('inventory');
  const essentials = html`<div class="acard"><h3>📝 Lo esencial</h3>
    <p class="desc">Nombre, cómo se vende y precio. Con esto ya puedes venderlo.</p>
    ${npField('Nombre del producto *', html`<input id="npName" autocomplete="off" placeholder="Ej. Paleta de fresa"
      value="${pre.name ?? ''}" data-enter="np-enter">`)}
    <div class="field"><span>¿Cómo se vende?</span>${npSoldSeg(pre)}</div>
    <div class="np-two">${npField(html`<span id="npPriceLbl">${npPriceLbl(npSold)}</span> *`, html`<input id="npPrice"
      type="number" step="0.01" placeholder="0.00" value="${pre.price ?? ''}" data-enter="np-enter">`)}
    ${costs ? npField('Costo (pesos)', html`<input id="npCost" type="number" step="0.01" min="0" placeholder="0.00"
      value="${pre.cost ?? ''}">`) : ''}</div>
    ${costs ? html`<div class="np-margin" id="npMargin"></div>` : ''}
    <div class="np-two">${npField('Emoji', html`<input id="npEmoji" maxlength="4" placeholder="🍬" value="${pre.emoji ?? ''}">`)}
    <div class="field"><span>Categoría</span>${catPickerHtml(pre.category ?? '')}</div></div>
    <p class="desc">Un producto simple solo necesita esto. Lo demás es opcional.</p></div>`;

  const sections = [];
  if (inv) {
    sections.push(npSecCard('pres', '📦', 'Presentaciones de venta', 'Vende el mismo producto también en bolsitas o cajas.',
      html`<div id="npPresRows"></div><button class="cancel" data-act="np-pres-add">➕ Agregar presentación</button>
      <div class="desc" id="npPresSum"></div>
      <p class="desc">Cada presentación se crea como su propio producto ligado a este granel; al armarla, el stock pasa del granel (lo ves en su ficha).</p>`,
      { hidden: !npBulk() }));
    sections.push(npSecCard('compra', '🛒', '¿Cómo lo compras?', `Si lo compras en caja o bulto pero lo vendes ${npSellPhrase(npSold)}.`,
      html`<div class="np-two" data-input="np-compra">
        ${npField('Unidad de compra', html`<input id="npBuyName" autocomplete="off" placeholder="caja, paquete, bulto…" value="${pre.compra_unidad ?? ''}">`)}
        ${npField(html`¿Cuánto trae? (<span id="npBuyUnit">${npBuyUnit(npSold)}</span>)`, html`<input id="npBuyQty" type="number"
          step="any" min="0" placeholder="0" value="${pre.compra_contenido ?? ''}">`)}
        ${costs ? npField(html`<span id="npBuyCostLbl">Costo por unidad (pesos)</span>`, html`<input id="npBuyCost"
          type="number" step="0.01" min="0" placeholder="0.00">`) : ''}</div>
      <div class="np-result" id="npBuyLine" hidden></div>`));
  }
  sections.push(npSecCard('ident', '🏷️', `Identificación${isNew ? ' e inventario' : ''}`,
    `Referencia, código de barras${isNew && inv ? ', inventario inicial' : ''}.`,
    html`<div class="np-two">${npField('Referencia / clave propia', html`<input id="npRef" autocomplete="off"
      placeholder="opcional — tu identificador" value="${pre.reference ?? ''}" data-enter="np-enter">`)}
      ${npField('Código de barras', html`<input id="npBarcode" autocomplete="off" placeholder="opcional" value="${pre.barcode ?? ''}">`)}
      ${isNew && inv ? npField('Inventario inicial (opcional)', html`<input id="npStock" type="number" step="any" min="0" placeholder="0">`) : ''}</div>
    ${inv ? html`<label class="cfg-check"><input type="checkbox" id="npTrack"${raw(pre.track === false ? '' : ' checked')}>
      Controlar existencias de este producto <span class="desc">(apágalo para venderlo sin inventario)</span></label>` : ''}`));
  if (featOn('expiry')) {
    sections.push(npSecCard('exp', '⏰', 'Caducidad', 'Controla lotes y fechas de vencimiento.', isNew
      ? html`<div class="np-two">${npField('Fecha de caducidad del lote inicial', html`<input id="npExpDate" type="date" value="${pre.expires ?? ''}">`)}
        ${npField('Piezas del lote (default: inventario inicial)', html`<input id="npExpQty" type="number" step="any" min="0" placeholder="auto">`)}</div>`
      : html`<p class="desc">Los lotes y sus fechas se registran en <b>Entrada de mercancía</b> y se ven en la ficha.</p>`));
  }
  if (featOn('packages')) {
    sections.push(npSecCard('pkg', '🎁', 'Es un paquete de otros productos', 'Une varios productos en uno (canasta, combo).',
      html`<div class="field"><span>¿Cómo se maneja?</span><div class="mode-cards" id="npPkgModes">
        <button class="mode-card" data-act="np-pkg-mode" data-mode="virtual"><span class="mode-icon">⚡</span><b>Se empaca al vender</b>
          <span class="desc">cada venta descuenta el granel y los insumos al momento</span></button>
        <button class="mode-card" data-act="np-pkg-mode" data-mode="fisico"><span class="mode-icon">📦</span><b>Se arma con anticipación</b>
          <span class="desc">tiene stock propio; usa "Armar" en la ficha para preparar unidades</span></button></div></div>
      <div class="st-search"><input id="pkgQ" autocomplete="off" placeholder="Buscar producto para agregar…"
        data-input="pkg-search" data-keydown="pkg-key" data-blur="pkg-blur"><div class="st-box" id="pkgBox"></div></div>
      <div id="pkgList"></div><div class="np-result" id="pkgSug"></div><p class="desc" id="npPkgHint"></p>`));
  }
  if (featOn('supplies')) {
    sections.push(npSecCard('supply', '🛍️', 'Es un insumo o empaque', 'Bolsas, etiquetas, celofán: importa lo consumido.',
      html`<p class="desc">Se compran a granel (a veces sin saber cuántas piezas trae el kilo) y lo que importa es
        <b>cuántas se consumen</b>. La ficha muestra el consumo; el stock es orientativo. Enciende esta opción si es un insumo/empaque contable.</p>`));
  }

  const side = isNew
    ? html`<div class="acard"><h3>Agregados en esta sesión <span class="badge" id="npAddedN">${npAdded.length}</span></h3>
      ${npAdded.length ? npAdded.map((a) => html`<div class="invrow"><span>${a.emoji}</span><div>${a.name}</div><b>${a.price}</b></div>`)
    : html`<div class="empty">Aún no agregas nada. Los productos que guardes aparecerán aquí.</div>`}</div>`
    : html`<div class="acard np-note"><b>✏️ Editando</b><p class="desc">Los cambios se aplican al guardar. Esto no modifica
      las existencias — para eso usa <b>Ajustar</b>.</p></div>`;
  setHtml($('nuevoprodBody'), html`<div class="np" data-input="np-input" data-change="np-input">
    <div class="np-main">${essentials}${sections}</div>
    <aside class="np-side"><div class="acard np-prev"><h3>Vista previa</h3><div id="npPrev"></div></div>${side}</aside></div>
    <div class="np-bar" id="npBar"></div>`);
  npSetPkgMode(npPkgMode, false);
  npSoldByChange();
  pkgRenderList();
  setTimeout(() => $('npName')?.focus(), 60);
}

function npRenderBar() {
  const bar = $('npBar');
  if (!bar) return;
  setHtml(bar, npMode === 'edit'
    ? html`<span class="np-bar-t">Editando producto</span><button class="btn-cancel" data-act="np-exit">Cancelar</button>
      <button class="btn-brand" data-act="np-save" data-leave="1">Guardar cambios</button>`
    : html`<span class="np-bar-t">Agregados: <b>${npAdded.length}</b></span><button class="btn-cancel" data-act="np-exit">Salir</button>
      <button class="btn-cancel" data-act="np-save" data-leave="1">Guardar y salir</button>
      <button class="btn-brand" data-act="np-save" data-leave="0">Guardar y agregar otro ↵</button>`);
}

// The form has changes not yet saved.
function npMark() {
  npDirty = true;
}

function npUpd() {
  npMargin();
  npPreview();
}

function npSetSold(unit) {
  npSold = unit;
  npMark();
  npSoldByChange();
}

function npSoldByChange() {
  for (const b of $('npSoldSeg').querySelectorAll('[data-sold]')) b.classList.toggle('on', b.dataset.sold === npSold);
  const pres = $('npSec-pres');
  if (pres) pres.hidden = !npBulk();
  $('npPriceLbl').textContent = npPriceLbl(npSold);
  if ($('npBuyUnit')) $('npBuyUnit').textContent = npBuyUnit(npSold);
  npCompraUpd();
  npPresRender();
  npMargin();
  npPreview();
}

function npToggleSec(key) {
  npSec[key] = !npSec[key];
  $(`npSec-${key}`)?.classList.toggle('open', npSec[key]);
  npMark();
  if (key === 'pkg') {
    npIsPkg = npSec.pkg;
    npPkgHint();
    pkgRenderList();
    npPreview();
  } else if (key === 'supply') {
    npIsSupply = npSec.supply;
  } else if (key === 'compra') {
    npCompraUpd();
  } else if (key === 'pres') {
    npPresRender();
  }
}

// The purchase unit: its cost over its content is the cost of one unit of sale.
function npCompraUpd() {
  const sub = $('npSub-compra');
  if (!sub) return;
  sub.textContent = `Si lo compras en caja o bulto pero lo vendes ${npSellPhrase(npSold)}.`;
  const unit = npVal('npBuyName').trim();
  if ($('npBuyCostLbl')) $('npBuyCostLbl').textContent = `Costo por ${unit || 'unidad'} (pesos)`;
  const content = npNum('npBuyQty');
  const cost = npNum('npBuyCost');
  if (cost > 0 && content > 0 && $('npCost')) {
    $('npCost').value = (cost / content).toFixed(2);
    npMargin();
    npPreview();
  }
  const line = $('npBuyLine');
  line.hidden = !(npSec.compra && unit && content > 0);
  if (line.hidden) return;
  const each = cost > 0 ? html` · $${mx2(cost / content)}/${npBuyUnit(npSold)}` : '';
  setHtml(line, html`Compras por <b>${unit}</b> <b>(${content} ${npBuyUnit(npSold)})${each}</b>`);
}

function npMargin() {
  const el = $('npMargin');
  if (!el) return;
  const price = npNum('npPrice');
  el.hidden = !(price > 0);
  if (el.hidden) return;
  const cost = npNum('npCost');
  const m = price - (Number.isFinite(cost) ? cost : 0);
  setHtml(el, html`Margen: <b>$${mx2(m)}</b> (${Math.round((m / price) * 100)}%)`);
  el.classList.toggle('neg', m < 0);
}

function npPreview() {
  const el = $('npPrev');
  if (!el) return;
  const name = npVal('npName').trim();
  const price = npNum('npPrice');
  const cost = npNum('npCost');
  const cat = npVal('npCat').trim();
  const okPrice = Number.isFinite(price) && price >= 0;
  const m = okPrice ? price - (Number.isFinite(cost) ? cost : 0) : 0;
  const pct = price > 0 ? Math.round((m / price) * 100) : null;
  let extra = '';
  if (npIsPkg && npPkg.length) {
    extra = html`<div class="np-pv-h">INCLUYE</div>${npPkg.map((c) => html`<div>${c.emoji} ${c.name} ×${c.qty}</div>`)}`;
  } else if (npBulk() && npPres.length) {
    extra = html`<div class="np-pv-h">TAMBIÉN EN</div>${npPres.map((r) => html`<div>${r.emoji || '📦'} ${r.name.trim() || '(sin nombre)'}${
      String(r.price).trim() !== '' && Number.isFinite(Number(r.price)) ? ` · $${Number(r.price).toFixed(2)}` : ''}</div>`)}`;
  }
  setHtml(el, html`<div class="np-pv-emoji">${npVal('npEmoji').trim() || '📦'}</div>
    <div class="np-pv-name${name ? '' : ' ph'}">${name || 'Producto nuevo'}</div>
    <div class="desc">${[cat, npSbLbl(npSold)].filter(Boolean).join(' · ')}</div>
    <div class="np-pv-price">${okPrice ? `$${mx2(price)}${npPriceSuf(npSold)}` : '—'}</div>
    ${featOn('costs') ? html`<div class="np-pv-margin${pct !== null && pct < 0 ? ' neg' : ''}">Margen ${pct === null ? '—' : `${pct}%`}</div>` : ''}
    ${extra}`);
}

ACTIONS['leave-editor'] = () => npExit();
ACTIONS['np-exit'] = () => npExit();
ACTIONS['np-input'] = () => {
  npMark();
  npUpd();
};
ACTIONS['np-sold'] = (el) => npSetSold(el.dataset.sold);
ACTIONS['np-sec'] = (el) => npToggleSec(el.dataset.sec);
ACTIONS['np-compra'] = () => {
  npMark();
  npCompraUpd();
};
ACTIONS['np-save'] = (el) => npSave(el.dataset.leave === '1');
ACTIONS['np-enter'] = (el, event) => {
  event.preventDefault();
  npSave(false);
};

// ---- Sale presentations ----

function npPresAdd() {
  npPres.push({ name: '', content: '', price: '', emoji: '🍬', vid: null });
  npMark();
  npPresRender();
  npPreview();
}

function npPresDel(row) {
  if (npPres[row]?.vid) return;
  npPres.splice(row, 1);
  npMark();
  npPresRender();
  npPreview();
}

function npPresSet(row, field, value) {
  const p = npPres[row];
  if (!p || p.vid) return;
  p[field] = value;
  npMark();
  npPresSum();
  npPreview();
}

function npPresRender() {
  const box = $('npPresRows');
  if (!box) return;
  const rows = npPres.map((p, i) => (p.vid
    ? html`<div class="invrow np-pres"><span>${p.emoji || '📦'}</span><div>${p.name}
      <div class="desc">${Number(p.content) > 0 ? `${p.content} ${npSmall()} · ` : ''}$${Number(p.price).toFixed(2)} · ya creada</div></div>
      <button class="ibtn" data-act="np-pres-open" data-vid="${p.vid}">›</button></div>`
    : html`<div class="np-pres np-three" data-input="np-pres" data-row="${i}"><span class="np-pres-e">${p.emoji}</span>
      ${npField('Nombre', html`<input data-field="name" autocomplete="off" placeholder="Bolsita 100 g" value="${p.name}">`)}
      ${npField(`Contiene (${npSmall()})`, html`<input data-field="content" type="number" step="any" min="0" placeholder="100" value="${p.content}">`)}
      ${npField('Precio', html`<input data-field="price" type="number" step="0.01" min="0" placeholder="0.00" value="${p.price}">`)}
      <button class="ibtn danger" data-act="np-pres-del" data-row="${i}">✕</button></div>`));
  setHtml(box, rows.length ? html`${rows}` : html`<div class="empty">Agrega bolsitas o cajas de este producto.</div>`);
  npPresSum();
}

function npPresSum() {
  const el = $('npPresSum');
  if (!el) return;
  const made = npPres.filter((p) => p.vid).length;
  const fresh = npPres.length - made;
  const parts = [];
  if (made) parts.push(`${made} ya creada${made > 1 ? 's' : ''}`);
  if (fresh) parts.push(`${fresh} nueva${fresh > 1 ? 's' : ''} al guardar`);
  el.textContent = parts.join(' · ');
}

ACTIONS['np-pres-add'] = () => npPresAdd();
ACTIONS['np-pres-del'] = (el) => npPresDel(Number(el.dataset.row));
ACTIONS['np-pres'] = (el, event) => {
  const field = event.target?.dataset?.field;
  if (field) npPresSet(Number(el.dataset.row), field, event.target.value);
};
ACTIONS['np-pres-open'] = (el) => {
  if (!npLeaveOk()) return;
  npDirty = false;
  showFicha(el.dataset.vid);
};

// ---- Package builder ----

function npSetPkgMode(mode, mark = true) {
  npPkgMode = mode === 'fisico' ? 'fisico' : 'virtual';
  for (const card of $('npPkgModes')?.querySelectorAll('[data-mode]') ?? []) card.classList.toggle('on', card.dataset.mode === npPkgMode);
  if (mark) npMark();
  npPkgHint();
}

function npPkgHint() {
  const el = $('npPkgHint');
  if (!el) return;
  setHtml(el, npPkgMode === 'fisico'
    ? html`Al vender se descuenta <b>su propio stock</b> de unidades armadas. Para prepararlas, ve a la ficha y usa
      <b>Armar</b> (saca los componentes del inventario de una vez).`
    : html`Al vender se descuenta <b>cada componente al momento</b> (granel + insumos). No necesitas armar nada por adelantado.`);
}

function pkgSearch() {
  const box = $('pkgBox');
  const text = npVal('pkgQ').trim().toLowerCase();
  clearTimeout(pkgBlurTimer);
  if (!text) {
    pkgHits = [];
    return box.classList.remove('open');
  }
  pkgHits = invList.filter((p) => p.variant_id !== npEditVid && !p.discontinued && !npPkg.some((c) => c.vid === p.variant_id) &&
    [p.name, p.sku, p.reference].some((s) => String(s ?? '').toLowerCase().includes(text))).slice(0, 8);
  pkgHl = Math.min(pkgHl, pkgHits.length - 1);
  const rows = pkgHits.map((p, i) => html`<div class="st-hit${i === pkgHl ? ' hl' : ''}" data-down="pkg-pick" data-vid="${p.variant_id}">
    <span>${p.emoji || '📦'}</span><div>${p.name}</div><span class="desc">${p.sku}${p.reference ? ` · ${p.reference}` : ''}</span></div>`);
  setHtml(box, rows.length ? html`${rows}` : html`<div class="st-none desc">Sin resultados</div>`);
  box.classList.add('open');
  hlIntoView(box);
}

function pkgKey(event) {
  const step = listKey(event, pkgHl, pkgHits.length);
  if (!step) return;
  if (step.pick !== undefined) {
    if (pkgHits[pkgHl]) pkgPick(pkgHits[pkgHl].variant_id);
    return;
  }
  pkgHl = step.idx;
  pkgSearch();
}

// A picked product counts once per unit sold, one of it.
function pkgPick(vid) {
  const p = invItem(vid);
  if (!p) return;
  npPkg.push({ vid, name: p.name, emoji: p.emoji || '📦', sold_by: p.sold_by, qty: 1, per_line: false });
  $('pkgQ').value = '';
  pkgHl = -1;
  pkgHits = [];
  $('pkgBox').classList.remove('open');
  npMark();
  pkgRenderList();
  npPreview();
}

// What a component takes as text: under one kilo or litre in grams or millilitres.
function pkgQtyText(c) {
  if (amountUnit(c.sold_by) && c.qty < 1) return `${Math.round(c.qty * 1000)} ${c.sold_by === 'volume' ? 'ml' : 'g'}`;
  return `${c.qty} ${uBigLbl(c.sold_by)}`;
}

function pkgRenderList() {
  const box = $('pkgList');
  if (!box) return;
  const rows = npPkg.map((c, i) => html`<div class="pkg-row"><span class="pkg-e">${c.emoji}</span>
    <div class="pkg-main"><b>${c.name}</b><div class="desc">${c.per_line
    ? html`descuenta <b>${pkgQtyText(c)} POR VENTA</b> (fijo, pese lo que pese — ideal para la bolsita del granel)`
    : `descuenta ${pkgQtyText(c)} por unidad vendida${amountUnit(c.sold_by) ? ' · puedes usar decimales (0.25 = 250 g)' : ''}`}</div>
      <div class="fil-chips"><button class="chip${c.per_line ? '' : ' active'}" data-act="pkg-mode" data-row="${i}" data-per="0">por unidad</button>
        <button class="chip${c.per_line ? ' active' : ''}" data-act="pkg-mode" data-row="${i}" data-per="1">por venta (empaque)</button></div></div>
    <div class="pkg-step"><button class="ibtn" data-act="pkg-qty" data-row="${i}" data-step="-1">−</button>
      <input type="number" step="any" min="0" value="${c.qty}" data-input="pkg-qty-set" data-row="${i}">
      <button class="ibtn" data-act="pkg-qty" data-row="${i}" data-step="1">+</button></div>
    <button class="ibtn danger" data-act="pkg-del" data-row="${i}">✕</button></div>`);
  setHtml(box, rows.length ? html`${rows}` : html`<div class="empty">Agrega los productos que incluye este paquete.</div>`);
  pkgSugRender();
}

function pkgQty(row, dir) {
  const c = npPkg[row];
  if (!c) return;
  const step = amountUnit(c.sold_by) ? 0.05 : 1;
  c.qty = Math.max(step, round3((c.qty || step) + dir * step));
  npMark();
  pkgRenderList();
  npPreview();
}

function pkgQtySet(row, value) {
  const c = npPkg[row];
  const n = Number(value);
  if (!c || String(value).trim() === '' || !(n > 0)) return;
  c.qty = round3(n);
  npMark();
  npPreview();
  pkgSugRender();
}

function pkgMode(row, perSale) {
  const c = npPkg[row];
  if (!c) return;
  c.per_line = perSale;
  npMark();
  pkgRenderList();
}

function pkgDel(row) {
  npPkg.splice(row, 1);
  npMark();
  pkgRenderList();
  npPreview();
}

function pkgSuggestedMinor() {
  return Math.round(npPkg.reduce((s, c) => s + (Number(invItem(c.vid)?.cost_minor) || 0) * c.qty, 0));
}

function pkgSugRender() {
  const el = $('pkgSug');
  if (!el) return;
  setHtml(el, npPkg.length && $('npCost') ? html`Costo sugerido: <b>${fmt(pkgSuggestedMinor())}</b>
    <button class="ibtn" data-act="pkg-use-cost">Usar como costo</button>` : '');
}

function pkgUseCost() {
  const field = $('npCost');
  if (!field) return;
  field.value = (pkgSuggestedMinor() / 100).toFixed(2);
  npMark();
  npUpd();
}

ACTIONS['np-pkg-mode'] = (el) => npSetPkgMode(el.dataset.mode);
ACTIONS['pkg-search'] = () => {
  pkgHl = -1;
  pkgSearch();
};
ACTIONS['pkg-key'] = (el, event) => pkgKey(event);
ACTIONS['pkg-blur'] = () => {
  clearTimeout(pkgBlurTimer);
  pkgBlurTimer = setTimeout(() => $('pkgBox')?.classList.remove('open'), 180);
};
ACTIONS['pkg-pick'] = (el, event) => {
  event.preventDefault();
  pkgPick(el.dataset.vid);
};
ACTIONS['pkg-qty'] = (el) => pkgQty(Number(el.dataset.row), Number(el.dataset.step));
ACTIONS['pkg-qty-set'] = (el) => pkgQtySet(Number(el.dataset.row), el.value);
ACTIONS['pkg-mode'] = (el) => pkgMode(Number(el.dataset.row), el.dataset.per === '1');
ACTIONS['pkg-del'] = (el) => pkgDel(Number(el.dataset.row));
ACTIONS['pkg-use-cost'] = () => pkgUseCost();

// ---- Saving ----

// The local moment 23:59:59 of a date field's day; null when empty.
function dayEndMs(text) {
  const start = dayStartMs(text);
  return start === null ? null : new Date(start).setHours(23, 59, 59, 0);
}

// The largest amount and quantity the API takes in (its own bounds: 10^13 cents, 10^12
// thousandths); the editor refuses more before calling, in its own words.
const NP_MONEY_MAX = 10 ** 13;
const NP_QTY_MAX = 10 ** 12;
const NP_PRICE_TOO_BIG = `El precio es demasiado grande (máximo ${fmt(NP_MONEY_MAX)})`;
const NP_QTY_TOO_BIG = `La cantidad es demasiado grande (máximo ${(NP_QTY_MAX / 1000).toLocaleString('es-MX')})`;

// Whether a figure about to be sent is one the API takes; otherwise says so and focuses the
// field it came from.
function npFits(value, max, id, message) {
  if (Number.isSafeInteger(value) && value <= max) return true;
  toast(message);
  $(id)?.focus();
  return false;
}

// The figures of the body checked against what the API takes, field by field in form order.
function npFigures(body) {
  const price = (value, id = '') => npFits(value, NP_MONEY_MAX, id, NP_PRICE_TOO_BIG);
  const qty = (value, id = '') => value === undefined || value === null ||
    npFits(value, NP_QTY_MAX, id, NP_QTY_TOO_BIG);
  return price(body.price_minor, 'npPrice') && price(body.cost_minor, 'npCost') &&
    qty(body.initial_stock_milli, 'npStock') && qty(body.compra_contenido_milli, 'npBuyQty') &&
    qty(body.expiry_qty_milli, 'npExpQty') && body.components.every((c) => qty(c.qty_milli)) &&
    npPres.every((p) => String(p.price ?? '').trim() === '' ||
      (price(pesosMinor(p.price)) && qty(Math.round(Number(p.content) || 0))));
}

// The product as the form holds it; null when a check failed (its field focused).
function npBody() {
  const name = npVal('npName').trim();
  if (!name) {
    toast('El nombre es obligatorio');
    $('npName').focus();
    return null;
  }
  const price = npNum('npPrice');
  if (!Number.isFinite(price) || price < 0) {
    toast('Precio inválido');
    $('npPrice').focus();
    return null;
  }
  const cost = npNum('npCost');
  const text = (id) => npVal(id).trim() || null;
  const contents = npIsPkg;
  const buyQty = npNum('npBuyQty');
  const expQty = npNum('npExpQty');
  const body = {
    name,
    price_minor: pesosMinor(npVal('npPrice')),
    cost_minor: Number.isFinite(cost) && cost >= 0 ? pesosMinor(npVal('npCost')) : 0,
    category: text('npCat'),
    barcode: text('npBarcode'),
    emoji: text('npEmoji'),
    sold_by: npSold,
    reference: text('npRef'),
    // Without their features the flags can only come from the product being edited: kept.
    is_package: contents && npPkgMode === 'fisico',
    is_supply: npIsSupply,
    track_stock: $('npTrack') ? $('npTrack').checked : npPre.track !== false,
    compra_unidad: npSec.compra ? text('npBuyName') : null,
    compra_contenido_milli: npSec.compra && buyQty > 0 ? Math.round(buyQty * 1000) : 0,
    expires_ms: npSec.exp ? dayEndMs(npVal('npExpDate')) : null,
    expiry_qty_milli: npSec.exp && expQty > 0 ? Math.round(expQty * 1000) : null,
    components: contents ? npPkg.map((c) => ({ component_variant_id: c.vid, qty_milli: Math.round(c.qty * 1000), per_line: c.per_line })) : [],
  };
  // Likewise the purchase unit, not shown without the inventory feature.
  if (!$('npBuyName')) {
    body.compra_unidad = String(npPre.compra_unidad ?? '').trim() || null;
    body.compra_contenido_milli = Math.round((Number(npPre.compra_contenido) || 0) * 1000);
  }
  const stock = npNum('npStock');
  if (npMode === 'new' && stock > 0) body.initial_stock_milli = Math.round(stock * 1000);
  return npFigures(body) ? body : null;
}

async function npSave(leave) {
  if (npSaving) return;
  const body = npBody();
  if (!body) return;
  npSaving = true;
  try {
    if (npMode === 'edit') await npSaveEdit(body);
    else await npSaveNew(body, leave);
  } finally {
    npSaving = false;
  }
}

// Sends the body; the answer's JSON (an empty object when it has none), or null after saying
// why it failed.
async function npSend(path, method, body) {
  try {
    const res = await api(path, jsonReq(method, body));
    if (!res.ok) {
      await toastError(res);
      return null;
    }
    return (await jsonOf(res)) ?? {};
  } catch {
    toast('No se pudo guardar');
    return null;
  }
}

async function npSaveEdit(body) {
  const vid = npEditVid;
  if (!(await npSend(`/products/${idPath(vid)}`, 'PUT', body))) return;
  await npCreatePres(vid, body.sold_by);
  npDirty = false;
  toast('✔ Cambios guardados');
  await loadInventario();
  showFicha(vid);
}

async function npSaveNew(body, leave) {
  const answer = await npSend('/products', 'POST', body);
  if (!answer) return;
  if (answer.variant_id) await npCreatePres(answer.variant_id, body.sold_by);
  const amount = body.sold_by === 'weight' || body.sold_by === 'volume';
  npAdded.unshift({ emoji: body.emoji || '📦', name: body.name,
    price: `$${mx2(body.price_minor / 100)}${amount ? npPriceSuf(body.sold_by) : ''}` });
  npDirty = false;
  toast(`✔ ${body.name} agregado`);
  if (leave) return showInventario();
  // The next product starts simple, sold and filed as this one was.
  npIsPkg = false;
  npPkg = [];
  npPres = [];
  npIsSupply = false;
  npPkgMode = 'virtual';
  npRenderForm({ sold_by: body.sold_by, category: body.category ?? '', track: true });
  npRenderBar();
  loadInventario();
}

// Each complete new presentation of a bulk product becomes a piece product of its own whose one
// component is the bulk product; incomplete rows are skipped and a failure leaves the others.
async function npCreatePres(bulkVid, soldBy) {
  if (soldBy !== 'weight' && soldBy !== 'volume') return;
  for (const p of npPres) {
    const name = String(p.name ?? '').trim();
    const price = Number(p.price);
    const content = Number(p.content);
    if (p.vid || !name || String(p.price).trim() === '' || !(price >= 0) || !(content > 0)) continue;
    try {
      await api('/products', jsonReq('POST', { name, price_minor: pesosMinor(p.price), sold_by: 'piece', emoji: p.emoji || '📦',
        track_stock: true, is_package: true, presentacion_de: bulkVid,
        components: [{ component_variant_id: bulkVid, qty_milli: Math.round(content), per_line: false }] }));
    } catch {}
  }
}
