// The till's promotion preview against rules made through the API: tier prices, bundle and gift
// rows, and a shown total that is the API's own for the same cart; and the customer picker over
// customers made through the API.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { pageTest, useBrowser } from './support/browser.mjs';
import { startApi } from './support/api.mjs';
import {
  addByName, cartInfoRows, cartLines, modalShown, modalText, openCaja, search, toastSaid, totals,
} from './support/caja.mjs';

useBrowser();

let server = null;
const ids = {};
const STOCK = { initial_stock_milli: 1_000_000 };
const PRODUCTS = {
  jabon: { name: 'Jabón de barra', price_minor: 1200, category: 'Limpieza', ...STOCK },
  galleta: { name: 'Galleta María', price_minor: 400, category: 'Galletas', ...STOCK },
  chocolate: { name: 'Galleta de chocolate', price_minor: 450, category: 'Galletas', ...STOCK },
  frijol: { name: 'Frijol a granel', price_minor: 3000, category: 'Granos', sold_by: 'weight', ...STOCK },
  refresco: { name: 'Refresco de naranja', price_minor: 2000, category: 'Bebidas', ...STOCK },
  vaso: { name: 'Vaso <b>térmico</b>', price_minor: 500, category: 'Regalos', ...STOCK },
  suelto: { name: 'Dulce sin categoría', price_minor: 1000, ...STOCK },
  vela: { name: 'Vela', price_minor: 100, ...STOCK },
  tornilloCaro: { name: 'Tornillo de acero', price_minor: 1000, category: 'Tornillos', ...STOCK },
  tornilloBarato: { name: 'Tornillo chico', price_minor: 100, category: 'Tornillos', ...STOCK },
  tornilloMini: { name: 'Tornillo mini', price_minor: 100, category: 'Tornillos', ...STOCK },
  paleta: { name: 'Paleta de hielo', price_minor: 950, category: 'Paletas', ...STOCK },
  paletaCrema: { name: 'Paleta de crema', price_minor: 1000, category: 'Paletas', ...STOCK },
  paletaMini: { name: 'Paleta mini', price_minor: 600, category: 'Paletas', ...STOCK },
};

const rule = (name, kind, target, config, extra = {}) => server.ok('POST', '/api/promos', {
  token: server.token, body: { name, kind, ...target, config, ...extra },
});

before(async () => {
  server = await startApi();
  await server.bootstrap();
  for (const [key, p] of Object.entries(PRODUCTS)) ids[key] = await server.product(p);
  await rule('Jabón mayoreo', 'tier', { target_variant_id: ids.jabon },
    { tiers: [{ min_qty_milli: 6000, unit_price_minor: 900 }, { min_qty_milli: 3000, unit_price_minor: 1000 }] });
  // Never raises a price above the list price.
  await rule('Galleta cara', 'tier', { target_category: 'Galletas' }, { tiers: [{ min_qty_milli: 1000, unit_price_minor: 500 }] });
  await rule('Frijol por kilo', 'tier', { target_category: 'Granos' }, [[[1000, 2500]]]);
  await rule('3 galletas por $10', 'bundle', { target_category: 'Galletas' }, { qty: 3, bundle_price_minor: 1000 });
  await rule('4 jabones por $35', 'bundle', { target_variant_id: ids.jabon }, { qty: 4, bundle_price_minor: 3500 });
  // Two bundles on one product: the lowest total for the customer, not the lowest price per piece.
  await rule('4 velas por $3', 'bundle', { target_variant_id: ids.vela }, { qty: 4, bundle_price_minor: 300 });
  await rule('3 velas por $2.30', 'bundle', { target_variant_id: ids.vela }, { qty: 3, bundle_price_minor: 230 });
  // A pair that saves on dear pieces only, and a trio that saves more on the same three.
  await rule('2 tornillos por $15', 'bundle', { target_category: 'Tornillos' }, { qty: 2, bundle_price_minor: 1500 });
  await rule('3 tornillos por $24', 'bundle', { target_category: 'Tornillos' }, { qty: 3, bundle_price_minor: 2400 });
  // Long carts where the lowest total makes no group of the item's pair, past the search's steps.
  await rule('2 paletas de hielo por $18', 'bundle', { target_variant_id: ids.paleta }, { qty: 2, bundle_price_minor: 1800 });
  await rule('2 paletas por $15', 'bundle', { target_category: 'Paletas' }, { qty: 2, bundle_price_minor: 1500 });
  await rule('3 paletas por $21', 'bundle', { target_category: 'Paletas' }, { qty: 3, bundle_price_minor: 2100 });
  await rule('Vaso de regalo', 'gift', { target_variant_id: ids.refresco }, { buy_qty_milli: 2000, gift_variant_id: ids.vaso, gift_qty_milli: 1000 });
  await rule('Frijol de regalo', 'gift', { target_category: 'Granos' }, { buy_qty_milli: 500, gift_variant_id: ids.frijol, gift_qty_milli: 250 });
  // A product without a category matches no category rule, though its chip reads "Dulces".
  await rule('Dulces a $1', 'tier', { target_category: 'Dulces' }, { tiers: [{ min_qty_milli: 1000, unit_price_minor: 100 }] });
  // Not valid now: left out of the preview as the sale leaves them out.
  await rule('Jabón apagado', 'tier', { target_variant_id: ids.jabon }, { tiers: [{ min_qty_milli: 1000, unit_price_minor: 1 }] }, { active: false });
  await rule('Jabón vencido', 'tier', { target_variant_id: ids.jabon }, { tiers: [{ min_qty_milli: 1000, unit_price_minor: 2 }] }, { ends_ms: 1000 });
  await server.ok('POST', '/api/customers', { token: server.token, body: { name: 'Doña Rosa', phone: '5512345678' } });
  await server.ok('POST', '/api/customers', { token: server.token, body: { name: 'Juan <i>Pérez</i>' } });
});
after(() => server?.close());

// Puts lines into the page's cart directly ([product key, thousandths] pairs) and redraws it.
function setCart(page, lines, discount = 0) {
  return page.evaluate(([l, d]) => {
    cart = l.map(([id, qtyMilli]) => ({ item: catalog.find((p) => p.variant_id === id), qtyMilli }));
    descuentoActual = d;
    renderCart();
  }, [lines.map(([key, q]) => [ids[key], q]), discount]);
}

pageTest('tier prices: "🏷️ mayoreo" and the step reached, never above the list price, only for the rules that match', async ({ page }) => {
  await openCaja(page, server, { mode: 'touch' });
  await addByName(page, PRODUCTS.jabon.name, 2);
  assert.deepEqual(await cartLines(page), [{ name: 'Jabón de barra', unit: '$12.00 c/u', qty: '2', amount: '$24.00' }]);
  await page.click('[data-act="line-plus"]');
  assert.deepEqual(await cartLines(page), [{ name: 'Jabón de barra', unit: '$10.00 c/u 🏷️ mayoreo', qty: '3', amount: '$30.00' }]);
  // 5 pieces use the 3-piece step; 6 the lower one.
  await page.click('[data-act="line-plus"]');
  await page.click('[data-act="line-plus"]');
  assert.equal((await cartLines(page))[0].amount, '$50.00');
  await page.click('[data-act="line-plus"]');
  assert.deepEqual((await cartLines(page))[0], { name: 'Jabón de barra', unit: '$9.00 c/u 🏷️ mayoreo', qty: '6', amount: '$54.00' });

  await setCart(page, [['galleta', 1000], ['suelto', 2000], ['frijol', 999]]);
  assert.deepEqual((await cartLines(page)).map((l) => [l.unit, l.amount]), [
    ['$4.00 c/u', '$4.00'], ['$10.00 c/u', '$20.00'], ['$30.00/kg', '$29.97'],
  ]);
  // The weight step is reached at 1000 g.
  await page.click('#cartLines .cline:nth-child(3) [data-act="line-plus"]');
  assert.deepEqual((await cartLines(page))[2], { name: 'Frijol a granel', unit: '$25.00/kg 🏷️ mayoreo', qty: '1049 g', amount: '$26.23' });
});

pageTest('bundle and gift rows: "📦" with the groups and the discount off the total, "🎁" with the quantity "GRATIS"', async ({ page }) => {
  await openCaja(page, server, { mode: 'touch' });
  await addByName(page, PRODUCTS.galleta.name, 5);
  assert.deepEqual(await cartInfoRows(page), ['📦 3 galletas por $10 1 paquete(s) de 3 −$2.00']);
  let t = await totals(page);
  // The tax split is of what the lines charge, the bundle's discount taken off, as the sale's.
  assert.deepEqual([t.base, t.tax, t.total], ['$15.52', '$2.48', '$18.00']);
  await page.click('[data-act="line-plus"]');
  assert.deepEqual(await cartInfoRows(page), ['📦 3 galletas por $10 2 paquete(s) de 3 −$4.00']);

  await setCart(page, [['refresco', 5000], ['frijol', 1200]]);
  // In the order of the rules' names, as the API lists and applies them.
  assert.deepEqual(await cartInfoRows(page), [
    '🎁 Frijol a granel Regalo · Frijol de regalo 0.500 GRATIS',
    '🎁 Vaso <b>térmico</b> Regalo · Vaso de regalo 2 GRATIS',
  ]);
  // Gifts change no amount.
  t = await totals(page);
  assert.equal(t.total, '$130.00');
  assert.equal(await page.locator('#cartLines b b').count(), 0);
  // A gift the lists do not hold is named "regalo".
  await page.evaluate(() => {
    activePromos.push({ kind: 'gift', name: 'Misterio', target_variant_id: cart[0].item.variant_id,
      config: { buy_qty_milli: 1000, gift_variant_id: 'no-existe', gift_qty_milli: 1000 } });
    renderCart();
  });
  assert.equal((await cartInfoRows(page)).at(-1), '🎁 regalo Regalo · Misterio 5 GRATIS');
});

// Carts as [product, thousandths] lines with a manual discount.
const CARTS = [
  { what: 'a bundle over two prices, cheapest first', lines: [['chocolate', 2000], ['galleta', 2000]], discount: 0 },
  { what: 'tier prices inside a bundle', lines: [['jabon', 5000], ['galleta', 1000]], discount: 0 },
  { what: 'two bundles and a gift', lines: [['galleta', 7000], ['jabon', 9000], ['refresco', 4000]], discount: 150 },
  { what: 'weight with its tier and a gift', lines: [['frijol', 1333], ['suelto', 1000]], discount: 0 },
  { what: 'a discount beyond what the bundles leave', lines: [['galleta', 3000]], discount: 5000 },
  { what: 'six candles: two trios, not a four and two', lines: [['vela', 6000]], discount: 0, total: 460 },
  { what: 'seven candles: a four and a trio, and a discount', lines: [['vela', 7000], ['jabon', 1000]], discount: 77 },
  // 10,001 pairs could be formed, one saves: making none, for the trio, is still reached.
  {
    what: 'three dear screws and 20,000 cheap ones: the trio, not the pair',
    lines: [['tornilloCaro', 3000], ['tornilloBarato', 10_000_000], ['tornilloMini', 10_000_000]],
    discount: 0,
    total: 3 * 1000 + 20_000 * 100 - 600,
  },
  { what: '128 + 128 ice pops: no pair of the item', lines: [['paleta', 128_000], ['paletaCrema', 128_000]], discount: 0, total: 179_400 },
  {
    what: '150 + 150 + 40 ice pops: the cheap ones in no bundle',
    lines: [['paleta', 150_000], ['paletaCrema', 150_000], ['paletaMini', 40_000]],
    discount: 0,
    total: 234_000,
  },
];

pageTest('the total, base and tax shown are what the API charges and its receipt splits for the same cart (tier, bundle, gift, discount)', async ({ page }) => {
  await openCaja(page, server, { mode: 'touch' });
  for (const { what, lines, discount, total } of CARTS) {
    await setCart(page, lines, discount);
    const sale = await page.evaluate(() => ({
      items: cart.map((l) => ({ variant_id: l.item.variant_id, qty_milli: l.qtyMilli })),
      discount_minor: discInfo().disc,
      total: discInfo().total,
    }));
    const answer = await server.ok('POST', '/api/sales', {
      token: server.token,
      body: { items: sale.items, discount_minor: sale.discount_minor, payments: [{ method: 'cash', amount_minor: sale.total + 100 }] },
    });
    assert.equal(answer.total_minor, sale.total, what);
    if (total !== undefined) assert.equal(answer.total_minor, total, what);
    assert.equal(answer.change_minor, 100, what);
    const shown = await totals(page);
    assert.equal(shown.total, answer.total, what);
    const receipt = (label) => answer.ticket.find((l) => l.startsWith(label)).slice(label.length).trim();
    // The tax is what the total includes, after the manual discount was spread over the lines;
    // the base and the tax add up to the total.
    assert.equal(shown.tax, receipt('IVA incluido'), what);
    const cents = (t) => (t === null ? 0 : Math.abs(Math.round(Number(t.replace(/[$,−]/g, '')) * 100)));
    assert.equal(cents(shown.base) + cents(shown.tax), answer.total_minor, what);
    // "Subtotal" is the receipt's word for the lines before any discount, never the base.
    assert.equal(/Subtotal/.test(await page.textContent('#cartSum')), false, what);
  }
});

pageTest('the customer picker: the API\'s customers, filtered by name or phone, chosen and removed', async ({ page }) => {
  await openCaja(page, server, { mode: 'touch' });
  await addByName(page, PRODUCTS.galleta.name);
  await page.click('text=👤 Cliente');
  await page.locator('#cliList .cfgrow').first().waitFor();
  assert.match(await modalText(page), /Asignar cliente 👤/);
  const rows = () => page.$$eval('#cliList .cfgrow > div', (d) => d.map((e) => e.textContent));
  assert.deepEqual((await rows()).sort(), ['Doña Rosa · 5512345678', 'Juan <i>Pérez</i>']);
  for (const [typed, shown] of [['ROSA', ['Doña Rosa · 5512345678']], ['1234', ['Doña Rosa · 5512345678']], ['<i>', ['Juan <i>Pérez</i>']]]) {
    await page.fill('#cliSearch', typed);
    assert.deepEqual(await rows(), shown, typed);
  }
  await page.fill('#cliSearch', 'nadie');
  assert.match(await page.textContent('#cliList'), /Sin clientes\. Agrégalos en el menú Clientes 👥/);
  await page.fill('#cliSearch', 'juan');
  await page.click('#cliList >> text=Elegir');
  await toastSaid(page, 'Cliente: Juan <i>Pérez</i>');
  assert.equal(await modalShown(page), false);
  assert.equal(await page.textContent('#cartCliente span'), '👤 Juan <i>Pérez</i>');
  assert.equal(await page.locator('#cartCliente i').count(), 0);
  await page.click('text=✕ Quitar');
  assert.equal(await page.evaluate(() => clienteSel), null);
  assert.equal(await page.textContent('#cartCliente'), '');

  // Customers that cannot be read: an empty list, the till goes on. (The offline script is kept
  // out of this test, so that the page's calls reach the route.)
  await page.route('**/api/customers', (route) => route.abort());
  await page.click('text=👤 Cliente');
  await page.locator('#cliList .empty').waitFor();
  await page.click('#modal >> text=Cerrar');
  await search(page, '');
  assert.equal(await modalShown(page), false);
}, { context: { serviceWorkers: 'block' } });
