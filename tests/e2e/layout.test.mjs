// The till at the sizes the desktop program shows it (its own 1100 x 720, its 900 x 600
// minimum, and a common 1366 x 768 screen) over real catalogues: the largest starter catalogue
// and a shop of 21 categories whose chip row is far wider than the window. The whole cart, its
// total and its pay button stay on screen, a product added shows its line, no card's text
// spills out of it, and the pay, split and weight dialogs show their confirm button without
// scrolling.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { pageTest, useBrowser } from './support/browser.mjs';
import { startApi } from './support/api.mjs';
import { card, openCaja, search } from './support/caja.mjs';

useBrowser();

const SIZES = [
  { width: 1100, height: 720 },
  { width: 900, height: 600 },
  { width: 1366, height: 768 },
];

// Categories of a general store, long names among them, with products whose names run to two
// or three lines and some without stock.
const CATEGORIES = [
  'Abarrotes', 'Bebidas', 'Botanas', 'Cereales', 'Cremería', 'Dulces', 'Enlatados',
  'Frutas y verduras', 'Granos y semillas', 'Harinas', 'Higiene personal', 'Lácteos',
  'Limpieza del hogar', 'Mascotas', 'Panadería', 'Papelería', 'Salchichonería', 'Bebés',
  'Desechables', 'Especias y condimentos', 'Vinos y licores',
];

let template = null;  // the largest starter catalogue imported
let wide = null;      // the 21 categories

before(async () => {
  [template, wide] = await Promise.all([startApi(), startApi()]);
  await template.bootstrap({ business_name: 'Abarrotes Lupita', giro: 'abarrotes', admin_name: 'Lupita' });
  const catalogs = await template.ok('GET', '/api/catalogs', { token: template.token });
  const largest = catalogs.reduce((a, b) => (b.count > a.count ? b : a));
  await template.ok('POST', '/api/catalogs/import', { body: { key: largest.key }, token: template.token });
  // A first delivery of two of every three products, so cards show "Stock: …" and "Agotado".
  const imported = await template.ok('GET', '/api/products', { token: template.token });
  for (const [i, p] of imported.entries()) {
    if (i % 3 === 2) continue;
    await template.ok('POST', '/api/inventory/adjust', {
      body: { variant_id: p.variant_id, delta_milli: 24_000, reason: 'restock' }, token: template.token,
    });
  }

  await wide.bootstrap({ business_name: 'Súper Don Beto', giro: 'abarrotes', admin_name: 'Beto' });
  for (const [i, category] of CATEGORIES.entries()) {
    await wide.product({
      name: `${category}: presentación familiar de ${i + 1} piezas surtidas`, price_minor: 1250 + i * 100,
      category, initial_stock_milli: (i % 4 === 0 ? 0 : 24) * 1000,
    });
    await wide.product({ name: `Básico ${i + 1}`, price_minor: 990, category, initial_stock_milli: 7000 });
  }
});
after(() => Promise.all([template?.close(), wide?.close()]));

const SHOPS = [
  { label: 'the largest starter catalogue', api: () => template },
  { label: '21 categories', api: () => wide },
];

// Whether the element's box lies wholly inside the viewport.
function inViewport(page, selector) {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.left >= 0 && r.top >= 0 &&
      r.right <= window.innerWidth && r.bottom <= window.innerHeight;
  });
}

// The cards whose content is taller or wider than their box, by name.
function spilledCards(page) {
  return page.$$eval('#cajaGrid .pcard', (cards) => cards
    .filter((c) => c.scrollHeight > c.clientHeight + 1 || c.scrollWidth > c.clientWidth + 1)
    .map((c) => c.querySelector('.pc-name').textContent));
}

for (const shop of SHOPS) {
  for (const size of SIZES) {
    pageTest(`${size.width} x ${size.height}, ${shop.label}: the cart, its total and its pay button on screen; a product added shows its line; no card spills`, async ({ page }) => {
      await page.setViewportSize(size);
      await openCaja(page, shop.api());
      assert.ok(await page.locator('#cajaChips .chip').count() >= 12);
      for (const selector of ['#cartPane', '.cart-head', '#sumTotal', '#payBtn']) {
        assert.ok(await inViewport(page, selector), `${selector} off screen`);
      }
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), size.width);
      assert.deepEqual(await spilledCards(page), []);

      // A product sold by the piece, clicked on its card.
      const piece = await page.evaluate(() => catalog.find((p) => p.sold_by === 'piece' && Number(p.stock_milli) > 0).name);
      await search(page, piece);
      await card(page, piece).click();
      assert.ok(await inViewport(page, '#cartLines .cline'), 'the new line is off screen');
      assert.equal(await page.textContent('#cartLines .cline .cl-name'), piece);
      assert.ok(await inViewport(page, '#payBtn'));
      assert.match(await page.textContent('#payLbl'), /COBRAR \$/);
    });
  }
}

// The dialog's confirm button wholly visible and the dialog not scrolled to reach it.
async function confirmShown(page, selector) {
  assert.ok(await inViewport(page, `#modal ${selector}`), `${selector} off screen`);
  const scrolls = await page.$eval('#modal', (m) => m.scrollHeight > m.clientHeight + 1);
  assert.equal(scrolls, false, 'the dialog scrolls');
}

for (const size of [{ width: 900, height: 600 }, { width: 1100, height: 720 }]) {
  pageTest(`${size.width} x ${size.height}: the pay, split and weight dialogs show their confirm button without scrolling`, async ({ page }) => {
    await page.setViewportSize(size);
    await openCaja(page, template);
    const [piece, weighed] = await page.evaluate(() => ['piece', 'weight'].map((kind) =>
      catalog.find((p) => p.sold_by === kind && Number(p.stock_milli) > 0).name));
    await search(page, weighed);
    await card(page, weighed).click();
    await page.locator('#modal [data-act="w-add"]').waitFor();
    await confirmShown(page, '[data-act="w-add"]');
    await page.click('#modal [data-act="w-mode"][data-money="1"]');
    await confirmShown(page, '[data-act="w-add"]');
    await page.click('#modal [data-act="w-set"], #modal [data-act="w-setc"]');
    await page.click('#modal [data-act="w-add"]');

    await search(page, piece);
    await card(page, piece).click();
    await page.click('#payBtn');
    await confirmShown(page, '[data-act="pay-confirm"]');
    await page.click('#modal [data-act="pay-pick"][data-method="card"]');
    await confirmShown(page, '[data-act="pay-confirm"]');
    await page.click('#modal [data-act="pay-split"]');
    await confirmShown(page, '[data-act="pay-confirm"]');
    // Card and transfer rows with amounts each show a reference field too.
    await page.click('#modal [data-act="pay-fill"][data-row="card"]');
    await page.click('#modal [data-act="pay-row"][data-row="transfer"] .pr-label');
    await page.click('#modal [data-pad] [data-key="5"]');
    await confirmShown(page, '[data-act="pay-confirm"]');
    assert.equal(await page.locator('#modal .pr-ref').count(), 2);
  });
}

pageTest('900 x 600 and 1100 x 720: every step of the first-run wizard fits its card without scrolling', async ({ page }) => {
  const fresh = await startApi();
  try {
    await page.goto(`${fresh.url}/`);
    await page.evaluate(() => booting);
    await page.locator('#onboarding.view.active').waitFor();
    for (const size of [{ width: 900, height: 600 }, { width: 1100, height: 720 }]) {
      await page.setViewportSize(size);
      for (const step of ['choice', 'nuevo', 'conectar']) {
        await page.evaluate((s) => obStep(s), step);
        const fits = await page.$eval('#onboarding .signin', (s) => s.scrollHeight <= s.clientHeight + 1);
        assert.equal(fits, true, `${step} at ${size.width} x ${size.height}`);
      }
    }
  } finally {
    await fresh.close();
  }
});
