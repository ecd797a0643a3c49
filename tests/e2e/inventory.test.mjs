// The inventory view: its tabs by role and feature, the stock chips, search and filters, the
// value figure, discontinuing, the adjustment and assembly dialogs, the movement list, and the
// product sheet with its lots, package contents and the packages a product is part of.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { withBusiness } from './support/api.mjs';
import { openInventario, openTab, sentBody, stockOf, useShop } from './support/inventory.mjs';
import { toastShows } from './support/till.mjs';

useBrowser();
const shared = useShop();

const tabs = (page) => page.$$eval('.inv-tab', (els) => els.map((e) => e.dataset.tab));
const card = (page, vid) => page.locator(`.invcard[data-vid="${vid}"]`);
const shownCards = (page) => page.$$eval('#invCards .invcard .ic-name', (els) => els.map((e) => e.textContent));
const caption = (page) => page.textContent('.inv-caption');
const search = (page, text) => page.fill('#invQ', text);

pageTest('the tabs follow the role and the features', async ({ page }) => {
  const api = shared.api;
  await openInventario(page, api);
  assert.deepEqual(await tabs(page), ['productos', 'entrada', 'conteo', 'promos', 'traspasos', 'movimientos']);

  const { features } = await api.ok('GET', '/api/config');
  await api.configure({ features: { ...features, inventory: false } });
  try {
    await openInventario(page, api);
    assert.deepEqual(await tabs(page), ['productos', 'promos']);
    // No stock chips, no "Ajustar", no value or low-stock figures.
    assert.equal(await page.locator('.invcard .stk').count(), 0);
    assert.equal(await page.locator('.invcard >> text=Ajustar').count(), 0);
    const figures = await page.$$eval('#invKpis .label', (els) => els.map((e) => e.textContent));
    assert.deepEqual(figures, ['📦 Productos', '⏰ Por caducar / vencidos', '🏷️ Categorías']);
  } finally {
    await api.configure({ features });
  }

  await openInventario(page, api, { pin: '5678' });
  assert.deepEqual(await tabs(page), ['productos', 'entrada', 'conteo', 'movimientos']);
});

pageTest('stock chips turn amber and red under their marks', async ({ page }) => {
  const api = shared.api;
  const cases = [
    ['weight', 199, 'red', '199 g'], ['weight', 200, 'amber', '200 g'], ['weight', 499, 'amber', '499 g'],
    ['weight', 500, 'ok', '500 g'], ['volume', 1250, 'ok', '1.25 L'],
    ['piece', 9000, 'red', '9'], ['piece', 10000, 'amber', '10'], ['piece', 24000, 'amber', '24'],
    ['piece', 25000, 'ok', '25'],
  ];
  const ids = [];
  for (const [sold_by, milli] of cases) {
    ids.push(await api.product({ name: `Chip ${sold_by} ${milli}`, price_minor: 1000, sold_by, initial_stock_milli: milli }));
  }
  const untracked = await api.product({ name: 'Chip sin control', price_minor: 1000, track_stock: false });
  await openInventario(page, api);
  for (const [i, [sold_by, milli, level, text]] of cases.entries()) {
    const chip = card(page, ids[i]).locator('.stk');
    assert.deepEqual([await chip.getAttribute('class'), await chip.textContent()], [`stk ${level}`, text], `${sold_by} ${milli}`);
  }
  assert.equal(await card(page, untracked).locator('.stk').count(), 0);
  assert.match(await card(page, untracked).textContent(), /sin control de stock/);
});

pageTest('search finds by name, SKU in any case, and barcode with its case kept', async ({ page }) => {
  const api = shared.api;
  await api.product({ name: 'Refresco cola', price_minor: 2000, barcode: '7501055300075', reference: 'RC-600' });
  await api.product({ name: 'Galleta surtida', price_minor: 1500, barcode: 'AbC-990' });
  const list = await api.ok('GET', '/api/products', { token: api.token });
  const sku = list.find((p) => p.name === 'Galleta surtida').sku;
  await openInventario(page, api);
  const cases = [
    ['0553', ['Refresco cola']],
    ['rc-6', ['Refresco cola']],
    ['REFRESCO', ['Refresco cola']],
    [sku.toLowerCase(), ['Galleta surtida']],
    [sku.toUpperCase(), ['Galleta surtida']],
    ['AbC-9', ['Galleta surtida']],
    ['abc-9', []],
  ];
  for (const [text, want] of cases) {
    await search(page, text);
    assert.deepEqual(await shownCards(page), want, text);
  }
  assert.equal(await caption(page), '0 producto(s) · filtrado');
  assert.equal(await page.textContent('#invCards .empty'), 'Sin resultados 🔎');
});

pageTest('filters: categories by keyboard, state and type, the badge, and Limpiar keeps the search', async ({ page }) => {
  const api = shared.api;
  await api.product({ name: 'Filtro bolillo', price_minor: 300, category: 'Panadería', initial_stock_milli: 50000 });
  await api.product({ name: 'Filtro concha', price_minor: 900, category: 'Panadería', initial_stock_milli: 3000 });
  await api.product({ name: 'Filtro jamón', price_minor: 9000, category: 'Salchichonería', sold_by: 'weight', initial_stock_milli: 3000 });
  const old = await api.product({ name: 'Filtro bolsa', price_minor: 100, category: 'Panadería', is_supply: true });
  await api.ok('POST', `/api/products/${old}/discontinue`, { body: { discontinued: true }, token: api.token });
  await openInventario(page, api);
  await search(page, 'filtro');
  assert.equal((await shownCards(page)).length, 4);

  await page.click('#invFBtn');
  await page.locator('#filCatQ:focus').waitFor();
  await page.keyboard.type('panad');
  assert.deepEqual(await page.$$eval('.fil-cat', (els) => els.map((e) => [e.textContent, e.classList.contains('hl')])),
    [['⬜ Panadería', true]]);
  await page.keyboard.press('Enter');
  await page.locator('#filCatQ:focus').waitFor();
  assert.deepEqual(await page.$$eval('.fil-chips .chip.active', (els) => els.map((e) => e.textContent)), ['Panadería ✕']);
  assert.deepEqual((await shownCards(page)).sort(), ['Filtro bolillo', 'Filtro bolsa', 'Filtro concha']);
  assert.equal(await page.textContent('#invFBtn .badge'), '1');

  await page.click('.fil-chips >> text=⚠️ Stock bajo');
  assert.deepEqual((await shownCards(page)).sort(), ['Filtro bolsa', 'Filtro concha']);
  await page.click('.fil-chips >> text=⚠️ Stock bajo');
  await page.click('text=⛔ Descartados');
  assert.deepEqual(await shownCards(page), ['Filtro bolsa']);
  assert.equal(await card(page, old).getAttribute('class'), 'invcard off');
  await page.click('text=⛔ Descartados');
  await page.click('text=🛍️ Insumos');
  assert.deepEqual(await shownCards(page), ['Filtro bolsa']);
  await page.click('text=🛍️ Insumos');
  await page.click('.fil-chips >> text=Por pieza');
  await page.click('.fil-chips >> text=Por peso (kg)');
  assert.equal(await page.textContent('#invFBtn .badge'), '3');
  assert.deepEqual((await shownCards(page)).sort(), ['Filtro bolillo', 'Filtro bolsa', 'Filtro concha']);

  await page.click('text=🧹 Limpiar filtros');
  assert.equal(await page.locator('#invFBtn .badge').count(), 0);
  assert.equal(await page.locator('text=🧹 Limpiar filtros').count(), 0);
  assert.equal(await page.inputValue('#invQ'), 'filtro');
  assert.equal((await shownCards(page)).length, 4);
  assert.equal(await caption(page), '4 producto(s) · filtrado');
});

pageTest('the value of the stock counts a product without cost at its price, and a discontinued one not at all', async ({ page }) => {
  const api = shared.api;
  const value = async () => {
    const text = await page.textContent('#invKpis .kpi:nth-child(2) .value');
    return Math.round(Number(text.replace(/[$,]/g, '')) * 100);
  };
  await openInventario(page, api);
  const before = await value();
  const plain = await api.product({ name: 'Valor sin costo', price_minor: 1250, initial_stock_milli: 4000 });
  await api.product({ name: 'Valor con costo', price_minor: 5000, cost_minor: 3000, initial_stock_milli: 2000 });
  await api.product({ name: 'Valor a granel', price_minor: 8000, cost_minor: 6000, sold_by: 'weight', initial_stock_milli: 1500 });
  await openInventario(page, api);
  assert.equal(await value(), before + 4 * 1250 + 2 * 3000 + 9000);

  await page.click(`.invcard[data-vid="${plain}"] [title="Descartar (no lo manejo)"]`);
  await toastShows(page, 'Producto descartado ⛔');
  await card(page, plain).locator('[title="Reactivar"]').waitFor();
  assert.equal(await value(), before + 2 * 3000 + 9000);
  await card(page, plain).locator('[title="Reactivar"]').click();
  await toastShows(page, 'Producto reactivado ♻️');
  await card(page, plain).locator('[title="Descartar (no lo manejo)"]').waitFor();
  assert.equal(await value(), before + 4 * 1250 + 2 * 3000 + 9000);
});

pageTest('an adjustment sends grams for goods by weight and whole units for pieces', async ({ page }) => {
  const api = shared.api;
  const queso = await api.product({ name: 'Queso Oaxaca', price_minor: 16000, sold_by: 'weight', initial_stock_milli: 1000 });
  const vela = await api.product({ name: 'Veladora', price_minor: 2500, initial_stock_milli: 5000 });
  await openInventario(page, api);

  await card(page, queso).locator('text=Ajustar').click();
  assert.equal(await page.textContent('#modal .desc'), 'Queso Oaxaca · Actual: 1.00 kg · captura G');
  for (const key of ['2', '5', '0']) await page.click(`#modal .numpad [data-key="${key}"]`);
  assert.equal(await page.textContent('#adjDisp'), '250 g');
  assert.deepEqual(await sentBody(page, '/inventory/adjust', () => page.click('text=Salida (−)')),
    { variant_id: queso, reason: 'adjustment', delta_milli: -250 });
  await toastShows(page, 'Salida registrada');
  assert.equal(await stockOf(api, queso), 750);

  // Typed on the keyboard: digits, Backspace, and Enter presses the green button.
  await card(page, vela).locator('text=Ajustar').click();
  await page.keyboard.type('2509');
  await page.keyboard.press('Backspace');
  assert.equal(await page.textContent('#adjDisp'), '250');
  assert.deepEqual(await sentBody(page, '/inventory/adjust', () => page.keyboard.press('Enter')),
    { variant_id: vela, reason: 'restock', delta_units: 250 });
  await toastShows(page, 'Entrada registrada');
  assert.equal(await stockOf(api, vela), 255000);
  await page.waitForFunction((v) => document.querySelector(`.invcard[data-vid="${v}"] .stk`)?.textContent === '255', vela);

  // Nothing typed: nothing sent; the pad stops at 999,999.
  await card(page, vela).locator('text=Ajustar').click();
  await page.click('text=Entrada (+)');
  await toastShows(page, 'Captura la cantidad');
  for (const key of ['9', '9', '9', '00', '9', '9', '9']) await page.click(`#modal .numpad [data-key="${key}"]`);
  assert.equal(await page.textContent('#adjDisp'), '999999');
});

pageTest('the movement list names each reason and signs each change', async ({ page }) => {
  const api = shared.api;
  const vid = await api.product({ name: 'Movido', price_minor: 1000, initial_stock_milli: 2000 });
  await api.ok('POST', '/api/inventory/adjust', { body: { variant_id: vid, delta_units: -1, reason: 'adjustment' }, token: api.token });
  await api.ok('POST', '/api/inventory/adjust', { body: { variant_id: vid, delta_milli: 3500, reason: 'restock' }, token: api.token });
  await openInventario(page, api);
  await openTab(page, 'movimientos');
  await page.locator('text=Movimientos recientes 📊').waitFor();
  const rows = await page.$$eval('.invrow.mov', (els) => els.slice(0, 2).map((e) => [e.querySelector(':scope > div > div').textContent,
    e.querySelector('.qty').textContent, e.querySelector('.qty').style.color]));
  assert.deepEqual(rows, [['📥 Entrada · Movido', '+3.5', 'rgb(46, 158, 107)'], ['✏️ Ajuste · Movido', '−1', 'rgb(216, 58, 74)']]);
});

pageTest('the product sheet: lots earliest expiry first, package contents, the packages a product is in, and assembly', async ({ page }) => {
  const api = shared.api;
  const day = 86_400_000;
  const now = Date.now();
  const dulce = await api.product({
    name: 'Dulce de leche', price_minor: 1000, cost_minor: 600, category: 'Dulces', barcode: '750100', reference: 'DL-1',
    initial_stock_milli: 20000, expires_ms: now + 30 * day, expiry_qty_milli: 20000,
  });
  await api.ok('POST', '/api/inventory/adjust', {
    body: { variant_id: dulce, delta_units: 5, reason: 'restock', expires_ms: now + 3 * day }, token: api.token,
  });
  const caja = await api.product({
    name: 'Caja de dulces', price_minor: 5000, emoji: '🎁', is_package: true,
    components: [{ component_variant_id: dulce, qty_milli: 4000 }],
  });
  await openInventario(page, api);
  await card(page, dulce).locator('.ic-body').click();
  await page.locator('#ficha.view.active h3 >> text=Dulce de leche').waitFor();
  const body = page.locator('#fichaBody');
  assert.match(await body.locator('.ficha-head .desc').textContent(), /^\S+ · Ref: DL-1 · Dulces · 🏷️ 750100$/);
  const figures = await body.locator('.inv-kpis .kpi').evaluateAll((els) => els.map((e) =>
    [e.querySelector('.label').textContent, e.querySelector('.value').textContent]));
  assert.deepEqual(figures, [['💵 Precio', '$10.00'], ['🧾 Costo', '$6.00'], ['📈 Margen', '$4.00 (40%)'],
    ['📦 Existencias', '25 pza']]);
  const lots = await body.locator('.invrow.lot').evaluateAll((els) => els.map((e) => [e.querySelector('span').textContent,
    e.querySelector('.desc').textContent.split(' · ')[0], e.querySelector('b').textContent, e.querySelector(':scope > div > div').className]));
  assert.deepEqual(lots, [['⏰', 'Entrada', '5 pz', 'warn'], ['⏰', 'Lote inicial', '20 pz', '']]);
  const usedIn = body.locator('.acard', { hasText: '🔗 Incluido en paquetes' });
  assert.match(await usedIn.textContent(), /Caja de dulces\s*usa ×4 · ver ›/);
  assert.deepEqual(await usedIn.locator('.cfgrow').allTextContents(), ['Sueltas25 pz', 'En paquetes0 pz', 'Total físico25 pz']);
  const kardex = await body.locator('.acard', { hasText: 'Movimientos (kardex)' }).locator('.invrow').evaluateAll((els) =>
    els.map((e) => [e.querySelector(':scope > div > div').textContent, e.querySelector('.qty').textContent]));
  assert.deepEqual(kardex[0], ['📥 Entrada', '+5 pza']);

  // The package's own sheet, reached from the row.
  await usedIn.locator('.invrow').click();
  await page.locator('#fichaBody h3 >> text=Caja de dulces').waitFor();
  assert.match(await body.locator('.ficha-head').textContent(), /🎁 Paquete/);
  const contents = body.locator('.acard', { hasText: '🎁 Contenido del paquete' });
  assert.match(await contents.textContent(), /Dulce de leche\s*×4 pza · ver ›/);
  await body.locator('text=🔧 Armar / Desarmar').click();
  await page.keyboard.type('2');
  await page.click('#modal >> text=Armar (+)');
  await toastShows(page, 'Paquetes armados ✅');
  await page.locator('#fichaBody h3 >> text=Caja de dulces').waitFor();
  assert.equal(await stockOf(api, caja), 2000);
  assert.equal(await stockOf(api, dulce), 17000);
});

pageTest('names from the shop stay text on the cards and the sheet', async ({ page }) => {
  const api = shared.api;
  const name = '<img src=x data-evil=1>';
  const vid = await api.product({ name, price_minor: 100, category: '<b>cat</b>', reference: '"><i>' });
  await openInventario(page, api);
  assert.equal(await card(page, vid).locator('.ic-name').textContent(), name);
  await card(page, vid).locator('.ic-body').click();
  await page.locator('#fichaBody .ficha-head').waitFor();
  assert.equal(await page.locator('[data-evil]').count(), 0);
  assert.equal(await page.textContent('#fichaBody .ficha-head h3'), name);
});

pageTest('a long list is drawn a page at a time: "Ver más" adds a page, kept across a redraw; a new search starts again at one', async ({ page }) => {
  await withBusiness({ admin_name: 'Lupita' }, async (api) => {
    for (let i = 1; i <= 70; i++) {
      await api.product({ name: `Prueba ${i}`, price_minor: 1000 + i, category: 'Pruebas', initial_stock_milli: 50_000 });
    }
    await openInventario(page, api);
    const state = async () => [await caption(page), (await shownCards(page)).length,
      await page.locator('.inv-more').count() ? (await page.innerText('.inv-more')).replace(/\s+/g, ' ') : null];
    assert.deepEqual(await state(), ['70 producto(s)', 30, 'Mostrando 30 de 70. Afina con la búsqueda 🔎 o Ver 30 más']);
    await page.click('[data-act="inv-more"]');
    await page.click('[data-act="inv-more"]');
    assert.deepEqual(await state(), ['70 producto(s)', 70, null]);
    // A redraw with the same search and filters keeps the pages shown.
    await page.evaluate(() => renderInv());
    assert.equal((await shownCards(page)).length, 70);

    await search(page, 'prueba 1');
    // 1 and 10-19.
    assert.deepEqual(await state(), ['11 producto(s) · filtrado', 11, null]);
    await search(page, 'prueba');
    assert.equal((await shownCards(page)).length, 30);
    await search(page, 'prueba 69');
    assert.deepEqual(await shownCards(page), ['Prueba 69']);
  });
});
