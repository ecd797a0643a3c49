// The promotions admin: the rule form with its three kinds, the product and category pickers,
// the save checks in their order, dates with an inclusive end, editing and deleting, the form
// opened from the product sheet, and the till's preview priced again after each change.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { modalShown, toastSaid } from './support/caja.mjs';
import { openInventario, openTab, sentBody, useShop, watchPosts } from './support/inventory.mjs';

useBrowser();
const shared = useShop();

// Mexico City keeps one offset all year (UTC-6): a local midnight is a fixed instant.
const MEXICO = { context: { timezoneId: 'America/Mexico_City' } };
const ids = {};
// Waits for the element first: after a save the rule list is loaded again ("Cargando…").
async function text(page, selector) {
  await page.locator(selector).first().waitFor();
  return page.$eval(selector, (el) => el.innerText.replace(/\s+/g, ' ').trim());
}
const rules = () => shared.api.ok('GET', '/api/promos', { token: shared.api.token });

async function products() {
  const api = shared.api;
  if (ids.frijol) return;
  ids.frijol = await api.product({ name: 'Frijol a granel', price_minor: 3000, sold_by: 'weight', category: 'Granos' });
  ids.paleta = await api.product({ name: 'Paleta de fresa', price_minor: 1000, category: 'Dulces' });
  ids.vaso = await api.product({ name: 'Vaso térmico', price_minor: 500, category: 'Regalos' });
}

// Each test starts from no rules, whatever an earlier one left.
async function clearRules() {
  for (const r of await rules()) await shared.api.ok('DELETE', `/api/promos/${r.id}`, { token: shared.api.token });
}

async function openPromos(page) {
  await products();
  await clearRules();
  await openInventario(page, shared.api);
  await openTab(page, 'promos');
  await page.locator('[data-act="pr-new"]').waitFor();
}

async function newRule(page) {
  await page.click('[data-act="pr-new"]');
  await page.locator('#prName:focus').waitFor();
}

// Types into a product field and picks the highlighted row.
async function pick(page, field, typed) {
  await page.fill(`#${field}`, typed);
  await page.locator(`#${field}Box.open .st-hit.hl`).waitFor();
  await page.keyboard.press('Enter');
}

const card = (page, name) => page.locator('.pr-card', { has: page.locator('.pr-name', { hasText: name }) });

pageTest('a tier rule by weight: 1.5 kg is sent as 1500, listed, and prices the till at once', async ({ page }) => {
  await openPromos(page);
  // A cart already on the till: saving the rule prices it again without opening the till.
  await page.evaluate((vid) => {
    cart = [{ item: invItem(vid), qtyMilli: 1500 }];
  }, ids.frijol);
  await newRule(page);
  await page.fill('#prName', 'Frijol por mayoreo');
  await pick(page, 'prProd', 'frij');
  assert.equal(await page.inputValue('#prProd'), 'Frijol a granel');
  await page.fill('#prTiers [data-field="qty"] >> nth=0', '1.5');
  await page.fill('#prTiers [data-field="price"] >> nth=0', '25');
  // A row without a price is dropped.
  await page.click('text=+ Agregar escalón');
  await page.fill('#prTiers [data-field="qty"] >> nth=1', '5');
  assert.equal(await text(page, '#prPrev'), 'Así quedará: de 1.5 → $25.00 c/u');
  const body = await sentBody(page, '/promos', () => page.click('text=Crear promoción'));
  await toastSaid(page, 'Promoción guardada ✓');
  assert.deepEqual(body, {
    name: 'Frijol por mayoreo', kind: 'tier', active: true, target_variant_id: ids.frijol, target_category: null,
    starts_ms: null, ends_ms: null, config: { tiers: [{ min_qty_milli: 1500, unit_price_minor: 2500 }] },
  });
  assert.equal(await modalShown(page), false);
  await card(page, 'Frijol por mayoreo').waitFor();
  assert.equal(await text(page, '.pr-card .desc'), 'Aplica a: Frijol a granel ›');
  assert.equal(await text(page, '.pr-card .pr-detail'), 'de 1.500 → $25.00 c/u');

  await page.waitForFunction(() => activePromos.some((r) => r.name === 'Frijol por mayoreo') && totalMinor() === 3750);
  await page.evaluate(() => {
    sessionStorage.setItem('shiftGate', 'skip');
    gotoView('caja');
  });
  await page.evaluate(() => cajaLoading);
  assert.match(await text(page, '#cartLines .cl-unit'), /^\$25\.00\/kg 🏷️ mayoreo/);
  assert.equal(await text(page, '#sumTotal'), '$37.50');
});

pageTest('the save checks come in order, keep the form open and send nothing; kinds keep their own fields', async ({ page }) => {
  await openPromos(page);
  const posts = watchPosts(page, '/promos');
  await newRule(page);
  const steps = [
    [async () => {}, 'El nombre es obligatorio'],
    [async () => {
      await page.fill('#prName', 'Dulces con regalo');
      await page.fill('#prProd', 'Paleta de fresa');
    }, 'Elige el producto (de la lista)'],
    [() => page.click('[data-act="pr-target"][data-type="category"]'), 'Elige la categoría'],
    [async () => {
      await page.fill('#prCat', 'dul');
      await page.locator('#prCatBox.open .st-hit.hl').waitFor();
      assert.deepEqual(await page.$$eval('#prCatBox .st-hit', (r) => r.map((n) => n.textContent.trim())), ['🏷️ Dulces']);
      await page.keyboard.press('Enter');
      await page.fill('#prFrom', '2026-03-10');
      await page.fill('#prTo', '2026-03-09');
    }, 'La vigencia termina antes de empezar'],
    [async () => {
      await page.fill('#prTo', '');
      await page.fill('#prTiers [data-field="qty"]', '10');
    }, 'Agrega al menos un escalón válido'],
    [async () => {
      await page.click('[data-kind="bundle"]');
      await page.fill('#prBQty', '1');
      await page.fill('#prBPrice', '20');
    }, 'El paquete necesita al menos 2 piezas y un precio'],
    [async () => {
      await page.click('[data-kind="gift"]');
      await page.fill('#prGBuy', '2');
      await page.fill('#prGQty', '1');
      await page.fill('#prGift', 'Vaso térmico');
    }, 'Completa cantidad, regalo y producto (de la lista)'],
  ];
  for (const [act, said] of steps) {
    await act();
    await page.click('text=Crear promoción');
    await toastSaid(page, said);
    assert.equal(await modalShown(page), true, said);
  }
  assert.equal(await page.inputValue('#prCat'), 'Dulces');
  assert.equal(posts.length, 0);

  // Another kind starts empty; back on tiers, the rows are as typed.
  await page.click('[data-kind="bundle"]');
  assert.deepEqual([await page.inputValue('#prBQty'), await page.inputValue('#prBPrice')], ['', '']);
  await page.click('[data-kind="tier"]');
  assert.equal(await page.inputValue('#prTiers [data-field="qty"]'), '10');
  await page.click('[data-kind="gift"]');
  await page.fill('#prGBuy', '2');
  await page.fill('#prGQty', '1');
  await pick(page, 'prGift', 'vaso');
  assert.equal(await text(page, '#prPrev'), 'Así quedará: compra 2 → 🎁 1 × Vaso térmico gratis');
  const body = await sentBody(page, '/promos', () => page.click('text=Crear promoción'));
  await toastSaid(page, 'Promoción guardada ✓');
  assert.deepEqual([body.kind, body.target_variant_id, body.target_category, body.config],
    ['gift', null, 'Dulces', { buy_qty_milli: 2000, gift_variant_id: ids.vaso, gift_qty_milli: 1000 }]);
  assert.match(await text(page, '.pr-card'), /Aplica a: 🗂️ Categoría Dulces compra 2 → 🎁 1 × Vaso térmico gratis/);
});

pageTest('an inclusive end date round-trips: one local day is stored as its 24 hours', async ({ page }) => {
  await openPromos(page);
  await newRule(page);
  await page.fill('#prName', 'Paletas del martes');
  await pick(page, 'prProd', 'fresa');
  await page.click('[data-kind="bundle"]');
  await page.fill('#prBQty', '3');
  await page.fill('#prBPrice', '25');
  await page.fill('#prFrom', '2026-03-10');
  await page.fill('#prTo', '2026-03-10');
  const body = await sentBody(page, '/promos', () => page.click('text=Crear promoción'));
  await toastSaid(page, 'Promoción guardada ✓');
  const start = Date.UTC(2026, 2, 10, 6);
  assert.deepEqual([body.starts_ms, body.ends_ms, body.config], [start, start + 86_400_000, { qty: 3, bundle_price_minor: 2500 }]);
  const day = await page.evaluate((ms) => expTxt(ms), start);
  assert.match(await text(page, '.pr-card'), new RegExp(`📦 llévate 3 × \\$25\\.00 \\(surtidos\\) ⏳ ${day} → ${day}`));

  // Reopened, it shows the dates entered; saved inactive, it is dimmed.
  await page.click('.pr-card >> text=Editar');
  await page.locator('#prName:focus').waitFor();
  assert.equal(await text(page, '#modal h3'), 'Editar promoción');
  assert.deepEqual([await page.inputValue('#prFrom'), await page.inputValue('#prTo'), await page.inputValue('#prBQty')],
    ['2026-03-10', '2026-03-10', '3']);
  await page.uncheck('#prActive');
  const id = (await rules()).find((r) => r.name === 'Paletas del martes').id;
  const [put] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'PUT' && new URL(r.url()).pathname === `/api/promos/${id}`),
    page.click('#modal >> text=Guardar'),
  ]);
  const edited = JSON.parse(put.request().postData());
  assert.deepEqual([edited.active, edited.starts_ms, edited.ends_ms], [false, start, start + 86_400_000]);
  await toastSaid(page, 'Promoción guardada ✓');
  await page.locator('.pr-card.off >> text=⏸ Inactiva').waitFor();
}, MEXICO);

pageTest('deleting asks first; a refusal of the API is shown as its text', async ({ page, expectDialog }) => {
  await products();
  await clearRules();
  const api = shared.api;
  await api.ok('POST', '/api/promos', { token: api.token, body: { name: 'Paleta 2x15', kind: 'bundle',
    target_variant_id: ids.paleta, config: { qty: 2, bundle_price_minor: 1500 } } });
  await openInventario(page, shared.api);
  await openTab(page, 'promos');
  // The till's rules as read before the delete.
  assert.ok(await page.evaluate(async () => (await loadActivePromos(), activePromos.some((r) => r.name === 'Paleta 2x15'))));
  const asked = [];
  expectDialog((d) => {
    asked.push(d.message());
    return d.dismiss();
  });
  await card(page, 'Paleta 2x15').locator('text=Borrar').click();
  await page.evaluate(() => 0);
  assert.deepEqual(asked, ['¿Borrar esta promoción?']);
  assert.ok((await rules()).some((r) => r.name === 'Paleta 2x15'));

  expectDialog((d) => d.accept());
  await card(page, 'Paleta 2x15').locator('text=Borrar').click();
  await toastSaid(page, 'Promoción borrada');
  await page.locator('text=Sin promociones todavía. Crea la primera 👇').waitFor();
  await page.waitForFunction(() => !activePromos.some((r) => r.name === 'Paleta 2x15'));
  assert.ok(!(await rules()).some((r) => r.name === 'Paleta 2x15'));

  // A rule deleted elsewhere while still listed: the API's refusal is shown.
  const again = await api.ok('POST', '/api/promos', { token: api.token, body: { name: 'Paleta 3x20', kind: 'bundle',
    target_variant_id: ids.paleta, config: { qty: 3, bundle_price_minor: 2000 } } });
  await openTab(page, 'productos');
  await openTab(page, 'promos');
  await card(page, 'Paleta 3x20').waitFor();
  await api.ok('DELETE', `/api/promos/${again.id}`, { token: api.token });
  expectDialog((d) => d.accept());
  await card(page, 'Paleta 3x20').locator('text=Borrar').click();
  await toastSaid(page, 'Error: promoción no existe');
});

pageTest('from the product sheet: a new rule for that product, and its rules open in the form', async ({ page }) => {
  await products();
  await clearRules();
  await openInventario(page, shared.api);
  await page.click(`.invcard[data-vid="${ids.vaso}"] .ic-body`);
  await page.click('text=➕ Nueva promoción para este producto');
  await page.locator('#prName:focus').waitFor();
  assert.deepEqual([await page.inputValue('#prProd'), await page.getAttribute('#prProd', 'data-vid')], ['Vaso térmico', ids.vaso]);
  await page.fill('#prName', 'Vasos por mayoreo');
  await page.fill('#prTiers [data-field="qty"]', '6');
  await page.fill('#prTiers [data-field="price"]', '4.50');
  const body = await sentBody(page, '/promos', () => page.click('text=Crear promoción'));
  await toastSaid(page, 'Promoción guardada ✓');
  assert.deepEqual([body.target_variant_id, body.config], [ids.vaso, { tiers: [{ min_qty_milli: 6000, unit_price_minor: 450 }] }]);

  // The sheet stays on screen, with the rule listed.
  await page.locator('#ficha.view.active [data-act="ficha-promo"] >> text=Vasos por mayoreo').waitFor();
  await page.click('[data-act="ficha-promo"] >> text=Vasos por mayoreo');
  await page.locator('#prName:focus').waitFor();
  assert.deepEqual([await text(page, '#modal h3'), await page.inputValue('#prTiers [data-field="qty"]'),
    await page.inputValue('#prTiers [data-field="price"]')], ['Editar promoción', '6', '4.5']);
  await page.click('#modal >> text=Cancelar');
  assert.equal(await page.$eval('section.view.active', (el) => el.id), 'ficha');
});
