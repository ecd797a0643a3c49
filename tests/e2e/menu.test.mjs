// The public menu page at /menu: what a customer's phone shows, and that nothing in the shop's
// data can run as script there.
import assert from 'node:assert/strict';
import { pageTest, useBrowser } from './support/browser.mjs';
import { withApi } from './support/api.mjs';

useBrowser();

const BRAND_DEFAULT = 'rgb(249, 115, 22)'; // #f97316

async function menuRows(page) {
  return page.$$eval('#menu > *', (nodes) =>
    nodes.map((n) => (n.classList.contains('cat') ? `# ${n.textContent}` : n.textContent)));
}

pageTest('shows the business, its categories in byte order and prices with their unit', async ({ page }) => {
  await withApi(async (api) => {
    await api.bootstrap({ business_name: 'Dulcería Lupita', branch: 'Centro' });
    await api.configure({ address: 'Av. Juárez 12', phone: '555 123 4567' });
    await api.product({ name: 'Cacahuate', category: 'Dulces', price_minor: 18000, sold_by: 'weight' });
    await api.product({ name: 'Agua natural', category: 'bebidas', price_minor: 1550, sold_by: 'volume' });
    await api.product({ name: 'Chicle', category: 'Dulces', price_minor: 250, emoji: '🍬' });
    await api.product({ name: 'Clavos', price_minor: 125000, sold_by: 'box' });
    await api.product({ name: 'Bolsa', category: 'Dulces', price_minor: 100, is_supply: true });
    const old = await api.product({ name: 'Paleta vieja', category: 'Dulces', price_minor: 300 });
    await api.ok('POST', `/api/products/${old}/discontinue`, { body: { discontinued: true }, token: api.token });

    await page.goto(`${api.url}/menu`);
    await page.locator('.cat').first().waitFor();
    assert.equal(await page.title(), 'Menú · Dulcería Lupita');
    assert.equal(await page.textContent('h1'), 'Dulcería Lupita');
    assert.equal(await page.textContent('.branch'), 'Centro');
    assert.deepEqual(await menuRows(page), [
      '# Dulces',
      'Cacahuate$180.00/kg',
      '🍬Chicle$2.50',
      '# Otros',
      'Clavos$1,250.00',
      '# bebidas',
      'Agua natural$15.50/L',
    ]);
    assert.deepEqual(await page.$$eval('footer > div', (d) => d.map((n) => n.textContent)), [
      'Av. Juárez 12',
      'Tel. 555 123 4567',
      'Menú informativo · precios sujetos a cambio',
    ]);
    assert.equal(await page.locator('.logo').count(), 0);
    const bar = await page.$eval('.bar', (n) => getComputedStyle(n).backgroundColor);
    assert.equal(bar, BRAND_DEFAULT);
  });
});

pageTest('an empty menu says so and the footer keeps only its fixed line', async ({ page }) => {
  await withApi(async (api) => {
    await api.bootstrap({ business_name: 'Papelería Sol' });
    await api.product({ name: 'Bolsa', price_minor: 100, is_supply: true });
    await page.goto(`${api.url}/menu`);
    await page.getByText('Aún no hay productos publicados.').waitFor();
    assert.equal(await page.textContent('h1'), 'Papelería Sol');
    assert.deepEqual(await page.$$eval('footer > div', (d) => d.map((n) => n.textContent)), [
      'Menú informativo · precios sujetos a cambio',
    ]);
  });
});

const MARKUP = '<img src=x onerror=alert(1)>';

pageTest('markup in the brand colour, names and texts stays text', async ({ page }) => {
  await withApi(async (api) => {
    await api.bootstrap({ business_name: `Tienda ${MARKUP}`, branch: `x');alert(1);//` });
    await api.configure({
      brand_color: `#123456;}</style><script>alert(1)</script>`,
      address: MARKUP,
    });
    await api.product({ name: MARKUP, category: `<b>${MARKUP}</b>`, price_minor: 100, emoji: '<i>' });
    await page.goto(`${api.url}/menu`);
    await page.locator('.cat').waitFor();
    assert.equal(await page.textContent('h1'), `Tienda ${MARKUP}`);
    assert.equal(await page.textContent('.branch'), `x');alert(1);//`);
    assert.deepEqual(await menuRows(page), [`# <b>${MARKUP}</b>`, `<i>${MARKUP}$1.00`]);
    assert.equal(await page.locator('img, script:not([src]) ~ script, b, i').count(), 0);
    assert.equal(await page.$eval('.bar', (n) => getComputedStyle(n).backgroundColor), BRAND_DEFAULT);

    await api.configure({ brand_color: 'red' });
    await page.reload();
    await page.locator('.cat').waitFor();
    assert.equal(await page.$eval('.bar', (n) => getComputedStyle(n).backgroundColor), BRAND_DEFAULT);

    await api.configure({ brand_color: '#1e40af' });
    await page.reload();
    await page.locator('.cat').waitFor();
    assert.equal(await page.$eval('.bar', (n) => getComputedStyle(n).backgroundColor), 'rgb(30, 64, 175)');
  });
});

pageTest('a failed load says so and draws nothing else', async ({ page }) => {
  await withApi(async (api) => {
    await api.bootstrap();
    await api.product({ name: 'Chicle', price_minor: 250 });
    await page.route('**/api/public/menu', (route) => route.fulfill({ status: 500, body: 'falla' }));
    await page.goto(`${api.url}/menu`);
    await page.getByText('No se pudo cargar el menú.').waitFor();
    assert.equal(await page.title(), 'Menú');
    assert.equal(await page.textContent('#head'), '');
    assert.equal(await page.textContent('#foot'), '');
  });
});
