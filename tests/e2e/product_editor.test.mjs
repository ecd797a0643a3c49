// The product editor: new products in a chain that keeps the unit of sale and the category, the
// checks of name and price, money in cents and quantities in thousandths, the purchase unit that
// sets the cost, presentations made as products of their own, packages in both modes, editing
// with its prefill and the question before unsaved changes are left.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { toastSaid } from './support/caja.mjs';
import { openInventario, sentBody, stockOf, useShop, watchPosts } from './support/inventory.mjs';

useBrowser();
const shared = useShop();

const token = () => shared.api.token;
const listed = async (name) => (await shared.api.ok('GET', '/api/products', { token: token() })).find((p) => p.name === name);
const text = (page, selector) => page.$eval(selector, (el) => el.textContent.replace(/\s+/g, ' ').trim());
const shownView = (page) => page.$eval('section.view.active', (el) => el.id);

// Opens a new product from the inventory, once its name field has the focus.
async function openEditor(page) {
  await openInventario(page, shared.api);
  await page.click('[data-act="inv-new"]');
  await page.locator('#npName:focus').waitFor();
}

// The body of the next POST /api/products that `action` makes, once the page said it saved.
async function saved(page, name, action) {
  const body = await sentBody(page, '/products', action);
  await toastSaid(page, `✔ ${name} agregado`);
  return body;
}

const openSection = (page, key) => page.click(`#npSec-${key} .np-sech`);
const nextReady = (page) => page.locator('#npName:focus').waitFor();

pageTest('new products in a chain keep the unit and the category; the name and price checks send nothing', async ({ page }) => {
  await shared.api.ok('POST', '/api/categories', { body: { name: 'Granos' }, token: token() });
  await openEditor(page);
  const posts = watchPosts(page, '/products');

  await page.fill('#npPrice', '10');
  await page.click('text=Guardar y agregar otro ↵');
  await toastSaid(page, 'El nombre es obligatorio');
  await page.locator('#npName:focus').waitFor();
  await page.fill('#npName', 'Frijol negro');
  await page.fill('#npPrice', '-1');
  await page.click('text=Guardar y agregar otro ↵');
  await toastSaid(page, 'Precio inválido');
  await page.locator('#npPrice:focus').waitFor();
  assert.equal(posts.length, 0);

  // Price 0 is a price; Enter in the name saves and readies the next product.
  await page.click('[data-sold="weight"]');
  assert.equal(await text(page, '#npPriceLbl'), 'Precio por kg (pesos)');
  await page.fill('#npPrice', '0');
  await page.fill('#npCat', 'gra');
  await page.locator('#npCatBox.open').waitFor();
  await page.click('#npCatBox >> text=🏷️ Granos');
  await openSection(page, 'supply');
  const first = await saved(page, 'Frijol negro', () => page.press('#npName', 'Enter'));
  assert.deepEqual([first.name, first.price_minor, first.sold_by, first.category, first.is_supply],
    ['Frijol negro', 0, 'weight', 'Granos', true]);

  await nextReady(page);
  assert.deepEqual(await page.evaluate(() => [npVal('npName'), npVal('npPrice'), npVal('npCat'), npSold, npIsSupply,
    document.getElementById('npSec-supply').classList.contains('open')]), ['', '', 'Granos', 'weight', false, false]);
  assert.equal(await text(page, '#npBar .np-bar-t'), 'Agregados: 1');
  await page.fill('#npName', 'Lenteja');
  await page.fill('#npPrice', '32.5');
  const second = await saved(page, 'Lenteja', () => page.click('text=Guardar y agregar otro ↵'));
  assert.deepEqual([second.price_minor, second.sold_by, second.category, second.is_supply], [3250, 'weight', 'Granos', false]);

  await nextReady(page);
  assert.equal(await text(page, '#npBar .np-bar-t'), 'Agregados: 2');
  const added = await page.$$eval('.np-side .invrow', (rows) => rows.map((r) => [...r.children].map((c) => c.textContent).join(' ')));
  assert.deepEqual(added, ['📦 Lenteja $32.50/kg', '📦 Frijol negro $0.00/kg']);
  const frijol = await listed('Frijol negro');
  assert.deepEqual([frijol.price_minor, frijol.sold_by, frijol.category, frijol.is_supply], [0, 'weight', 'Granos', true]);
});

pageTest('cost, purchase unit and initial stock are sent in cents and thousandths', async ({ page }) => {
  await openEditor(page);

  // A cost of 12.5 pesos and 2.5 kg of opening stock.
  await page.fill('#npName', 'Arroz suelto');
  await page.click('[data-sold="weight"]');
  await page.fill('#npPrice', '20');
  await page.fill('#npCost', '12.5');
  assert.equal(await text(page, '#npMargin'), 'Margen: $7.50 (38%)');
  await openSection(page, 'ident');
  await page.fill('#npStock', '2.5');
  const arroz = await saved(page, 'Arroz suelto', () => page.click('text=Guardar y agregar otro ↵'));
  assert.deepEqual([arroz.cost_minor, arroz.initial_stock_milli], [1250, 2500]);
  assert.equal(await stockOf(shared.api, (await listed('Arroz suelto')).variant_id), 2500);

  // A sack of 5 kg bought at 150.00 costs 30.00 a kilo.
  await nextReady(page);
  await page.fill('#npName', 'Azúcar');
  await page.fill('#npPrice', '28');
  await openSection(page, 'compra');
  await page.fill('#npBuyName', 'costal');
  await page.fill('#npBuyQty', '5');
  await page.fill('#npBuyCost', '150.00');
  assert.equal(await page.inputValue('#npCost'), '30.00');
  assert.equal(await text(page, '#npBuyLine'), 'Compras por costal (5 kg) · $30.00/kg');
  assert.equal(await text(page, '#npBuyCostLbl'), 'Costo por costal (pesos)');
  const azucar = await saved(page, 'Azúcar', () => page.click('text=Guardar y agregar otro ↵'));
  assert.deepEqual([azucar.cost_minor, azucar.compra_unidad, azucar.compra_contenido_milli, azucar.initial_stock_milli],
    [3000, 'costal', 5000, undefined]);

  // A purchase section closed again sends none of its fields; pieces count in thousandths.
  await nextReady(page);
  await page.click('[data-sold="piece"]');
  await page.fill('#npName', 'Jabón');
  await page.fill('#npPrice', '15');
  await openSection(page, 'compra');
  await page.fill('#npBuyName', 'caja');
  await page.fill('#npBuyQty', '24');
  await openSection(page, 'compra');
  await openSection(page, 'ident');
  await page.fill('#npStock', '3');
  const jabon = await saved(page, 'Jabón', () => page.press('#npName', 'Enter'));
  assert.deepEqual([jabon.compra_unidad, jabon.compra_contenido_milli, jabon.initial_stock_milli, jabon.sold_by],
    [null, 0, 3000, 'piece']);
});

pageTest('a presentation of a bulk product is created after it, as a piece product holding the bulk', async ({ page }) => {
  await openEditor(page);
  const posts = watchPosts(page, '/products');
  await page.fill('#npName', 'Cacahuate');
  await page.click('[data-sold="weight"]');
  await page.fill('#npPrice', '120');
  await openSection(page, 'pres');
  await page.click('text=➕ Agregar presentación');
  const row = '#npPresRows .np-pres';
  await page.fill(`${row} [data-field="name"]`, 'Bolsita 100 g');
  await page.fill(`${row} [data-field="content"]`, '100');
  await page.fill(`${row} [data-field="price"]`, '15');
  assert.equal(await text(page, '#npPresSum'), '1 nueva al guardar');
  assert.match(await text(page, '#npPrev'), /TAMBIÉN EN\s*🍬 Bolsita 100 g · \$15\.00/);
  await saved(page, 'Cacahuate', () => page.click('text=Guardar y salir'));
  await page.locator('#inventario.view.active').waitFor();

  assert.deepEqual(posts.map((b) => b.name), ['Cacahuate', 'Bolsita 100 g']);
  const bulk = await listed('Cacahuate');
  const bolsita = await listed('Bolsita 100 g');
  assert.deepEqual([bolsita.sold_by, bolsita.price_minor, bolsita.presentacion_de, bolsita.emoji],
    ['piece', 1500, bulk.variant_id, '🍬']);
  const components = await shared.api.ok('GET', `/api/products/${bolsita.variant_id}/components`, { token: token() });
  assert.deepEqual(components.map((c) => [c.component_variant_id, c.qty_milli, c.per_line]), [[bulk.variant_id, 100, false]]);

  // Editing the bulk product shows the presentation as made.
  await page.click(`.invcard[data-vid="${bulk.variant_id}"] .ic-body`);
  await page.click('text=✏️ Editar');
  await page.locator('#npName:focus').waitFor();
  assert.equal(await text(page, '#npPresSum'), '1 ya creada');
  assert.match(await text(page, '#npPresRows'), /Bolsita 100 g 100 g · \$15\.00 · ya creada/);
});

pageTest('a package in either mode: its components, steppers, suggested cost and how it is sent', async ({ page }) => {
  const api = shared.api;
  const celofan = await api.product({ name: 'Celofán', price_minor: 100, cost_minor: 50 });
  const surtido = await api.product({ name: 'Dulce surtido', price_minor: 12000, cost_minor: 8000, sold_by: 'weight' });
  await openEditor(page);
  await page.fill('#npName', 'Bolsa surtida');
  await page.fill('#npPrice', '30');
  await openSection(page, 'pkg');
  await page.fill('#pkgQ', 'celo');
  await page.locator('#pkgBox.open .st-hit').waitFor();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.fill('#pkgQ', 'surt');
  await page.locator('#pkgBox.open .st-hit').waitFor();
  await page.dispatchEvent('#pkgBox .st-hit', 'mousedown');
  const rows = '#pkgList .pkg-row';
  assert.equal(await page.locator(rows).count(), 2);

  // The steppers stop at their minimum: one piece, 0.05 kg.
  await page.click(`${rows} >> nth=0 >> [data-step="-1"]`);
  assert.equal(await page.inputValue(`${rows} >> nth=0 >> input`), '1');
  await page.fill(`${rows} >> nth=1 >> input`, '0.05');
  await page.click(`${rows} >> nth=1 >> [data-step="-1"]`);
  assert.equal(await page.inputValue(`${rows} >> nth=1 >> input`), '0.05');
  assert.match(await text(page, `${rows} >> nth=1 >> .desc`), /^descuenta 50 g por unidad vendida · puedes usar decimales/);
  await page.fill(`${rows} >> nth=1 >> input`, '0.25');
  await page.click(`${rows} >> nth=0 >> text=por venta (empaque)`);
  assert.match(await text(page, `${rows} >> nth=0 >> .desc`), /^descuenta 1 pza POR VENTA/);
  assert.equal(await text(page, '#pkgSug'), 'Costo sugerido: $20.50 Usar como costo');
  await page.click('text=Usar como costo');
  assert.equal(await page.inputValue('#npCost'), '20.50');
  assert.match(await text(page, '#npPrev'), /INCLUYE\s*📦 Celofán ×1\s*📦 Dulce surtido ×0\.25/);

  const virtual = await saved(page, 'Bolsa surtida', () => page.click('text=Guardar y agregar otro ↵'));
  assert.deepEqual([virtual.is_package, virtual.cost_minor, virtual.components], [false, 2050, [
    { component_variant_id: celofan, qty_milli: 1000, per_line: true },
    { component_variant_id: surtido, qty_milli: 250, per_line: false },
  ]]);

  // The next product starts without contents; assembled in advance it has stock of its own.
  await nextReady(page);
  assert.equal(await page.locator('#npSec-pkg.open').count(), 0);
  await page.fill('#npName', 'Canasta armada');
  await page.fill('#npPrice', '80');
  await openSection(page, 'pkg');
  assert.equal(await text(page, '#pkgList'), 'Agrega los productos que incluye este paquete.');
  await page.fill('#pkgQ', 'celo');
  await page.locator('#pkgBox.open .st-hit').waitFor();
  await page.dispatchEvent('#pkgBox .st-hit', 'mousedown');
  await page.click('text=Se arma con anticipación');
  assert.match(await text(page, '#npPkgHint'), /su propio stock/);
  const fisico = await saved(page, 'Canasta armada', () => page.click('text=Guardar y agregar otro ↵'));
  assert.deepEqual([fisico.is_package, fisico.components], [true, [{ component_variant_id: celofan, qty_milli: 1000, per_line: false }]]);
  const canasta = await listed('Canasta armada');
  const detail = await api.ok('GET', `/api/products/${canasta.variant_id}/detail`, { token: token() });
  assert.deepEqual([detail.is_package, detail.component_list.length], [true, 1]);
});

pageTest('editing prefills the form, sends a PUT and returns to the sheet; unsaved changes are not left unasked', async ({ page, expectDialog }) => {
  const api = shared.api;
  const vid = await api.product({ name: 'Jabón Zote', price_minor: 2350, cost_minor: 1500, category: 'Limpieza',
    reference: 'ZT-1', barcode: '7501', compra_unidad: 'caja', compra_contenido_milli: 24000 });
  await openInventario(page, api);
  const edit = async () => {
    await page.click('text=✏️ Editar');
    await page.locator('#npName:focus').waitFor();
  };
  await page.click(`.invcard[data-vid="${vid}"] .ic-body`);
  await edit();
  assert.deepEqual([await text(page, '#nuevoprod .back'), await text(page, '#nuevoprod h2')], ['← Ficha', 'Editar producto ✏️']);
  assert.deepEqual(await page.evaluate(() => ['npName', 'npPrice', 'npCost', 'npCat', 'npRef', 'npBarcode', 'npBuyName', 'npBuyQty']
    .map(npVal)), ['Jabón Zote', '23.50', '15.00', 'Limpieza', 'ZT-1', '7501', 'caja', '24']);
  assert.equal(await page.locator('#npSec-compra.open').count(), 1);

  // Nothing changed: leaving asks nothing (any dialog fails the test).
  await page.click('#npBar >> text=Cancelar');
  await page.locator('#ficha.view.active').waitFor();

  await edit();
  await page.fill('#npPrice', '25');
  const asked = [];
  expectDialog((d) => {
    asked.push(d.message());
    return d.dismiss();
  });
  await page.click('#npBar >> text=Cancelar');
  await page.evaluate(() => 0);
  assert.deepEqual(asked, ['Tienes cambios sin guardar. ¿Salir de todos modos?']);
  assert.equal(await shownView(page), 'nuevoprod');
  expectDialog((d) => d.accept());
  await page.click('#nuevoprod .back');
  await page.locator('#ficha.view.active').waitFor();
  assert.equal((await listed('Jabón Zote')).price_minor, 2350);

  await edit();
  await page.fill('#npPrice', '25');
  const [put] = await Promise.all([
    page.waitForRequest((r) => r.method() === 'PUT' && new URL(r.url()).pathname === `/api/products/${vid}`),
    page.click('text=Guardar cambios'),
  ]);
  await toastSaid(page, '✔ Cambios guardados');
  const body = JSON.parse(put.postData());
  assert.deepEqual([body.price_minor, body.cost_minor, body.compra_unidad, body.compra_contenido_milli, body.components,
    body.expires_ms, body.expiry_qty_milli, body.initial_stock_milli], [2500, 1500, 'caja', 24000, [], null, null, undefined]);
  await page.locator('#ficha.view.active').waitFor();
  await page.locator('#fichaBody .kpi >> text=$25.00').waitFor();
});

pageTest('with their features off, an edit keeps the stock control, purchase unit and flags it does not show', async ({ page }) => {
  const api = shared.api;
  const base = await api.product({ name: 'Hilo a granel', price_minor: 100, sold_by: 'weight' });
  const vid = await api.product({ name: 'Bolsa de regalo', price_minor: 900, track_stock: false, is_supply: true,
    is_package: true, compra_unidad: 'paquete', compra_contenido_milli: 50000,
    components: [{ component_variant_id: base, qty_milli: 20, per_line: false }] });
  const { features } = await api.ok('GET', '/api/config');
  await api.configure({ features: { ...features, inventory: false, supplies: false, packages: false } });
  try {
    await openInventario(page, api);
    await page.click(`.invcard[data-vid="${vid}"] .ic-body`);
    await page.click('text=✏️ Editar');
    await page.locator('#npName:focus').waitFor();
    assert.equal(await page.locator('#npTrack, #npBuyName, #npSec-pkg, #npSec-supply').count(), 0);
    await page.fill('#npPrice', '10');
    const [put] = await Promise.all([
      page.waitForRequest((r) => r.method() === 'PUT' && new URL(r.url()).pathname === `/api/products/${vid}`),
      page.click('text=Guardar cambios'),
    ]);
    await toastSaid(page, '✔ Cambios guardados');
    const body = JSON.parse(put.postData());
    assert.deepEqual([body.price_minor, body.track_stock, body.compra_unidad, body.compra_contenido_milli, body.is_supply,
      body.is_package, body.components], [1000, false, 'paquete', 50000, true, true,
      [{ component_variant_id: base, qty_milli: 20, per_line: false }]]);
  } finally {
    await api.configure({ features });
  }
});

pageTest('figures beyond the API\'s bounds are refused in Spanish before any call; the bounds themselves are sent', async ({ page }) => {
  await openEditor(page);
  const posts = watchPosts(page, '/products');
  await page.fill('#npName', 'Cifra enorme');
  await openSection(page, 'ident');
  const price = 'El precio es demasiado grande (máximo $100,000,000,000.00)';
  const cases = [
    [{ npPrice: '1e20' }, price, 'npPrice'],
    [{ npPrice: '100000000000.01' }, price, 'npPrice'],
    [{ npPrice: '10', npCost: '1e20' }, price, 'npCost'],
    [{ npPrice: '10', npCost: '', npStock: '1000000000.001' }, 'La cantidad es demasiado grande (máximo 1,000,000,000)', 'npStock'],
  ];
  for (const [fields, said, focused] of cases) {
    for (const [id, value] of Object.entries(fields)) await page.fill(`#${id}`, value);
    await page.click('text=Guardar y agregar otro ↵');
    await toastSaid(page, said);
    await page.locator(`#${focused}:focus`).waitFor();
  }
  assert.equal(posts.length, 0);

  await page.fill('#npStock', '1000000000');
  await page.fill('#npPrice', '100000000000');
  const body = await saved(page, 'Cifra enorme', () => page.click('text=Guardar y agregar otro ↵'));
  assert.deepEqual([body.price_minor, body.initial_stock_milli], [10 ** 13, 10 ** 12]);
  assert.equal((await listed('Cifra enorme')).price_minor, 10 ** 13);
});
