// Product sheet (view ficha): one product in full (price and margin, stock, 30-day sales, the
// kardex, expiry lots, package contents and the packages it is part of, presentations,
// promotions) with its actions.

let fichaSeq = 0;  // the sheet asked for last: an older answer arriving later is dropped

async function showFicha(vid) {
  showView('ficha');
  if (!$('ficha').classList.contains('active')) return;
  const el = $('fichaBody');
  const seq = ++fichaSeq;
  setHtml(el, stateBox('⏳', 'Cargando…'));
  const withPromos = isAdmin() && featOn('promos');
  const [detail, promos] = await Promise.all([apiJson(`/products/${idPath(vid)}/detail`),
    withPromos ? apiJson('/promos') : null]);
  if (seq !== fichaSeq) return;
  if (!detail || typeof detail !== 'object' || Array.isArray(detail)) {
    setHtml(el, stateBox('😕', 'No se pudo cargar'));
    return;
  }
  if (withPromos) promoList = Array.isArray(promos) ? promos : [];
  setHtml(el, fichaHtml(detail));
}

const fichaRow = (label, value) => html`<div class="cfgrow"><span>${label}</span><b>${value}</b></div>`;
const fichaFig = (icon, label, value, cls = '') => html`<div class="kpi${cls}">
  <div class="label">${icon} ${label}</div><div class="value">${value}</div></div>`;
const sheetLink = (vid) => html`data-act="inv-open" data-vid="${vid}"`;

// Stock figures of the sheet: amounts in the big unit, units with " pza".
function fichaStock(d, milli) {
  return byAmount(d) ? `${kgTxt(milli)} ${uBig(d)}` : `${Math.round(milli / 1000)} pza`;
}

// A kit sold from its parts (tracked, no package, a part taken per quantity): the list marks
// it, the sheet reads it from its components.
const fichaFromParts = (d) => d.track_stock !== false && !d.is_package &&
  (d.component_list || []).some((c) => !c.per_line);

function fichaHtml(d) {
  const isPkg = Boolean(d.is_package) || (d.component_list?.length ?? 0) > 0;
  return html`${fichaHeader(d, isPkg)}${fichaFigures(d)}${fichaBase(d)}${fichaPresentations(d)}
    <div class="ficha-cols"><div>${fichaSales(d)}${fichaKardex(d)}</div>
    <div>${fichaDetails(d)}${fichaLots(d)}${fichaComponents(d)}${fichaUsedIn(d)}${fichaPromos(d)}
      ${fichaStatus(d)}</div></div>`;
}

function fichaStatusChip(d) {
  return d.discontinued ? html`<span class="chip st-off">● Descontinuado</span>`
    : html`<span class="chip st-on">● Activo</span>`;
}

function fichaHeader(d, isPkg) {
  const line = [];
  if (d.sku) line.push(d.sku);
  if (d.reference) line.push(html`Ref: <b>${d.reference}</b>`);
  if (d.category) line.push(d.category);
  if (d.barcode) line.push(`🏷️ ${d.barcode}`);
  const chips = [fichaStatusChip(d)];
  if (isPkg) chips.push(html`<span class="chip">🎁 Paquete</span>`);
  if (d.is_supply) chips.push(html`<span class="chip">🛍️ Insumo</span>`);
  if (featOn('expiry') && d.expires_ms !== null && d.expires_ms !== undefined) {
    const exp = expState(d);
    if (exp === 'expired') chips.push(html`<span class="chip danger">❌ Vencido (${expTxt(d.expires_ms)})</span>`);
    else chips.push(html`<span class="chip ${exp === 'soon' ? 'warn' : 'good'}">⏰ Caduca ${expTxt(d.expires_ms)}</span>`);
  }
  if (featOn('inventory') && d.track_stock === false) chips.push(html`<span class="chip">📦 Sin control de stock</span>`);
  const vid = d.variant_id;
  const actions = [];
  if (canManageInv()) {
    actions.push(html`<button class="ibtn" data-act="np-edit" data-vid="${vid}">✏️ Editar</button>`);
    if (fichaFromParts(d)) actions.push(html`<span class="desc fh-hint">${KIT_STOCK_HINT}</span>`);
    else if (tracked(d)) actions.push(html`<button class="ibtn" data-act="inv-adjust" data-vid="${vid}" data-name="${d.name}">📊 Ajustar</button>`);
    if (isPkg && featOn('packages') && featOn('inventory')) {
      actions.push(html`<button class="ibtn" data-act="inv-assemble" data-vid="${vid}" data-name="${d.name}">🔧 Armar / Desarmar</button>`);
    }
    actions.push(d.discontinued
      ? html`<button class="ibtn" data-act="inv-disc" data-vid="${vid}" data-value="0" data-stay="1">♻️ Reactivar</button>`
      : html`<button class="ibtn danger" data-act="inv-disc" data-vid="${vid}" data-value="1" data-stay="1">⛔ Descontinuar</button>`);
  }
  return html`<div class="acard ficha-head"><div class="fh-emoji">${d.emoji || '📦'}</div>
    <div class="fh-main"><h3>${d.name}${d.seq_no ? ` #${d.seq_no}` : ''}</h3>
      <div class="desc">${line.map((part, i) => html`${i ? ' · ' : ''}${part}`)}</div>
      <div class="fil-chips">${chips}</div></div>
    <div class="fh-actions">${actions}</div></div>`;
}

function fichaFigures(d) {
  const figs = [fichaFig('💵', 'Precio', `${fmt(d.price_minor)}${byAmount(d) ? ` ${perU(d)}` : ''}`)];
  if (featOn('costs')) {
    figs.push(fichaFig('🧾', 'Costo', fmt(d.cost_minor)));
    figs.push(fichaFig('📈', 'Margen', `${fmt(d.margin_minor)} (${marginPct(d.margin_minor, d.price_minor)}%)`,
      Number(d.margin_minor) < 0 ? ' neg' : ''));
  }
  if (tracked(d)) {
    const stock = byAmount(d) ? `${kgTxt(Number(d.stock_milli) || 0)} ${uBig(d)}` : `${d.stock_units} pza`;
    figs.push(fichaFig('📦', 'Existencias', stock, ' hi'));
  }
  if (d.is_supply || Number(d.consumed_30d_milli) > 0) {
    figs.push(fichaFig('🛍️', 'Consumido (30 días)', fichaStock(d, Number(d.consumed_30d_milli) || 0)));
  }
  return html`<div class="inv-kpis">${figs}</div>`;
}

function fichaBase(d) {
  if (!d.base) return '';
  return html`<div class="acard ficha-link" ${sheetLink(d.base.variant_id)}>Es presentación de <b>${d.base.name}</b>
    <span class="more">ver granel ›</span></div>`;
}

function fichaPresentations(d) {
  const list = Array.isArray(d.presentaciones) ? d.presentaciones : [];
  if (!list.length) return '';
  const price = (p) => html`<span class="chip">${fmt(p.price_minor)}${byAmount(p) ? perU(p) : ''}</span>`;
  const assemble = canManageInv() && featOn('packages') && featOn('inventory');
  const rows = list.map((p) => html`<div class="invrow" ${sheetLink(p.variant_id)}>
    <span>${p.emoji || '📦'}</span><div>${p.name} ${price(p)}
      ${Number(p.granel_por_unidad_milli) > 0 ? html`<span class="chip">${kgTxt(p.granel_por_unidad_milli)} ${uBig(d)} c/u</span>` : ''}</div>
    ${assemble && p.is_package ? html`<button class="ibtn" data-act="inv-assemble" data-vid="${p.variant_id}" data-name="${p.name}">🔧 Armar</button>` : ''}
    <span class="desc">${Math.round((Number(p.stock_milli) || 0) / 1000)} pz · ver ›</span></div>`);
  const loose = Number(d.stock_milli) || 0;
  const locked = list.reduce((s, p) => s + (Number(p.granel_locked_milli) || 0), 0);
  return html`<div class="acard"><h3>📦 Presentaciones</h3>
    <p class="desc">Este producto entra a granel; al armar sus presentaciones el stock pasa del granel (y su empaque) a las bolsas/cajas.</p>
    <div class="invrow"><span>⚖️</span><div>A granel (suelto) ${price(d)}</div>
      <span class="desc">${fmtQty(loose, d.sold_by)} · <button class="cancel inline" data-act="ficha-sell" data-vid="${d.variant_id}">vender ›</button></span></div>
    ${rows}
    ${fichaRow('Granel suelto', fmtQty(loose, d.sold_by))}${fichaRow('En presentaciones', fmtQty(locked, d.sold_by))}
    ${fichaRow('Total del producto', fmtQty(loose + locked, d.sold_by))}</div>`;
}

function fichaSales(d) {
  const s = d.sales_30d || {};
  return html`<div class="acard"><h3>Ventas · últimos 30 días</h3>
    ${fichaRow('Vendido', fichaStock(d, Number(s.qty_milli) || 0))}${fichaRow('Ingreso', fmt(s.revenue_minor))}
    <div class="cfgrow hi"><span>Ganancia</span><b>${fmt(s.profit_minor)}</b></div></div>`;
}

function fichaKardex(d) {
  const list = Array.isArray(d.movements) ? d.movements : [];
  const unit = ` ${amountUnit(d.sold_by) ? uBig(d) : 'pza'}`;
  const rows = list.map((m) => html`<div class="invrow mov"><div><div>${reasonLbl(m.reason)}</div>
    <div class="desc">${movTxt(m.created_ms)}</div></div>${signedQty(m.delta_milli, unit)}</div>`);
  return html`<div class="acard"><h3>Movimientos (kardex)</h3>
    ${rows.length ? rows : html`<div class="empty">Sin movimientos todavía.</div>`}</div>`;
}

function fichaDetails(d) {
  return html`<div class="acard"><h3>Detalles</h3>${fichaRow('SKU', d.sku || '—')}
    ${fichaRow('Referencia', d.reference || '—')}${fichaRow('Categoría', d.category || '—')}
    ${fichaRow('Código de barras', d.barcode || '—')}${fichaRow('Se vende por', npSbLbl(d.sold_by))}</div>`;
}

// The open lots as the API lists them, nearest expiry first.
function fichaLots(d) {
  const lots = Array.isArray(d.lots) ? d.lots : [];
  if (!featOn('expiry') || !lots.length) return '';
  const now = Date.now();
  const rows = lots.map((lot) => {
    const expired = lot.expires_ms <= now;
    const cls = expired ? 'danger' : lot.expires_ms - now <= EXPIRY_SOON_MS ? 'warn' : '';
    return html`<div class="invrow lot"><span>${expired ? '❌' : '⏰'}</span>
      <div><div class="${cls}">Caduca ${expTxt(lot.expires_ms)}</div>
        <div class="desc">${lot.source === 'alta' ? 'Lote inicial' : 'Entrada'} · ${expTxt(lot.created_ms)}</div></div>
      <b>${fmtQty(lot.qty_milli, d.sold_by)}</b></div>`;
  });
  return html`<div class="acard"><h3>⏰ Lotes y caducidad</h3>${rows}
    <p class="desc">Al vender se descuenta primero el lote más próximo a caducar (FEFO). Los lotes nuevos se registran en <b>Entrada de mercancía</b></p></div>`;
}

function fichaComponents(d) {
  const list = Array.isArray(d.component_list) ? d.component_list : [];
  if (!list.length) return '';
  const rows = list.map((c) => html`<div class="invrow" ${sheetLink(c.variant_id)}>
    <span>${invItem(c.variant_id)?.emoji || '📦'}</span>
    <div>${c.name}${c.per_line ? html` <span class="chip">por venta</span>` : ''}</div>
    <span class="desc">×${(Number(c.qty_milli) || 0) / 1000} ${uBigLbl(c.sold_by)} · ver ›</span></div>`);
  return html`<div class="acard"><h3>🎁 Contenido del paquete</h3>${rows}</div>`;
}

function fichaUsedIn(d) {
  const list = Array.isArray(d.used_in) ? d.used_in : [];
  if (!list.length) return '';
  const rows = list.map((u) => html`<div class="invrow" ${sheetLink(u.variant_id)}>
    <span>${u.emoji || '🎁'}</span><div>${u.name}</div>
    <span class="desc">usa ×${(Number(u.qty_milli) || 0) / 1000} · ver ›</span></div>`);
  const loose = Number(d.stock_milli) || 0;
  const locked = Number(d.locked_milli) || 0;
  return html`<div class="acard"><h3>🔗 Incluido en paquetes</h3>${rows}
    ${fichaRow('Sueltas', fmtQty(loose, d.sold_by))}${fichaRow('En paquetes', fmtQty(locked, d.sold_by))}
    ${fichaRow('Total físico', fmtQty(loose + locked, d.sold_by))}</div>`;
}

const PROMO_KIND = Object.freeze({
  tier: ['🏷️', 'Mayoreo'], bundle: ['📦', 'Paquete'], gift: ['🎁', 'Regalo'],
});

// The rules that target the product or its category, or give it away.
function fichaPromoRules(d) {
  return promoList.filter((r) => r.target_variant_id === d.variant_id ||
    (r.target_category && r.target_category === d.category) ||
    r.config?.gift_variant_id === d.variant_id);
}

function fichaPromoDetail(r, d) {
  const cfg = r.config || {};
  const name = (vid) => invItem(vid)?.name ?? '';
  if (r.kind === 'bundle') return `📦 llévate ${cfg.qty} × ${fmt(cfg.bundle_price_minor)}`;
  if (r.kind === 'tier') {
    const tiers = Array.isArray(cfg.tiers) ? cfg.tiers : [];
    return tiers.map((t) => html`<span class="chip">de ${qtyTxt(t.min_qty_milli)} → ${fmt(t.unit_price_minor)} c/u</span> `);
  }
  if (cfg.gift_variant_id === d.variant_id && r.target_variant_id !== d.variant_id) {
    return `🎁 se regala en la compra de ${r.target_variant_id ? name(r.target_variant_id) : `categoría ${r.target_category ?? ''}`}`;
  }
  return `compra ${qtyTxt(cfg.buy_qty_milli)} → 🎁 ${qtyTxt(cfg.gift_qty_milli)} × ${name(cfg.gift_variant_id)} gratis`;
}

function fichaPromoDates(r) {
  const has = (v) => v !== null && v !== undefined;
  if (!has(r.starts_ms) && !has(r.ends_ms)) return '';
  const from = has(r.starts_ms) ? expTxt(r.starts_ms) : 'desde siempre';
  // The end is exclusive: a rule that ends at the start of a day last holds the day before.
  const to = has(r.ends_ms) ? expTxt(r.ends_ms - 1) : 'sin fin';
  return html`<div class="desc">⏳ ${from} → ${to}</div>`;
}

function fichaPromos(d) {
  if (!isAdmin() || !featOn('promos') || d.is_supply) return '';
  const rows = fichaPromoRules(d).map((r) => {
    const [icon, label] = PROMO_KIND[r.kind] || PROMO_KIND.tier;
    return html`<div class="invrow${r.active ? '' : ' off'}" data-act="ficha-promo" data-id="${r.id}">
      <span>${icon}</span><div><div>${r.name} <span class="chip">${label}</span>${r.active ? '' : html` <span class="chip">⏸ Inactiva</span>`}</div>
        <div class="desc">${fichaPromoDetail(r, d)}</div>${fichaPromoDates(r)}</div></div>`;
  });
  return html`<div class="acard"><h3>🏷️ Promociones</h3>
    ${rows.length ? rows : html`<div class="empty">Este producto no tiene promociones.</div>`}
    <button class="cancel" data-act="ficha-new-promo" data-vid="${d.variant_id}">➕ Nueva promoción para este producto</button></div>`;
}

function fichaStatus(d) {
  return html`<div class="acard"><h3>Estado</h3>${fichaStatusChip(d)}
    <p class="desc">${d.discontinued ? 'No aparece en la caja para venta. Puedes reactivarlo cuando quieras.'
    : 'Disponible para venta y compra en la caja.'}</p></div>`;
}

ACTIONS['np-edit'] = (el) => openEditProduct(el.dataset.vid);
ACTIONS['inv-assemble'] = (el) => openAssemble(el.dataset.vid, el.dataset.name);
ACTIONS['ficha-promo'] = (el) => promoFromFicha(el.dataset.id);
ACTIONS['ficha-new-promo'] = (el) => openPromoForm(null, el.dataset.vid);
// The loose product goes to the till's cart (a weighed one through its capture).
ACTIONS['ficha-sell'] = (el) => {
  const p = invItem(el.dataset.vid);
  if (p) addItem(p);
};
