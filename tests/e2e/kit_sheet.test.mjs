// A kit sold from its parts in the inventory, the product sheet and the stock report: its
// stock is its parts', so it adds no value beside them, offers no adjustment, is neither
// received, counted nor transferred, and the parts' sheets show it as the list does, holding none of them;
// at both window sizes.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { pageTest, useBrowser } from './support/browser.mjs';
import { startApi } from './support/api.mjs';
import { openInventario, openTab } from './support/inventory.mjs';
import { openRestored } from './support/till.mjs';

useBrowser();

let api = null;
const ids = {};

// 2 kg of granola and 3 caps make three "Bolsa 500 g" (a presentation of the granola and a
// kit of both); one "Caja" holds 1 kg of granola of its own.
before(async () => {
  api = await startApi();
  await api.bootstrap({ admin_pin: '1234' });
  ids.granola = await api.product({ name: 'Granola', price_minor: 9000, cost_minor: 8000, sold_by: 'weight', initial_stock_milli: 2000 });
  ids.tapa = await api.product({ name: 'Tapa', price_minor: 200, cost_minor: 100, initial_stock_milli: 3000 });
  ids.bolsa = await api.product({
    name: 'Bolsa 500 g', price_minor: 6000, cost_minor: 5000, presentacion_de: ids.granola,
    components: [{ component_variant_id: ids.granola, qty_milli: 500 }, { component_variant_id: ids.tapa, qty_milli: 1000 }],
  });
  ids.caja = await api.product({
    name: 'Caja', price_minor: 12000, cost_minor: 9000, is_package: true,
    components: [{ component_variant_id: ids.granola, qty_milli: 1000 }],
  });
  await api.ok('POST', '/api/inventory/adjust', { body: { variant_id: ids.caja, delta_units: 1, reason: 'restock' }, token: api.token });
});
after(() => api?.close());

const cents = (text) => Math.round(Number(text.replace(/[$,]/g, '')) * 100);
const rows = (card) => card.locator('.cfgrow').allTextContents();

for (const [width, height] of [[1100, 720], [900, 600]]) {
  pageTest(`a kit of parts is valued, adjusted and shown through its parts at ${width} x ${height}`, async ({ page }) => {
    await openInventario(page, api);
    // Granola 2 kg at 80.00, 3 caps at 1.00 and the box at 90.00; the three bags add nothing.
    assert.equal(cents(await page.textContent('#invKpis .kpi:nth-child(2) .value')), 16000 + 300 + 9000);
    const card = (vid) => page.locator(`.invcard[data-vid="${vid}"]`);
    assert.match(await card(ids.bolsa).locator('.stk').textContent(), /3/);
    assert.equal(await card(ids.bolsa).locator('[data-act="inv-adjust"]').count(), 0);
    assert.equal(await card(ids.tapa).locator('[data-act="inv-adjust"]').count(), 1);

    const body = page.locator('#fichaBody');
    await card(ids.bolsa).locator('.ic-body').click();
    await page.locator('#fichaBody h3 >> text=Bolsa 500 g').waitFor();
    assert.equal(await body.locator('[data-act="inv-adjust"]').count(), 0);
    const hint = body.locator('.fh-hint');
    assert.equal(await hint.textContent(), 'Su stock es el de sus componentes');
    const box = await hint.boundingBox();
    assert.ok(box && box.x >= 0 && box.x + box.width <= width, JSON.stringify(box));
    assert.match(await body.locator('.kpi', { hasText: 'Existencias' }).textContent(), /3 pza/);

    await body.locator('.invrow', { hasText: 'Granola' }).click();
    await page.locator('#fichaBody h3 >> text=Granola').waitFor();
    const presentations = body.locator('.acard', { hasText: '📦 Presentaciones' });
    assert.match(await presentations.locator('.invrow', { hasText: 'Bolsa 500 g' }).textContent(), /3 pz · ver ›/);
    assert.deepEqual(await rows(presentations), ['Granel suelto2 kg', 'En presentaciones0 kg', 'Total del producto2 kg']);
    const usedIn = body.locator('.acard', { hasText: '🔗 Incluido en paquetes' });
    assert.deepEqual(await rows(usedIn), ['Sueltas2 kg', 'En paquetes1 kg', 'Total físico3 kg']);

    // The stock report at price and cost: granola, caps and the box only.
    await openRestored(page, api, { pin: '1234', view: 'reportes' });
    await page.click('.rep-tab[data-tab="inventario"]');
    const figure = (label) => page.locator('#repPanel .kpi', { hasText: label }).locator('.value').textContent();
    await page.locator('#repPanel .kpi', { hasText: 'Costo del inventario' }).waitFor();
    assert.equal(cents(await figure('Valor del inventario')), 18000 + 600 + 12000);
    assert.equal(cents(await figure('Costo del inventario')), 16000 + 300 + 9000);
  }, { context: { viewport: { width, height } } });

  pageTest(`a kit of parts is offered neither to receive, to count nor to transfer at ${width} x ${height}`, async ({ page }) => {
    await openInventario(page, api);
    for (const tab of ['entrada', 'conteo']) {
      await openTab(page, tab);
      const prefix = tab === 'entrada' ? 'en' : 'cn';
      const hits = (text) => page.fill(`#${prefix}Q`, text)
        .then(() => page.locator(`#${prefix}Res.open`).waitFor())
        .then(() => page.locator(`#${prefix}Res`).textContent());
      assert.equal(await hits('Bolsa'), 'Sin resultados');
      const found = await hits('a');
      for (const name of ['Granola', 'Tapa', 'Caja']) assert.ok(found.includes(name), found);
      assert.ok(!found.includes('Bolsa'), found);
      // A part is still picked as before.
      await page.locator(`#${prefix}Res .st-hit`, { hasText: 'Tapa' }).click();
      await page.locator(`#${prefix}Card .st-name`, { hasText: 'Tapa' }).waitFor();
    }
    if (!(await api.ok('GET', '/api/stores', { token: api.token })).some((s) => s.name === 'Norte')) {
      await api.ok('POST', '/api/stores', { body: { name: 'Norte' }, token: api.token });
    }
    await openTab(page, 'traspasos');
    await page.click('text=Nuevo traspaso');
    await page.locator('#modal h3 >> text=🔄 Traspaso de mercancía').waitFor();
    const offered = await page.$$eval('#trProd option', (els) => els.map((e) => e.value));
    assert.deepEqual(offered.sort(), [ids.granola, ids.tapa, ids.caja].sort());
  }, { context: { viewport: { width, height } } });
}
