// The stock keeper's tools of the inventory view: the stock entry in any unit with its
// remembered choices and expiry date, the physical count against the stock as it is when the
// count is sent, and the transfer to another store.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { openInventario, openTab, sentBody, stockOf, useShop, watchPosts } from './support/inventory.mjs';
import { toastShows } from './support/till.mjs';

useBrowser();
const shared = useShop();

// Mexico City keeps one offset all year (UTC-6): the end of a local day is a fixed instant.
const MEXICO = { context: { timezoneId: 'America/Mexico_City' } };

// Picks a product in the entry or count search, once the panel is ready for the next one.
async function pickProduct(page, prefix, text) {
  await page.locator(`#${prefix}Card .st-card`).waitFor({ state: 'detached' });
  await page.locator(`#${prefix}Q:focus`).waitFor();
  await page.fill(`#${prefix}Q`, text);
  await page.locator(`#${prefix}Res .st-hit.hl`).waitFor();
  await page.keyboard.press('Enter');
  await page.locator(`#${prefix}Card .st-card`).waitFor();
}

// Registers one entry: the product, its unit (typed), the quantity and, when given, the content.
async function entry(page, { text, unit, qty, content }) {
  await pickProduct(page, 'en', text);
  await page.locator('#enQty:focus').waitFor();
  if (unit !== undefined) await page.fill('#enUnit', unit);
  await page.fill('#enQty', String(qty));
  if (content !== undefined) await page.fill('#enContent', String(content));
  await page.locator('#enUnitBox').waitFor({ state: 'hidden' });
  const total = await page.textContent('#enTotal');
  const body = await sentBody(page, '/inventory/adjust', () => page.click('text=✅ Registrar entrada'));
  await toastShows(page, 'Entrada registrada 📥');
  await page.locator('#enQ:focus').waitFor();
  return { body, total };
}

pageTest('an entry turns dozens, boxes of a typed content and kilograms into the base quantity', async ({ page }) => {
  const api = shared.api;
  const chicle = await api.product({ name: 'Chicle menta', price_minor: 200, reference: 'CH-1' });
  const frijol = await api.product({ name: 'Frijol a granel', price_minor: 3200, sold_by: 'weight' });
  await openInventario(page, api, { pin: '5678' });
  await openTab(page, 'entrada');
  await page.locator('#enQ:focus').waitFor();
  assert.equal(await page.locator('#enCard').textContent(), '');

  const cases = [
    [{ text: 'chicle', unit: 'docena', qty: 2 }, { delta_units: 24 }, 'Total a ingresar: 24 pz', 24000],
    [{ text: 'CH-1', unit: 'caja', qty: 3, content: 12 }, { delta_units: 36 }, 'Total a ingresar: 36 pz', 60000],
    [{ text: 'frijol', unit: 'kg', qty: 1.25 }, { delta_milli: 1250 }, 'Total a ingresar: 1.25 kg', 1250],
    [{ text: 'frijol', unit: 'g', qty: 300 }, { delta_milli: 300 }, 'Total a ingresar: 300 g', 1550],
  ];
  for (const [input, delta, total, stock] of cases) {
    const vid = input.text === 'frijol' ? frijol : chicle;
    const sent = await entry(page, input);
    assert.deepEqual(sent.body, { variant_id: vid, reason: 'restock', ...delta }, JSON.stringify(input));
    assert.equal(sent.total, total, JSON.stringify(input));
    assert.equal(await stockOf(api, vid), stock, JSON.stringify(input));
  }
  assert.equal(await page.textContent('.st-session'), '✅ 4 entrada(s) registradas en esta sesión');

  // The product remembers its units, most recent first, and the content typed for a box.
  await pickProduct(page, 'en', 'chicle');
  assert.equal(await page.inputValue('#enUnit'), 'caja');
  assert.equal(await page.inputValue('#enContent'), '12');
  assert.equal(await page.isVisible('#enContent'), true);
  assert.equal(await page.textContent('#enContentLbl'), 'Contenido por caja (pz)');
  assert.deepEqual(await page.$$eval('.st-used .chip', (els) => els.map((e) => e.textContent)), ['Caja', 'Docena']);
  await page.click('.st-used >> text=Docena');
  assert.equal(await page.isVisible('#enContent'), false);
  assert.equal(await page.textContent('#enTotal'), 'Total a ingresar: 12 pz');
  const mem = JSON.parse(await page.evaluate(() => localStorage.getItem('entryMem')));
  assert.deepEqual(mem[chicle], { lastUnit: 'caja', units: ['caja', 'docena'], content: { caja: 12 } });

  // A unit in no list is used as typed and asks for its content; nothing typed, nothing sent.
  await page.fill('#enUnit', 'costal');
  await page.locator('text=Unidad nueva: se usará tal cual (captura el contenido)').waitFor();
  await page.fill('#enContent', '');
  await page.click('text=✅ Registrar entrada');
  await toastShows(page, 'Captura una cantidad válida');
});

pageTest('the remembered units keep the last four, and an entry with a date ends that local day', async ({ page }) => {
  const api = shared.api;
  const vid = await api.product({ name: 'Yogur natural', price_minor: 1800 });
  await openInventario(page, api);
  await openTab(page, 'entrada');
  for (const [unit, content] of [['docena'], ['caja', 2], ['bulto', 20], ['bolsa', 5], ['pieza']]) {
    await entry(page, { text: 'yogur', unit, qty: 1, content });
  }
  const mem = JSON.parse(await page.evaluate(() => localStorage.getItem('entryMem')))[vid];
  assert.deepEqual(mem.units, ['pieza', 'bolsa', 'bulto', 'caja']);
  assert.equal(mem.lastUnit, 'pieza');

  await pickProduct(page, 'en', 'yogur');
  await page.fill('#enQty', '6');
  await page.fill('#enExp', '2031-05-20');
  const body = await sentBody(page, '/inventory/adjust', () => page.click('text=✅ Registrar entrada'));
  assert.deepEqual(body, { variant_id: vid, reason: 'restock', delta_units: 6, expires_ms: Date.UTC(2031, 4, 21, 5, 59, 59) });
  await toastShows(page, 'Entrada registrada 📥');
}, MEXICO);

pageTest('a count sends the difference and a count equal to the stock sends nothing', async ({ page }) => {
  const api = shared.api;
  const jabon = await api.product({ name: 'Jabón de barra', price_minor: 1500, initial_stock_milli: 10000 });
  const azucar = await api.product({ name: 'Azúcar morena', price_minor: 3000, sold_by: 'weight', initial_stock_milli: 2000 });
  const adjusts = watchPosts(page, '/inventory/adjust');
  await openInventario(page, api, { pin: '5678' });
  await openTab(page, 'conteo');

  await pickProduct(page, 'cn', 'jabón');
  assert.match(await page.textContent('#cnCard .desc'), /^En sistema: 10/);
  const diffs = [['', 'Diferencia: —'], ['-1', 'Diferencia: —'], ['10', 'Sin diferencia ✓ (coincide con el sistema)'],
    ['12', 'Diferencia: +2 pz'], ['7', 'Diferencia: −3 pz']];
  for (const [typed, shown] of diffs) {
    await page.fill('#cnQty', typed);
    assert.equal(await page.textContent('#cnDiff'), shown, typed);
  }
  assert.deepEqual(await sentBody(page, '/inventory/adjust', () => page.click('text=✅ Registrar conteo')),
    { variant_id: jabon, delta_milli: -3000, reason: 'adjustment' });
  await toastShows(page, 'Conteo registrado ✏️');
  assert.equal(await stockOf(api, jabon), 7000);

  await pickProduct(page, 'cn', 'jabón');
  await page.fill('#cnQty', '7');
  await page.click('text=✅ Registrar conteo');
  await toastShows(page, 'Sin diferencia ✓');
  assert.equal(await page.textContent('.st-session'), '✅ 2 producto(s) contados en esta sesión');
  assert.equal(adjusts.length, 1);

  // 2.6 pieces count as 3; a weight is counted in kilograms to the gram.
  await pickProduct(page, 'cn', 'jabón');
  await page.fill('#cnQty', '2.6');
  assert.equal((await sentBody(page, '/inventory/adjust', () => page.click('text=✅ Registrar conteo'))).delta_milli, -4000);
  await toastShows(page, 'Conteo registrado ✏️');
  await pickProduct(page, 'cn', 'azúcar');
  await page.fill('#cnQty', '1.255');
  assert.equal(await page.textContent('#cnDiff'), 'Diferencia: −745 g');
  assert.equal((await sentBody(page, '/inventory/adjust', () => page.click('text=✅ Registrar conteo'))).delta_milli, -745);
  await toastShows(page, 'Conteo registrado ✏️');
  assert.equal(await stockOf(api, azucar), 1255);

  await pickProduct(page, 'cn', 'jabón');
  await page.click('text=✅ Registrar conteo');
  await toastShows(page, 'Captura la cantidad contada');
});

pageTest('a count after a sale made elsewhere still lands on the counted figure', async ({ page }) => {
  const api = shared.api;
  const atun = await api.product({ name: 'Atún en lata', price_minor: 2200, initial_stock_milli: 10000 });
  const sardina = await api.product({ name: 'Sardina en lata', price_minor: 2500, initial_stock_milli: 6000 });
  await openInventario(page, api);
  await openTab(page, 'conteo');

  // Another till sells while the shelf is being counted; the list on screen is older.
  const sale = { items: [{ variant_id: atun, qty_milli: 2000 }, { variant_id: sardina, qty_milli: 6000 }], cash_received_minor: 100000 };
  await api.ok('POST', '/api/sales', { body: sale, token: api.token });
  assert.equal(await stockOf(api, atun), 8000);

  // The sardines were sold out: a count of 0 finds no difference with the stock as it is now.
  const adjusts = watchPosts(page, '/inventory/adjust');
  await pickProduct(page, 'cn', 'sardina');
  await page.fill('#cnQty', '0');
  assert.equal(await page.textContent('#cnDiff'), 'Diferencia: −6 pz');
  await page.click('text=✅ Registrar conteo');
  await toastShows(page, 'Sin diferencia ✓');
  assert.deepEqual(adjusts, []);
  assert.equal(await stockOf(api, sardina), 0);

  await pickProduct(page, 'cn', 'atún');
  await page.fill('#cnQty', '7');
  assert.equal(await page.textContent('#cnDiff'), 'Diferencia: −3 pz');
  assert.equal((await sentBody(page, '/inventory/adjust', () => page.click('text=✅ Registrar conteo'))).delta_milli, -1000);
  await toastShows(page, 'Conteo registrado ✏️');
  assert.equal(await stockOf(api, atun), 7000);
});

pageTest('a transfer asks for a second store first, then moves stock to the chosen one', async ({ page }) => {
  const api = shared.api;
  const arroz = await api.product({ name: 'Arroz', price_minor: 2800, sold_by: 'weight', initial_stock_milli: 5000 });
  const cerillo = await api.product({ name: 'Cerillos', price_minor: 500, initial_stock_milli: 40000 });
  await openInventario(page, api);
  await openTab(page, 'traspasos');
  await page.click('text=Nuevo traspaso');
  await toastShows(page, 'Crea otra sucursal primero (🏪 en el menú)');
  assert.equal(await page.isVisible('#modal'), false);

  const norte = await api.ok('POST', '/api/stores', { body: { name: 'Sucursal Norte' }, token: api.token });
  const stores = await api.ok('GET', '/api/stores', { token: api.token });
  const here = stores.find((s) => s.is_current);
  await page.click('text=Nuevo traspaso');
  await page.locator('#modal h3 >> text=🔄 Traspaso de mercancía').waitFor();
  assert.equal(await page.textContent('#modal .desc'), `Envía stock desde ${here.name} a otra sucursal.`);
  assert.deepEqual(await page.$$eval('#trTo option', (els) => els.map((e) => e.textContent)), ['Sucursal Norte']);
  await page.selectOption('#trProd', arroz);
  assert.equal(await page.textContent('#trAvail'), 'Disponible en esta sucursal: 5.00 kg');
  assert.equal(await page.textContent('#trQtyLbl'), 'Cantidad (g)');
  assert.match(await page.textContent(`#trProd option[value="${arroz}"]`), /^Arroz \(kg\)$/);
  await page.fill('#trQty', '500');
  assert.deepEqual(await sentBody(page, '/transfers', () => page.click('text=🔄 Traspasar')),
    { from_id: here.id, to_id: norte.id, items: [{ variant_id: arroz, qty_milli: 500 }] });
  await toastShows(page, 'Traspaso realizado 🔄');
  assert.equal(await stockOf(api, arroz), 4500);

  await page.click('text=Nuevo traspaso');
  await page.selectOption('#trProd', cerillo);
  assert.equal(await page.textContent('#trQtyLbl'), 'Cantidad (piezas)');
  await page.fill('#trQty', '5');
  assert.deepEqual((await sentBody(page, '/transfers', () => page.click('text=🔄 Traspasar'))).items,
    [{ variant_id: cerillo, qty_milli: 5000 }]);
  await toastShows(page, 'Traspaso realizado 🔄');
  assert.equal(await stockOf(api, cerillo), 35000);

  // The other store received them.
  await api.ok('PUT', '/api/stores/current', { body: { id: norte.id }, token: api.token });
  try {
    assert.equal(await stockOf(api, arroz), 500);
    assert.equal(await stockOf(api, cerillo), 5000);
  } finally {
    await api.ok('PUT', '/api/stores/current', { body: { id: here.id }, token: api.token });
  }
});
