// The till's grid over a catalogue larger than it draws: at most 200 cards, the note with the
// real count, and the keyboard selection held to the cards drawn.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { pageTest, useBrowser } from './support/browser.mjs';
import { startApi } from './support/api.mjs';
import { cardNames, gridSettled, openCaja, search, toastSaid } from './support/caja.mjs';

useBrowser();

const LOOSE = 230;
const OTHERS = ['Galleta María', 'Gansito'];
let server = null;

before(async () => {
  server = await startApi();
  await server.bootstrap();
  const names = [...OTHERS, ...Array.from({ length: LOOSE }, (_, k) => `Caramelo suelto ${String(k).padStart(3, '0')}`)];
  for (let i = 0; i < names.length; i += 16) {
    await Promise.all(names.slice(i, i + 16).map((name) => server.product({
      name, price_minor: 50, category: name.startsWith('Caramelo') ? 'Granel' : 'Galletas', initial_stock_milli: 1000,
    })));
  }
});
after(() => server?.close());

const note = (n) => `Mostrando 200 de ${n}. Afina con la búsqueda 🔎 o escanea el código.`;

pageTest('200 cards at most, with the count of every match; the search and the chips narrow it', async ({ page }) => {
  await openCaja(page, server);
  assert.equal((await cardNames(page)).length, 200);
  assert.equal(await page.textContent('.grid-more'), note(LOOSE + OTHERS.length));
  await page.click('#cajaChips [data-cat="Granel"]');
  await gridSettled(page);
  assert.equal((await cardNames(page)).length, 200);
  assert.equal(await page.textContent('.grid-more'), note(LOOSE));
  await search(page, 'suelto 2');
  assert.equal((await cardNames(page)).length, 30);
  assert.equal(await page.locator('.grid-more').count(), 0);
  await page.click('#cajaChips [data-cat="Galletas"]');
  await search(page, '');
  assert.deepEqual((await cardNames(page)).sort(), [...OTHERS].sort());

  // The keyboard selection stops at the last card drawn.
  await page.click('#cajaChips [data-cat="Todos"]');
  await gridSettled(page);
  await page.focus('#cajaSearch');
  await page.evaluate(() => { gridSel = 150; renderGrid(); });
  for (let i = 0; i < 30; i++) await page.keyboard.press('ArrowDown');
  const shown = await cardNames(page);
  assert.equal(await page.$eval('#cajaGrid .pcard.sel .pc-name', (e) => e.textContent), shown[199]);
  assert.equal(await page.evaluate(() => gridSel), 199);
});

pageTest('the till shown again draws its whole grid anew, or the cards it had when the catalogue cannot be read', async ({ page }) => {
  await openCaja(page, server);
  const reopen = () => page.evaluate(async () => {
    gotoView('menu');
    gotoView('caja');
    await cajaLoading;
  });
  await reopen();
  await gridSettled(page);
  assert.equal((await cardNames(page)).length, 200);
  assert.equal(await page.textContent('.grid-more'), note(LOOSE + OTHERS.length));

  await page.route('**/api/products', (route) => route.abort());
  await reopen();
  await toastSaid(page, 'No se pudo cargar el catálogo');
  await gridSettled(page);
  assert.equal((await cardNames(page)).length, 200);
  assert.equal(await page.textContent('.grid-more'), note(LOOSE + OTHERS.length));
}, { context: { serviceWorkers: 'block' } });  // routes see what the page asks
