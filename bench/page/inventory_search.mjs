// Search keystrokes in the inventory list over a large catalogue, in Chromium against a real
// pos-api: node bench/page/inventory_search.mjs [--products 2000] [--text "prueba 1999"]
// [--rounds 3] [--ui <folder of page files>]. Run from the repository with the browser tests'
// packages installed (tests/e2e/run installs them); POS_API names the server as for them.
//
// Each keystroke is timed in the page two ways from its input event: to the end of the style
// and layout of what the handler drew, and to the first frame drawn after it (what a cashier
// waits for).
import { startApi } from '../../tests/e2e/support/api.mjs';
import { launchBrowser, option, seedProducts, stats, timeKeystrokes } from './page_bench.mjs';

const products = Number(option('products', '2000'));
const text = option('text', 'prueba 1999');
const rounds = Number(option('rounds', '3'));
const ui = option('ui', '');

const api = await startApi(ui ? { CAJA_UI_DIR: ui } : {});
const browser = await launchBrowser();
try {
  await api.bootstrap({ admin_name: 'Lupita' });
  await seedProducts(api, products, (i) => ({
    name: `Prueba ${i}`, price_minor: 1000 + i, category: `Cat ${i % 20}`, initial_stock_milli: 5000,
  }));
  const { token } = await api.ok('POST', '/api/auth/login-pin', { body: { pin: '1234' } });
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  await page.addInitScript((t) => {
    localStorage.setItem('pos_token', t);
    localStorage.setItem('lastView', 'inventario');
  }, token);
  await page.goto(`${api.url}/`);
  await page.evaluate(() => booting);
  await page.locator('#invPanel .inv-caption').waitFor();
  const times = [];
  for (let r = 0; r < rounds; r++) times.push(...await timeKeystrokes(page, 'invQ', text));
  const cards = await page.locator('#invCards .invcard').count();
  console.log(`${products} products, "${text}", ${times.length} keystrokes${ui ? ` (page from ${ui})` : ''}`);
  for (const [k, label] of [[0, 'handler + style + layout'], [1, 'to the next frame drawn']]) {
    console.log(`${label}: ${stats(times.map((t) => t[k]))}`);
  }
  console.log(`(one frame: 16.7 ms); cards drawn at the end: ${cards}`);
} finally {
  await browser.close();
  await api.close();
}
