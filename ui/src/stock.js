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
  setHtml(el, html`<div class="state"><div class="icon">📚</div>Cargando catálogos…</div>`);
  let list = null;
  try {
    const res = await api('/catalogs');
    list = res.ok ? await jsonOf(res) : null;
  } catch {}
  if (!el.isConnected) return;
  if (!Array.isArray(list)) {
    setHtml(el, html`<div class="state"><div class="icon">😕</div>No se pudo cargar</div>`);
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
    await Promise.all([loadCats(), refreshInvList()]);
  } catch {
    again();
    toast('No se pudo cargar el catálogo');
  }
}

// Reads the product list into invList again; a failure keeps the list it had.
async function refreshInvList() {
  try {
    const res = await api('/products');
    const list = res.ok ? await jsonOf(res) : null;
    if (Array.isArray(list)) invList = list;
  } catch {}
}
