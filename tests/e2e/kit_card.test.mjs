// A kit sold from its parts on the till: its card shows what its parts make, on the window's
// smallest size, and a tap on it sells it, however many bags (taken once per sale line) are
// left on record.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { pageTest, useBrowser } from './support/browser.mjs';
import { startApi } from './support/api.mjs';
import { card, cartLines, modalText, openCaja, padKeys, search } from './support/caja.mjs';

useBrowser();

let server = null;
let reader = '';
let mezcla = '';

// "Mezcla": 500 g of granola per kilogram and one bag per sale line; 1.5 kg of granola and no
// bag on record make 3 kg of it.
before(async () => {
  server = await startApi();
  await server.bootstrap({ admin_pin: '1234' });
  const granola = await server.product({ name: 'Granola', price_minor: 9000, sold_by: 'weight', initial_stock_milli: 1500 });
  const bolsa = await server.product({ name: 'Bolsa', price_minor: 100, is_supply: true });
  mezcla = await server.product({
    name: 'Mezcla',
    price_minor: 16000,
    sold_by: 'weight',
    category: 'Granel',
    components: [
      { component_variant_id: granola, qty_milli: 500 },
      { component_variant_id: bolsa, qty_milli: 1000, per_line: true },
    ],
  });
  ({ secret: reader } = await server.ok('POST', '/api/ext/keys', { body: { label: 'tienda', scopes: 'stock:read' }, token: server.token }));
});
after(() => server?.close());

pageTest('the bagged kit\'s card shows what its parts make and takes a tap at 900 x 600', async ({ page }) => {
  await openCaja(page, server, { mode: 'touch' });
  await search(page, 'mezcla');
  const kit = card(page, 'Mezcla');
  assert.match(await kit.textContent(), /Stock: 3\.00 kg/);
  assert.equal(await kit.isDisabled(), false);

  // The card, the list, the sheet and the outside query give one figure.
  const listed = (await server.ok('GET', '/api/products', { token: server.token })).find((p) => p.variant_id === mezcla);
  const sheet = await server.ok('GET', `/api/products/${mezcla}/detail`, { token: server.token });
  const outside = await server.ok('GET', `/api/ext/stock?sku=${encodeURIComponent(listed.sku)}`, { token: reader });
  assert.deepEqual([listed.stock_milli, sheet.stock_milli, outside.items[0].on_hand_milli], [3000, 3000, 3000]);

  const box = await kit.boundingBox();
  assert.ok(box && box.x >= 0 && box.y >= 0 && box.x + box.width <= 900 && box.y + box.height <= 600, JSON.stringify(box));
  await kit.tap();
  assert.match(await modalText(page), /Mezcla · por peso/);
  await padKeys(page, ['5', '00']);
  await page.tap('#modal [data-act="w-add"]');
  assert.deepEqual((await cartLines(page)).map((l) => [l.name, l.qty]), [['Mezcla', '500 g']]);
}, { context: { viewport: { width: 900, height: 600 }, hasTouch: true } });
